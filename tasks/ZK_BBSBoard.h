// The message board of the FTP users: two rings of eight short messages, one written by
// administrators and one by everybody else, kept in memory only (empty after every
// start). The board commands reach it from the session threads.
// Not here: the commands' rights and replies (ftp/board_commands.h).
// Thread contract: add, list and clear may run in any number of threads at once; each
// ring has its own lock and no call holds both. prepare and release belong to the server's
// start and stop, when no session runs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/ZK_Lock.h"
#include "base/thread_annotations.h"

constexpr int kBoardSlots = 8;
constexpr size_t kBoardTextMax = 220;  // characters of one message
constexpr size_t kBoardListMinBytes = 100;
constexpr int32_t kBoardListTooSmall = -1;
constexpr int32_t kBoardListNoBuffer = -2;

class ZK_BBSBoard {
public:
    ZK_BBSBoard() = default;
    virtual ~ZK_BBSBoard() = default;
    ZK_BBSBoard(const ZK_BBSBoard&) = delete;
    ZK_BBSBoard& operator=(const ZK_BBSBoard&) = delete;

    // Empties both rings and opens the board. The rings are fixed members, so nothing
    // can fail; true.
    bool prepare();
    // Adds `text` to the administrators' ring when `admin`, else to the users' ring,
    // replacing the oldest message once the ring holds eight. False, nothing stored, for
    // an empty text or one longer than kBoardTextMax.
    [[nodiscard]] bool add(bool admin, std::string_view text);
    // Writes the board as FTP reply lines into `buffer` (terminated): the administrators'
    // messages oldest first as "200-%s\r\n", the line "200-========\r\n", the users'
    // messages the same way, and "200 .\r\n". A message that does not fit whole before the
    // closing lines is left out; the closing lines are always written. Returns the text
    // length; "550 BBS is disabled\r\n" (21) before prepare; kBoardListTooSmall below
    // kBoardListMinBytes; kBoardListNoBuffer without a buffer.
    [[nodiscard]] int32_t list(char* buffer, size_t size);
    // Empties both rings.
    void clear();
    // Empties both rings and closes the board.
    void release();
    bool isStarted() const { return started.load(std::memory_order_acquire); }

private:
    // One ring; `next` is the slot the next message goes to, so it is also the oldest.
    struct Ring {
        ZK_Lock lock;
        uint32_t next ZK_GUARDED_BY(lock) = 0;
        std::array<bool, kBoardSlots> used ZK_GUARDED_BY(lock) = {};
        std::array<std::array<char, kBoardTextMax + 1>, kBoardSlots> text ZK_GUARDED_BY(lock) = {};
    };
    static void emptyRing(Ring& ring);
    // Appends the ring's lines at *length, keeping `reserve` bytes free behind them.
    static void listRing(Ring& ring, char* buffer, size_t size, size_t reserve, size_t* length);

    std::atomic<bool> started{false};
    Ring adminRing;
    Ring userRing;
};
