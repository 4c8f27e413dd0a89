/*
 * Answers from the flags of the local interfaces alone, without sending anything, and counts a
 * failed query as no connection.
 */
#include "app/NetworkConnection.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace NetworkConnection {

bool available() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        found = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    // The entries belong to this list, so it is freed after the loop.
    freeifaddrs(list);
    return found;
}

}  // namespace NetworkConnection
