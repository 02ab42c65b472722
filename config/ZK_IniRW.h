// Reads and edits one INI file kept in memory as its list of lines. Each line carries
// its kind and a short case-insensitive fingerprint; look-ups walk the lines on demand,
// so there is no second copy of the values. Section and key names match without regard
// to letter case. Typed getters never fail loudly: a missing or unparsable value gives
// the caller's default (0 without one), which is how absent configuration takes effect.
// Not for large data: at most 18000 lines of at most 3599 characters are read.
// Thread contract: one object is used by one thread at a time; it does file I/O in
// open, close, write and the destructor, so it must never be used under a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The kinds of a stored line.
constexpr uint32_t kIniComment = 0;  // comment, or a line too short or too long to mean anything
constexpr uint32_t kIniSection = 1;  // "[name]"
constexpr uint32_t kIniKey = 2;      // "key=value"
constexpr uint32_t kIniEmpty = 3;
constexpr uint32_t kIniOther = 4;

constexpr size_t kIniMaxLines = 18000;
constexpr size_t kIniLineBuffer = 3600;  // a stored line has at most 3599 characters

// The fingerprint that filters every name comparison: 8 bytes, byte 7 the length mod
// 255, byte (i mod 7) XOR-ed with the lower-case form of character i. Names equal
// ignoring case have equal fingerprints; equal fingerprints are still confirmed.
uint64_t iniFingerprint(std::string_view text);

class ZK_IniRW {
public:
    ZK_IniRW() = default;
    // Runs close(), so a modified object is written back unless autoWrite was cleared.
    virtual ~ZK_IniRW();
    ZK_IniRW(const ZK_IniRW&) = delete;
    ZK_IniRW& operator=(const ZK_IniRW&) = delete;

    // Closes any previous content (writing it back under the autoWrite rule), then
    // loads `path`. True when at least one line was stored. `flag` is kept for callers
    // that record how they opened the file; nothing depends on it.
    bool open(std::string_view path, int flag = 0);
    // Writes back when modified, loaded, autoWrite is set and a path is known; then
    // drops every line.
    void close();
    // Writes every line followed by "\n" (one "\n" first with leadingNewline) over the
    // file and clears `modified`. False when no path is set or a write failed.
    bool write();

    // Typed look-ups, parsed like "%d", "%u", "%lld", "%llu" and "%f": leading white
    // space skipped, a numeric prefix accepted, a value out of the type's range or with
    // no digits is unparsable. Missing or unparsable gives `defaultValue`.
    int getInt(std::string_view section, std::string_view key, int defaultValue = 0) const;
    unsigned getUnsigned(std::string_view section, std::string_view key,
                         unsigned defaultValue = 0) const;
    int64_t getInt64(std::string_view section, std::string_view key,
                     int64_t defaultValue = 0) const;
    uint64_t getUInt64(std::string_view section, std::string_view key,
                       uint64_t defaultValue = 0) const;
    float getFloat(std::string_view section, std::string_view key, float defaultValue = 0.0f) const;

    // The value cut of leading and trailing " \t\n\r\v\f\b"; false when the key is missing.
    bool getString(std::string_view section, std::string_view key, std::string* text) const;
    // Copies the value (leading and trailing white space removed) into `buffer`, which is
    // emptied first. False for no buffer or size below 1, a missing key, or a value of
    // `size` characters or more (the buffer then stays empty). An empty value is true.
    bool getChars(std::string_view section, std::string_view key, char* buffer, int size) const;
    // As getChars, but the buffer starts as `defaultText` (cut to size - 1): a missing key
    // is true with the default in place, and a value too long for the buffer is false
    // with the default in place.
    bool getCharsDefault(std::string_view section, std::string_view key, char* buffer, int size,
                         std::string_view defaultText) const;
    bool hasKey(std::string_view section, std::string_view key) const;

    // Sets section/key to `value`, creating the section at the end of the file or the key
    // inside its section when missing. Marks the object modified. False for empty names,
    // names too long to look up, or a value that would make the line longer than a line
    // the reader could load again.
    bool set(std::string_view section, std::string_view key, std::string_view value);
    bool setInt(std::string_view section, std::string_view key, int value);
    bool setUnsigned(std::string_view section, std::string_view key, unsigned value);
    bool setInt64(std::string_view section, std::string_view key, int64_t value);
    bool setUInt64(std::string_view section, std::string_view key, uint64_t value);
    bool setFloat(std::string_view section, std::string_view key, float value);
    // Removes the key's line; false when it does not exist.
    bool deleteKey(std::string_view section, std::string_view key);
    // Removes the header and every line up to the next header; false when missing.
    bool deleteSection(std::string_view section);

    void setTrimTrailing(bool on) { trimTrailing = on; }      // default on; applies at load
    void setLeadingNewline(bool on) { leadingNewline = on; }  // default off
    void setAutoWrite(bool on) { autoWrite = on; }            // default on
    bool isLoaded() const { return loaded; }
    bool isModified() const { return modified; }
    size_t lineCount() const { return lines.size(); }
    std::string_view lineAt(size_t index) const;  // empty past the end
    uint32_t kindAt(size_t index) const;          // kIniComment past the end

private:
    void load();
    void storeLine(std::string text);
    size_t findSection(std::string_view section) const;  // index of the header or npos
    size_t sectionEnd(size_t header) const;              // index of the next header or size
    size_t findKey(size_t header, std::string_view key) const;
    // The value of section/key, or false.
    bool findValue(std::string_view section, std::string_view key, std::string_view* value) const;
    void insertLine(size_t index, std::string text);
    void eraseLines(size_t first, size_t last);

    std::string path;
    std::vector<std::string> lines;
    std::vector<uint32_t> kinds;
    std::vector<uint64_t> fingerprints;
    bool loaded = false;
    bool modified = false;
    int openFlag = 0;
    bool trimTrailing = true;
    bool leadingNewline = false;
    bool autoWrite = true;
};
