/*
 * Turns dovractl's command line into a CtlArguments record. Each argument is looked up in the
 * option table first, so options may stand before, between or after the words. The remaining
 * words, at most three, go to applyWords, which finds the command, checks its exact operand count
 * and the options it depends on, and stores the operands. ctlHost gives the host to connect to.
 */
#include "client/ctl_arguments.h"

#include <charconv>
#include <string_view>

const char kCtlUsage[] =
    "usage: dovractl -c set.ini newkey\n"
    "       dovractl -c set.ini encipher\n"
    "       dovractl sha256\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user login|pwd|cd DIR|raw\n"
    "       dovractl [-6] [-p port] [-H host] [--plain --http-port N] -u user\n"
    "                map [--long] PATH\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user unmap URL\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user search TEXT\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user status|info|report|snapshot\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user sessions|visitors\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user kill N|v4:N|v6:N\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user get-tree REMOTE LOCAL\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user put-tree LOCAL REMOTE\n"
    "       dovractl [-6] [-p port] [-H host] [--plain] -u user\n"
    "                hash [--check LOCAL] PATH\n"
    "The password is read from standard input (without echo on a terminal) or from\n"
    "the DOVRA_PASSWORD environment variable.\n";

namespace {

// One row per command; operands is the exact number of words that must follow the command word.
struct CommandWord {
    std::string_view word;
    CtlCommand command;
    bool needsServer;    // connects and logs in: needs -u
    bool needsSettings;  // writes into set.ini: needs -c
    int operands;        // words after the command word
};
constexpr CommandWord kCommandWords[] = {
    {"newkey", CTL_NEWKEY, false, true, 0},
    {"encipher", CTL_ENCIPHER, false, false, 0},  // refuses later, naming the key it lacks
    {"sha256", CTL_SHA256, false, false, 0},
    {"login", CTL_LOGIN, true, false, 0},
    {"pwd", CTL_PWD, true, false, 0},
    {"cd", CTL_CD, true, false, 1},
    {"raw", CTL_RAW, true, false, 0},
    {"map", CTL_MAP, true, false, 1},
    {"unmap", CTL_UNMAP, true, false, 1},
    {"search", CTL_SEARCH, true, false, 1},
    {"status", CTL_STATUS, true, false, 0},
    {"info", CTL_INFO, true, false, 0},
    {"report", CTL_REPORT, true, false, 0},
    {"snapshot", CTL_SNAPSHOT, true, false, 0},
    {"sessions", CTL_SESSIONS, true, false, 0},
    {"visitors", CTL_VISITORS, true, false, 0},
    {"kill", CTL_KILL, true, false, 1},
    {"get-tree", CTL_GET_TREE, true, false, 2},
    {"put-tree", CTL_PUT_TREE, true, false, 2},
    {"hash", CTL_HASH, true, false, 1},
};

enum OptionKind {
    OPT_IPV6,
    OPT_PLAIN,
    OPT_PORT,
    OPT_HOST,
    OPT_USER,
    OPT_CONFIG,
    OPT_LONG,
    OPT_HTTP_PORT,
    OPT_CHECK,
};
struct OptionWord {
    std::string_view word;
    OptionKind kind;
    bool takesValue;
};
// "-c" and "--config" share a kind and set the same field; a repeated option overwrites the
// earlier value.
constexpr OptionWord kOptionWords[] = {
    {"-6", OPT_IPV6, false},
    {"--plain", OPT_PLAIN, false},
    {"-p", OPT_PORT, true},
    {"-H", OPT_HOST, true},
    {"-u", OPT_USER, true},
    {"-c", OPT_CONFIG, true},
    {"--config", OPT_CONFIG, true},
    {"--long", OPT_LONG, false},
    {"--http-port", OPT_HTTP_PORT, true},
    {"--check", OPT_CHECK, true},
};

const OptionWord* findOption(std::string_view word) {
    for (const OptionWord& option : kOptionWords) {
        if (option.word == word) return &option;
    }
    return nullptr;
}

const CommandWord* findCommand(std::string_view word) {
    for (const CommandWord& command : kCommandWords) {
        if (command.word == word) return &command;
    }
    return nullptr;
}

// The whole text must be a decimal number from 1 to 65535, so "0", "65536", "80x" and an empty
// text are refused. The unsigned parse takes no minus sign.
bool parsePort(std::string_view text, uint16_t* port) {
    unsigned value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    if (value < 1 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// Flags only set their field, and value options copy the text. Only the two port options can fail,
// and they leave their field unchanged when they do.
bool applyOption(const OptionWord& option, std::string_view value, CtlArguments* out,
                 std::string* error) {
    switch (option.kind) {
        case OPT_IPV6:
            out->ipv6 = true;
            return true;
        case OPT_PLAIN:
            out->plain = true;
            return true;
        case OPT_PORT:
            if (parsePort(value, &out->port)) return true;
            *error = "bad port: " + std::string(value);
            return false;
        case OPT_HOST:
            out->host = value;
            return true;
        case OPT_USER:
            out->user = value;
            return true;
        case OPT_CONFIG:
            out->configPath = value;
            return true;
        case OPT_LONG:
            out->longTime = true;
            return true;
        case OPT_HTTP_PORT:
            if (parsePort(value, &out->httpPort)) return true;
            *error = "bad HTTP port: " + std::string(value);
            return false;
        case OPT_CHECK:
            out->checkPath = value;
            return true;
    }
    return false;
}

// The command word and its operands, once all options are taken out.
bool applyWords(const std::string_view* words, int count, CtlArguments* out, std::string* error) {
    // The checks run in a fixed order, so the first failing one names the error: command present,
    // then known, operand count, -u, -c, and finally map's need for --http-port with --plain.
    if (count == 0) {
        *error = "no command given";
        return false;
    }
    const CommandWord* command = findCommand(words[0]);
    if (command == nullptr) {
        *error = "unknown command: " + std::string(words[0]);
        return false;
    }
    // Every command takes an exact count; "status extra" gives "too many arguments".
    if (count - 1 != command->operands) {
        *error = command->operands == 0 ? "too many arguments" : "missing argument";
        return false;
    }
    if (command->needsServer && out->user.empty()) {
        *error = "a user name (-u) is needed";
        return false;
    }
    if (command->needsSettings && out->configPath.empty()) {
        *error = "the settings file (-c set.ini) is needed";
        return false;
    }
    if (command->command == CTL_MAP && out->plain && out->httpPort == 0) {
        *error = "map with --plain needs --http-port";
        return false;
    }
    out->command = command->command;
    // A single operand is the directory for cd and the target for map, unmap, search, kill and
    // hash. get-tree takes remote then local, and put-tree takes local then remote, both stored as
    // target and local.
    if (command->command == CTL_CD) out->directory = words[1];
    if (command->command == CTL_MAP || command->command == CTL_UNMAP ||
        command->command == CTL_SEARCH || command->command == CTL_KILL ||
        command->command == CTL_HASH) {
        out->target = words[1];
    }
    if (command->command == CTL_GET_TREE) {
        out->target = words[1];
        out->local = words[2];
    }
    if (command->command == CTL_PUT_TREE) {
        out->local = words[1];
        out->target = words[2];
    }
    // Checked after the fields are filled, so *out is already changed when this refusal returns.
    if (!out->checkPath.empty() && command->command != CTL_HASH) {
        *error = "--check belongs to hash";
        return false;
    }
    return true;
}

}  // namespace

bool parseCtlArguments(int argc, const char* const* argv, CtlArguments* out, std::string* error) {
    *out = CtlArguments();
    // Room for the command word and two operands.
    constexpr int kMostWords = 2;
    std::string_view words[kMostWords + 1];
    int wordCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const OptionWord* option = findOption(arg);
        // A lone "-" is not an option and counts as a word; any other text that starts with a dash
        // and is not in the table is refused.
        if (option == nullptr && arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option: " + std::string(arg);
            return false;
        }
        if (option == nullptr) {
            // Three words are already held here, so a fourth stops the parse. Example: "-u bob
            // get-tree /a ./b" holds get-tree, /a and ./b with user bob.
            if (wordCount > kMostWords) {
                *error = "too many arguments";
                return false;
            }
            words[wordCount++] = arg;
            continue;
        }
        std::string_view value;
        if (option->takesValue) {
            if (i + 1 >= argc) {
                *error = "option " + std::string(arg) + " needs a value";
                return false;
            }
            // The value is taken even when it starts with a dash, so "-u -6" sets the user name to
            // "-6".
            value = argv[++i];
        }
        if (!applyOption(*option, value, out, error)) return false;
    }
    return applyWords(words, wordCount, out, error);
}

// An -H host wins; otherwise the loopback address of the family chosen by -6 is used. The pointer
// stays valid only while `arguments` lives and its host is unchanged.
const char* ctlHost(const CtlArguments& arguments) {
    if (!arguments.host.empty()) return arguments.host.c_str();
    return arguments.ipv6 ? "::1" : "127.0.0.1";
}
