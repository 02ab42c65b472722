/*
 * Drives a running ZK_EFtpCon broker through the BrokerTest fixture. Wait entries are registered
 * per slot and address family. A client connects and sends an identification line naming a slot
 * and a key, and the broker either hands the socket to that entry or closes it without sending a
 * byte. A handed-over socket is collected with take_connection or claim_connection, which frees
 * the entry; data written on the taken socket reaches the client after the status line. Later
 * tests cover admission, removal, out-of-range slots, start, stop and time-outs, each starting the
 * broker with startBroker.
 */
#include "broker/ZK_EFtpCon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/ZK_WaitMutex.h"
#include "broker_fixture.h"

namespace {

using namespace broker_test;

// ---- Identification lines and the handover ----

TEST_F(BrokerTest, HandsOverMatchingLinesAndClosesTheRestWithoutAByte) {
    startBroker();
    enum Key { kSame, kUpper, kWrong };
    // kOwn marks rows whose line names the slot the row itself registers, the running `index`,
    // rather than a fixed slot number.
    constexpr uint32_t kOwn = 0xffffffffu;
    struct Case {
        const char* label;
        bool ipv6;
        uint32_t named;  // the slot the line names; kOwn: the entry's own
        Key key;
        const char* ending;
        // The line is sent in chunks of this many bytes, so 5 and 7 check that the broker joins a
        // line split across several reads.
        size_t pieceBytes;
        // With reply the broker answers with a status line before the data; tls changes its code
        // from 200 to 234, as the status column shows. Without reply the client reads no status
        // line.
        bool reply, tls;
        bool accepted;
        const char* status;  // what the client reads before its data
    };
    // Only lines ending in CR LF with the entry's key, in either case, are accepted. The rejected
    // rows cover an LF LF ending, a different key, slot 60, which is never registered, and slot
    // 64, which is out of range.
    const Case kCases[] = {
        {"line in 5-byte pieces", false, kOwn, kSame, "\r\n", 5, true, false, true, "200 1a2b\r\n"},
        {"upper-case key, TLS asked", false, kOwn, kUpper, "\r\n", 43, true, true, true,
         "234 1a2b\r\n"},
        {"no status line without reply", false, kOwn, kSame, "\r\n", 43, false, true, true, ""},
        {"IPv6 line in pieces", true, kOwn, kSame, "\r\n", 7, true, false, true, "200 1a2b\r\n"},
        {"IPv6 upper-case key, TLS", true, kOwn, kUpper, "\r\n", 43, true, true, true,
         "234 1a2b\r\n"},
        {"ends in LF LF", false, kOwn, kSame, "\n\n", 43, true, false, false, ""},
        {"IPv6 ends in LF LF", true, kOwn, kSame, "\n\n", 43, true, false, false, ""},
        {"wrong key", false, kOwn, kWrong, "\r\n", 43, true, false, false, ""},
        {"names a slot without entry", false, 60, kSame, "\r\n", 43, true, false, false, ""},
        {"names slot 64", false, 64, kSame, "\r\n", 43, true, false, false, ""},
    };
    // Each row registers a fresh slot counting up from 1, so rows do not see one another's
    // entries. With ten rows the highest registered slot is 10, which is why slot 60 has no entry.
    int32_t index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ++index;
        // `wake` is given to the entry; an accepted line must post it and a rejected one must
        // leave it unposted.
        ZK_WaitMutex wake;
        wake.open(1);
        ASSERT_TRUE(addEntry(c.ipv6, index, c.reply, c.tls, &wake));
        ZK_Fd client(connectClient(c.ipv6, port));
        ASSERT_TRUE(client.isValid());
        // kUpper rows check that the key on the wire matches the entry's key regardless of case.
        const char* key = c.key == kSame ? kKey : c.key == kUpper ? kKeyUpper : kOtherKey;
        const uint32_t named = c.named == kOwn ? static_cast<uint32_t>(index) : c.named;
        // The named slot is written into the line, so rows that name 60 or 64 still use this row's
        // own entry only for admission.
        ASSERT_TRUE(sendInPieces(client.get(), identLine(named, key, c.ending), c.pieceBytes));

        if (!c.accepted) {
            const PeerView view = waitForClose(client.get(), kPromptMs);
            EXPECT_TRUE(view.closed);
            EXPECT_EQ("", view.bytes);
            EXPECT_TRUE(broker.is_entry_used(index, c.ipv6));
            EXPECT_FALSE(broker.is_connected(index, c.ipv6));
            EXPECT_FALSE(wake.tryWait());
            EXPECT_TRUE(broker.remove_wait_entry(index, c.ipv6));  // `wake` goes out of scope
            continue;
        }
        EXPECT_TRUE(eventually([&] { return broker.is_connected(index, c.ipv6); }));
        EXPECT_TRUE(wake.tryWait()) << "the session's wait object was not posted";
        int fd = -1;
        // take_connection returns the client's socket through fd and frees the entry, so ZK_Fd
        // takes ownership of the descriptor here.
        ASSERT_EQ(kTakeDone, broker.take_connection(index, c.ipv6, kKey, &fd));
        ZK_Fd taken(fd);
        EXPECT_FALSE(broker.is_entry_used(index, c.ipv6));
        // The socket the session took is the client's: its data follows the status line.
        ASSERT_TRUE(sendAll(taken.get(), "data", 4, 1, nullptr));
        // For example, the client reads "200 1a2b\r\n" followed by the four data bytes; for a row
        // without reply it reads only "data".
        const std::string want = std::string(c.status) + "data";
        EXPECT_EQ(want, readFromBroker(client.get(), want.size(), kPromptMs).bytes);
    }
    // After all rows have been handed over or rejected, no connection may remain pending in the
    // broker.
    EXPECT_TRUE(eventually([&] { return broker.pending_count(false, true) == 0; }));
}

TEST_F(BrokerTest, RejectsALineNamingAnotherClientsEntry) {
    startBroker();
    // Slot 1 waits for 127.0.0.2; slot 2 only lets 127.0.0.1 connect at all.
    ASSERT_TRUE(broker.add_wait_entry(false, brokerAddr4(0x7F000002u), kKey, 1, false, true, kCode,
                                      nullptr));
    // The client is admitted through slot 2's entry, but its line names slot 1, whose entry waits
    // for a different address.
    ASSERT_TRUE(addEntry(false, 2));
    ZK_Fd client(connectClient(false, port));
    ASSERT_TRUE(sendInPieces(client.get(), identLine(1, kKey), 43));
    const PeerView view = waitForClose(client.get(), kPromptMs);
    EXPECT_TRUE(view.closed);
    EXPECT_EQ("", view.bytes);
    // Slot 1 must stay unconnected even though the key in the line was correct.
    EXPECT_FALSE(broker.is_connected(1, false));
}

TEST_F(BrokerTest, LogsEachStepOfAHandover) {
    startBroker();
    ASSERT_TRUE(addEntry(false, 5));
    ZK_Fd client(connectClient(false, port));
    ASSERT_TRUE(sendInPieces(client.get(), identLine(5, kKey), 43));
    ASSERT_TRUE(eventually([&] { return broker.is_connected(5, false); }));

    // The log shows the peer as [address]:port with the client's own local port, so the expected
    // text is built at run time.
    char peer[64];
    std::snprintf(peer, sizeof(peer), "[127.0.0.1]:%u", clientPort(client.get(), false));
    const std::string line = identLine(5, kKey, "  ");  // CR LF shown as blanks
    // The expected lines are the registration, the accepted connection, the identification line as
    // received, and the 200 reply. logHas checks only that each one is present, not their order.
    const std::string lines[] = {
        std::string("Add new entry[V4 :5] ip=[127.0.0.1]:0 key=") + kKey +
            " res=ON ssl=NO 1a2b\r\n",
        std::string("+New connect accpet: ") + peer + "\r\n",
        "V4 wait(OK): " + line + " <_0>\r\n",
        "V4 response: 200 1a2b   <_0 5 OK>\r\n",
    };
    for (const std::string& want : lines) EXPECT_TRUE(logHas(want)) << want << brokerLog();

    // A second entry with a wrong key checks the denial line that is logged for a bad
    // identification.
    ASSERT_TRUE(addEntry(false, 6));
    ZK_Fd bad(connectClient(false, port));
    ASSERT_TRUE(sendInPieces(bad.get(), identLine(6, kOtherKey), 43));
    ASSERT_TRUE(waitForClose(bad.get(), kPromptMs).closed);
    std::snprintf(peer, sizeof(peer), "[127.0.0.1]:%u", clientPort(bad.get(), false));
    // The denial quotes the slot and the key that the client sent, not the entry's key.
    const std::string denied =
        std::string("Connect denied(bad command): ") + peer + " <6 " + kOtherKey + ">\r\n";
    EXPECT_TRUE(logHas(denied)) << denied << brokerLog();
}

// ---- Admission ----

TEST_F(BrokerTest, RefusesAnAddressWithoutWaitingEntryAtOnce) {
    startBroker();
    ASSERT_TRUE(addEntry(false, 0));  // waits for 127.0.0.1 only
    struct Case {
        const char* label;
        bool ipv6;
        const char* from4;
        const char* logText;
    };
    // These peers are rejected at accept time, before any line is read. The IPv6 row has no entry
    // of its family at all.
    const Case kCases[] = {
        {"second IPv4 peer", false, "127.0.0.2", "Connection denied(no entry): [127.0.0.2]:"},
        {"IPv6 peer, no IPv6 entry", true, nullptr, "V6 connect denied(no entry): [::1]:"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // refused_count is read before and after, so each row must add exactly one refusal.
        const int64_t refusedBefore = broker.refused_count(c.ipv6);
        ZK_Fd client(connectClient(c.ipv6, port, c.from4));
        ASSERT_TRUE(client.isValid());
        const PeerView view = waitForClose(client.get(), kPromptMs);
        EXPECT_TRUE(view.closed);
        EXPECT_EQ("", view.bytes);
        EXPECT_EQ(refusedBefore + 1, broker.refused_count(c.ipv6));
        // A refused peer is never counted as pending.
        EXPECT_EQ(0, broker.pending_count(c.ipv6, false));
        const std::string want = c.logText + std::to_string(clientPort(client.get(), c.ipv6));
        EXPECT_TRUE(logHas(want)) << want;
    }
    // Refusing other addresses leaves the waiting entry in place.
    EXPECT_TRUE(broker.is_entry_used(0, false));
}

TEST_F(BrokerTest, HoldsFourteenPendingForOneEntryAndRefusesTheFifteenth) {
    startBroker();
    ASSERT_TRUE(addEntry(false, 0));
    // One entry admits at most fourteen pending connections from its address; the fifteenth is
    // closed at once.
    ZK_Fd clients[15];
    for (ZK_Fd& client : clients) {
        client.reset(connectClient(false, port));
        ASSERT_TRUE(client.isValid());
    }
    // Connections are accepted in the order they were made, so once the last one is
    // refused the first fourteen have been judged too.
    const PeerView last = waitForClose(clients[14].get(), kPromptMs);
    EXPECT_TRUE(last.closed);
    EXPECT_EQ("", last.bytes);
    // The first fourteen must still be open and must have received nothing.
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(isQuiet(clients[i].get())) << "client " << i;
    EXPECT_EQ(14, broker.pending_count(false, false));
    EXPECT_EQ(0, broker.refused_count(false));  // "too many" is not "no entry"
    const std::string want = "Connect denied(too many): [127.0.0.1]:" +
                             std::to_string(clientPort(clients[14].get(), false)) + "\r\n";
    EXPECT_TRUE(logHas(want)) << want;

    // Any one of them may still identify itself and be handed over.
    ASSERT_TRUE(sendInPieces(clients[3].get(), identLine(0, kKey), 43));
    // Identifying one of the held connections hands it over even though the limit was reached.
    EXPECT_TRUE(eventually([&] { return broker.is_connected(0, false); }));
}

// ---- Wait entries ----

TEST_F(BrokerTest, TakeConnectionReportsEveryStateOfTheEntry) {
    startBroker();
    // fd starts non-negative so the test can see take_connection write -1 when it hands nothing
    // out.
    int fd = 123;
    EXPECT_EQ(kTakeNoEntry, broker.take_connection(7, false, kKey, &fd));
    EXPECT_EQ(-1, fd);
    ASSERT_TRUE(addEntry(false, 7));
    // An entry that exists but has no connection yet reports kTakeNotReady rather than
    // kTakeNoEntry.
    EXPECT_EQ(kTakeNotReady, broker.take_connection(7, false, kKey, &fd));
    EXPECT_TRUE(broker.has_entry_key(7, false, kKey));
    EXPECT_FALSE(broker.has_entry_key(7, false, kKeyUpper));  // the session's own key, exactly
    EXPECT_FALSE(broker.has_entry_key(7, false, kOtherKey));

    // handedOverClient yields a client whose line has already been handed over to slot 7.
    ZK_Fd client(handedOverClient(false, 7));
    ASSERT_TRUE(client.isValid());
    // A wrong key leaves the connection in place, unlike claim_connection in the next test.
    EXPECT_EQ(kTakeKeyMismatch, broker.take_connection(7, false, kOtherKey, &fd));
    EXPECT_EQ(-1, fd);
    EXPECT_TRUE(broker.is_connected(7, false));
    // take_connection accepts kKeyUpper even though has_entry_key refused it, so taking compares
    // the key regardless of case.
    ASSERT_EQ(kTakeDone, broker.take_connection(7, false, kKeyUpper, &fd));
    ZK_Fd taken(fd);
    EXPECT_FALSE(broker.is_entry_used(7, false));
    EXPECT_EQ(kTakeNoEntry, broker.take_connection(7, false, kKey, &fd));
    ASSERT_TRUE(sendAll(taken.get(), "x", 1, 1, nullptr));
    // 11 bytes: the 10-byte status line followed by the single "x".
    EXPECT_EQ("200 1a2b\r\nx", readFromBroker(client.get(), 11, kPromptMs).bytes);
}

TEST_F(BrokerTest, ClaimDropsAConnectionMeantForAnotherKey) {
    startBroker();
    ASSERT_TRUE(addEntry(true, 9));
    ZK_Fd client(handedOverClient(true, 9));
    ASSERT_TRUE(client.isValid());
    int fd = 123;
    // claim_connection with a wrong key drops the connection and frees the entry, so the client
    // sees its status line and then the close.
    EXPECT_EQ(kTakeKeyMismatch, broker.claim_connection(9, true, kOtherKey, &fd));
    EXPECT_EQ(-1, fd);
    EXPECT_FALSE(broker.is_entry_used(9, true));
    const PeerView view = waitForClose(client.get(), kPromptMs);
    EXPECT_TRUE(view.closed);
    EXPECT_EQ("200 1a2b\r\n", view.bytes);
}

TEST_F(BrokerTest, RemovingAWaitingEntryClosesItsOrphanedPendingConnections) {
    startBroker();
    ASSERT_TRUE(addEntry(false, 3));
    ASSERT_TRUE(addEntry(false, 4));
    ZK_Fd client(connectClient(false, port));
    // The client matches both entries' address, so it stays pending while either entry still
    // waits.
    ASSERT_TRUE(eventually([&] { return broker.pending_count(false, false) == 1; }));

    // Another entry still waits for the address: the connection may be for that one.
    ASSERT_TRUE(broker.remove_wait_entry(3, false));
    // Two refused probes in a row: the accept thread looks at the cleanup request
    // between them, so afterwards it has surely acted on the removal.
    for (int probe = 0; probe < 2; ++probe) {
        ZK_Fd other(connectClient(false, port, "127.0.0.2"));
        ASSERT_TRUE(waitForClose(other.get(), kPromptMs).closed);
    }
    // With slot 4 still waiting, the pending connection must survive slot 3's removal.
    EXPECT_TRUE(isQuiet(client.get()));
    EXPECT_EQ(1, broker.pending_count(false, false));

    // Removing the last entry for the address orphans the pending connection, which the broker
    // then closes without a byte.
    ASSERT_TRUE(broker.remove_wait_entry(4, false));
    const PeerView view = waitForClose(client.get(), kPromptMs);
    EXPECT_TRUE(view.closed);
    EXPECT_EQ("", view.bytes);
    EXPECT_TRUE(eventually([&] { return broker.pending_count(false, false) == 0; }));
    EXPECT_TRUE(logHas("V4 remove session called <4 1a2b>\r\n")) << brokerLog();
    EXPECT_FALSE(broker.remove_wait_entry(4, false)) << "nothing left to remove";
}

TEST_F(BrokerTest, RemovingOrReplacingAConnectedEntryClosesItsConnection) {
    startBroker();
    struct Case {
        const char* label;
        // `drop` ends slot 6's entry in one of two ways while it holds a handed-over connection.
        std::function<bool(ZK_EFtpCon&)> drop;
    };
    const Case kCases[] = {
        {"remove", [](ZK_EFtpCon& b) { return b.remove_wait_entry(6, true); }},
        {"register again",
         [](ZK_EFtpCon& b) {
             // Registering slot 6 again while it is connected replaces the entry and closes the
             // connection it held.
             return b.add_wait_entry(true, local6(), kOtherKey, 6, false, true, kCode, nullptr);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(addEntry(true, 6));
        ZK_Fd client(handedOverClient(true, 6));
        ASSERT_TRUE(client.isValid());
        ASSERT_TRUE(c.drop(broker));
        const PeerView view = waitForClose(client.get(), kPromptMs);
        EXPECT_TRUE(view.closed);
        // The client had already received its status line before the drop, and nothing follows it.
        EXPECT_EQ("200 1a2b\r\n", view.bytes);
        EXPECT_FALSE(broker.is_connected(6, true));
        (void)broker.remove_wait_entry(6, true);
    }
}

TEST_F(BrokerTest, RefusesRegistrationsItCannotServe) {
    BrokerConfig config = settings();
    config.ipv6_enabled = false;
    // Registration fails before the broker has been started.
    EXPECT_FALSE(addEntry(false, 0)) << "not started";
    startBroker(config);
    // key31 keeps the first 31 characters of kKey and key33 appends one more, so both differ in
    // length from kKey, which the final registration accepts.
    const std::string key31(kKey, 31);
    const std::string key33 = std::string(kKey) + "0";
    EXPECT_FALSE(broker.add_wait_entry(false, local4(), key31, 0, false, true, kCode, nullptr));
    EXPECT_FALSE(broker.add_wait_entry(false, local4(), key33, 0, false, true, kCode, nullptr));
    EXPECT_FALSE(addEntry(true, 0)) << "IPv6 is not served";
    // With IPv6 disabled, the IPv6 fixed port reads 0.
    EXPECT_EQ(0, broker.fixed_port(true));
    EXPECT_EQ(port, broker.fixed_port(false));
    // Slot 63 is accepted, while 64 is refused in the next test.
    EXPECT_TRUE(addEntry(false, 63));
}

TEST_F(BrokerTest, OutOfRangeSlotsFailAndAreLoggedInDebugMode) {
    struct Case {
        const char* label;
        std::function<bool(ZK_EFtpCon&)> call;
        const char* line;
    };
    const Ipv6Addr a4 = local4();
    // Each error line names the function, the slot and the family as 4 or 6, in the form [slot
    // family]; -1 is out of range as well.
    const Case kCases[] = {
        {"add IPv4 slot 64",
         [&](ZK_EFtpCon& b) {
             return b.add_wait_entry(false, a4, kKey, 64, false, true, kCode, nullptr);
         },
         "Error: addnewwaitsessionIpv4 function out of range [64 4]\r\n"},
        {"add IPv6 slot 64",
         [&](ZK_EFtpCon& b) {
             return b.add_wait_entry(true, a4, kKey, 64, false, true, kCode, nullptr);
         },
         "Error: addnewwaitconsessionipv6 function out of range [64 6]\r\n"},
        {"add IPv4 slot -1",
         [&](ZK_EFtpCon& b) {
             return b.add_wait_entry(false, a4, kKey, -1, false, true, kCode, nullptr);
         },
         "Error: addnewwaitsessionIpv4 function out of range [-1 4]\r\n"},
        {"remove", [](ZK_EFtpCon& b) { return b.remove_wait_entry(64, true); },
         "Error: removesessionforclose function out of range [64 6]\r\n"},
        {"has key", [](ZK_EFtpCon& b) { return b.has_entry_key(65, false, kKey); },
         "Error: issessionactive function out of range [65 4]\r\n"},
        {"connected", [](ZK_EFtpCon& b) { return b.is_connected(64, false); },
         "Error: issessionconnectok function out of range [64 4]\r\n"},
        {"used", [](ZK_EFtpCon& b) { return b.is_entry_used(100, true); },
         "Error: issessionactive2 function out of range [100 6]\r\n"},
    };
    // The same calls run once without and once with debug_log. Every call fails both times, but
    // only the debug run may write the error lines.
    for (const bool debug : {false, true}) {
        BrokerConfig config = settings();
        config.debug_log = debug;
        startBroker(config);
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.label);
            EXPECT_FALSE(c.call(broker));
        }
        broker.stop();  // flushes whatever the log still holds
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.label << (debug ? ", debug" : ""));
            EXPECT_EQ(debug, logHas(c.line));
        }
        // Deleting the log after each run means the next run's logHas sees only that run's lines.
        std::remove(at("config/elog.txt").c_str());
    }
}

// ---- Start and stop ----

TEST_F(BrokerTest, StartFailsWithTheStepThatFailed) {
    struct Case {
        const char* label;
        bool ipv4, ipv6;
        bool occupy6;  // else occupy the IPv4 port
        // The test accepts either the bind or the listen error code for the occupied family.
        int32_t bindError, listenError;
    };
    const Case kCases[] = {
        {"IPv4 port taken", true, true, false, kBrokerErrBind4, kBrokerErrListen4},
        {"IPv6 port taken", true, true, true, kBrokerErrBind6, kBrokerErrListen6},
        {"IPv6 alone, port taken", false, true, true, kBrokerErrBind6, kBrokerErrListen6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A listening socket of one family takes the port before start.
        ZK_Fd taken(c.occupy6 ? tcpSocket6(true) : tcpSocket4(true));
        ASSERT_TRUE(c.occupy6 ? bind6(taken.get(), nullptr, port)
                              : bind4(taken.get(), nullptr, port));
        ASSERT_TRUE(listenOn(taken.get(), 4));
        BrokerConfig config = settings();
        config.ipv4_enabled = c.ipv4;
        config.ipv6_enabled = c.ipv6;
        EXPECT_FALSE(broker.start(config));
        EXPECT_TRUE(broker.start_error() == c.bindError || broker.start_error() == c.listenError)
            << broker.start_error();
        EXPECT_FALSE(broker.is_started());
        // A failed start leaves no fixed port reported.
        EXPECT_EQ(0, broker.fixed_port(false));
        // Whatever had started was taken down again: the other family's port is free.
        if (c.occupy6 && c.ipv4) {
            ZK_Fd probe(tcpSocket4(true));
            EXPECT_TRUE(bind4(probe.get(), nullptr, port) && listenOn(probe.get(), 1));
        }
    }
    BrokerConfig none = settings();
    none.ipv4_enabled = false;
    none.ipv6_enabled = false;
    // With both families disabled, start fails but reports error code 0.
    EXPECT_FALSE(broker.start(none));
    EXPECT_EQ(0, broker.start_error());
}

TEST_F(BrokerTest, RestartsAtOnceOnTheSamePortsAndStopsPromptly) {
    // Five rounds of start and stop on the same port show that the port is reusable at once.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        startBroker();
        EXPECT_EQ(port, broker.fixed_port(false));
        EXPECT_EQ(port, broker.fixed_port(true));
        // A refused connection per family leaves the broker's side in TIME_WAIT, which
        // the next round's bind must not mind.
        for (const bool ipv6 : {false, true}) {
            ZK_Fd client(connectClient(ipv6, port));
            ASSERT_TRUE(client.isValid());
            EXPECT_TRUE(waitForClose(client.get(), kPromptMs).closed);
        }
        // Both threads sit in their half-second wait now; stop must wake them, not
        // outwait them.
        const uint64_t before = monotonicMs();
        broker.stop();
        EXPECT_LT(monotonicMs() - before, test_support::promptWithinMs(250));
        EXPECT_FALSE(broker.is_started());
        EXPECT_EQ(0, broker.fixed_port(false));
        ZK_Fd late(tcpSocket4(true));
        // A nonzero result from connect4 means nothing accepted the connection.
        EXPECT_NE(0, connect4(late.get(), "127.0.0.1", port)) << "still listening after stop";
    }
}

TEST_F(BrokerTest, StopClosesEveryConnectionItHolds) {
    startBroker();
    ASSERT_TRUE(addEntry(false, 1));
    ASSERT_TRUE(addEntry(true, 2));
    // One client stays pending without ever identifying itself, while the other is already handed
    // over to slot 2.
    ZK_Fd pendingClient(connectClient(false, port));
    ZK_Fd heldClient(handedOverClient(true, 2));
    ASSERT_TRUE(heldClient.isValid());
    ASSERT_TRUE(eventually([&] { return broker.pending_count(false, false) == 1; }));
    broker.stop();
    EXPECT_TRUE(waitForClose(pendingClient.get(), kPromptMs).closed);
    EXPECT_TRUE(waitForClose(heldClient.get(), kPromptMs).closed);
    // Stop also frees the entry that only had a pending connection.
    EXPECT_FALSE(broker.is_entry_used(1, false));
    EXPECT_EQ(0, broker.pending_count(false, true));
}

// ---- Time-outs (slow: the shortest accepted time-outs are 15 s) ----

TEST_F(BrokerTest, DropsSilentPeersAndConnectionsNoSessionTakes) {
    BrokerConfig config = settings();
    // 15 s is used for both the silent connection and the handover that no session takes.
    config.connect_timeout = 15;
    config.wait_timeout = 15;
    startBroker(config);
    ASSERT_TRUE(addEntry(false, 1));
    ASSERT_TRUE(addEntry(false, 2));
    const uint64_t start = monotonicMs();
    ZK_Fd silent(connectClient(false, port));
    ASSERT_TRUE(silent.isValid());
    ZK_Fd untaken(handedOverClient(false, 2));
    ASSERT_TRUE(untaken.isValid());

    // The time-out pass runs every 12 to 15 s, so a 15 s time-out ends within 31 s.
    const PeerView silentEnd = waitForClose(silent.get(), 45000);
    EXPECT_TRUE(silentEnd.closed);
    EXPECT_EQ("", silentEnd.bytes);
    // 14000 ms leaves a second of slack below the 15 s time-out.
    EXPECT_GE(monotonicMs() - start, 14000u) << "dropped before its time-out";
    const PeerView untakenEnd = waitForClose(untaken.get(), 20000);
    EXPECT_TRUE(untakenEnd.closed);
    // The untaken connection had its status line before the broker dropped it.
    EXPECT_EQ("200 1a2b\r\n", untakenEnd.bytes);

    EXPECT_FALSE(broker.is_entry_used(2, false));
    EXPECT_TRUE(broker.is_entry_used(1, false)) << "a silent peer does not end the entry";
    // Both time-outs leave nothing pending.
    EXPECT_EQ(0, broker.pending_count(false, false));
    const std::string silentLine =
        "Connect timeout : [127.0.0.1]:" + std::to_string(clientPort(silent.get(), false)) +
        "  (0)\r\n";
    EXPECT_TRUE(logHas(silentLine)) << silentLine;
    EXPECT_TRUE(logHas("Wait use timeout : [127.0.0.1]:0  (2)\r\n")) << brokerLog();
}

}  // namespace
