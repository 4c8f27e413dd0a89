#include "cli/PinInput.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal whose echo is off, so a signal that ends the program gives the echo back.
volatile sig_atomic_t gTerminal = -1;
termios gSavedTerminal;

void restoreTerminalAndDie(int signal) {
    if (gTerminal >= 0) {
        ::tcsetattr(gTerminal, TCSAFLUSH, &gSavedTerminal);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Not SIGTSTP: a stopped program resumes still reading the PIN, so its echo must stay off.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Echo off on the terminal for the lifetime of the object; the terminal as it was afterwards.
class EchoOff {
public:
    explicit EchoOff(int terminal) {
        termios quiet;
        if (::tcgetattr(terminal, &gSavedTerminal) != 0) {
            return;
        }
        quiet = gSavedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        for (int each : kEndingSignals) {
            std::signal(each, restoreTerminalAndDie);
        }
        gTerminal = terminal;
        active_ = ::tcsetattr(terminal, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (gTerminal >= 0) {
            ::tcsetattr(gTerminal, TCSAFLUSH, &gSavedTerminal);
        }
        gTerminal = -1;
        for (int each : kEndingSignals) {
            std::signal(each, SIG_DFL);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace

std::optional<Secret> readPinLine(int fd, QString* error) {
    char line[kMaxPinLineBytes + 1];
    int length = 0;
    bool ended = false;
    bool tooLong = false;
    int readError = 0;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            readError = errno;
            break;
        }
        if (got == 0) {
            ended = length == 0;
            break;
        }
        if (c == '\n') {
            break;
        }
        if (length == kMaxPinLineBytes) {
            tooLong = true;  // read on to the line end, so the next line starts where it should
            continue;
        }
        line[length++] = c;
        c = 0;
    }
    if (length > 0 && line[length - 1] == '\r') {
        --length;
    }
    std::optional<Secret> pin;
    if (readError != 0) {
        *error = QStringLiteral("the PIN cannot be read from descriptor %1: %2")
                     .arg(fd)
                     .arg(QString::fromLocal8Bit(std::strerror(readError)));
    } else if (tooLong) {
        *error = QStringLiteral("the PIN line is longer than %1 bytes").arg(kMaxPinLineBytes);
    } else if (ended) {
        *error = QStringLiteral("the PIN input ended before a PIN was given");
    } else {
        pin.emplace(QByteArrayView(line, length));
    }
    OPENSSL_cleanse(line, sizeof line);
    return pin;
}

std::optional<Secret> PinInput::read(const QString& prompt, QString* error) {
    // A descriptor that is a terminal (--pin-fd 0 typed at the keyboard) gets the echo off too.
    if (fd_ >= 0 && ::isatty(fd_) == 0) {
        return readPinLine(fd_, error);
    }
    const int terminal = fd_ >= 0 ? fd_ : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        *error = QStringLiteral("no terminal to read the PIN from; give it with --pin-fd N");
        return std::nullopt;
    }
    std::optional<Secret> pin;
    {
        const EchoOff quiet(terminal);
        const QByteArray text = prompt.toUtf8() + ": ";
        if (!quiet.active()) {
            *error = QStringLiteral("the terminal's echo cannot be turned off");
        } else if (::write(terminal, text.constData(), size_t(text.size())) < 0) {
            *error = QStringLiteral("the terminal cannot be written to");
        } else {
            pin = readPinLine(terminal, error);
        }
    }
    if (terminal != fd_) {
        ::close(terminal);
    }
    return pin;
}
