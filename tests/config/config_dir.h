// Test helper: a fresh directory under /tmp per test, removed afterwards, with helpers
// that write the configuration files and folders a test needs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

class ConfigDirTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zk_config_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
        std::filesystem::create_directory(root + "/config");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The base directory with its final "/", as the server passes it.
    std::string base() const { return root + "/"; }
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    void putFile(const std::string& relative, const std::string& content) {
        FILE* f = fopen(at(relative).c_str(), "wb");
        ASSERT_NE(nullptr, f) << relative;
        ASSERT_EQ(content.size(), fwrite(content.data(), 1, content.size(), f));
        ASSERT_EQ(0, fclose(f));
    }
    void putDir(const std::string& relative) { std::filesystem::create_directories(at(relative)); }
    std::string readAll(const std::string& relative) const {
        std::string content;
        FILE* f = fopen(at(relative).c_str(), "rb");
        if (f == nullptr) return content;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
        fclose(f);
        return content;
    }

    std::string root;
};

// Bytes of every value, line ends and INI punctuation mixed in, reproducible per seed.
inline std::string randomBytes(uint32_t seed, size_t size) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(size, '\0');
    for (char& c : out) {
        const int b = byte(gen);
        // A quarter of the bytes are the characters the parsers look for.
        static constexpr char kPunct[] = "[]=*:#;\n\r /\\.";
        c = b < 64 ? kPunct[b % (sizeof kPunct - 1)] : static_cast<char>(b);
    }
    return out;
}
