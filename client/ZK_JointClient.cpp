/*
 * Speaks the joint protocol over a data socket that is already connected. Each request sends one
 * keyed line built by joint_line, then reads one reply line checked by check_joint_line and parses
 * its numbers. fetch and store then move file contents as DATA frames, each a header line followed
 * by raw bytes; store ends with a DEOF line, and fetch stops at the first frame that is not data.
 * Incoming bytes sit in one buffer between start and held: readLine and take consume from start,
 * and receiveMore appends at held. A failure while talking to the server sets isBroken, after
 * which every later request returns kJointBroken at once.
 */
#include "client/ZK_JointClient.h"

#include <cstring>

#include "base/file_ops.h"
#include "base/os_random.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"

namespace {

// Room for the largest frame body together with one line.
constexpr size_t kBufferBytes = static_cast<size_t>(kJointMaxFrameBytes) + kJointLineLimit;
constexpr int kSendRounds = 60;  // a minute for a stalled server to take a frame
constexpr int kMostValues = 6;   // status, identifier, counter and up to three more

// Value kinds of a reply: the status and the two numbers the server echoes, then the
// decimal results (exists flag, size, time).
constexpr bool kReplyHex[kMostValues] = {false, true, true, false, false, false};

}  // namespace

// request checks that each reply echoes requestId; a fixed value is used when no random bytes can
// be had.
ZK_JointClient::ZK_JointClient(int dataFd, const JointKeys& keys, bool checksums, int timeoutMs)
    : fd(dataFd), keys(keys), checksums(checksums), timeoutMs(timeoutMs), buffer(kBufferBytes) {
    uint32_t drawn = 0;
    if (!osRandomBytes(&drawn, sizeof(drawn))) drawn = 0x5eed;
    requestId = drawn;
}

int ZK_JointClient::fail() {
    isBroken = true;
    return kJointBroken;
}

bool ZK_JointClient::sendBytes(std::string_view bytes) {
    if (sendAll(fd, bytes.data(), bytes.size(), kSendRounds, nullptr)) return true;
    isBroken = true;
    return false;
}

bool ZK_JointClient::receiveMore() {
    // Once everything has been consumed, the buffer starts again at the front.
    if (start == held) start = held = 0;
    // Bytes are moved only when the tail is full; if the unconsumed bytes still fill the whole
    // buffer, nothing more can be received and false is returned.
    if (held == buffer.size()) {  // move what is left to the front for room
        memmove(buffer.data(), buffer.data() + start, held - start);
        held -= start;
        start = 0;
        if (held == buffer.size()) return false;
    }
    bool ready = false;
    // A failed wait and a timeout both return false, which callers treat as a broken stream.
    if (!waitReadable(fd, &ready, timeoutMs) || !ready) return false;
    const int n = recvOnce(fd, buffer.data() + held, buffer.size() - held, 0);
    if (n <= 0) return false;
    // The server waits for its send queue to drain after each file: a delayed ACK
    // would hold every small file for the timer.
    (void)setQuickAck(fd, true);
    held += static_cast<size_t>(n);
    return true;
}

bool ZK_JointClient::readLine(size_t spaceAt, std::string* text) {
    for (;;) {
        const std::string_view waiting(buffer.data() + start, held - start);
        // The CR LF must lie within the first kJointLineLimit bytes; once that many bytes wait
        // without one, the line is refused.
        const size_t end = waiting.substr(0, kJointLineLimit).find("\r\n");
        if (end != std::string_view::npos) {
            std::string_view checked;
            const bool ok = check_joint_line(waiting.substr(0, end), keys, spaceAt, &checked);
            // The line is consumed even when its check fails, so start never points into a
            // rejected line.
            start += end + 2;
            if (!ok) return false;
            text->assign(checked);
            return true;
        }
        if (waiting.size() >= kJointLineLimit || !receiveMore()) return false;
    }
}

bool ZK_JointClient::take(size_t n, const char** data) {
    // Bytes are moved to the front before each receive, so the n bytes end up contiguous from
    // start; the pointer stays valid only until the next read moves them.
    while (held - start < n) {
        if (start > 0) {
            memmove(buffer.data(), buffer.data() + start, held - start);
            held -= start;
            start = 0;
        }
        if (!receiveMore()) return false;
    }
    *data = buffer.data() + start;
    start += n;
    return true;
}

int ZK_JointClient::request(JointWord word, std::string_view name, const std::string& third,
                            int64_t* values, int count) {
    if (isBroken) return kJointBroken;
    // Each request line carries a new counter, but the reply is checked only against requestId.
    ++counter;
    char head[64];
    // The line reads "<word> <requestId in hex> <counter in hex>", then an optional third field,
    // '*' and the name.
    snprintf(head, sizeof(head), "%.4s %llx %x", joint_word_text(word).data(),
             static_cast<unsigned long long>(requestId), counter);
    std::string text = head;
    if (!third.empty()) text += " " + third;
    text += "*";
    text += name;
    if (!sendBytes(joint_line(keys, text))) return kJointBroken;
    std::string reply;
    if (!readLine(kJointReplySpace, &reply)) return fail();
    // Values 1 and 2 are parsed as hex and the others as decimal, as kReplyHex lists.
    const int read = parse_joint_numbers(reply, kReplyHex, count, values);
    // Fewer than three values, or a reply echoing another id, breaks the session.
    if (read < 3 || static_cast<uint64_t>(values[1]) != requestId) return fail();
    return read;
}

int ZK_JointClient::stat(std::string_view name, bool* exists, int64_t* sizeBytes,
                         int64_t* mtimeSec) {
    int64_t values[kMostValues] = {};
    // Six values are needed: status 200, the two echoed numbers, then exists, size and time; a
    // fourth value of 1 means the file exists.
    if (request(JOINT_FILE, name, "", values, 6) != 6 || values[0] != 200) return fail();
    *exists = values[3] == 1;
    *sizeBytes = values[4];
    *mtimeSec = values[5];
    return 1;
}

int ZK_JointClient::makeDir(std::string_view name, int64_t mtimeSec) {
    char third[24];
    // The time travels as hex in the third field.
    snprintf(third, sizeof(third), "%llx", static_cast<unsigned long long>(mtimeSec));
    int64_t values[kMostValues] = {};
    if (request(JOINT_MDIR, name, third, values, 4) != 4 || values[0] != 200) return fail();
    // A fourth value other than 1 is a refusal; the session stays usable.
    return values[3] == 1 ? 1 : kJointRefused;
}

int ZK_JointClient::fetch(std::string_view name, FILE* out, uint64_t* bytes) {
    *bytes = 0;
    int64_t values[kMostValues] = {};
    // A result below three can only come from a broken request; a status other than 200 refuses
    // without breaking the session.
    if (request(JOINT_READ, name, "0", values, 4) < 3) return kJointBroken;
    if (values[0] != 200) return kJointRefused;
    for (;;) {
        std::string header;
        JointFrame frame;
        if (!readLine(kJointFrameSpace, &header) || !parse_joint_frame(header, &frame)) {
            return fail();
        }
        // The first frame that is not data ends the file.
        if (!frame.isData) return 1;
        const char* data = nullptr;
        if (!take(static_cast<size_t>(frame.length), &data)) return fail();
        // A checksum of 0 in the frame is not checked.
        if (checksums && frame.checksum != 0 &&
            joint_checksum(data, static_cast<size_t>(frame.length)) != frame.checksum) {
            return fail();  // a damaged block is never written
        }
        const size_t length = static_cast<size_t>(frame.length);
        if (writeItems(data, 1, length, out) != length) {
            isBroken = true;  // the rest of this file is still on its way
            return kJointLocalFault;
        }
        *bytes += length;
    }
}

int ZK_JointClient::store(std::string_view name, FILE* in, int64_t mtimeSec, uint64_t* bytes) {
    *bytes = 0;
    int64_t values[kMostValues] = {};
    if (request(JOINT_OPEN, name, "0", values, 4) < 3) return kJointBroken;
    if (values[0] != 200) return kJointRefused;
    std::vector<char> block(kJointSendBlockBytes);
    uint32_t frames = 0;
    for (;;) {
        // A read of 0 items ends the loop, both at end of file and on a read error.
        const size_t n = readItems(block.data(), 1, block.size(), in);
        char header[96];
        if (n == 0) {
            // DEOF carries the frame count twice and the time in hex, with a negative time sent as
            // 0.
            snprintf(header, sizeof(header), "DEOF %x %x %llx 0", frames, frames,
                     static_cast<unsigned long long>(mtimeSec > 0 ? mtimeSec : 0));
            // A read error still ends the file on the server, so the session goes on.
            outgoing += joint_line(keys, header);
            const bool sent = sendBytes(outgoing);
            outgoing.clear();
            if (!sent) return kJointBroken;
            // ferror tells a read error apart from end of file once the DEOF has gone out.
            return ferror(in) != 0 ? kJointLocalFault : 1;
        }
        ++frames;
        const uint64_t sum = checksums ? joint_checksum(block.data(), n) : 0;
        snprintf(header, sizeof(header), "DATA %x %x %zu %llx", frames, frames, n,
                 static_cast<unsigned long long>(sum));
        // Small files go out as one send with their DEOF: no wait on a delayed ACK.
        outgoing = joint_line(keys, header);
        outgoing.append(block.data(), n);
        *bytes += n;
        // A block shorter than full is held back in outgoing; for a regular file the next read
        // returns 0, so a 100-byte file goes out as one send of DATA line, bytes and DEOF.
        if (n == block.size()) {
            const bool sent = sendBytes(outgoing);
            outgoing.clear();
            if (!sent) return kJointBroken;
        }
    }
}

int ZK_JointClient::exit() {
    if (isBroken) return kJointBroken;
    // EXIT uses the same keyed line format; a reply starting with "200 " returns 1, and anything
    // else breaks the session.
    if (!sendBytes(joint_line(keys, "EXIT 0 0*"))) return kJointBroken;
    std::string reply;
    if (!readLine(kJointReplySpace, &reply)) return fail();
    return reply.substr(0, 4) == "200 " ? 1 : fail();
}
