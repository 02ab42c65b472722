// The text forms of a map's URL: the extension rule, the published link
// "id/fx_key_tag.ext" and its parsing. No I/O, no state.
// Thread contract: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Longest extension the rule accepts.
constexpr size_t kMapExtensionMaxChars = 9;

// The extension of a path or name: the text after the last "." that follows the last
// "/", when it is 1 to 9 letters, digits or "_"; otherwise empty (no extension).
std::string_view mapExtension(std::string_view path);

// "%llx/fx_%llx_%llx.%s" (id, key, tag, ext) or "%llx/fx_%llx_%llx" when ext is empty.
std::string formatMapLink(uint64_t id, uint64_t key, uint64_t tag, std::string_view ext);

// The three numbers of a link as published: `id` at its start, `key` after its first
// "_", `tag` after the next "_", each lower- or upper-case hexadecimal.
struct MapLinkNumbers {
    uint64_t id = 0;
    uint64_t key = 0;
    uint64_t tag = 0;
};

// False when any of the three numbers is missing or does not parse.
[[nodiscard]] bool parseMapLink(std::string_view text, MapLinkNumbers* out);
