// The short-lived thread that sends one address report: up to five attempts with
// waits between them, then it ends. The periodic duties start it when a report is due.
// Thread contract: one at a time (the starter checks its running flag); it alone uses
// the server's SMTP client while it runs.
#pragma once

#include <cstdint>

// Attempts per report, and the built-in waits: (30 + n) x 20 s after the n-th failure,
// 28 s after the last one, in 20-second slices so that a post or a request is seen.
constexpr int kReportAttempts = 5;
constexpr uint32_t kRetrySliceMs = 20000;
constexpr uint32_t kRetryBaseSlices = 30;
constexpr uint32_t kAfterLastFailureMs = 28000;

// The wait after the n-th failed attempt (n from 1), in milliseconds: `fixedSeconds`
// when above 0, else the built-in schedule.
uint32_t reportRetryWaitMs(int attempt, int64_t fixedSeconds);

// Thread entry. Started by the periodic duties (startOnDemand) with the address of
// its ThreadControl; its wait object wakes it early for the next attempt; polls
// stopRequest (also handed to the SMTP client, whose every wait polls it). Owns the
// SMTP connection while it runs.
void mailSenderMain(void* control);
