#pragma once

#include <string>
#include <vector>

namespace simtoken {

// Runs tokensim with its words (without the program name); gives the exit status: 0 done,
// 1 the store refused or failed, 2 bad usage.
int runTokenSim(const std::vector<std::string>& words);

}  // namespace simtoken
