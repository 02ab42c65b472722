// The system's text for an errno value, through the reentrant call.
#pragma once

#include <string>

std::string errnoText(int err);
