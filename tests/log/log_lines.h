// Test helpers for the log tests: a temporary log directory, reading a log file back,
// and numbered lines that let a test check that every line written by several
// threads arrived intact, exactly once and in its writer's order.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

// "hh:mm:ss yyyy-mm-dd  " as a regular expression.
inline const char* kStampPattern = R"(\d{2}:\d{2}:\d{2} \d{4}-\d{2}-\d{2}  )";

// A fresh directory under /tmp per test, removed afterwards.
class LogDirTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zk_log.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
        logPath = root + "/xlog.txt";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The file's content; "<missing>" when it does not exist.
    static std::string readFile(const std::string& path) {
        FILE* f = fopen(path.c_str(), "rb");
        if (f == nullptr) return "<missing>";
        std::string content;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) content.append(chunk, n);
        fclose(f);
        return content;
    }
    std::string readLog() const { return readFile(logPath); }

    std::string root;
    std::string logPath;
};

// Line `n` of writer `t`: its numbers, then a payload whose length and letter depend
// on both, so a cut, a mix-up or a splice with another line shows.
inline std::string numberedLine(int t, int n) {
    const size_t length = 20 + static_cast<size_t>((t * 7 + n) % 61);
    return "T" + std::to_string(t) + " L" + std::to_string(n) + " " +
           std::string(length, static_cast<char>('a' + (t * 3 + n) % 26));
}

// Checks that `content` holds numberedLine(t, n) for every t < writers and n < lines
// exactly once, each on its own "\r\n"-ended line (after an optional stamp), in
// increasing n per writer. Other non-empty lines count as damage.
inline void expectEveryLineOnce(const std::string& content, int writers, int lines) {
    static const std::regex kLine(std::string("(") + kStampPattern + ")?(T(\\d+) L(\\d+) .*)");
    std::map<int, int> lastSeen;  // writer -> last line number
    std::vector<int> counts(static_cast<size_t>(writers * lines), 0);
    int damaged = 0, outOfOrder = 0;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        std::smatch m;
        if (!std::regex_match(line, m, kLine)) {
            ++damaged;
            continue;
        }
        const int t = std::stoi(m[3]);
        const int n = std::stoi(m[4]);
        if (t >= writers || n >= lines || m[2].str() != numberedLine(t, n)) {
            ++damaged;
            continue;
        }
        ++counts[static_cast<size_t>(t * lines + n)];
        if (lastSeen.count(t) != 0 && lastSeen[t] >= n) ++outOfOrder;
        lastSeen[t] = n;
    }
    int missing = 0, repeated = 0;
    for (int c : counts) {
        if (c == 0) ++missing;
        if (c > 1) ++repeated;
    }
    EXPECT_EQ(0, damaged) << "lines that are not whole numbered lines";
    EXPECT_EQ(0, missing) << "numbered lines that never arrived";
    EXPECT_EQ(0, repeated) << "numbered lines that arrived more than once";
    EXPECT_EQ(0, outOfOrder) << "lines out of their writer's order";
}
