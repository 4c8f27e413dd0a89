// Start-up to first output of command-line programs, side by side in one run: each command is
// started in turn, RUNS times interleaved, and the time from fork to the first byte on its
// standard output is taken. Prints the median of each and its ratio to the first command's.
//
//   first_output_bench RUNS NAME=PROGRAM[,ARG...] [NAME=PROGRAM[,ARG...] ...]
#include "bench/BenchTiming.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using BenchTiming::Clock;
using BenchTiming::median;

struct Command {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> samples;
};

// Milliseconds from the fork to the first byte the program writes to standard output; -1 when
// it writes none or fails to start.
double firstOutputMs(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return -1;
    }
    std::vector<char*> arguments;
    for (const std::string& each : argv) {
        arguments.push_back(const_cast<char*>(each.c_str()));
    }
    arguments.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    double elapsed = -1;
    pollfd ready{pipeEnds[0], POLLIN, 0};
    if (pid > 0 && poll(&ready, 1, 30000) == 1) {
        char byte;
        if (read(pipeEnds[0], &byte, 1) == 1) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    // The rest of the output is read and dropped, so the program never waits on a full pipe.
    char buffer[4096];
    while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeEnds[0]);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS NAME=PROGRAM[,ARG...] ...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        const std::string text = argv[i];
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not NAME=PROGRAM: %s\n", argv[i]);
            return 2;
        }
        Command command{text.substr(0, equals), {}, {}};
        size_t from = equals + 1;
        for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
            command.argv.push_back(text.substr(from, comma - from));
        }
        command.argv.push_back(text.substr(from));
        commands.push_back(command);
    }
    for (int run = 0; run < runs; ++run) {
        for (Command& command : commands) {
            const double ms = firstOutputMs(command.argv);
            if (ms < 0) {
                std::fprintf(stderr, "%s failed or wrote nothing\n", command.name.c_str());
                return 1;
            }
            command.samples.push_back(ms);
        }
    }
    const double reference = median(commands.front().samples);
    for (const Command& command : commands) {
        const double ms = median(command.samples);
        std::printf("%-20s first output %8.1f ms  (%.2fx %s)\n", command.name.c_str(), ms,
                    ms / reference, commands.front().name.c_str());
    }
    return 0;
}
