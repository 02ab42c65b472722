/*
 * Builds and checks the lines of a keyed line protocol in which every line is text, a bar and a
 * code cut from a SHA-256 hex digest of the two keys in hex around that text. parse_joint_request
 * and check_joint_line verify the code first and only then read the text: a four-letter word,
 * blank-separated numbers and, after a star, a name held to the file or folder name rule.
 * parse_joint_frame reads DATA and DEOF frames, and joint_checksum sums a data block through
 * alternating mixing rounds over 8-byte words. Nothing is kept between calls.
 */
#include "ftp/joint_codes.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/ZK_Sha256.h"

namespace {

// The first digit of every code. Any fixed digit would do; both ends must agree.
constexpr char kMacFirstDigit = '5';

constexpr uint64_t kStartE = 0x6a2e07c1886012a5ULL;
constexpr uint64_t kStartC = 0x368a02112ae5cc71ULL;
constexpr uint32_t kStartA = 0xf13d4509U;
constexpr uint32_t kStartB = 0x2d1933b6U;
constexpr uint32_t kMixH = 0x7a58471eU;
constexpr uint32_t kMixA = 0x8d23165cU;
constexpr uint64_t kTopSixteen = 0xffff000000000000ULL;
constexpr uint32_t kTestWord = 0x12345678U;
constexpr size_t kTestWordOffsets[] = {0, 252};
constexpr size_t kMinCheckedLine = 11;
constexpr size_t kWordChars = 4;

uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint64_t join(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

// Reads up to 8 bytes little-endian and pads a short tail with zeros: the three bytes 01 02 03
// give 0x030201.
uint64_t loadWord(const uint8_t* p, size_t available) {
    uint64_t w = 0;
    const size_t n = available < 8 ? available : 8;
    for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
    return w;
}

struct ChecksumState {
    uint64_t e = kStartE;
    uint64_t c = kStartC;
    uint32_t a = kStartA;
    uint32_t b = kStartB;
    // The first word goes through the odd round, and the rounds then alternate, so the same bytes
    // at another word position give a different sum.
    bool odd = true;  // F = 1
};

// The word enters e through an XOR, with its high half also folded into a. The rotation in the odd
// round is 7 to 22 bits, taken from a's top byte. The rotation in the even round is 17 to 32 bits,
// taken from h.
void mixWord(ChecksumState* s, uint64_t w) {
    const uint64_t x = s->e ^ w;
    const uint32_t h = hi(x) ^ kMixH;
    const uint64_t l = join(h, lo(x));
    s->a = s->a ^ hi(w) ^ kMixA;
    const uint64_t g = join(s->b ^ lo(w), s->a);
    uint64_t m;
    if (s->odd) {
        s->e = std::rotl(l, 27);
        m = std::rotr(g, static_cast<int>(((s->a >> 24) & 15) + 7));
        s->c = (m + s->c) ^ kTopSixteen;
    } else {
        s->e = std::rotl(l, static_cast<int>(((h >> 24) & 15) + 17));
        m = std::rotr(g, 15);
        const uint64_t sum = s->e + std::rotl(s->c, static_cast<int>((s->c & 7) + 3));
        // Only the low byte of the sum is stepped by one, with no carry into the rest: 0x1ff
        // becomes 0x100.
        s->c = (sum & ~uint64_t{0xff}) | ((sum + 1) & 0xff);
    }
    s->a = lo(m);
    s->b = hi(m);
    s->odd = !s->odd;
}

uint64_t finishChecksum(const ChecksumState& s) {
    const uint64_t x = ~std::rotl(s.c, 25);
    const uint64_t p0 = ((x >> 48) ^ s.e) & 0xffff;
    const uint64_t p1 = ((x >> 32) ^ (s.e >> 16)) & 0xffff;
    const uint64_t p2 = ((s.e >> 32) ^ (x >> 16)) & 0xffff;
    const uint64_t p3 = (x ^ (s.e >> 48)) & 0xffff;
    // Each 16-bit lane mixes one quarter of the rotated c with a different quarter of e before the
    // result is complemented.
    const uint64_t y = ~(p0 | (p1 << 16) | (p2 << 32) | (p3 << 48));
    const uint64_t r = join(s.a ^ hi(y), s.b ^ lo(y));
    // A result of 0 or 1 is returned as 1, so the checksum of a non-empty block is never 0.
    return r <= 1 ? 1 : r;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool hasForbidden(std::string_view name) {
    // Besides these characters, control bytes below 0x20 and DEL are refused.
    if (name.find_first_of("\"*/:<>?\\|") != std::string_view::npos) return true;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// The whole field must be hex digits. std::from_chars accepts no sign and no 0x prefix, and a
// value above 64 bits is refused as out of range.
bool parseHex(std::string_view text, uint64_t* out) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseDecimal(std::string_view text, int64_t* out) {
    if (text.empty()) return false;
    const char* begin = text.data();
    // A leading '+' is skipped here because std::from_chars does not accept one. A '-' is still
    // read as a negative value.
    if (text[0] == '+') ++begin;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), *out, 10);
    return error == std::errc() && end == text.data() + text.size();
}

// The next blank-separated field of *text, which loses it.
std::string_view nextField(std::string_view* text) {
    // Only spaces separate fields. The rest of the text is left starting at the space that ended
    // the field, and it is empty once no field remains.
    const size_t start = text->find_first_not_of(' ');
    if (start == std::string_view::npos) {
        *text = {};
        return {};
    }
    *text = text->substr(start);
    const size_t end = text->find(' ');
    const std::string_view field = text->substr(0, end);
    *text = end == std::string_view::npos ? std::string_view() : text->substr(end);
    return field;
}

bool thirdIsHex(JointWord word) { return word == JOINT_MDIR; }

bool nameFits(JointWord word, std::string_view name) {
    if (word == JOINT_MDIR || word == JOINT_DELD) return joint_dir_name_ok(name);
    return joint_file_name_ok(name);
}

// "%llx %x[ third]": the third value follows the word's form.
bool parseRequestValues(std::string_view values, JointRequest* out) {
    // The first two values are always hex. The third is hex for MDIR and decimal for every other
    // word: for FILE, "1a 2 -5" gives id 0x1a, counter 2 and third -5.
    int64_t read[3] = {};
    const bool hex[3] = {true, true, thirdIsHex(out->word)};
    const int fields = parse_joint_numbers(values, hex, 3, read);
    if (fields < 2) return false;
    std::string_view rest = values;
    // Skipping the parsed fields and finding one more non-empty field means a field failed to
    // parse or an extra field followed, so "1a 2 x" is refused.
    for (int i = 0; i < fields; ++i) (void)nextField(&rest);
    if (!nextField(&rest).empty()) return false;  // a field that did not parse
    if (static_cast<uint64_t>(read[1]) > UINT32_MAX) return false;
    out->id = static_cast<uint64_t>(read[0]);
    out->counter = static_cast<uint32_t>(read[1]);
    out->third = fields == 3 ? read[2] : 0;
    return true;
}

}  // namespace

uint64_t joint_checksum(const void* data, size_t n) {
    // Empty input skips the mixing altogether and returns the fixed empty-input checksum.
    if (n == 0) return kJointEmptyChecksum;
    const auto* bytes = static_cast<const uint8_t*>(data);
    ChecksumState state;
    // Each step takes 8 bytes, and the final step takes whatever is left: 13 bytes give one full
    // word and one padded word of 5 bytes.
    for (size_t at = 0; at < n; at += 8) mixWord(&state, loadWord(bytes + at, n - at));
    return finishChecksum(state);
}

std::string joint_mac(const JointKeys& keys, std::string_view text) {
    char clientKey[24];
    char serverKey[24];
    // Both keys enter the digest as lowercase hex with no leading zeros, so each side must format
    // them the same way.
    const int clientChars = snprintf(clientKey, sizeof(clientKey), "%llx",
                                     static_cast<unsigned long long>(keys.client));
    const int serverChars = snprintf(serverKey, sizeof(serverKey), "%llx",
                                     static_cast<unsigned long long>(keys.server));
    ZK_Sha256 digest;
    (void)digest.update(clientKey, static_cast<size_t>(clientChars));
    (void)digest.update(text.data(), text.size());
    (void)digest.update(serverKey, static_cast<size_t>(serverChars));
    std::string code = digest.finishHex();  // "" when the library failed: matches nothing
    if (code.size() < kJointCodeChars) return std::string(kJointCodeChars, '-');
    // The code is the digest's first kJointCodeChars hex characters, with the first one replaced
    // by the fixed digit.
    code[0] = kMacFirstDigit;
    code.resize(kJointCodeChars);
    return code;
}

bool joint_mac_matches(const JointKeys& keys, std::string_view text, std::string_view code) {
    // The received code is lowercased before the comparison. Characters past kJointCodeChars are
    // not compared.
    if (code.size() < kJointCodeChars) return false;
    const std::string expected = joint_mac(keys, text);
    for (size_t i = 0; i < kJointCodeChars; ++i) {
        if (lower(code[i]) != expected[i]) return false;
    }
    return true;
}

std::string joint_line(const JointKeys& keys, std::string_view text) {
    std::string line;
    // The 3 extra bytes are the bar and the CRLF that follow the text.
    line.reserve(text.size() + kJointCodeChars + 3);
    line.append(text);
    line.push_back('|');
    line.append(joint_mac(keys, text));
    line.append("\r\n");
    return line;
}

// The block is filled with ones, and the test word is written little-endian at offsets 0 and 252.
// The block must therefore hold kJointTestBlockBytes bytes, and no fewer than 256.
void joint_test_block(uint8_t* block) {
    std::memset(block, 1, kJointTestBlockBytes);
    for (size_t offset : kTestWordOffsets) {
        for (size_t i = 0; i < 4; ++i)
            block[offset + i] = static_cast<uint8_t>(kTestWord >> (8 * i));
    }
}

bool joint_file_name_ok(std::string_view name) {
    if (name.empty() || name.size() > kJointMaxNameChars || hasForbidden(name)) return false;
    if (name == ".") return false;
    // Any name that starts or ends with ".." is refused. A ".." inside the name is allowed: "a..b"
    // passes and "..a" does not.
    return !name.starts_with("..") && !name.ends_with("..");
}

// Folder names refuse only the exact names "." and "..".
bool joint_dir_name_ok(std::string_view name) {
    if (name.empty() || name.size() > kJointMaxNameChars || hasForbidden(name)) return false;
    return name != "." && name != "..";
}

JointWord joint_word(std::string_view line) {
    constexpr struct {
        std::string_view text;
        JointWord word;
    } kWords[] = {{"FILE", JOINT_FILE}, {"MDIR", JOINT_MDIR}, {"READ", JOINT_READ},
                  {"OPEN", JOINT_OPEN}, {"DELD", JOINT_DELD}, {"DELF", JOINT_DELF},
                  {"EXIT", JOINT_EXIT}};
    // The first four characters are compared in any case: "file x" yields JOINT_FILE.
    if (line.size() < kWordChars) return JOINT_NONE;
    char word[kWordChars];
    for (size_t i = 0; i < kWordChars; ++i) word[i] = upper(line[i]);
    const std::string_view key(word, kWordChars);
    for (const auto& entry : kWords) {
        if (entry.text == key) return entry.word;
    }
    return JOINT_NONE;
}

std::string_view joint_word_text(JointWord word) {
    switch (word) {
        case JOINT_FILE:
            return "FILE";
        case JOINT_MDIR:
            return "MDIR";
        case JOINT_READ:
            return "READ";
        case JOINT_OPEN:
            return "OPEN";
        case JOINT_DELD:
            return "DELD";
        case JOINT_DELF:
            return "DELF";
        case JOINT_EXIT:
            return "EXIT";
        case JOINT_NONE:
            break;
    }
    return "";
}

int parse_joint_request(std::string_view line, const JointKeys& keys, JointRequest* out) {
    // The word is stored before any check, so the caller has it even when a later check refuses
    // the line.
    out->word = joint_word(line);
    if (line.size() <= kWordChars || line[kWordChars] != ' ') return kJointNoSpace;
    // The code follows the last bar. A name cannot contain a bar, because hasForbidden refuses it.
    const size_t bar = line.rfind('|');
    if (bar == std::string_view::npos) return kJointNoBar;
    const std::string_view text = line.substr(0, bar);
    const std::string_view code = line.substr(bar + 1);
    if (code.size() < kJointCodeChars) return kJointShortCode;
    // The code is checked before the name and the values are read, so nothing from a line whose
    // code fails is parsed.
    if (!joint_mac_matches(keys, text, code)) return kJointBadCode;
    // The name follows the first star, and the numbers lie between the space after the word and
    // that star.
    const size_t star = text.find('*');
    if (star == std::string_view::npos) return kJointNoStar;
    out->name = text.substr(star + 1);
    if (out->name.empty()) return kJointEmptyName;
    if (!nameFits(out->word, out->name)) return kJointBadName;
    if (!parseRequestValues(text.substr(kWordChars + 1, star - kWordChars - 1), out)) {
        return kJointBadValues;
    }
    return 0;
}

bool check_joint_line(std::string_view line, const JointKeys& keys, size_t spaceAt,
                      std::string_view* text) {
    // The caller chooses where the space after the word must be. Lines shorter than 11 characters
    // are refused before that position is read.
    if (line.size() < kMinCheckedLine || line[spaceAt] != ' ') return false;
    const size_t bar = line.rfind('|');
    if (bar == std::string_view::npos) return false;
    *text = line.substr(0, bar);
    return joint_mac_matches(keys, *text, line.substr(bar + 1));
}

bool parse_joint_frame(std::string_view text, JointFrame* out) {
    // Here the word must be upper case, unlike in joint_word.
    const bool isData = text.starts_with("DATA ");
    if (!isData && !text.starts_with("DEOF ")) return false;
    int64_t values[4] = {};
    // For DATA, the four hex values are two numbers, the length and the checksum. For DEOF, the
    // third value is a decimal modification time and the fourth is read but not kept.
    const bool hex[4] = {true, true, !isData, true};
    if (parse_joint_numbers(text.substr(kWordChars + 1), hex, 4, values) != 4) return false;
    if (static_cast<uint64_t>(values[1]) > UINT32_MAX) return false;
    *out = JointFrame();
    out->isData = isData;
    out->first = static_cast<uint64_t>(values[0]);
    out->second = static_cast<uint32_t>(values[1]);
    if (isData) {
        out->length = values[2];
        out->checksum = static_cast<uint64_t>(values[3]);
        // A DATA frame must carry 1 to kJointMaxFrameBytes bytes. With a length field of 400 that
        // is 0x400, or 1024 bytes.
        return out->length >= 1 && out->length <= kJointMaxFrameBytes;
    }
    out->mtimeSec = values[2];
    return true;
}

// Returns how many fields parsed before the first one that failed. Entries of values from that
// field on keep whatever the caller put in them.
int parse_joint_numbers(std::string_view text, const bool* hex, int count, int64_t* values) {
    for (int i = 0; i < count; ++i) {
        const std::string_view field = nextField(&text);
        if (hex[i]) {
            uint64_t value = 0;
            if (!parseHex(field, &value)) return i;
            values[i] = static_cast<int64_t>(value);
        } else if (!parseDecimal(field, &values[i])) {
            return i;
        }
    }
    return count;
}
