// The client end of the joint transfer's line protocol on an open data connection
// (after JKEY and RETM or STOM): asks about names, makes folders, fetches and stores
// whole files in checksummed frames, and ends with EXIT. Any protocol fault leaves the
// object broken: the server ends the whole joint session on its side too.
// Every wait is bounded by the timeout given at construction.
// Thread contract: one thread uses an instance at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/joint_codes.h"

// Results besides 1 (done).
constexpr int kJointRefused = 0;      // the server answered 500 (no such file, cannot open)
constexpr int kJointBroken = -1;      // the session is unusable: lost, bad code, bad frame
constexpr int kJointLocalFault = -2;  // a local read or write failed; the session is unusable

class ZK_JointClient {
public:
    ZK_JointClient(int dataFd, const JointKeys& keys, bool checksums, int timeoutMs);
    virtual ~ZK_JointClient() = default;
    ZK_JointClient(const ZK_JointClient&) = delete;
    ZK_JointClient& operator=(const ZK_JointClient&) = delete;

    // FILE: 1 with *exists, *sizeBytes and *mtimeSec filled, or kJointBroken.
    [[nodiscard]] int stat(std::string_view name, bool* exists, int64_t* sizeBytes,
                           int64_t* mtimeSec);
    // MDIR with a modification time (0: none): 1 when the folder exists afterwards,
    // kJointRefused when it does not.
    [[nodiscard]] int makeDir(std::string_view name, int64_t mtimeSec);
    // READ from offset 0; the bytes go to `out`. *bytes counts what was written.
    [[nodiscard]] int fetch(std::string_view name, FILE* out, uint64_t* bytes);
    // OPEN (not appending), the whole of `in` in frames, DEOF with `mtimeSec`.
    [[nodiscard]] int store(std::string_view name, FILE* in, int64_t mtimeSec, uint64_t* bytes);
    // EXIT: 1 when the server answered it.
    [[nodiscard]] int exit();

    bool broken() const { return isBroken; }

private:
    // Sends a request and reads its reply's values (status first). kJointBroken or the
    // number of values read.
    int request(JointWord word, std::string_view name, const std::string& third, int64_t* values,
                int count);
    [[nodiscard]] bool sendBytes(std::string_view bytes);
    // The next line without CR LF, its code checked; false breaks the session.
    [[nodiscard]] bool readLine(size_t spaceAt, std::string* text);
    [[nodiscard]] bool receiveMore();
    [[nodiscard]] bool take(size_t n, const char** data);
    int fail();

    int fd;
    JointKeys keys;
    bool checksums;
    int timeoutMs;
    bool isBroken = false;
    uint64_t requestId;
    uint32_t counter = 1;
    std::vector<char> buffer;
    size_t start = 0;  // the first unread byte
    size_t held = 0;   // one past the last received byte
    std::string outgoing;
};
