#pragma once
// A paste whose picture another program holds: fetched from that program and
// decoded on a thread of its own, while the window's loop goes on answering
// (its menus, Escape, a signal that asks the program to end). A big photo
// takes seconds to come; the window is not held for them. So is a paste of
// the program's own copy of a big picture: its thread waits for the copy's
// pixels, if they are still being written, and reads them; and so is any
// picture a reader decodes (a few hundred kilobytes of PNG or TIFF can fill a
// picture of gigabytes). A paste reads once those given up before it have
// stopped, or after a while without them (see WaitsForGivenUp).
#include <chrono>
#include <functional>
#include <memory>

#include "imaging/core/ie_proc.h"

// The name the paste's thread goes by (in /proc, in a debugger).
inline constexpr const char* kPasteThreadName = "quorvane-paste";

class TBackgroundPaste {
public:
  // Reads what picture's Choose left pending. done runs on the main thread
  // (through the loop's queue of work from other threads) once the picture is
  // read, true, or could not be had, false; never after the paste was given up.
  TBackgroundPaste(std::unique_ptr<TIEClipboardPicture> picture, std::function<void(bool read)> done);
  // Gives the paste up, at once: the thread is told to stop, and ends on its
  // own within moments (a fetch between two of its waits, a decoding at its
  // next rows), its picture dropped; done does not run. Nothing here waits
  // for it: the thread keeps what it reads alive itself.
  ~TBackgroundPaste();
  TBackgroundPaste(const TBackgroundPaste&) = delete;
  TBackgroundPaste& operator=(const TBackgroundPaste&) = delete;

  // Whether the paste waits for the pastes given up before it to stop, as it
  // does before it reads: what their readers hold is let go of first, so
  // that pastes given up in a row never hold several pictures at once.
  bool WaitsForGivenUp() const;
  // Whether the paste reads without waiting longer for a paste given up
  // before it that did not stop within GivenUpWait, and that one has still
  // not ended: the two read side by side, and the one given up ends on its
  // own when its reader gets to it.
  bool ReadsBesideGivenUp() const;
  // How long a paste waits so (2 s: a reader that hears the stop ends within
  // moments of it; longer or shorter in tests).
  static std::chrono::milliseconds GivenUpWait();
  static void SetGivenUpWait(std::chrono::milliseconds wait);
  // The clipboard's contents being pasted (their sequence number).
  DWORD Sequence() const;
  // The picture, once done said it was read.
  TIEBitmap& Picture();
  // The clipboard's picture as the read left it (why it gave none), once done
  // ran; how its fetch goes (Coming) at any time.
  const TIEClipboardPicture& Clipboard() const;

  // The threads of the pastes under way or given up that have not ended yet
  // (this process's: a copy of it made by fork has none of its parent's).
  static int Threads();
  // The end of the program, its window gone: every paste still under way or
  // given up is told to stop, and this waits up to within for their threads
  // to end (what they use goes with the program's end). Whether they all
  // ended.
  static bool EndAll(std::chrono::milliseconds within);
  // How long the program's end waits so. No window is left to answer by
  // then, and a reader hears the stop between its rows, within a few
  // milliseconds of it; the bound only keeps a reader that does not (a step
  // that looks at no stop, a thread starved beside busy ones) from holding
  // the process: the end then leaves what that reader uses standing and ends
  // the process without taking it down.
  static constexpr std::chrono::milliseconds kEndWait{500};

private:
  // What the thread reads with (the picture, the stop), kept alive by the
  // thread as long as it runs; and what it tells the window (done), the main
  // thread's.
  struct TShared;
  struct TNews;
  std::shared_ptr<TShared> FShared;
  std::shared_ptr<TNews> FNews;
};
