/*
 * Keeps a copy of the reader table and turns the differences between two readings of the readers
 * file into slot events. start takes the baseline, refresh reloads when the file's identity
 * differs, and load compares the old table with the new one and queues events, which takeEvent
 * hands out oldest first. takeEvent never looks at the file itself, so it gives only what an
 * earlier refresh found.
 */
#include "testbed/token-module/module/SlotWatcher.h"

#include <algorithm>
#include <cstdio>

namespace simtoken {

void SlotWatcher::start(const Store& store) {
    store_ = &store;
    events_.clear();
    read_ = false;
    load(nullptr);
}

void SlotWatcher::stop() {
    store_ = nullptr;
    table_ = SlotTable();
    identity_ = {};
    read_ = false;
    events_.clear();
}

std::vector<CK_SLOT_ID> SlotWatcher::refresh() {
    std::vector<CK_SLOT_ID> changed;
    if (store_ != nullptr && (!read_ || identityOf(store_->readersFile()) != identity_)) {
        load(&changed);
    }
    return changed;
}

const ReaderSlot* SlotWatcher::reader(CK_SLOT_ID slot) const {
    return slot < table_.readers.size() ? &table_.readers[slot] : nullptr;
}

bool SlotWatcher::takeEvent(CK_SLOT_ID& slot) {
    if (events_.empty()) {
        return false;
    }
    slot = events_.front();
    events_.pop_front();
    return true;
}

void SlotWatcher::load(std::vector<CK_SLOT_ID>* changed) {
    SlotTable next;
    FileIdentity identity;
    std::string error;
    if (!store_->readReaders(next, identity, error)) {
        // A damaged readers file empties every reader it had; it is reported once per version.
        if (!read_ || identity != identity_) {
            std::fprintf(stderr, "norvane-tokensim module: %s; every reader counts as empty\n",
                         error.c_str());
        }
        // Keeping the old slot count makes a formerly filled reader differ from its empty
        // successor, so its removal becomes an event; three known readers turn into three empty
        // ones.
        next = SlotTable();
        next.readers.resize(std::max(table_.readers.size(), next.readers.size()));
    }
    read_ = true;
    identity_ = identity;
    if (changed != nullptr) {
        const std::size_t count = std::max(next.readers.size(), table_.readers.size());
        for (std::size_t i = 0; i < count; ++i) {
            const ReaderSlot before = i < table_.readers.size() ? table_.readers[i] : ReaderSlot();
            const ReaderSlot after = i < next.readers.size() ? next.readers[i] : ReaderSlot();
            if (before == after) {
                continue;
            }
            changed->push_back(i);
            // A slot already waiting is not queued again, so two changes before takeEvent give one
            // event, although each refresh still lists the slot in changed.
            if (std::find(events_.begin(), events_.end(), i) == events_.end()) {
                events_.push_back(i);
            }
        }
    }
    table_ = std::move(next);
}

}  // namespace simtoken
