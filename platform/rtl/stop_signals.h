#pragma once
// The signals that ask a program to end (Ctrl+C in its terminal, SIGTERM from
// kill or the session's end, SIGHUP when its terminal goes) turned into work
// for the main thread, so that the program can end as its own Exit ends it.
#include <csignal>
#include <functional>

// A standard input, output or error the program was started without (">&-")
// is held by /dev/null, opened the other way round so that the program's own
// writes to a closed output still fail. Else the first pipe or file the
// program opens takes its place: its own signal pipe, into which a save to
// /dev/stdout went and never ended, and where a line said on the standard
// error asked the program to stop. Called first thing in main.
void HoldClosedStandardHandles();
// Whether that standard handle (0 to 2) is one of those held: no file of the
// user's stands behind it, whichever way round it is open.
bool StandardHandleHeld(int handle);

// From now on SIGINT, SIGTERM and SIGHUP each run onStop on the main thread
// (through TThread::Queue: the loop's CheckSynchronize runs it). The handler
// itself only writes a byte to a pipe, which a thread of its own reads; a
// second signal of a kind already seen ends the program at once, as it would
// have without this. A signal this process ignores now stays ignored (nohup's
// SIGHUP, the SIGINT of a job a shell started in the background): whoever
// started the program asked for that. At the program's end each signal gets
// back the action it had before. Installed once per process; later calls are
// ignored.
void HandleStopSignals(std::function<void()> onStop);

// Whether the signal was ignored when the program started, before any of its
// own code ran.
bool IgnoredAtStart(int signal);

// The signals a program started from here (exec'd) must get back at their
// default action: those this program ignores of its own accord (SIGPIPE, say),
// which an exec would hand on. What was ignored when this program started is
// left out, so that it stays ignored as it was inherited. For posix_spawn's
// POSIX_SPAWN_SETSIGDEF.
sigset_t SignalsToDefaultForExec();
