// Stand-in for libFuzzer's main when the targets are built without clang: replays every file of
// the corpus directories, then mutates them at random (fixed seed) until the time is up. It finds
// crashes and sanitizer reports on mutated inputs, not coverage; TM_FUZZ=ON gives the real thing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

void readCorpus(const std::filesystem::path& dir, std::vector<Input>& corpus) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

void mutate(Input& input, const std::vector<Input>& corpus, std::mt19937& rng) {
    auto pick = [&](size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    switch (pick(6)) {
        case 0:  // flip a bit
            if (!input.empty()) {
                input[pick(input.size())] ^= uint8_t(1u << pick(8));
            }
            break;
        case 1:  // set a byte to an interesting value
            if (!input.empty()) {
                static const uint8_t values[] = {0,   1,   0x7f, 0x80, 0xff, '<', '>',
                                                 '&', '=', '\r', '\n', '"',  '#'};
                input[pick(input.size())] = values[pick(sizeof values)];
            }
            break;
        case 2:  // insert random bytes
            input.insert(input.begin() + pick(input.size() + 1), 1 + pick(16), uint8_t(pick(256)));
            break;
        case 3:  // erase a range
            if (!input.empty()) {
                size_t at = pick(input.size());
                input.erase(input.begin() + at, input.begin() + at + pick(input.size() - at) + 1);
            }
            break;
        case 4:  // truncate
            input.resize(pick(input.size() + 1));
            break;
        default:  // splice with another corpus entry
            if (!corpus.empty()) {
                const Input& other = corpus[pick(corpus.size())];
                size_t at = pick(input.size() + 1);
                size_t from = pick(other.size() + 1);
                input.resize(at);
                input.insert(input.end(), other.begin() + from, other.end());
            }
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 5;
    std::vector<Input> corpus;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "-max_total_time=", 16) == 0) {
            seconds = std::strtol(arg + 16, nullptr, 10);
        } else if (arg[0] == '-') {
            continue;  // other libFuzzer options mean nothing here
        } else {
            readCorpus(arg, corpus);
        }
    }
    for (const Input& input : corpus) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::mt19937 rng(20261215);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        Input input = corpus.empty() ? Input{} : corpus[rng() % corpus.size()];
        const int rounds = 1 + int(rng() % 8);
        for (int r = 0; r < rounds; ++r) {
            mutate(input, corpus, rng);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
    }
    std::printf("fuzz driver: %zu corpus inputs, %lu mutated runs\n", corpus.size(), runs);
    return 0;
}
