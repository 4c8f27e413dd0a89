/*
 * Decides for a named call whether it should be delayed or answered with a fixed result. Each call
 * re-checks the environment variable and the watched control file, then puts the call to both
 * plans under one lock. The environment's action wins if it has a result or a delay; otherwise the
 * file's is used.
 */
#include "testbed/token-module/module/FaultInjector.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace simtoken {

namespace {

FaultPlan readPlan(std::string_view text, std::string_view origin) {
    FaultPlan plan;
    std::string error;
    // A text that fails to parse yields an empty plan, even if parse had already filled part of
    // it.
    if (!FaultPlan::parse(text, plan, error)) {
        std::fprintf(stderr, "norvane-tokensim module: %.*s: %s; no faults injected from it\n",
                     static_cast<int>(origin.size()), origin.data(), error.c_str());
        return FaultPlan();
    }
    return plan;
}

}  // namespace

std::optional<CK_RV> FaultInjector::apply(std::string_view function) {
    FaultAction action;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        refreshEnvironment();
        refreshControlFile();
        action = environmentPlan_.onCall(function);
        // The file's plan sees the call even when the environment's action wins, so its count
        // keeps up. An environment action with only a 50 ms delay still discards a result from the
        // file.
        const FaultAction fromFile = controlPlan_.onCall(function);
        if (!action.result && action.delayMs == 0) {
            action = fromFile;
        }
    }
    // The wait comes after the lock is released, so other threads' calls are not held up.
    if (action.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(action.delayMs));
    }
    return action.result;
}

void FaultInjector::watchControlFile(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> guard(mutex_);
    controlFile_ = file;
    controlIdentity_ = {};
    controlPlan_ = FaultPlan();
}

void FaultInjector::refreshEnvironment() {
    const char* value = std::getenv("NORVANE_SIM_FAULTS");
    const std::string_view text = value != nullptr ? value : "";
    if (text != environmentText_) {
        environmentText_ = std::string(text);
        environmentPlan_ = readPlan(text, "NORVANE_SIM_FAULTS");
    }
}

void FaultInjector::refreshControlFile() {
    if (controlFile_.empty()) {
        return;
    }
    const FileIdentity identity = identityOf(controlFile_);
    if (identity == controlIdentity_) {
        return;
    }
    // Whatever the outcome, this version of the file has been looked at.
    controlIdentity_ = identity;
    std::string text;
    std::string error;
    FileIdentity readIdentity;
    // Emptied before reading, so a missing or unreadable file leaves no faults from its earlier
    // content.
    controlPlan_ = FaultPlan();
    switch (readStoreFile(controlFile_, text, readIdentity, error)) {
        case ReadResult::Read:
            controlPlan_ = readPlan(text, controlFile_.string());
            break;
        case ReadResult::Failed:
            std::fprintf(stderr, "norvane-tokensim module: %s\n", error.c_str());
            break;
        case ReadResult::Missing:
            break;
    }
}

}  // namespace simtoken
