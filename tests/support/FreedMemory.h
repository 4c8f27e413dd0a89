#pragma once

#include <QByteArray>
#include <QString>

// Watches the blocks the program frees for a secret that was not wiped first. Linking this into
// a test program replaces free() for the whole program, so each program that uses it is a test
// program of its own; under AddressSanitizer it is not available (the sanitizer owns free()).
namespace FreedMemory {

bool available();
// From now on every freed block is searched for the text, as UTF-8 and as UTF-16.
void watchFor(const QString& secret);
// Stops watching; true when a freed block held the text since watchFor.
bool stopAndReport();

}  // namespace FreedMemory
