/*
 * Implements the in-memory INI editor. load reads the file through a line reader into three
 * parallel vectors (text, kind, fingerprint), which insertLine and eraseLines keep the same length
 * and aligned by index. A look-up fingerprints the wanted header or key name, compares
 * fingerprints first and confirms with a case-insensitive compare, and searches keys only up to
 * the next header. Getters parse the text after "=". Setters build "key=value" lines and mark the
 * object modified. write rebuilds the whole file from the stored lines, and close writes back
 * under the autoWrite rule before clearing.
 */
#include "config/ZK_IniRW.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/ZK_MFile.h"
#include "base/file_ops.h"
#include "base/text_util.h"
#include "config/ZK_LineReader.h"
#include "config/scan_text.h"

namespace {

// 3600 - 3 = 3597 characters, so that "[name]" still fits in a stored line of at most 3599
// characters; findSection and set refuse longer names.
constexpr size_t kMaxSectionName = kIniLineBuffer - 3;  // room for "[", "]" and the end
constexpr size_t kMaxKeyName = kIniLineBuffer;

char lowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    }
    return true;
}

// Line layout: kinds by the first and last characters; a key line needs an "=" with at
// least one character before it and one after it.
uint32_t classifyLine(std::string_view text) {
    // The order of the tests decides the kind: lines of one character and over-long lines become
    // comments first, and "[...]" is tested before the comment marks. "[]" is kIniOther because a
    // section needs more than two characters.
    if (text.empty()) return kIniEmpty;
    if (text.size() == 1 || text.size() > kIniLineBuffer) return kIniComment;
    if (text.front() == '[' && text.back() == ']' && text.size() > 2) return kIniSection;
    if (text.front() == '#' || text.front() == '/' || text.front() == ';') return kIniComment;
    // The "=" is searched only between the first and last characters. So "a=b" is a key, while
    // "=b" and "ab=" are kIniOther, and a key line starting with "#", "/" or ";" is a comment.
    if (text.substr(1, text.size() - 2).find('=') != std::string_view::npos) return kIniKey;
    return kIniOther;
}

uint64_t fingerprintOf(std::string_view text, uint32_t kind) {
    if (kind == kIniSection) return iniFingerprint(text);
    // Only the name before the first "=" is fingerprinted, matching findKey, which fingerprints
    // the bare key it searches for. Other kinds get 0, which is never compared because the kind is
    // checked first.
    if (kind == kIniKey) return iniFingerprint(text.substr(0, text.find('=')));
    return 0;
}

// What a stored line keeps of a physical line: up to the first line end (or NUL, where
// a C line read would stop), optionally without trailing blanks, never with leading ones.
std::string cleanLine(std::string_view raw, bool trimTrailing) {
    // The explicit length 3 puts the NUL into the set of stop characters; a plain literal would
    // end before it. With no stop character found, npos keeps the whole text.
    const size_t end = raw.find_first_of(std::string_view("\r\n\0", 3));
    std::string_view text = raw.substr(0, end);
    if (trimTrailing) {
        while (!text.empty() && isSpaceChar(text.back())) text.remove_suffix(1);
    }
    return std::string(skipSpace(text));
}

// The value without leading white space must fit before trailing white space is cut:
// an over-long value is refused whole rather than cut, and leaves the buffer alone.
bool copyValue(std::string_view value, char* buffer, int size) {
    // Example: size 4 and value "  ab  " leave "ab  ", whose 4 characters are not below 4, so it
    // is refused even though "ab" alone would fit.
    value = skipSpace(value);
    if (value.size() >= static_cast<size_t>(size)) return false;
    while (!value.empty() && isSpaceChar(value.back())) value.remove_suffix(1);
    return copyBounded(buffer, static_cast<size_t>(size), value, false) == kCopyFitted;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

uint64_t iniFingerprint(std::string_view text) {
    uint8_t bytes[8] = {};
    // Example: "Ab" gives byte 7 = 2, byte 0 = 'a', byte 1 = 'b'. The loop below puts byte 7 in
    // the top position, so the value is 0x0200000000006261.
    bytes[7] = static_cast<uint8_t>(text.size() % 255);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[i % 7] ^= static_cast<uint8_t>(lowerChar(text[i]));
    }
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

ZK_IniRW::~ZK_IniRW() { close(); }

bool ZK_IniRW::open(std::string_view newPath, int flag) {
    // close runs before the path is replaced, so any pending write-back goes to the previous file.
    // A missing file still leaves the object loaded, but open returns false.
    close();
    path.assign(newPath);
    openFlag = flag;
    load();
    return !lines.empty();
}

void ZK_IniRW::close() {
    // The result of write is dropped, because close has no way to report it.
    if (modified && loaded && autoWrite && !path.empty()) (void)write();  // nobody to tell
    lines.clear();
    kinds.clear();
    fingerprints.clear();
    loaded = false;
    modified = false;
}

void ZK_IniRW::load() {
    lines.clear();
    kinds.clear();
    fingerprints.clear();
    // loaded is set even when the file cannot be opened. This lets set followed by close create
    // the file through autoWrite.
    loaded = true;
    modified = false;
    ZK_LineReader reader(kIniLineBuffer);
    if (!reader.open(path.c_str())) return;
    std::string raw;
    // Lines past kIniMaxLines are dropped without notice. Trailing empty lines are then removed,
    // so a rewritten file loses them.
    while (lines.size() < kIniMaxLines && reader.next(&raw)) {
        storeLine(cleanLine(raw, trimTrailing));
    }
    while (!kinds.empty() && kinds.back() == kIniEmpty) eraseLines(lines.size() - 1, lines.size());
}

void ZK_IniRW::storeLine(std::string text) { insertLine(lines.size(), std::move(text)); }

void ZK_IniRW::insertLine(size_t index, std::string text) {
    // Kind and fingerprint are computed from the final text, so every edit must go through
    // insertLine to keep the three vectors in step.
    const uint32_t kind = classifyLine(text);
    const uint64_t print = fingerprintOf(text, kind);
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(index), std::move(text));
    kinds.insert(kinds.begin() + static_cast<ptrdiff_t>(index), kind);
    fingerprints.insert(fingerprints.begin() + static_cast<ptrdiff_t>(index), print);
}

void ZK_IniRW::eraseLines(size_t first, size_t last) {
    const auto from = static_cast<ptrdiff_t>(first);
    const auto to = static_cast<ptrdiff_t>(last);
    lines.erase(lines.begin() + from, lines.begin() + to);
    kinds.erase(kinds.begin() + from, kinds.begin() + to);
    fingerprints.erase(fingerprints.begin() + from, fingerprints.begin() + to);
}

bool ZK_IniRW::write() {
    if (path.empty()) return false;
    std::string text;
    // The file is rebuilt only from the stored lines. Leading blanks, cut trailing blanks, dropped
    // lines and the original line ends are not restored.
    if (leadingNewline) text.push_back('\n');
    for (const std::string& line : lines) {
        text.append(line);
        text.push_back('\n');
    }
    ZK_MFile file;
    if (!file.open(path.c_str(), "w")) return false;
    const bool written =
        text.empty() || writeItems(text.data(), 1, text.size(), file.handle()) == text.size();
    const bool closed = file.close();
    modified = false;
    return written && closed;
}

size_t ZK_IniRW::findSection(std::string_view section) const {
    if (section.empty() || section.size() > kMaxSectionName) return std::string::npos;
    std::string header;
    header.reserve(section.size() + 2);
    header.push_back('[');
    header.append(section);
    header.push_back(']');
    // The whole "[section]" text is fingerprinted, as classifyLine stored it for header lines.
    // With duplicate headers, the first one wins.
    const uint64_t print = iniFingerprint(header);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (kinds[i] == kIniSection && fingerprints[i] == print && equalNoCase(lines[i], header)) {
            return i;
        }
    }
    return std::string::npos;
}

size_t ZK_IniRW::sectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines.size() && kinds[i] != kIniSection) ++i;
    return i;
}

size_t ZK_IniRW::findKey(size_t header, std::string_view key) const {
    if (key.empty() || key.size() > kMaxKeyName) return std::string::npos;
    const uint64_t print = iniFingerprint(key);
    const size_t end = sectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        if (kinds[i] != kIniKey || fingerprints[i] != print) continue;
        const std::string& line = lines[i];
        // The first "=" must sit right after the name, so "Key" never matches a line such as
        // "Keyx=1". The first matching line in the section wins.
        if (line.find('=') == key.size() &&
            equalNoCase(std::string_view(line).substr(0, key.size()), key)) {
            return i;
        }
    }
    return std::string::npos;
}

bool ZK_IniRW::findValue(std::string_view section, std::string_view key,
                         std::string_view* value) const {
    if (key.empty()) return false;
    const size_t header = findSection(section);
    if (header == std::string::npos) return false;
    const size_t line = findKey(header, key);
    if (line == std::string::npos) return false;
    *value = std::string_view(lines[line]).substr(key.size() + 1);
    return true;
}

int ZK_IniRW::getInt(std::string_view section, std::string_view key, int defaultValue) const {
    std::string_view value;
    int out;
    // A missing key or a failed scan both give defaultValue, so callers cannot tell the two apart.
    return findValue(section, key, &value) && scanInt(&value, &out) ? out : defaultValue;
}

unsigned ZK_IniRW::getUnsigned(std::string_view section, std::string_view key,
                               unsigned defaultValue) const {
    std::string_view value;
    unsigned out;
    return findValue(section, key, &value) && scanUnsigned(&value, &out) ? out : defaultValue;
}

int64_t ZK_IniRW::getInt64(std::string_view section, std::string_view key,
                           int64_t defaultValue) const {
    std::string_view value;
    int64_t out;
    return findValue(section, key, &value) && scanInt64(&value, &out) ? out : defaultValue;
}

uint64_t ZK_IniRW::getUInt64(std::string_view section, std::string_view key,
                             uint64_t defaultValue) const {
    std::string_view value;
    uint64_t out;
    return findValue(section, key, &value) && scanUInt64(&value, &out) ? out : defaultValue;
}

float ZK_IniRW::getFloat(std::string_view section, std::string_view key, float defaultValue) const {
    std::string_view value;
    float out;
    return findValue(section, key, &value) && scanFloat(&value, &out) ? out : defaultValue;
}

bool ZK_IniRW::getString(std::string_view section, std::string_view key, std::string* text) const {
    std::string_view value;
    if (!findValue(section, key, &value)) return false;
    text->assign(value);
    trimString(*text);
    return true;
}

bool ZK_IniRW::getChars(std::string_view section, std::string_view key, char* buffer,
                        int size) const {
    if (buffer == nullptr || size <= 0) return false;
    // The buffer is emptied before the look-up, so every false return except a missing buffer
    // leaves an empty string behind.
    buffer[0] = '\0';
    std::string_view value;
    return findValue(section, key, &value) && copyValue(value, buffer, size);
}

bool ZK_IniRW::getCharsDefault(std::string_view section, std::string_view key, char* buffer,
                               int size, std::string_view defaultText) const {
    if (buffer == nullptr || size <= 0) return false;
    // The default is the caller's own text: cutting it to the buffer is what it asked for.
    (void)copyBounded(buffer, static_cast<size_t>(size), defaultText, false);
    std::string_view value;
    // A missing key keeps the default text and returns true.
    if (!findValue(section, key, &value)) return true;
    return copyValue(value, buffer, size);
}

bool ZK_IniRW::hasKey(std::string_view section, std::string_view key) const {
    std::string_view value;
    return findValue(section, key, &value);
}

std::string_view ZK_IniRW::lineAt(size_t index) const {
    return index < lines.size() ? std::string_view(lines[index]) : std::string_view();
}

uint32_t ZK_IniRW::kindAt(size_t index) const {
    return index < kinds.size() ? kinds[index] : kIniComment;
}

bool ZK_IniRW::set(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || section.size() > kMaxSectionName || key.empty()) return false;
    // A line the reader could not load back the same way would change the file's meaning.
    if (key.size() + 1 + value.size() >= kIniLineBuffer) return false;
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) return false;
    // An "=" in the key would move the split point, so findKey could never find the line again.
    if (key.find('=') != std::string_view::npos) return false;
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key);
    line.push_back('=');
    line.append(value);
    size_t header = findSection(section);
    // A new section is appended at the end of the file, so its header becomes the last line.
    if (header == std::string::npos) {
        std::string text = "[";
        text.append(section);
        text.push_back(']');
        storeLine(std::move(text));
        header = lines.size() - 1;
    }
    modified = true;
    const size_t existing = findKey(header, key);
    // Replacing the line in place keeps the key's position and any comments around it.
    if (existing != std::string::npos) {
        eraseLines(existing, existing + 1);
        insertLine(existing, std::move(line));
        return true;
    }
    const size_t end = sectionEnd(header);
    // In the last section, the key goes right after the header, so newer keys come before older
    // ones.
    if (end == lines.size()) {
        insertLine(header + 1, std::move(line));
        return true;
    }
    // Before the section's last line, normally the blank line that separates it from the
    // next header; an empty section gets the key right after its header.
    const size_t at = end - 1 > header ? end - 1 : header + 1;
    insertLine(at, std::move(line));
    return true;
}

bool ZK_IniRW::setInt(std::string_view section, std::string_view key, int value) {
    char text[32];
    // 32 characters hold any int, so the text is never cut.
    std::snprintf(text, sizeof text, "%d", value);
    return set(section, key, text);
}

bool ZK_IniRW::setUnsigned(std::string_view section, std::string_view key, unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, "%u", value);
    return set(section, key, text);
}

bool ZK_IniRW::setInt64(std::string_view section, std::string_view key, int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return set(section, key, text);
}

bool ZK_IniRW::setUInt64(std::string_view section, std::string_view key, uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return set(section, key, text);
}

bool ZK_IniRW::setFloat(std::string_view section, std::string_view key, float value) {
    char text[64];
    // "%f" always writes six decimals, so 1.5 is stored as "1.500000".
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return set(section, key, text);
}

bool ZK_IniRW::deleteKey(std::string_view section, std::string_view key) {
    const size_t header = findSection(section);
    if (header == std::string::npos) return false;
    const size_t line = findKey(header, key);
    if (line == std::string::npos) return false;
    eraseLines(line, line + 1);
    modified = true;
    return true;
}

bool ZK_IniRW::deleteSection(std::string_view section) {
    const size_t header = findSection(section);
    if (header == std::string::npos) return false;
    // Removes the header and everything up to the next header, including the blank and comment
    // lines in between.
    eraseLines(header, sectionEnd(header));
    modified = true;
    return true;
}
