// Makes the server's one-line status readable on a terminal: one field group per line.
// Thread contract: no shared state.
#pragma once

#include <string>
#include <string_view>

// The status reply ("200 ..." with its line end) cut before each field label, each
// piece on its own line with a leading label. A text that is not a 200 reply comes back
// as given.
std::string readableStatus(std::string_view reply);
