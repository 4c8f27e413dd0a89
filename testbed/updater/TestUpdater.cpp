// The testbed's updater: shows how it was started. It writes "updater-ran.txt" into its working
// directory and exits with 0. The file holds, one item per line:
//   argv <argument>        one line per argument, in order
//   cwd <directory>
//   fd <number>            one line per descriptor open in it (its own listing excluded)
// It is written under another name and then renamed, so a reader never sees half of it.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        text += std::string("argv ") + argv[i] + "\n";
    }
    char cwd[PATH_MAX];
    text += std::string("cwd ") + (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + "\n";

    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return 2;
    }
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(fds)) {
            text += std::string("fd ") + entry->d_name + "\n";
        }
    }
    closedir(fds);

    FILE* out = std::fopen("updater-ran.txt.part", "w");
    if (out == nullptr) {
        return 3;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written ||
        std::rename("updater-ran.txt.part", "updater-ran.txt") != 0) {
        return 4;
    }
    return 0;
}
