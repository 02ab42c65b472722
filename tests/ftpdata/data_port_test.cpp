/*
 * Table tests of helper functions that need no server. parsePortArgument and parseEprtArgument
 * report whether an argument is accepted and store its port. dataPortRange gives the first port
 * and the number of ports to try for a base, a slot, a millisecond and a direction.
 * fixedConnectionKey writes a 32-digit lowercase hex key. Each table is looped with SCOPED_TRACE
 * labels so that a failure names its case.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ftpdata/data_port_commands.h"
#include "ftpdata/data_socket.h"

namespace {

TEST(DataPortArguments, PortYieldsSixNumbersPortOrRefusal) {
    struct Case {
        const char* label;
        const char* argument;
        bool accepted;
        uint16_t port;
    };
    // Worked values: 4*256+1 = 1025, 195*256+80 = 50000, 3*256+232 = 1000, and 256*256+256 =
    // 65792, which wraps modulo 65536 to 256 in the 16-bit port.
    const Case kCases[] = {
        {"usual form", "127,0,0,1,4,1", true, 1025},
        {"address is not examined", "999,1,2,3,195,80", true, 50000},
        {"256 is still a byte here", "1,2,3,4,256,256", true, 256 * 256 + 256 - 65536},
        {"port byte above 256", "1,2,3,4,257,1", false, 0},
        {"low port parses (range is the caller's)", "1,2,3,4,3,232", true, 1000},
        {"five numbers", "1,2,3,4,5", false, 0},
        {"seven numbers", "1,2,3,4,5,6,7", false, 0},
        {"negative number", "1,2,3,4,-5,6", false, 0},
        {"blank inside", "1,2,3,4, 5,6", false, 0},
        {"empty", "", false, 0},
        {"number too large for 32 bits", "1,2,3,4,99999999999,1", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        uint16_t port = 0;
        EXPECT_EQ(c.accepted, parsePortArgument(c.argument, &port));
        if (c.accepted) {
            // The port is compared only for accepted arguments; on refusal its value is not
            // examined.
            EXPECT_EQ(c.port, port);
        }
    }
}

TEST(DataPortArguments, EprtNeedsProtocolOneToThreeAndPortInRange) {
    struct Case {
        const char* label;
        const char* argument;
        bool accepted;
        uint16_t port;
    };
    // The cases bound what is accepted: protocols 1 to 3, and ports from 1024 to 65534 inclusive.
    const Case kCases[] = {
        {"IPv4", "|1|127.0.0.1|5000|", true, 5000},
        {"IPv6 form on any session", "|2|::1|65534|", true, 65534},
        {"protocol 3", "|3|x|1024|", true, 1024},
        {"protocol 4", "|4|127.0.0.1|5000|", false, 0},
        {"protocol 0", "|0|127.0.0.1|5000|", false, 0},
        {"port below 1024", "|1|127.0.0.1|1023|", false, 0},
        {"port 65535", "|1|127.0.0.1|65535|", false, 0},
        {"no port", "|1|127.0.0.1||", false, 0},
        {"no bars", "1 127.0.0.1 5000", false, 0},
        {"other delimiter", "!1!127.0.0.1!5000!", false, 0},
        {"text before the first bar is skipped", "x|1|h|2000|", true, 2000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        uint16_t port = 0;
        EXPECT_EQ(c.accepted, parseEprtArgument(c.argument, &port));
        if (c.accepted) {
            EXPECT_EQ(c.port, port);
        }
    }
}

TEST(DataPortRange, SpreadsBySlotAndMillisecondWithinBounds) {
    struct Case {
        const char* label;
        uint16_t basic;
        int slot;
        uint32_t nowMs;
        bool passive;
        uint16_t first;
        int count;
    };
    // The expected starts fit base + 5*slot + (nowMs mod 200): 50000+15+0 = 50015, and for 1199 ms
    // 50015+199 = 50214. The largest case is 64699+315+199 = 65213, and 65213+64 still stays below
    // 65535.
    const Case kCases[] = {
        {"no base: the system chooses", 0, 3, 12345, true, 0, 0},
        {"base below 1025: the system chooses", 1024, 0, 0, true, 0, 0},
        {"slot 3 at millisecond 0", 50000, 3, 0, true, 50015, 64},
        {"slot 3 at millisecond 199", 50000, 3, 1199, true, 50214, 64},
        {"active tries one port more", 50000, 3, 0, false, 50015, 65},
        {"largest start the settings allow", 64699, 63, 199, true, 65213, 64},
        {"the same for an active socket", 64699, 63, 199, false, 65213, 65},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const DataPortRange range = dataPortRange(c.basic, c.slot, c.nowMs, c.passive);
        EXPECT_EQ(c.count, range.count);
        if (c.count > 0) {
            // The first port is checked only when a count is given; with a count of 0 the system
            // picks the port and the first port is not examined.
            EXPECT_EQ(c.first, range.first);
        }
    }
}

TEST(FixedConnectionKey, IsMd5OfBothValuesInLowerHexWithoutLeadingZeros) {
    struct Case {
        const char* label;
        uint64_t client;
        uint64_t server;
        const char* key;
    };
    // The first two cases give the same key from different value pairs, so only the joined hex
    // text goes into the hash, with no separator between the two values.
    const Case kCases[] = {
        // The hashed texts are "abc" and "00".
        {"a then bc", 0xa, 0xbc, "900150983cd24fb0d6963f7d28e17f72"},
        {"ab then c", 0xab, 0xc, "900150983cd24fb0d6963f7d28e17f72"},
        {"zeros print as one digit", 0, 0, "b4b147bc522828731f1a016bfa72c073"},  // MD5("00")
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // 32 hex digits plus the terminating NUL.
        char key[33];
        fixedConnectionKey(c.client, c.server, key);
        EXPECT_STREQ(c.key, key);
    }
}

}  // namespace
