/*
 * Copies folder trees between the local disk and the server, and compares file digests. Both tree
 * commands walk folders with an explicit stack of path pairs: each popped folder is entered with
 * CWD, and its files move in one joint session on a passive data connection. get-tree runs RETM *
 * after a LIST of the folder; put-tree runs STOM *, where storeFolder also creates subfolders and
 * pushes them. JKEY is exchanged once before the walk and its keys are reused for every session.
 * Failures are counted in a TreeRun while the walk goes on, and finish turns any of them into
 * kExitIncomplete.
 */
#include "tools/dovractl/tree_commands.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/ZK_Fd.h"
#include "base/ZK_Sha256.h"
#include "base/clock.h"
#include "base/file_ops.h"
#include "base/os_random.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "base/terminal_input.h"
#include "client/ZK_JointClient.h"
#include "client/ctl_tree_text.h"
#include "tools/dovractl/ctl_commands.h"

namespace {

// Each wait for listing data gives up after 60 seconds.
constexpr int kDataTimeoutMs = 60000;
constexpr size_t kListingLimit = 64u << 20;  // a folder listing larger than this is refused
// The progress line is redrawn at most every 250 ms.
constexpr uint64_t kProgressEveryMs = 250;
// Local files are hashed in 1 MiB reads.
constexpr size_t kHashBlockBytes = 1u << 20;

void printWithoutCr(FILE* out, std::string_view text) {
    for (char c : text) {
        if (c != '\r') fputc(c, out);
    }
    fflush(out);
}

// Counts, the clock and the progress line of one tree command.
struct TreeRun {
    TreeCounts counts;
    // Set when the run is created, so elapsed times cover the whole command.
    uint64_t startMs = monotonicMs();
    uint64_t shownMs = 0;
    // Progress is drawn only when standard output (fd 1) is a terminal, so piped output carries
    // just the summary.
    bool terminal = isTerminal(1);
    // True once a progress line is on screen; failed and finish then start a new line first.
    bool shown = false;

    void progress(bool force = false) {
        if (!terminal) return;
        const uint64_t now = monotonicMs();
        // For example, a call 100 ms after the last draw is skipped unless forced; finish forces
        // one last draw.
        if (!force && now - shownMs < kProgressEveryMs) return;
        shownMs = now;
        shown = true;
        // The leading CR redraws the same line; the trailing blanks cover what a longer earlier
        // line left.
        printf("\r%s   ", formatTreeProgress(counts, now - startMs).c_str());
        fflush(stdout);
    }
    void failed(const std::string& what) {
        ++counts.failed;
        if (shown) fputc('\n', stderr);
        fprintf(stderr, "dovractl: failed: %s\n", what.c_str());
    }
    int finish(std::string_view word) {
        progress(true);
        if (shown) putchar('\n');
        printf("%s\n", formatTreeSummary(word, counts, monotonicMs() - startMs).c_str());
        fflush(stdout);
        return counts.failed == 0 ? kExitSuccess : kExitIncomplete;
    }
};

// A passive data connection to the control connection's host.
bool openPassive(ZK_FtpClient& client, const CtlArguments& arguments, ZK_Fd* data) {
    FtpReply reply;
    uint16_t port = 0;
    // IPv6 uses EPSV and wants 229, IPv4 uses PASV and wants 227. Only the port is taken from the
    // reply; the host is the control connection's.
    if (arguments.ipv6) {
        if (client.command("EPSV", &reply) != 229 || !parseEpsvPort(reply.text, &port))
            return false;
    } else {
        if (client.command("PASV", &reply) != 227 || !parsePasvPort(reply.text, &port))
            return false;
    }
    data->reset(arguments.ipv6 ? tcpSocket6(true) : tcpSocket4(true));
    if (!data->isValid()) return false;
    const char* host = ctlHost(arguments);
    const int connected =
        arguments.ipv6 ? connect6(data->get(), host, port) : connect4(data->get(), host, port);
    if (connected != 0) return false;
    (void)setNoDelay(data->get(), true);  // request lines are small and answered one by one
    return true;
}

// Sends a transfer command on an open data connection; true on its 150 (or 125).
bool startTransfer(ZK_FtpClient& client, const std::string& line, FtpReply* reply) {
    const int code = client.command(line, reply);
    return code == 150 || code == 125;
}

// The entries of the current folder (LIST in the simple form SLST switched on).
bool listFolder(ZK_FtpClient& client, const CtlArguments& arguments,
                std::vector<TreeEntry>* entries) {
    ZK_Fd data;
    FtpReply reply;
    // The data connection has to be open before LIST is sent, since the listing travels on it.
    if (!openPassive(client, arguments, &data) || !startTransfer(client, "LIST", &reply)) {
        return false;
    }
    std::string listing;
    char chunk[65536];
    for (;;) {
        bool ready = false;
        // A timeout or a wait error drops the whole listing rather than returning part of it.
        if (!waitReadable(data.get(), &ready, kDataTimeoutMs) || !ready) return false;
        const int n = recvOnce(data.get(), chunk, sizeof(chunk), 0);
        // The server closing the data connection marks the end of the listing.
        if (n == kIoPeerClosed) break;
        // The size check comes before the append, so the listing never grows past 64 MiB.
        if (n < 0 || listing.size() + static_cast<size_t>(n) > kListingLimit) return false;
        listing.append(chunk, static_cast<size_t>(n));
    }
    // Closed before the final reply is read; the 226 then confirms the server sent everything.
    data.reset();
    if (client.readReply(&reply) != 226) return false;
    entries->clear();
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        TreeEntry entry;
        // Lines the parser rejects are skipped, so a stray line costs one entry, not the listing.
        if (parseSimpleListLine(std::string_view(listing).substr(at, end - at), &entry)) {
            entries->push_back(std::move(entry));
        }
        at = end + 1;
    }
    return true;
}

// JKEY with checksums asked for.
bool exchangeKeys(ZK_FtpClient& client, JointKeys* keys) {
    uint64_t drawn = 0;
    if (!osRandomBytes(&drawn, sizeof(drawn))) return false;
    // Forcing the low bit keeps the client key odd, and so never zero.
    keys->client = drawn | 1;
    char line[48];
    // The key goes as hex; the trailing 1 asks for checksums.
    snprintf(line, sizeof(line), "JKEY %llx 1", static_cast<unsigned long long>(keys->client));
    FtpReply reply;
    const int code = client.command(line, &reply);
    if (code != 200 && code != 201) return false;
    const bool hex[1] = {true};
    int64_t value = 0;
    // Skips the three-digit code and the following space to reach the server's key.
    std::string_view key = std::string_view(reply.text).substr(4);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.remove_suffix(1);
    // Exactly one hex number must be read.
    if (parse_joint_numbers(key, hex, 1, &value) != 1) {
        return false;
    }
    keys->server = static_cast<uint64_t>(value);
    return true;
}

// One joint session in the current folder: opened with `command`, driven by `work`,
// ended with EXIT and the server's final reply. False when it could not start or did
// not end cleanly.
template <typename Work>
bool jointSession(ZK_FtpClient& client, const CtlArguments& arguments, const JointKeys& keys,
                  const char* command, Work&& work) {
    ZK_Fd data;
    FtpReply reply;
    if (!openPassive(client, arguments, &data) || !startTransfer(client, command, &reply)) {
        return false;
    }
    ZK_JointClient joint(data.get(), keys, true, kDataTimeoutMs);
    work(joint);
    // EXIT is sent while the socket is still open; 1 means the session ended cleanly.
    const bool exited = joint.exit() == 1;
    data.reset();
    // Both the 226 on the control connection and a clean EXIT are needed.
    return client.readReply(&reply) == 226 && exited;
}

bool changeInto(ZK_FtpClient& client, const std::string& remote) {
    FtpReply reply;
    return client.command("CWD " + remote, &reply) == 250;
}

void fetchFiles(ZK_JointClient& joint, const std::vector<TreeEntry>& files,
                const std::string& local, const std::string& remote, TreeRun* run) {
    for (const TreeEntry& entry : files) {
        const std::string target = local + "/" + entry.name;
        // Once the session is broken, each remaining file is counted as failed without a try.
        if (joint.broken()) {
            run->failed(joinRemotePath(remote, entry.name));
            continue;
        }
        FILE* out = openTransferFile(target.c_str(), kTransferWrite, 0);
        if (out == nullptr) {
            run->failed(target);
            continue;
        }
        uint64_t bytes = 0;
        const int result = joint.fetch(entry.name, out, &bytes);
        // The close result counts too, so a file that fails to close is a failure even after a
        // full fetch.
        const bool closed = closeFile(out);
        // Bytes count even for a failed file, so the total shows what actually moved.
        run->counts.bytes += bytes;
        if (result == 1 && closed) {
            ++run->counts.files;
        } else {
            run->failed(joinRemotePath(remote, entry.name));
        }
        run->progress();
    }
}

}  // namespace

int runGetTree(ZK_FtpClient& client, const CtlArguments& arguments) {
    TreeRun run;
    JointKeys keys;
    // Entering the target first proves it exists before any local folder is made.
    if (!changeInto(client, arguments.target)) {
        fprintf(stderr, "dovractl: no such remote folder: %s\n", arguments.target.c_str());
        return kExitRefused;
    }
    if (!makeDirs(arguments.local.c_str(), 0755) || !isDirectory(arguments.local.c_str())) {
        fprintf(stderr, "dovractl: cannot make %s\n", arguments.local.c_str());
        return kExitUsage;
    }
    FtpReply reply;
    // SLST must answer 201 so that LIST sends the simple form parseSimpleListLine reads.
    if (!exchangeKeys(client, &keys) || client.command("SLST", &reply) != 201) {
        fprintf(stderr, "dovractl: the server refused JKEY or SLST\n");
        return kExitRefused;
    }
    // A stack of (remote, local) pairs; popping from the back walks the tree depth first.
    std::vector<std::pair<std::string, std::string>> folders = {
        {arguments.target, arguments.local}};
    while (!folders.empty()) {
        // Copied before pop_back, which would leave references to the popped pair dangling.
        const std::string remote = folders.back().first;
        const std::string local = folders.back().second;
        folders.pop_back();
        std::vector<TreeEntry> entries;
        // A folder that cannot be entered or listed counts as one failure, and its whole subtree
        // is skipped.
        if (!changeInto(client, remote) || !listFolder(client, arguments, &entries)) {
            run.failed(remote);
            continue;
        }
        std::vector<TreeEntry> files;
        for (TreeEntry& entry : entries) {
            if (!entry.isDirectory) {
                files.push_back(std::move(entry));
                continue;
            }
            const std::string path = local + "/" + entry.name;
            // If makeDir fails but the path is already a folder, the walk still goes into it, so a
            // rerun into the same place carries on.
            if (!makeDir(path.c_str(), 0755) && !isDirectory(path.c_str())) {
                run.failed(path);
                continue;
            }
            folders.emplace_back(joinRemotePath(remote, entry.name), path);
        }
        // A folder holding only subfolders needs no joint session.
        if (files.empty()) continue;
        // The session runs in the folder CWD entered above, so RETM * and the bare names in
        // fetchFiles refer to it.
        const bool ended = jointSession(client, arguments, keys, "RETM *", [&](ZK_JointClient& j) {
            fetchFiles(j, files, local, remote, &run);
        });
        // Counted once more for the folder, on top of any file failures inside it.
        if (!ended) run.failed(remote + " (joint session)");
    }
    return run.finish("get-tree");
}

namespace {

void storeFolder(ZK_JointClient& joint, const std::string& local, const std::string& remote,
                 TreeRun* run, std::vector<std::pair<std::string, std::string>>* folders) {
    std::vector<std::string> dirs, files;
    std::vector<int64_t> sizes, mtimes, dirMtimes;
    // Lists the local folder's subfolders and files with sizes and modification times, indexed
    // alike.
    if (!listDirectoryTimes(local.c_str(), &dirs, &files, &sizes, &mtimes, false, &dirMtimes)) {
        run->failed(local);
        return;
    }
    for (size_t i = 0; i < dirs.size(); ++i) {
        const std::string path = local + "/" + dirs[i];
        // A rejected name, or a makeDir that does not return 1, counts as failed, and that subtree
        // is not entered.
        if (!joint_dir_name_ok(dirs[i]) || joint.makeDir(dirs[i], dirMtimes[i]) != 1) {
            run->failed(path);
            continue;
        }
        // Pairs here are (local, remote), the reverse of get-tree; the caller's loop pops them
        // after this session ends.
        folders->emplace_back(path, joinRemotePath(remote, dirs[i]));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = local + "/" + files[i];
        // A bad name or a broken session skips the open and counts the file as failed.
        FILE* in = joint_file_name_ok(files[i]) && !joint.broken()
                       ? openTransferFile(path.c_str(), kTransferRead, 0)
                       : nullptr;
        if (in == nullptr) {
            run->failed(path);
            continue;
        }
        uint64_t bytes = 0;
        const int result = joint.store(files[i], in, mtimes[i], &bytes);
        (void)closeFile(in);  // read only: nothing to lose
        run->counts.bytes += bytes;
        if (result == 1) {
            ++run->counts.files;
        } else {
            run->failed(path);
        }
        run->progress();
    }
}

}  // namespace

int runPutTree(ZK_FtpClient& client, const CtlArguments& arguments) {
    TreeRun run;
    JointKeys keys;
    if (!isDirectory(arguments.local.c_str())) {
        fprintf(stderr, "dovractl: no such local folder: %s\n", arguments.local.c_str());
        return kExitUsage;
    }
    // MKD's reply is ignored: the second CWD decides whether the folder is usable.
    if (!changeInto(client, arguments.target)) {
        FtpReply reply;
        (void)client.command("MKD " + arguments.target, &reply);
        if (!changeInto(client, arguments.target)) {
            fprintf(stderr, "dovractl: cannot enter the remote folder: %s\n",
                    arguments.target.c_str());
            return kExitRefused;
        }
    }
    if (!exchangeKeys(client, &keys)) {
        fprintf(stderr, "dovractl: the server refused JKEY\n");
        return kExitRefused;
    }
    std::vector<std::pair<std::string, std::string>> folders = {
        {arguments.local, arguments.target}};
    while (!folders.empty()) {
        const std::string local = folders.back().first;
        const std::string remote = folders.back().second;
        folders.pop_back();
        // Each pushed subfolder is entered only now, after its parent's session has ended.
        if (!changeInto(client, remote)) {
            run.failed(remote);
            continue;
        }
        // STOM * stores into the folder just entered; storeFolder pushes the subfolders it made
        // onto folders.
        const bool ended = jointSession(client, arguments, keys, "STOM *", [&](ZK_JointClient& j) {
            storeFolder(j, local, remote, &run, &folders);
        });
        if (!ended) run.failed(remote + " (joint session)");
    }
    return run.finish("put-tree");
}

namespace {

bool localSha256(const std::string& path, std::string* hex) {
    FILE* in = openTransferFile(path.c_str(), kTransferRead, 0);
    if (in == nullptr) return false;
    ZK_Sha256 digest;
    std::vector<char> block(kHashBlockBytes);
    bool ok = true;
    for (;;) {
        // A zero read ends the loop; ferror below tells a read error from the end of the file.
        const size_t n = readItems(block.data(), 1, block.size(), in);
        if (n == 0) break;
        if (!digest.update(block.data(), n)) ok = false;
    }
    if (ferror(in) != 0) ok = false;
    (void)closeFile(in);
    if (!ok) return false;
    *hex = digest.finishHex();
    // A SHA-256 digest is 32 bytes, which is 64 hex characters.
    return hex->size() == 64;
}

}  // namespace

int runHashRequest(ZK_FtpClient& client, const CtlArguments& arguments) {
    FtpReply reply;
    const int code = client.command("F256 " + arguments.target, &reply);
    if (code < 0) {
        fprintf(stderr, "dovractl: connection lost\n");
        return kExitConnection;
    }
    std::string remote;
    // A reply with no digest, whether a refusal or anything else, is printed on standard error.
    if (!parseDigestReply(reply.text, &remote)) {
        printWithoutCr(stderr, reply.text);
        return kExitRefused;
    }
    printf("%s  %s\n", remote.c_str(), arguments.target.c_str());
    // Without a local path the command only prints the remote digest.
    if (arguments.checkPath.empty()) return kExitSuccess;
    std::string local;
    if (!localSha256(arguments.checkPath, &local)) {
        fprintf(stderr, "dovractl: cannot read %s\n", arguments.checkPath.c_str());
        return kExitUsage;
    }
    // A differing local digest exits with kExitIncomplete, the status kept for digest mismatches.
    if (local != remote) {
        printf("mismatch: %s  %s\n", local.c_str(), arguments.checkPath.c_str());
        return kExitIncomplete;
    }
    printf("match: %s\n", arguments.checkPath.c_str());
    return kExitSuccess;
}
