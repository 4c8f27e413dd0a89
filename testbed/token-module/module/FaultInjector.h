#pragma once

#include "testbed/token-module/store/FaultPlan.h"
#include "testbed/token-module/store/StoreFile.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace simtoken {

// Applies the fault plans of NORVANE_SIM_FAULTS and of the store's control file to every call
// into the module. Each plan is read again when its text changes, and counts calls from then on.
class FaultInjector {
public:
    // Counts the call, waits when a plan says so, and gives the answer the call must return
    // instead of doing its work.
    std::optional<CK_RV> apply(std::string_view function);

    // The control file of the store in use; an empty path stops watching.
    void watchControlFile(const std::filesystem::path& file);

private:
    void refreshEnvironment();
    void refreshControlFile();

    std::mutex mutex_;
    std::string environmentText_;
    FaultPlan environmentPlan_;
    std::filesystem::path controlFile_;
    FileIdentity controlIdentity_;
    FaultPlan controlPlan_;
};

}  // namespace simtoken
