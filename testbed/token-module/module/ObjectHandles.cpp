/*
 * Keeps two maps in step, object to handle and handle to object, so that either side can be looked
 * up or forgotten.
 */
#include "testbed/token-module/module/ObjectHandles.h"

namespace simtoken {

CK_OBJECT_HANDLE ObjectHandles::handleOf(const ObjectKey& key) {
    // A known key keeps its handle and next_ stays put; only a new key uses up a number.
    const auto [it, added] = handles_.try_emplace(key, next_);
    if (added) {
        keys_.emplace(next_, key);
        ++next_;
    }
    return it->second;
}

const ObjectKey* ObjectHandles::keyOf(CK_OBJECT_HANDLE handle) const {
    const auto it = keys_.find(handle);
    return it == keys_.end() ? nullptr : &it->second;
}

void ObjectHandles::forget(CK_OBJECT_HANDLE handle) {
    const auto it = keys_.find(handle);
    if (it != keys_.end()) {
        handles_.erase(it->second);
        keys_.erase(it);
    }
}

void ObjectHandles::forget(const ObjectKey& key) {
    const auto it = handles_.find(key);
    if (it != handles_.end()) {
        keys_.erase(it->second);
        handles_.erase(it);
    }
}

void ObjectHandles::clear() {
    // next_ is not reset, so a handle from before cannot name a later object.
    handles_.clear();
    keys_.clear();
}

}  // namespace simtoken
