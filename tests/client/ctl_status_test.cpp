/*
 * Checks readableStatus, which breaks the one-line status reply into one field group per line,
 * puts a version label in front of the first group, and leaves a refusal as it was sent.
 */
#include "client/ctl_status.h"

#include <gtest/gtest.h>

#include <string>

// The status line is cut before each label, one group per line; the values stay as the
// server wrote them.
TEST(CtlStatus, PutsEachFieldGroupOnItsOwnLine) {
    const std::string line =
        "200 3.80(x)[1025 -] ftp session 1:0(20)_3:0, http session 0:0 (45),fw:1[0:0]:10:0:0 "
        "map items:2:1 Ftp 10:20 Http 0:5 CPE:0 disk warning[0:0:0] [ip time:1 hours] Econn "
        "session:0:0:0 Debug:0 Hash(0 0) Log:1(0:0:0:0 MB) Port:0 Mem:1 :2 :3 CPU:0.012 "
        "[0.012] (5: 0.0000%) Pool:0 Record:Yes 0 Sub:[0:0] DOS[0:0] Sus:0 Joint crc:1 "
        "(error=0) Maxio:0 ShareDir:1 Joint:1  Backup:0 0 0 0 Io:0 0 Mime:5 Protect:0 Fmp:10:0 "
        "(0:0) Hmp:10:0 (0:0) Global:0 Start:09:56:12 2026-12-13 1:1\r\n";
    // Groups with their own blanks, such as Joint crc:1 (error=0) and Backup:0 0 0 0, stay whole.
    // The double blank before Backup is dropped, and the trailing CR LF becomes a single LF.
    const std::string text = readableStatus(line);
    EXPECT_EQ(0u, text.find("version: 3.80(x)[1025 -]\nftp session 1:0(20)_3:0\n"
                            "http session 0:0 (45)\nfw:1[0:0]:10:0:0\nmap items:2:1\n"));
    EXPECT_NE(std::string::npos, text.find("\nJoint crc:1 (error=0)\nMaxio:0\n"));
    EXPECT_NE(std::string::npos, text.find("\nJoint:1\nBackup:0 0 0 0\n"));
    EXPECT_TRUE(text.ends_with("\nStart:09:56:12 2026-12-13 1:1\n"));
    // No carriage return may survive anywhere in the output.
    EXPECT_EQ(std::string::npos, text.find('\r'));
}

TEST(CtlStatus, LeavesARefusalAlone) {
    // The refusal keeps its code and its CR LF unchanged.
    EXPECT_EQ("550 Unknown errors.\r\n", readableStatus("550 Unknown errors.\r\n"));
}
