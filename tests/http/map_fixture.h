// Test helpers for the map table and the subtitle search: a fresh folder under /tmp per
// test (removed afterwards) with files of chosen sizes, client addresses, a session view
// the expiry pass can be given, and a started table with short calls for add and find.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_ops.h"
#include "http/ZK_MapTable.h"

class MapFolderTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zk_http_maps.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string at(const std::string& relative) const { return root + "/" + relative; }

    // A file of `size` bytes (sparse beyond the first bytes), its folders created.
    std::string putFile(const std::string& relative, int64_t size) {
        const std::string path = at(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f) << path;
        if (f == nullptr) return path;
        const std::string head = "content of " + relative;
        if (size > 0) fwrite(head.data(), 1, std::min<size_t>(head.size(), size), f);
        fclose(f);
        EXPECT_EQ(0, truncate(path.c_str(), size));
        return path;
    }

    std::string root;
};

inline MapAddress ipv4Client(uint32_t address) { return MapAddress::fromIpv4(address); }

inline MapAddress ipv6Client(std::initializer_list<uint8_t> bytes) {
    Ipv6Addr address{};
    size_t i = 0;
    for (const uint8_t b : bytes) address[i++] = b;
    return MapAddress::fromIpv6(address);
}

// The HTTP sessions as the expiry pass sees them; records what it was asked.
class FakeSessions : public ZK_MapSessionView {
public:
    bool sessionServesKey(int32_t sessionSlot, uint64_t key) override {
        asked.push_back({sessionSlot, key});
        return servingSlot >= 0 && sessionSlot == servingSlot && key == servingKey;
    }
    int32_t findServingSession(const MapAddress&, int32_t mapSlot, uint64_t key) override {
        return mapSlot == reattachMapSlot && key == reattachKey ? reattachSession : -1;
    }

    struct Question {
        int32_t sessionSlot;
        uint64_t key;
    };
    std::vector<Question> asked;
    int32_t servingSlot = -1;  // sessionServesKey answers true for this slot and key
    uint64_t servingKey = 0;
    int32_t reattachMapSlot = -1;  // findServingSession answers for this map and key
    uint64_t reattachKey = 0;
    int32_t reattachSession = -1;
};

// A started table over the test folder.
class MapTableTest : public MapFolderTest {
protected:
    void SetUp() override {
        MapFolderTest::SetUp();
        config.items = 20;
        config.mimeLevel = 5;
    }
    void TearDown() override {
        for (const int fd : openFds) closeRaw(fd);
        table.stop();
        MapFolderTest::TearDown();
    }

    void startTable() { ASSERT_TRUE(table.start(config)); }

    AddMapRequest request(const std::string& path, const MapAddress& owner, uint64_t tag = 77) {
        AddMapRequest r;
        r.path = storeText(path);
        r.root = storeText(root);
        r.owner = owner;
        r.tag = tag;
        return r;
    }
    AddMapResult add(const AddMapRequest& r) {
        AddMapResult result;
        result.slot = table.add_map(r, &result);
        return result;
    }
    AddMapResult addOrdinary(const std::string& path, const MapAddress& owner, uint64_t tag = 77) {
        return add(request(path, owner, tag));
    }
    AddMapResult addLongTime(const std::string& path, uint64_t tag = 99) {
        AddMapRequest r = request(path, ipv4Client(0x0a000001), tag);
        r.longTime = true;
        return add(r);
    }

    MapLookup lookup(const AddMapResult& map, uint64_t tag, const MapAddress& client,
                     const std::string& ext = "txt", const std::string& code = "") {
        MapLookup l;
        l.id = map.id;
        l.key = map.key;
        l.tag = tag;
        l.ext = storeText(ext);
        l.code = storeText(code);
        l.client = client;
        l.sessionSlot = 3;
        return l;
    }
    // find_map; the descriptor is closed when the test ends.
    bool find(const MapLookup& l, MapServe* served = nullptr) {
        MapServe local;
        if (served == nullptr) served = &local;
        const bool found = table.find_map(l, served);
        if (found) {
            EXPECT_GE(served->fd, 0);
            openFds.push_back(served->fd);
        }
        return found;
    }
    // Expiry passes until one removes something: the number of that pass, or 0 when
    // none did within `limit`.
    int passesUntilRemoval(int limit, FakeSessions& sessions) {
        for (int pass = 1; pass <= limit; ++pass) {
            if (table.expire_maps(false, sessions) > 0) return pass;
        }
        return 0;
    }

    // The requests keep views: their texts live as long as the test.
    std::string_view storeText(const std::string& text) {
        texts.push_back(std::make_unique<std::string>(text));
        return *texts.back();
    }

    MapTableConfig config;
    ZK_MapTable table;
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<int> openFds;
};
