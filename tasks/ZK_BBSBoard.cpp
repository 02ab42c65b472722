/*
 * Keeps two fixed rings of board messages, each behind its own lock, and renders them as one FTP
 * multi-line reply. add writes into the ring's `next` slot and advances it, so `next` always
 * points at the oldest message; list walks each ring from `next`, locking only that ring, and puts
 * the separator and closing lines between and after them. The `started` flag set by prepare and
 * cleared by release decides whether list renders the board or the refusal line.
 */
#include "tasks/ZK_BBSBoard.h"

#include <cstring>

#include "base/ZK_LockGuard.h"
#include "base/text_util.h"

namespace {

constexpr std::string_view kDisabled = "550 BBS is disabled\r\n";
constexpr std::string_view kSeparator = "200-========\r\n";
constexpr std::string_view kClosing = "200 .\r\n";
constexpr std::string_view kLineStart = "200-";
constexpr std::string_view kLineEnd = "\r\n";

// Appends `part` at *length; the caller has made sure it fits with its terminator.
void append(char* buffer, size_t* length, std::string_view part) {
    std::memcpy(buffer + *length, part.data(), part.size());
    *length += part.size();
    buffer[*length] = '\0';
}

}  // namespace

bool ZK_BBSBoard::prepare() {
    emptyRing(adminRing);
    emptyRing(userRing);
    started.store(true, std::memory_order_release);
    return true;
}

void ZK_BBSBoard::release() {
    started.store(false, std::memory_order_release);
    clear();
}

void ZK_BBSBoard::clear() {
    emptyRing(adminRing);
    emptyRing(userRing);
}

void ZK_BBSBoard::emptyRing(Ring& ring) {
    ZK_LockGuard guard(ring.lock);
    for (auto& slot : ring.text) slot[0] = '\0';
    ring.used.fill(false);
    ring.next = 0;
}

bool ZK_BBSBoard::add(bool admin, std::string_view text) {
    // The slot holds kBoardTextMax characters plus a NUL, so the length check keeps every accepted
    // text within it.
    if (text.empty() || text.size() > kBoardTextMax) return false;
    Ring& ring = admin ? adminRing : userRing;
    ZK_LockGuard guard(ring.lock);
    auto& slot = ring.text[ring.next];
    if (copyBounded(slot.data(), slot.size(), text, false) != kCopyFitted) return false;
    ring.used[ring.next] = true;
    // Wraps 7 back to 0, so the ninth message overwrites the first one.
    ring.next = (ring.next + 1) % kBoardSlots;
    return true;
}

void ZK_BBSBoard::listRing(Ring& ring, char* buffer, size_t size, size_t reserve, size_t* length) {
    ZK_LockGuard guard(ring.lock);
    for (int step = 0; step < kBoardSlots; ++step) {
        // Starting at `next` visits the oldest first: with next = 3 the order is 3, 4, 5, 6, 7, 0,
        // 1, 2.
        const uint32_t at = (ring.next + static_cast<uint32_t>(step)) % kBoardSlots;
        const std::string_view message(ring.text[at].data());
        if (!ring.used[at] || message.empty()) continue;
        const size_t lineBytes = kLineStart.size() + message.size() + kLineEnd.size();
        // Stops at the first line that does not fit, so later, shorter messages are left out too.
        // The admin ring keeps 14 + 7 bytes free for the separator and closing lines, plus one for
        // the NUL.
        if (*length + lineBytes + reserve + 1 > size) return;  // the closing lines come first
        append(buffer, length, kLineStart);
        append(buffer, length, message);
        append(buffer, length, kLineEnd);
    }
}

int32_t ZK_BBSBoard::list(char* buffer, size_t size) {
    if (buffer == nullptr) return kBoardListNoBuffer;
    // 100 bytes always hold the 21-byte refusal, or the 21 bytes of separator and closing lines
    // with their NUL.
    if (size < kBoardListMinBytes) return kBoardListTooSmall;
    size_t length = 0;
    buffer[0] = '\0';
    if (!isStarted()) {
        append(buffer, &length, kDisabled);
        return static_cast<int32_t>(length);
    }
    listRing(adminRing, buffer, size, kSeparator.size() + kClosing.size(), &length);
    append(buffer, &length, kSeparator);
    listRing(userRing, buffer, size, kClosing.size(), &length);
    append(buffer, &length, kClosing);
    return static_cast<int32_t>(length);
}
