#pragma once
// The signals that ask a program to end (Ctrl+C in its terminal, SIGTERM from
// kill or the session's end, SIGHUP when its terminal goes) turned into work
// for the main thread, so that the program can end as its own Exit ends it.
#include <functional>

// From now on SIGINT, SIGTERM and SIGHUP each run onStop on the main thread
// (through TThread::Queue: the loop's CheckSynchronize runs it). The handler
// itself only writes a byte to a pipe, which a thread of its own reads; a
// second signal of a kind already seen ends the program at once, as it would
// have without this. Installed once per process; later calls are ignored.
void HandleStopSignals(std::function<void()> onStop);
