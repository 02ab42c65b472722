// The one driver of the server's periodic duties: the main log's flush every 15 s and
// the housekeeping every 20 s (memory-account expiry, the address report trigger, the
// server salt renewal). No service loop runs them itself.
// Thread contract: its own service thread; it touches only what housekeeping and the
// log's own locks guard.
#pragma once

// Thread entry. Started by the server's start sequence with the address of its
// ThreadControl; sleeps on its control block's wait object between ticks; polls
// stopRequest; stop closes the wait object. Owns nothing.
void periodicDutiesMain(void* control);
