#pragma once

#include "app/WindowOptions.h"
#include "tests/app/FakeTexts.h"

#include <chrono>

// Options for tests of the main window itself: the fake texts, a quick token poll, an insertion
// that downloads and synchronises nothing, and a download area out of reach.
inline WindowOptions quietWindowOptions(Dialogs* dialogs) {
    WindowOptions options;
    options.dialogs = dialogs;
    options.texts = fakeText;
    options.pollInterval = std::chrono::milliseconds(20);
    options.insertionSteps = [](const WindowServices&) {
        InsertionSteps steps;
        steps.downloadConfiguration = [](QString&, std::stop_token) { return false; };
        steps.synchroniseToken = [](std::stop_token) {};
        return steps;
    };
    options.downloadAreaReachable = [](std::stop_token) { return false; };
    return options;
}
