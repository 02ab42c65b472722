// The joint transfer's line protocol as both ends compute it: the 64-bit block
// checksum of file frames, the 60-character message code that every line carries, the
// name rules, and the parsing of request lines and frame headers. The server's joint
// transfer and the dialect's clients link this one module, so the two ends cannot
// drift apart.
// Wire form of every line, both directions: text "|" code CR LF, where the code is
// joint_mac of the text under the session's two keys (JKEY).
// Pure functions: no session, no I/O, nothing logged.
// Thread contract: no shared state; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kJointCodeChars = 60;
constexpr uint64_t kJointEmptyChecksum = 0x6a2e07c1886012a5ULL;
// A line (request, reply or frame header) must end within this many bytes.
constexpr size_t kJointLineLimit = 2048;
// The largest DATA frame a receiver accepts, and the block a sender reads per frame.
constexpr int64_t kJointMaxFrameBytes = 520192;
constexpr size_t kJointSendBlockBytes = 512000;
constexpr size_t kJointMaxNameChars = 1499;
// The block TECC reports the checksum of, so a client can check its own code.
constexpr size_t kJointTestBlockBytes = 1024;

// The two keys of a session: the client's, given with JKEY, and the server's, drawn by
// JKEY.
struct JointKeys {
    uint64_t client = 0;
    uint64_t server = 0;
};

// The block checksum of n bytes: never 0 (0 in a frame means "not checked").
uint64_t joint_checksum(const void* data, size_t n);

// The message code of `text`: SHA-256 of the client key ("%llx"), the text and the
// server key ("%llx"), as lower-case hexadecimal with a fixed first digit, cut to 60.
std::string joint_mac(const JointKeys& keys, std::string_view text);
// A received code matches over 60 characters, letter case ignored. Shorter: no match.
[[nodiscard]] bool joint_mac_matches(const JointKeys& keys, std::string_view text,
                                     std::string_view code);
// text "|" code CR LF.
std::string joint_line(const JointKeys& keys, std::string_view text);

// Fills the 1024-byte TECC test block: every byte 1, with 0x12345678 as little-endian
// 32-bit words at byte offsets 0 and 252.
void joint_test_block(uint8_t* block);

// A single file name (FILE, READ, OPEN, DELF): non-empty, at most 1499 characters,
// none of  " * / : < > ? \ |  nor a control byte, not ".", not beginning or ending
// with "..".
[[nodiscard]] bool joint_file_name_ok(std::string_view name);
// A single folder name (MDIR, DELD): the same characters and length, not "." or "..".
[[nodiscard]] bool joint_dir_name_ok(std::string_view name);

enum JointWord {
    JOINT_NONE,  // not a word of the protocol
    JOINT_FILE,
    JOINT_MDIR,
    JOINT_READ,
    JOINT_OPEN,
    JOINT_DELD,
    JOINT_DELF,
    JOINT_EXIT,
};
// The word of a request line (first four characters, letter case ignored).
JointWord joint_word(std::string_view line);
// The four-letter form of a word, as clients send it.
std::string_view joint_word_text(JointWord word);

// Results of parse_joint_request besides 0 (accepted), in the order the checks run.
constexpr int kJointNoSpace = -11;    // the fifth character is not a space
constexpr int kJointNoBar = -12;      // no "|" before the code
constexpr int kJointShortCode = -13;  // the code has fewer than 60 characters
constexpr int kJointBadCode = -14;    // the code does not match the text
constexpr int kJointNoStar = -15;     // no "*" before the name
constexpr int kJointEmptyName = -16;  // nothing after the "*"
constexpr int kJointBadName = -17;    // the name fails its rule
constexpr int kJointBadValues = -18;  // the values are not "%llx %x" (and the third)

// A request: "WORD %llx %x[ third]*name". The third value is hexadecimal for MDIR (a
// modification time) and decimal for READ (a start offset) and OPEN (1 = append);
// absent, it is 0.
struct JointRequest {
    JointWord word = JOINT_NONE;
    uint64_t id = 0;
    uint32_t counter = 0;
    int64_t third = 0;
    std::string_view name;  // points into the line
};
// Checks a request line (without CR LF) whose word is known and not EXIT: 0 with *out
// filled, or one of the kJoint* results above.
[[nodiscard]] int parse_joint_request(std::string_view line, const JointKeys& keys,
                                      JointRequest* out);

// A frame header or a reply, checked: at least 11 characters, a space at `spaceAt`
// (4 after a frame's word, 3 after a reply's status), a "|" and a code that matches.
// The text before the "|" goes to *text.
constexpr size_t kJointFrameSpace = 4;
constexpr size_t kJointReplySpace = 3;
[[nodiscard]] bool check_joint_line(std::string_view line, const JointKeys& keys, size_t spaceAt,
                                    std::string_view* text);

// The frames of a file: "DATA %llx %x %d %llx" (two opaque counters, the byte count,
// the checksum or 0) and "DEOF %llx %x %llx %llx" (two counters, a modification time
// or 0, and 0).
struct JointFrame {
    bool isData = false;
    uint64_t first = 0;
    uint32_t second = 0;
    int64_t length = 0;     // DATA: 1..kJointMaxFrameBytes
    uint64_t checksum = 0;  // DATA: 0 = not checked
    int64_t mtimeSec = 0;   // DEOF: above 0 sets the file's time
};
// Parses a checked frame header text. False for another word, unreadable values or a
// DATA length outside 1..kJointMaxFrameBytes.
[[nodiscard]] bool parse_joint_frame(std::string_view text, JointFrame* out);

// Reads blank-separated numbers from `text`: each field in `hex` order (true:
// hexadecimal, false: signed decimal). Returns how many were read before the first
// field that did not parse.
int parse_joint_numbers(std::string_view text, const bool* hex, int count, int64_t* values);
