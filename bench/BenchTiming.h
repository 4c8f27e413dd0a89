#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// What the benchmarks share: the time a step takes and the median of the samples.
namespace BenchTiming {

using Clock = std::chrono::steady_clock;

// How long step took, in milliseconds; ok turns false when the step failed.
inline double millisecondsOf(const std::function<bool()>& step, bool& ok) {
    const Clock::time_point start = Clock::now();
    ok = step() && ok;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace BenchTiming
