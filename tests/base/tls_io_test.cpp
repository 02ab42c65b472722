#include "base/tls_io.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/ZK_Fd.h"
#include "base/ZK_TlsContext.h"
#include "base/clock.h"
#include "base/socket_ops.h"
#include "base/socket_wait.h"
#include "socket_test_support.h"
#include "support/tls_test_support.h"

namespace {

constexpr int kPumpRounds = 2000;

// A temporary folder with a key pair, an encrypted key of the same pair's kind, and a
// second pair whose key belongs to no certificate here.
class TlsContext : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovra-tls-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = std::string(pattern) + "/";
        ASSERT_TRUE(tls_test::writeCertificatePair(path("key.pem"), path("cert.pem")));
        ASSERT_TRUE(tls_test::writeCertificatePair(path("locked.pem"), path("locked-cert.pem"),
                                                   "open sesame"));
        ASSERT_TRUE(tls_test::writeCertificatePair(path("other.pem"), path("other-cert.pem")));
        std::ofstream(path("garbage.pem")) << "-----BEGIN CERTIFICATE-----\nnot base64\n";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const char* name) const { return dir + name; }

    TlsServerOptions options(const std::string& cert, const std::string& key,
                             const char* phrase = "", const char* name = "test") {
        certPath = path(cert.c_str());
        keyPath = path(key.c_str());
        TlsServerOptions made;
        made.certificateFile = certPath.c_str();
        made.privateKeyFile = keyPath.c_str();
        made.keyPassPhrase = phrase;
        made.sessionContext = name;
        return made;
    }

    std::string dir;
    std::string certPath;
    std::string keyPath;
};

TEST_F(TlsContext, CreateNamesWhatIsWrongWithTheFiles) {
    struct Case {
        const char* label;
        const char* cert;
        const char* key;
        const char* phrase;
        const char* name;
        int want;
    };
    const Case kCases[] = {
        {"plain key", "cert.pem", "key.pem", "", "ftp", 0},
        {"encrypted key, right phrase", "locked-cert.pem", "locked.pem", "open sesame", "ftp", 0},
        {"encrypted key, wrong phrase", "locked-cert.pem", "locked.pem", "open sesam", "ftp",
         kTlsContextBadKey},
        {"encrypted key, no phrase", "locked-cert.pem", "locked.pem", "", "ftp", kTlsContextBadKey},
        {"missing certificate", "none.pem", "key.pem", "", "ftp", kTlsContextBadCertificate},
        {"certificate not PEM", "garbage.pem", "key.pem", "", "ftp", kTlsContextBadCertificate},
        {"missing key", "cert.pem", "none.pem", "", "ftp", kTlsContextBadKey},
        // The key load itself compares the key with the certificate loaded before it.
        {"key of another certificate", "cert.pem", "other.pem", "", "ftp", kTlsContextBadKey},
        {"no session name", "cert.pem", "key.pem", "", "", kTlsContextBadName},
        {"session name of 33 bytes", "cert.pem", "key.pem", "", "123456789012345678901234567890123",
         kTlsContextBadName},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ZK_TlsContext context;
        EXPECT_EQ(c.want, context.create(options(c.cert, c.key, c.phrase, c.name)));
        EXPECT_EQ(c.want == 0, context.get() != nullptr);
    }
}

TEST_F(TlsContext, AFailedCreateDropsTheContextHeldBefore) {
    ZK_TlsContext context;
    ASSERT_EQ(0, context.create(options("cert.pem", "key.pem")));
    EXPECT_EQ(kTlsContextBadKey, context.create(options("cert.pem", "none.pem")));
    EXPECT_EQ(nullptr, context.get());
}

// A server session made through the TLS layer and a test client, over a non-blocking
// loopback TCP connection, both driven in turn from this one thread.
class TlsSession : public TlsContext {
protected:
    void SetUp() override {
        TlsContext::SetUp();
        ASSERT_EQ(0, context.create(options("cert.pem", "key.pem")));
    }
    void TearDown() override {
        tls_shutdown_and_free(server);
        if (client != nullptr) SSL_free(client);
        if (clientCtx != nullptr) SSL_CTX_free(clientCtx);
        TlsContext::TearDown();
    }

    // Connects a fresh pair; the previous one is closed properly first (a session freed
    // without its close notify is no longer offered for resumption).
    void connectPair(SSL_CTX* serverContext, int maxVersion = 0, SSL_SESSION* resume = nullptr) {
        tls_shutdown_and_free(server);
        server = nullptr;
        if (client != nullptr) {
            (void)SSL_shutdown(client);
            SSL_free(client);
        }
        if (clientCtx == nullptr) {
            clientCtx = SSL_CTX_new(TLS_client_method());
            ASSERT_NE(nullptr, clientCtx);
            SSL_CTX_set_session_cache_mode(clientCtx, SSL_SESS_CACHE_CLIENT);
        }
        SSL_CTX_set_max_proto_version(clientCtx, maxVersion);
        pair = std::make_unique<socket_test::ZK_LoopbackTcp>();
        ASSERT_TRUE(setBlocking(pair->server.get(), false));
        ASSERT_TRUE(setBlocking(pair->client.get(), false));
        serverFd.reset(pair->server.release());
        clientFd.reset(pair->client.release());
        server = tlsNewSession(serverContext);
        ASSERT_NE(nullptr, server);
        ASSERT_TRUE(tlsAttachServer(server, serverFd.get(), readAhead));
        client = SSL_new(clientCtx);
        ASSERT_NE(nullptr, client);
        ASSERT_EQ(1, SSL_set_fd(client, clientFd.get()));
        if (resume != nullptr) SSL_set_session(client, resume);
        SSL_set_connect_state(client);
    }

    // Steps both handshakes until both are done; false when either fails.
    bool pumpHandshake() {
        bool serverDone = false;
        bool clientDone = false;
        for (int round = 0; round < kPumpRounds && !(serverDone && clientDone); ++round) {
            if (!clientDone) {
                const int ret = SSL_do_handshake(client);
                clientDone = ret == 1;
                const int error = SSL_get_error(client, ret);
                if (!clientDone && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    return false;
                }
            }
            if (!serverDone) {
                const int step = tlsHandshakeStep(server, nullptr);
                if (step == kTlsFailed) return false;
                serverDone = step == kTlsDone;
            }
        }
        return serverDone && clientDone;
    }

    // What the client can read now, without waiting.
    std::string clientReadsAvailable() {
        std::string bytes;
        char buf[16384];
        size_t got = 0;
        while (SSL_read_ex(client, buf, sizeof(buf), &got) == 1) bytes.append(buf, got);
        return bytes;
    }
    // Reads until `size` bytes arrived or the deadline passed.
    std::string clientReads(size_t size) {
        std::string bytes;
        const uint64_t deadline = monotonicMs() + 5000;
        while (bytes.size() < size && monotonicMs() < deadline) {
            bool ready = false;
            if (!waitReadable(clientFd.get(), &ready, 50)) break;
            bytes += clientReadsAvailable();
        }
        return bytes;
    }
    // Waits until the server's socket has something to read.
    bool serverReadable() {
        bool ready = false;
        return waitReadable(serverFd.get(), &ready, 5000) && ready;
    }

    ZK_TlsContext context;
    bool readAhead = true;  // how connectPair attaches the server session
    std::unique_ptr<socket_test::ZK_LoopbackTcp> pair;
    ZK_Fd serverFd;
    ZK_Fd clientFd;
    SSL* server = nullptr;
    SSL_CTX* clientCtx = nullptr;
    SSL* client = nullptr;
};

TEST_F(TlsSession, HandshakeStepsNeverWaitAndDataFlowsBothWays) {
    connectPair(context.get());
    ASSERT_TRUE(pumpHandshake());

    // More than the socket pair buffers: the writer stops after its retries and
    // continues once the reader made room.
    const std::string sent = tls_test::patternText(3 * 1024 * 1024);
    std::string received;
    size_t done = 0;
    for (int round = 0; round < kPumpRounds && received.size() < sent.size(); ++round) {
        bool closed = false;
        bool wantRead = false;
        if (done < sent.size()) {
            const int wrote =
                tls_write_all(server, sent.data() + done, sent.size() - done, &closed, &wantRead);
            ASSERT_GE(wrote, 0);
            done += static_cast<size_t>(wrote);
            EXPECT_FALSE(closed);
        }
        received += clientReadsAvailable();
    }
    EXPECT_EQ(sent, received);

    const std::string question = "PWD\r\n";
    ASSERT_EQ(static_cast<int>(question.size()),
              SSL_write(client, question.data(), static_cast<int>(question.size())));
    char buf[64];
    bool closed = false;
    bool wantWrite = false;
    ASSERT_TRUE(serverReadable());
    const int got = tls_read_some(server, buf, sizeof(buf), &closed, &wantWrite);
    ASSERT_EQ(static_cast<int>(question.size()), got);
    EXPECT_EQ(question, std::string(buf, static_cast<size_t>(got)));
    EXPECT_FALSE(closed);
}

TEST_F(TlsSession, ReadSomeSaysClosedAfterTheCloseNotifyAndNothingYetBeforeIt) {
    connectPair(context.get());
    ASSERT_TRUE(pumpHandshake());
    char buf[64];
    bool closed = false;
    bool wantWrite = false;
    EXPECT_EQ(0, tls_read_some(server, buf, sizeof(buf), &closed, &wantWrite));
    EXPECT_FALSE(closed);
    (void)SSL_shutdown(client);
    ASSERT_TRUE(serverReadable());
    EXPECT_EQ(0, tls_read_some(server, buf, sizeof(buf), &closed, &wantWrite));
    EXPECT_TRUE(closed);
}

// A record that has only partly arrived must not look like waiting input (a reader
// would spin on it); decrypted bytes a short buffer left behind must.
TEST_F(TlsSession, OnlyDecryptedLeftoversArePendingNotAPartRecord) {
    for (bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "reading ahead" : "record by record");
        readAhead = ahead;
        connectPair(context.get());
        ASSERT_TRUE(pumpHandshake());
        BIO* memory = BIO_new(BIO_s_mem());
        ASSERT_NE(nullptr, memory);
        SSL_set0_wbio(client, memory);  // the client's next record stays in memory
        ASSERT_EQ(7, SSL_write(client, "HELLO\r\n", 7));
        char record[512];
        const int recordBytes = BIO_read(memory, record, sizeof(record));
        ASSERT_GT(recordBytes, 7);
        const size_t half = static_cast<size_t>(recordBytes) / 2;
        ASSERT_EQ(static_cast<int>(half), sendOnce(clientFd.get(), record, half, 0));
        ASSERT_TRUE(serverReadable());
        char buf[16];
        bool closed = false;
        bool wantWrite = false;
        EXPECT_EQ(0, tls_read_some(server, buf, sizeof(buf), &closed, &wantWrite));
        EXPECT_FALSE(tlsHasPending(server));

        const size_t rest = static_cast<size_t>(recordBytes) - half;
        ASSERT_EQ(static_cast<int>(rest), sendOnce(clientFd.get(), record + half, rest, 0));
        ASSERT_TRUE(serverReadable());
        ASSERT_EQ(3, tls_read_some(server, buf, 3, &closed, &wantWrite));
        EXPECT_EQ("HEL", std::string(buf, 3));
        EXPECT_TRUE(tlsHasPending(server));
        ASSERT_EQ(4, tls_read_some(server, buf, sizeof(buf), &closed, &wantWrite));
        EXPECT_EQ("LO\r\n", std::string(buf, 4));
        EXPECT_FALSE(tlsHasPending(server));
        EXPECT_FALSE(closed);
    }
}

// Records that arrived together are read one call after the other, without a socket
// wait between them: what a read leaves behind is pending.
TEST_F(TlsSession, RecordsThatArrivedTogetherStayPendingUntilRead) {
    for (bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "reading ahead" : "record by record");
        readAhead = ahead;
        connectPair(context.get());
        ASSERT_TRUE(pumpHandshake());
        const std::string sent = tls_test::patternText(10 * 1000);
        for (size_t at = 0; at < sent.size(); at += 1000) {
            ASSERT_EQ(1000, SSL_write(client, sent.data() + at, 1000));
        }
        (void)SSL_shutdown(client);  // the close notify arrives behind the last record
        ASSERT_TRUE(serverReadable());
        std::string received(sent.size() + 100, '\0');
        bool closed = false;
        bool wantWrite = false;
        size_t done = 0;
        // Loopback delivers in order; a call may still come before the last records.
        while (!closed && done < sent.size()) {
            if (!tlsHasPending(server)) {
                ASSERT_TRUE(serverReadable());
            }
            const int got = tls_read_some(server, received.data() + done, received.size() - done,
                                          &closed, &wantWrite);
            ASSERT_GE(got, 0);
            done += static_cast<size_t>(got);
        }
        EXPECT_EQ(sent, received.substr(0, done));
        if (!closed) {  // read ahead, the close notify waits in the session, not the socket
            if (!tlsHasPending(server)) {
                ASSERT_TRUE(serverReadable());
            }
            EXPECT_EQ(0,
                      tls_read_some(server, received.data(), received.size(), &closed, &wantWrite));
        }
        EXPECT_TRUE(closed);
        // A caller that looks only at the bytes still learns of the close: it is pending.
        EXPECT_TRUE(tlsHasPending(server));
    }
}

TEST_F(TlsSession, ReadBlockGathersRecordsUntilFullOrClosed) {
    connectPair(context.get());
    ASSERT_TRUE(pumpHandshake());
    const std::string sent = tls_test::patternText(100000);
    // Many small records, as an upload client may send them.
    for (size_t at = 0; at < sent.size(); at += 1000) {
        ASSERT_EQ(1000, SSL_write(client, sent.data() + at, 1000));
    }
    std::string block(60000, '\0');
    bool closed = false;
    ASSERT_EQ(60000,
              tls_read_block(serverFd.get(), server, block.data(), block.size(), &closed, 320));
    EXPECT_EQ(sent.substr(0, 60000), block);
    EXPECT_FALSE(closed);

    (void)SSL_shutdown(client);
    std::string rest(60000, '\0');
    ASSERT_EQ(40000,
              tls_read_block(serverFd.get(), server, rest.data(), rest.size(), &closed, 320));
    EXPECT_EQ(sent.substr(60000), rest.substr(0, 40000));
    EXPECT_TRUE(closed);
}

TEST_F(TlsSession, ReadBlockStopsAtTheStopFlag) {
    connectPair(context.get());
    ASSERT_TRUE(pumpHandshake());
    ASSERT_EQ(5, SSL_write(client, "12345", 5));
    std::atomic<bool> stop{true};
    char buf[100];
    bool closed = false;
    EXPECT_EQ(0, tls_read_block(serverFd.get(), server, buf, sizeof(buf), &closed, 0, &stop));
}

TEST_F(TlsSession, GarbageInsteadOfAClientHelloFailsTheHandshakeWithItsReason) {
    connectPair(context.get());
    const std::string garbage = "USER anonymous\r\nPASS x\r\n";
    ASSERT_EQ(static_cast<int>(garbage.size()),
              sendOnce(clientFd.get(), garbage.data(), garbage.size(), 0));
    ASSERT_TRUE(serverReadable());
    TlsCallResult result;
    EXPECT_EQ(kTlsFailed, tlsHandshakeStep(server, &result));
    EXPECT_EQ(SSL_ERROR_SSL, result.errorCode);
    EXPECT_LE(result.returnValue, 0);
    char text[501];
    tlsErrorText(text, sizeof(text));
    EXPECT_STRNE("unknown error", text);
    tlsErrorText(text, sizeof(text));  // the queue was emptied by the first call
    EXPECT_STREQ("unknown error", text);
}

TEST_F(TlsSession, ASessionResumesOnlyOnAContextOfTheSameName) {
    ZK_TlsContext otherName;
    ASSERT_EQ(0, otherName.create(options("cert.pem", "key.pem", "", "another")));
    struct Case {
        const char* label;
        int version;
    };
    const Case kCases[] = {{"TLS 1.2 session id", TLS1_2_VERSION},
                           {"TLS 1.3 ticket", TLS1_3_VERSION}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        connectPair(context.get(), c.version);
        ASSERT_TRUE(pumpHandshake());
        EXPECT_FALSE(tlsSessionResumed(server));
        // TLS 1.3 tickets arrive after the handshake: the client reads them with data.
        bool closed = false;
        bool wantRead = false;
        ASSERT_EQ(4, tls_write_all(server, "220 ", 4, &closed, &wantRead));
        ASSERT_EQ("220 ", clientReads(4));
        SSL_SESSION* saved = SSL_get1_session(client);
        ASSERT_NE(nullptr, saved);

        connectPair(context.get(), c.version, saved);
        ASSERT_TRUE(pumpHandshake());
        EXPECT_TRUE(tlsSessionResumed(server));
        EXPECT_EQ(1, SSL_session_reused(client));

        connectPair(otherName.get(), c.version, saved);
        ASSERT_TRUE(pumpHandshake());
        EXPECT_FALSE(tlsSessionResumed(server));
        SSL_SESSION_free(saved);
    }
}

// Each renegotiation is a full handshake paid by the server before any login: a client
// may never start one, whatever the setting says.
TEST_F(TlsSession, ClientRenegotiationIsRefusedWhateverTheSetting) {
    struct Case {
        const char* label;
        bool noRenegotiation;
    };
    for (const Case& c : {Case{"setting off", false}, Case{"setting on", true}}) {
        SCOPED_TRACE(c.label);
        TlsServerOptions made = options("cert.pem", "key.pem");
        made.noRenegotiation = c.noRenegotiation;
        ZK_TlsContext renegotiating;
        ASSERT_EQ(0, renegotiating.create(made));
        connectPair(renegotiating.get(), TLS1_2_VERSION);
        ASSERT_TRUE(pumpHandshake());
        ASSERT_EQ(1, SSL_renegotiate(client));
        bool clientFailed = false;
        for (int round = 0; round < kPumpRounds && SSL_renegotiate_pending(client) == 1; ++round) {
            const int ret = SSL_do_handshake(client);
            const int error = SSL_get_error(client, ret);
            if (ret != 1 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                clientFailed = true;
                break;
            }
            char buf[16];
            bool closed = false;
            bool wantWrite = false;
            (void)tls_read_some(server, buf, sizeof(buf), &closed, &wantWrite);
        }
        EXPECT_TRUE(clientFailed);
        EXPECT_EQ(1, SSL_renegotiate_pending(client));
    }
}

// The test certificate has an EC key, so the weak rows are the ECDSA suites without an
// AEAD cipher and the versions before TLS 1.2; the client allows everything its library
// has, so that only the server decides.
TEST_F(TlsSession, OnlyTls12AeadWithEcdheAndTls13AreAccepted) {
    struct Case {
        const char* label;
        int version;          // the client offers only this version
        const char* ciphers;  // TLS 1.2 and below; null: the client's defaults
        bool accepted;
    };
    const Case kCases[] = {
        {"TLS 1.2 ECDHE with AES-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"TLS 1.2 ECDHE with ChaCha20", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"TLS 1.3", TLS1_3_VERSION, nullptr, true},
        {"TLS 1.2 ECDHE with AES-CBC and SHA-1", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", false},
        {"TLS 1.2 ECDHE with AES-CBC and SHA-384", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384",
         false},
        {"TLS 1.1", TLS1_1_VERSION, "ALL:@SECLEVEL=0", false},
        {"TLS 1.0", TLS1_VERSION, "ALL:@SECLEVEL=0", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        connectPair(context.get(), c.version);
        ASSERT_EQ(1, SSL_set_min_proto_version(client, c.version));
        SSL_set_security_level(client, 0);
        if (c.ciphers != nullptr) {
            ASSERT_EQ(1, SSL_set_cipher_list(client, c.ciphers));
        }
        EXPECT_EQ(c.accepted, pumpHandshake());
        if (c.accepted) {
            EXPECT_EQ(c.version, SSL_version(client));
        }
    }
}

TEST_F(TlsSession, ShutdownOfASessionWhoseHandshakeNeverRanIsHarmless) {
    connectPair(context.get());
    tls_shutdown(server);
    char buf[8];
    EXPECT_EQ(kIoAgain, recvOnce(clientFd.get(), buf, sizeof(buf), 0));  // nothing was sent
}

}  // namespace
