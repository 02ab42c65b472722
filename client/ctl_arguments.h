// The command line of the companion tool dovractl:
//   dovractl -c set.ini newkey
//   dovractl -c set.ini encipher
//   dovractl sha256
//   dovractl [-6] [-p port] [-H host] [--plain] -u user login|pwd|cd DIR|raw
//   dovractl [-6] [-p port] [-H host] [--plain --http-port N] -u user map [--long] PATH
//   dovractl [-6] [-p port] [-H host] [--plain] -u user unmap URL
//   dovractl [-6] [-p port] [-H host] [--plain] -u user search TEXT
//   dovractl [-6] [-p port] [-H host] [--plain] -u user status|info|report|snapshot
//   dovractl [-6] [-p port] [-H host] [--plain] -u user sessions|visitors|kill SLOT
//   dovractl [-6] [-p port] [-H host] [--plain] -u user get-tree REMOTE LOCAL
//   dovractl [-6] [-p port] [-H host] [--plain] -u user put-tree LOCAL REMOTE
//   dovractl [-6] [-p port] [-H host] [--plain] -u user hash [--check LOCAL] PATH
// Options may stand before or after the command word.
// Thread contract: no shared state.
#pragma once

#include <cstdint>
#include <string>

enum CtlCommand {
    CTL_NONE,
    CTL_NEWKEY,    // a random Config_CipherKey written into set.ini
    CTL_ENCIPHER,  // password in, SPass_Word / Mail_spassword value out
    CTL_SHA256,    // password in, Pass_Word256 value out
    CTL_LOGIN,     // log in and out
    CTL_PWD,       // log in, print the current folder
    CTL_CD,        // log in, change into a folder
    CTL_RAW,       // log in, then send standard input line by line
    CTL_MAP,       // log in, map a file, print its URL
    CTL_UNMAP,     // log in, remove the map of a URL
    CTL_SEARCH,    // log in, list the shared names holding a text
    CTL_STATUS,    // log in (administrator), print the status line field by field
    CTL_INFO,      // log in (administrator), print the server information report
    CTL_REPORT,    // log in (administrator), print the status line as the server sends it
    CTL_SNAPSHOT,  // log in (administrator), have the server write a snapshot file
    CTL_SESSIONS,  // log in, print the FTP and HTTP session lists
    CTL_VISITORS,  // log in, print the visitor lists
    CTL_KILL,      // log in, end the session of a slot
    CTL_GET_TREE,  // log in, download a folder tree by joint transfer
    CTL_PUT_TREE,  // log in (a backup session), upload a folder tree by joint transfer
    CTL_HASH,      // log in, print the SHA-256 of a file the server computes (F256)
};

constexpr uint16_t kCtlDefaultPort = 21;

struct CtlArguments {
    CtlCommand command = CTL_NONE;
    bool ipv6 = false;
    bool plain = false;  // send the password itself instead of the SHA-256 proof
    uint16_t port = kCtlDefaultPort;
    std::string host;  // empty: the loopback address of the family
    std::string user;
    std::string directory;   // CTL_CD
    std::string target;      // CTL_MAP: the file's path; CTL_UNMAP: the URL or link;
                             // CTL_SEARCH: the text
                             // CTL_KILL: the slot ("N", "v4:N", "v6:N")
                             // the tree commands and CTL_HASH: the remote path
    std::string local;       // the tree commands: the local folder
    std::string checkPath;   // CTL_HASH: a local file to compare with (--check)
    bool longTime = false;   // CTL_MAP: a long-time map (LMPF) instead of MAPF
    uint16_t httpPort = 0;   // CTL_MAP: the HTTP port; 0 = the one the login announces
    std::string configPath;  // CTL_NEWKEY, CTL_ENCIPHER: set.ini holding Config_CipherKey
};

// The usage text printed for a bad command line.
extern const char kCtlUsage[];

// False, with the reason in *error, when the words do not form one command with the
// options it needs: a missing user for a server command, a missing -c for newkey, a port
// outside 1..65535, an unknown option or word, a missing or extra argument, and a map
// with --plain but without --http-port (only the proof login announces the port).
[[nodiscard]] bool parseCtlArguments(int argc, const char* const* argv, CtlArguments* out,
                                     std::string* error);

// The host to connect to: the given one, else 127.0.0.1 or ::1.
const char* ctlHost(const CtlArguments& arguments);
