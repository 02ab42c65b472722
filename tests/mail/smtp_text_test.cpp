/*
 * scanReply finds the final line of an SMTP reply. composeMessage builds the report message with
 * its headers, proof value and dot-stuffed body, and reportRetryWaitMs picks retry waits.
 * ZK_AddressReport decides when to send, keeps its state in a file and writes the report text. It
 * reads the host's addresses through AddressSource function pointers, which here return a list the
 * test sets in globals, so each test controls exactly what the report sees.
 */
#include "mail/smtp_text.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/ZK_AddressReport.h"
#include "mail/report_thread.h"

namespace {

// A reply ends at the first line with a space after its three-digit code. Lines with "-" there are
// continuations and are skipped, as is a line not shaped like a reply. Without such a line the
// scan is incomplete. A 2-character line or a 998-character one is bad. consumed runs to the final
// line's end.
TEST(SmtpReply, FinalLineEndsTheReplyAndContinuationsAreSkipped) {
    struct Case {
        const char* label;
        std::string received;
        int result;
        int code;
        std::string line;
    };
    const Case kCases[] = {
        {"single line", "220 ready\r\n", kReplyFound, 220, "220 ready"},
        {"multi-line EHLO", "250-host\r\n250-AUTH LOGIN\r\n250 OK\r\n", kReplyFound, 250, "250 OK"},
        {"continuation only", "250-host\r\n", kReplyIncomplete, 0, ""},
        {"no line end yet", "220 rea", kReplyIncomplete, 0, ""},
        {"line too short", "22\r\n", kReplyBadLine, 0, ""},
        {"line too long", std::string(998, '5') + "\r\n", kReplyBadLine, 0, ""},
        {"odd line skipped", "hello\r\n354 go\r\n", kReplyFound, 354, "354 go"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ReplyScan scan;
        ASSERT_EQ(c.result, scanReply(c.received, &scan));
        if (c.result != kReplyFound) continue;
        EXPECT_EQ(c.code, scan.code);
        EXPECT_EQ(c.line, c.received.substr(scan.lineStart, scan.lineLength));
        EXPECT_EQ(c.received.size(), scan.consumed);
    }
}

// The time and 42 are fixed so the output can be compared whole. A negative length means the
// message did not fit the 6,144-byte buffer.
std::string compose(const MessageFields& fields, std::string_view body) {
    char out[6144];
    const int length = composeMessage(fields, body, 1700000000, 42, out, sizeof(out));
    return length < 0 ? std::string("<too long>") : std::string(out, static_cast<size_t>(length));
}

TEST(SmtpMessage, HeadersDefaultsAndProof) {
    // Sender and recipient go into From and To, the third field precedes the time in Subject, and
    // address and port go into the quoted header. The secret appears only through the proof.
    MessageFields fields{"a@x", "b@y", "Home ", "2001:db8::1", "2121", "secret-text"};
    char proof[kProofChars + 1];
    proofValue("2001:db8::1", "secret-text", 1700000000, 42, proof);
    EXPECT_EQ(compose(fields, "body"),
              "From: <a@x>\r\nTo: <b@y>\r\nX-dovra-ipv6: \"2001:db8::1 " + std::string(proof) +
                  " 1700000000 42 2121\"\r\nX-dovra-device: 0\r\nSubject: Home 1700000000\r\n\r\n"
                  "body\r\n.\r\n");
    // The proof depends on the secret text.
    char other[kProofChars + 1];
    proofValue("2001:db8::1", "other-text", 1700000000, 42, other);
    EXPECT_STRNE(proof, other);

    // Empty sender and recipient get default values, and a subject containing a tab is replaced by
    // a default one. An empty body leaves only the terminator after the headers.
    MessageFields empty{"", "", "bad\tsubject", "0", "21", "k"};
    const std::string message = compose(empty, "");
    EXPECT_EQ(0u, message.find("From: <Dovra server>\r\nTo: <All>\r\n"));
    EXPECT_NE(std::string::npos,
              message.find("Subject: Dovra server ip address email=1700000000\r\n\r\n.\r\n"));
}

// Bare "\n" and "\r" become "\r\n", and a line starting with "." gets a second one. So
// ".\nline\r.x\r\n" becomes "..\r\nline\r\n..x\r\n".
TEST(SmtpMessage, BodyLinesCannotEndTheDataEarly) {
    MessageFields fields{"a@x", "b@y", "S", "0", "21", "k"};
    const std::string message = compose(fields, ".\nline\r.x\r\n");
    EXPECT_NE(std::string::npos, message.find("\r\n\r\n..\r\nline\r\n..x\r\n.\r\n"));
    EXPECT_EQ(message.size() - 5, message.find("\r\n.\r\n"));  // the only terminator
    // A 7,000-byte body cannot fit the 6,144-byte buffer.
    EXPECT_EQ("<too long>", compose(fields, std::string(7000, 'a')));
}

// With 0 as second argument the attempt picks the wait from a built-in schedule: 620,000 ms for
// attempt 1, 28,000 for attempt 5. A second argument of 3 gives 3,000 ms instead.
TEST(ReportRetry, BuiltInScheduleOrTheOwnersFixedWait) {
    EXPECT_EQ(620000u, reportRetryWaitMs(1, 0));
    EXPECT_EQ(680000u, reportRetryWaitMs(4, 0));
    EXPECT_EQ(28000u, reportRetryWaitMs(5, 0));
    EXPECT_EQ(3000u, reportRetryWaitMs(2, 3));
}

// A host whose address list the test sets.
LocalAddresses6 gAddresses{};
// listFake6 copies gAddresses and returns gCount. listNone4 reports no IPv4 address and noProbe
// always fails.
int gCount = 0;
int listFake6(LocalAddresses6& out) {
    out = gAddresses;
    return gCount;
}
int listNone4(LocalAddresses4&) { return 0; }
bool noProbe(Ipv6Addr*) { return false; }

// 2001::last for first 0x20, fe80::last (link-local) for first 0xfe.
Ipv6Addr address(uint8_t first, uint8_t last) {
    Ipv6Addr a{};
    a[0] = first;
    a[1] = first == 0xfe ? 0x80 : 0x01;
    a[15] = last;
    return a;
}

// With no saved state the first tick reports, and at +10 nothing has changed. A global address
// added at +30 is reported only at +61, with removeLongMaps set and the new address as primary.
// requestNow forces the next tick and is cleared by it, and one period later a tick reports again.
TEST(AddressReport, TriggersRequestQuietPeriodNewAddressAndPeriod) {
    ZK_AddressReport report;
    report.configure(false, true, 86400, AddressSource{listNone4, listFake6, noProbe});
    report.loadState("/nonexistent/sendmail.txt", 1000000);
    gAddresses = {};
    gAddresses[0] = address(0xfe, 1);  // link-local: never "new"
    gAddresses[1] = address(0x20, 2);
    gCount = 2;
    // Nothing saved: the first tick reports and remembers the list.
    EXPECT_TRUE(report.reportTick(1000000).start);
    EXPECT_FALSE(report.reportTick(1000010).start);
    gAddresses[2] = address(0x20, 3);
    gCount = 3;
    EXPECT_FALSE(report.reportTick(1000030).start);  // within the quiet minute
    const ReportDecision changed = report.reportTick(1000061);
    EXPECT_TRUE(changed.start);
    EXPECT_TRUE(changed.removeLongMaps);
    EXPECT_EQ(address(0x20, 3), report.primaryAddress());
    EXPECT_FALSE(report.reportTick(1000200).start);  // no further change
    report.requestNow();
    EXPECT_TRUE(report.reportTick(1000201).start);
    EXPECT_FALSE(report.requested());
    EXPECT_TRUE(report.reportTick(1000201 + 86400).start);  // the period
}

// Without a file, lastMailTime starts one period plus kReportFirstDelay before now. After
// addressChanged records the list and saveState stores 4,999,000, a second report loads that time
// and the one known address.
TEST(AddressReport, StateSurvivesInTheFile) {
    const std::string path = testing::TempDir() + "sendmail_state.txt";
    gAddresses = {};
    gAddresses[0] = address(0x20, 7);
    gCount = 1;
    ZK_AddressReport first;
    first.configure(true, false, 86400, AddressSource{listNone4, listFake6, noProbe});
    first.loadState(path + ".missing", 5000000);
    EXPECT_EQ(5000000 - 86400 - kReportFirstDelay, first.lastMailTime());
    (void)first.addressChanged(true);
    ASSERT_TRUE(first.saveState(path, 4999000));
    ZK_AddressReport second;
    second.configure(true, false, 86400, AddressSource{listNone4, listFake6, noProbe});
    second.loadState(path, 5000000);
    EXPECT_EQ(4999000, second.lastMailTime());
    Ipv6Addr known[kKnownAddresses];
    ASSERT_EQ(1, second.knownAddresses(known));
    EXPECT_EQ(address(0x20, 7), known[0]);
    EXPECT_EQ(address(0x20, 7), second.primaryAddress());  // anti-DHCP starts from it
}

// With only a link-local address the primary text is "0", yet that address is listed with every
// group written out. wallFull6 adds the IPv6 wall warning to the ports line.
TEST(AddressReport, ReportTextNamesPortsAndAddresses) {
    gAddresses = {};
    gAddresses[0] = address(0xfe, 1);
    gCount = 1;
    ZK_AddressReport report;
    report.configure(false, false, 86400, AddressSource{listNone4, listFake6, noProbe});
    ReportFacts facts;
    facts.ftpPort4 = 21;
    facts.ftpPort6 = 2121;
    facts.httpPort4 = 80;
    facts.httpPort6 = 8080;
    facts.wallFull6 = true;
    char text[kReportMax + 1];
    char primary[kAddress6TextBytes];
    const size_t length = report.buildReport(facts, 1700000000, text, primary);
    const std::string body(text, length);
    EXPECT_STREQ("0", primary);  // only a link-local address
    EXPECT_NE(std::string::npos, body.find("Ftp port [ipv4:ipv6]=21:2121 http port "
                                           "[ipv4:ipv6]=80:8080 (--:Ipwall warning6)\r\n"));
    EXPECT_NE(std::string::npos, body.find("Ipv6 [local] :fe80:0:0:0:0:0:0:1\r\n"));
    EXPECT_NE(std::string::npos, body.find("Date time: "));
    EXPECT_LE(length, kReportMax);
}

}  // namespace
