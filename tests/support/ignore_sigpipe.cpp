// Every test program ignores SIGPIPE, as the daemon does: a test that writes to a peer
// that has already gone (through TLS, which cannot pass MSG_NOSIGNAL) must see EPIPE
// and report it, not die without a word.
#include <csignal>

namespace {

struct IgnoreSigpipe {
    IgnoreSigpipe() { (void)std::signal(SIGPIPE, SIG_IGN); }
};

const IgnoreSigpipe kIgnoreSigpipe;

}  // namespace
