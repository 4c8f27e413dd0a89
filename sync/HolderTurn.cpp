/*
 * Keeps a single turn as a flag under a mutex, set by take and cleared when the guard is
 * destroyed.
 */
#include "sync/HolderTurn.h"

std::optional<HolderTurn::Guard> HolderTurn::take(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!free_.wait(lock, stop, [this] { return !taken_; })) {
        return std::nullopt;
    }
    taken_ = true;
    return std::optional<Guard>(std::in_place, *this);
}

void HolderTurn::giveBack() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    // Notified after unlocking, so a woken waiter does not run straight into a held mutex.
    free_.notify_all();
}
