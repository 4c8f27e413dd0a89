/*
 * Replaces free() for the whole program and searches blocks for a text before they go back to the
 * allocator. watchFor copies the text into static buffers and then turns watching on, free() sets
 * a flag on a match, and stopAndReport turns watching off and returns that flag. Under
 * AddressSanitizer free() stays as it is, so the flag is never set.
 */
#include "tests/support/FreedMemory.h"

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Plain buffers filled before watching starts, so the search itself allocates and frees nothing.
char utf8Pattern[256];
std::size_t utf8Length = 0;
char utf16Pattern[512];
std::size_t utf16Length = 0;
std::atomic<bool> watching{false};
std::atomic<bool> seen{false};

// Zero length is refused first, since memmem finds an empty pattern in any block.
bool holds(const void* block, std::size_t size, const char* pattern, std::size_t length) {
    return length > 0 && size >= length && memmem(block, size, pattern, length) != nullptr;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

bool FreedMemory::available() {
    return false;
}

#else

extern "C" void __libc_free(void* block);

extern "C" void free(void* block) {
    if (block != nullptr && watching.load(std::memory_order_relaxed)) {
        const std::size_t size = malloc_usable_size(block);
        if (holds(block, size, utf8Pattern, utf8Length) ||
            holds(block, size, utf16Pattern, utf16Length)) {
            seen = true;
        }
    }
    // Calling free() here would come back into this function without end.
    __libc_free(block);
}

bool FreedMemory::available() {
    return true;
}

#endif

void FreedMemory::watchFor(const QString& secret) {
    {
        const QByteArray utf8 = secret.toUtf8();  // freed before the watch begins
        utf8Length = std::min<std::size_t>(std::size_t(utf8.size()), sizeof utf8Pattern);
        std::memcpy(utf8Pattern, utf8.constData(), utf8Length);
    }
    // Two bytes per UTF-16 unit: 10 units give 20 bytes, and beyond 256 units only the first 512
    // bytes are searched.
    utf16Length = std::min<std::size_t>(std::size_t(secret.size()) * 2, sizeof utf16Pattern);
    std::memcpy(utf16Pattern, secret.utf16(), utf16Length);
    seen = false;
    watching = true;
}

bool FreedMemory::stopAndReport() {
    watching = false;
    return seen.load();
}
