// File digests without a download: Q256 (the SHA-256 of a small file, or of three
// 1 MiB samples of a large one), F256 (the SHA-256 of the whole file) and the self-test
// T256. The reader checks and opens the file; the session thread computes the digest as
// a WORK_HASH order and answers on the control connection. No data connection is used.
// Thread contract: runDigestCommand runs on the family's reader while the session is
// idle; run_hash_order and runDigestWork on the session's own thread.
#pragma once

#include <cstdint>
#include <string>

struct CommandContext;
struct FtpSession;

// Files up to this size get the whole-file digest from Q256 too.
constexpr int64_t kQuickDigestWholeBytes = 3145728;
constexpr size_t kDigestBlockBytes = 1048576;

// Reader side of Q256, F256 and T256.
void runDigestCommand(CommandContext& ctx);
// WORK_HASH: the digest of the file the reader opened, "200 <64 digits>" or "500 Hash
// failed".
void run_hash_order(FtpSession& session);
// Session-thread side of T256.
void runDigestWork(FtpSession& session);

// The T256 digest for seed v: a 1 MiB buffer of "T" fed 2048 times into one SHA-256,
// with v and a pass-dependent word written into it before each pass. Exposed so a
// client (and the tests) can compute what the server should answer. `keepGoing` (may
// be null) is asked before every sixteenth pass; false from it fails the test ("").
std::string selfTestDigest(uint32_t seed, bool (*keepGoing)(void*), void* context);
