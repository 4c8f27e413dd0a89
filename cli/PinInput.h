#pragma once

#include "platform/Secret.h"

#include <QString>

#include <optional>

// A PIN line holds at most this many bytes; a longer line is refused, not cut.
constexpr int kMaxPinLineBytes = 256;

// Where the PINs come from: the terminal without echo, or a descriptor that a script opened
// (one PIN a line). Never the command line or the environment.
class PinInput {
public:
    // fd < 0: the controlling terminal.
    explicit PinInput(int fd) : fd_(fd) {}

    // One PIN; nothing, with the reason in *error, when there is no terminal, the input ended or
    // the line is too long.
    std::optional<Secret> read(const QString& prompt, QString* error);

private:
    int fd_;
};

// One line of fd without its line end, read byte by byte so nothing after it is consumed.
std::optional<Secret> readPinLine(int fd, QString* error);
