#pragma once
// A paste whose picture another program holds: fetched from that program and
// decoded on a thread of its own, while the window's loop goes on answering
// (its menus, Escape, a signal that asks the program to end). A big photo
// takes seconds to come; the window is not held for them. So is a paste of
// the program's own copy of a big picture: its thread waits for the copy's
// pixels, if they are still being written, and reads them.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/core/ie_proc.h"

// The name the paste's thread goes by (in /proc, in a debugger).
inline constexpr const char* kPasteThreadName = "quorvane-paste";

class TBackgroundPaste {
public:
  // Reads what picture's Choose left pending. done runs on the main thread
  // (through the loop's queue of work from other threads) once the picture is
  // read, true, or could not be had, false; never after the paste was given up.
  TBackgroundPaste(std::unique_ptr<TIEClipboardPicture> picture, std::function<void(bool read)> done);
  // Gives the paste up: the reading stops within moments (a fetch between two
  // of its waits, a decoding at its next row) and done does not run; returns
  // once the thread has ended.
  ~TBackgroundPaste();
  TBackgroundPaste(const TBackgroundPaste&) = delete;
  TBackgroundPaste& operator=(const TBackgroundPaste&) = delete;

  // The clipboard's contents being pasted (their sequence number).
  DWORD Sequence() const { return FPicture->Sequence(); }
  // The picture, once done said it was read.
  TIEBitmap& Picture() { return FPicture->Picture(); }
  // The clipboard's picture as the read left it (why it gave none), once done
  // ran; how its fetch goes (Coming) at any time.
  const TIEClipboardPicture& Clipboard() const { return *FPicture; }

private:
  // The pastes under way, the main thread's (see the .cpp).
  static std::vector<TBackgroundPaste*>& Running();
  // Tells the thread to stop and waits for it to end.
  void Stop();

  // What the thread and the queued news share; Done is the main thread's.
  struct TNews {
    std::function<void(bool)> Done;
  };
  std::unique_ptr<TIEClipboardPicture> FPicture;
  std::shared_ptr<TNews> FNews;
  std::atomic<bool> FStop{false};
  // The count of forks of the process that started the thread (see
  // platform/rtl/fork_count.h).
  const unsigned FForks;
  std::thread FThread;
};
