// The version numbers shown by the version request, the greeting and the report.
#pragma once

constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 80;
constexpr int kVersionRelease = 1;
constexpr unsigned kVersionBuild = 1025;
