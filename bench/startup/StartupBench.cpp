// Start-up and idle memory of GUI programs, side by side in one run: each program is started
// in turn on the X display of $DISPLAY; the time from fork to the first top-level window the X
// server maps is its start-up, and its resident memory 3 seconds later its idle memory.
//
//   startup_bench RUNS NAME=PROGRAM [NAME=PROGRAM ...]
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double startupMs = 0;
    long rssKiB = 0;
};

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Starts the program and waits for the X server to map a top-level window; -1 on failure.
bool measure(Display* display, const std::string& program, Sample& sample) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);  // forget what happened before
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        return false;
    }
    bool mapped = false;
    while (!mapped && Clock::now() - start < std::chrono::seconds(30)) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                mapped = true;
                break;
            }
        }
        if (!mapped) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    sample.startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (mapped) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        sample.rssKiB = residentKiB(pid);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return mapped;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench RUNS NAME=PROGRAM [NAME=PROGRAM ...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: no X display\n");
        return 1;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<std::pair<std::string, std::string>> programs;
    for (int i = 2; i < argc; ++i) {
        const std::string spec = argv[i];
        const auto equals = spec.find('=');
        programs.emplace_back(spec.substr(0, equals), spec.substr(equals + 1));
    }
    std::map<std::string, std::vector<Sample>> samples;
    // Interleaved, so a change of the machine's load affects every program alike.
    for (int run = 0; run < runs; ++run) {
        for (const auto& [name, program] : programs) {
            Sample sample;
            if (!measure(display, program, sample)) {
                std::fprintf(stderr, "startup_bench: %s mapped no window\n", name.c_str());
                return 1;
            }
            samples[name].push_back(sample);
        }
    }
    const std::string& peer = programs.front().first;
    std::vector<double> peerTimes;
    std::vector<long> peerMemory;
    for (const Sample& s : samples[peer]) {
        peerTimes.push_back(s.startupMs);
        peerMemory.push_back(s.rssKiB);
    }
    std::printf("%-24s %14s %10s %16s %10s\n", "program", "start-up (ms)", "ratio",
                "idle RSS (MiB)", "ratio");
    for (const auto& [name, program] : programs) {
        std::vector<double> times;
        std::vector<long> memory;
        for (const Sample& s : samples[name]) {
            times.push_back(s.startupMs);
            memory.push_back(s.rssKiB);
        }
        std::printf("%-24s %14.1f %9.2fx %16.1f %9.2fx\n", name.c_str(), median(times),
                    median(times) / median(peerTimes), median(memory) / 1024.0,
                    double(median(memory)) / double(median(peerMemory)));
    }
    XCloseDisplay(display);
    return 0;
}
