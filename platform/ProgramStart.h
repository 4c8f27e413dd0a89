#pragma once

#include <QString>

// Starts the program whose bytes are open read-only at fd, detached from this process: it is
// executed from the descriptor itself, so nothing can swap the file between its check and its
// start. It gets argv = { programName } and nothing else, the working directory, this process's
// environment, standard input, output and error, and no other descriptor of ours. Nothing of it
// is left to reap. Empty when it started, else the reason in one line.
QString startProgram(int fd, const QString& programName, const QString& workingDirectory);
