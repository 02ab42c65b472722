// Test helper: waits for a state another thread produces, with a deadline, instead of
// sleeping a fixed time and hoping.
#pragma once

#include "support/test_support.h"

using test_support::eventually;
