#pragma once

#include "testbed/token-module/store/Store.h"

#include <p11-kit/pkcs11.h>

#include <deque>
#include <vector>

namespace simtoken {

// Follows the store's readers file for one initialisation of the module. Every call that looks
// at slots refreshes it; a reader whose token changed since the last look gets a slot event.
class SlotWatcher {
public:
    // Starts following the store; what is inserted now is the starting point, not an event.
    void start(const Store& store);
    void stop();

    // Re-reads the readers file when it changed and gives the readers whose token changed.
    std::vector<CK_SLOT_ID> refresh();

    std::size_t readerCount() const { return table_.readers.size(); }
    // Null for a slot that does not exist.
    const ReaderSlot* reader(CK_SLOT_ID slot) const;
    // The oldest slot event not handed out yet.
    bool takeEvent(CK_SLOT_ID& slot);

private:
    void load(std::vector<CK_SLOT_ID>* changed);

    const Store* store_ = nullptr;
    SlotTable table_;
    FileIdentity identity_;
    bool read_ = false;
    std::deque<CK_SLOT_ID> events_;
};

}  // namespace simtoken
