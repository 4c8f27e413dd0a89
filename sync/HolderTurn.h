#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

// The flows that talk to the holder at length (the synchronisation with its work items, a
// navigation item's checks and form, the pending requests of an authentication code) take turns,
// so the holder never sees two of their forms at once and the token is never driven by two of
// them together.
class HolderTurn {
public:
    // Held for as long as the flow runs; gives the turn back when it goes.
    class Guard {
    public:
        explicit Guard(HolderTurn& turn) : turn_(&turn) {}
        Guard(Guard&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (turn_ != nullptr) {
                turn_->giveBack();
            }
        }

    private:
        HolderTurn* turn_;
    };

    // Waits for the turn; nothing when the stop was requested first.
    std::optional<Guard> take(const std::stop_token& stop);

private:
    void giveBack();

    std::mutex mutex_;
    std::condition_variable_any free_;
    bool taken_ = false;
};
