// The timed backup's thread: wakes regularly, runs the mirror of the configured folder
// pairs when the backup hour has come and the gap since the last run has passed, or at
// once when BKUP asks, and keeps "config/bktime.txt" up to date.
// Thread contract: its own service thread; it shares only the server's TimerBackupState
// (atomics) and writes the main log through its own lock.
#pragma once

// Thread entry. Started by the server's start sequence with the address of its
// ThreadControl when backup is on and a folder pair is set. Sleeps on its control
// block's wait object (at most 480 s); BKUP signals it, stop closes it. Polls
// stopRequest between waits and, through the mirror, between files and blocks, so stop
// ends a long copy promptly and leaves no partial file under a real name. Owns nothing.
void timerBackupMain(void* control);
