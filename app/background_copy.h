#pragma once
// Ctrl+C of the main window: the clipboard is taken at once, and the pixels of
// the copy are written into it on a thread of their own, while the window's
// loop goes on answering. A photo of many megapixels takes a good part of a
// second to write on a busy machine; the window is not held for it, and a
// program that asks for the copy meanwhile waits for that thread, not for
// the window.
//
// The thread reads the picture where the view keeps it: whatever changes or
// replaces the picture waits for the copy first (Finish), so that what was
// copied is the picture as it was at Ctrl+C.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/core/ie_clipboard_copy.h"

// The name the copy's thread goes by (in /proc, in a debugger).
inline constexpr const char* kCopyThreadName = "quorvane-copy";

class TBackgroundCopy {
public:
  // Makes copy on a thread of its own (at once, here, when no thread can be
  // had).
  explicit TBackgroundCopy(std::unique_ptr<TIEClipboardCopy> copy);
  // Waits for the copy to be made.
  ~TBackgroundCopy();
  TBackgroundCopy(const TBackgroundCopy&) = delete;
  TBackgroundCopy& operator=(const TBackgroundCopy&) = delete;

  // Whether the copy is made: its thread no longer reads the picture.
  bool Done() const { return FCopy->Made(); }
  // Returns once the copy is made.
  void Finish();

private:
  // The copies under way, the main thread's (see the .cpp).
  static std::vector<TBackgroundCopy*>& Running();

  std::unique_ptr<TIEClipboardCopy> FCopy;
  // The count of forks of the process that started the thread (see
  // platform/rtl/fork_count.h).
  const unsigned FForks;
  std::thread FThread;
};
