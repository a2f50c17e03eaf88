#pragma once
// A copy of a picture to the clipboard in two steps, so that Ctrl+C on a photo
// of many megapixels does not hold the window while its pixels are written:
// the clipboard is taken and its formats listed at once, on the window's
// thread (TImageLibProc::StartSelectionCopy), and the pixels are written into
// the clipboard's blocks afterwards (Make), on a thread of the caller's.
// Whoever reads a format meanwhile (another program pasting, the PNG made for
// other programs) waits for Make, on its own thread.
//
// Make reads the picture where it is: until Make has returned, the picture
// must stay as it was (its rows unchanged, its storage not freed), so that
// what is copied is the picture as it was at the copy, and its storage is not
// pulled from under the thread that reads it. The selection is the one at the
// start: its mask is copied then.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win/win_types.h"

class TIEBitmap;
class TIEMask;

class TIEClipboardCopy {
public:
  // What Make needs of the picture and the selection, taken at the start.
  struct TSource;
  // What the formats' renderers wait for, shared with them.
  struct TMade;

  TIEClipboardCopy(std::unique_ptr<TSource> source, std::shared_ptr<TMade> made);
  // A copy never made leaves its formats without data: their readers get
  // nothing, at once.
  ~TIEClipboardCopy();
  TIEClipboardCopy(const TIEClipboardCopy&) = delete;
  TIEClipboardCopy& operator=(const TIEClipboardCopy&) = delete;

  // Writes the pixels into the clipboard's blocks and hands them to it; once,
  // on any thread. Formats whose data cannot be had go off the clipboard
  // again; so do all of them when not even the DIB can be made.
  void Make();
  // Whether Make has run (at once, for a copy made as it was started); any
  // thread may ask.
  bool Made() const { return FDone; }
  // Whether the clipboard got a DIB, once Make has run.
  bool Placed() const { return FPlaced; }
  // The clipboard's contents the copy put there (their sequence number).
  DWORD Sequence() const { return FSequence; }

private:
  std::unique_ptr<TSource> FSource;
  std::shared_ptr<TMade> FMade;
  DWORD FSequence;
  bool FPlaced = false;
  std::atomic<bool> FDone{false};
};

// Where a copy is taken from, and what it puts on the clipboard.
struct TIEClipboardCopyArea {
  bool Whole = true;  // the whole picture, else the rectangle below
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  // The selection's mask, copied at the start: the DIB holds its bounding box
  // with the unselected pixels in Background, the raw bitmap the selected
  // pixels. Null or empty: the rectangle.
  TIEMask* Mask = nullptr;
  uint32_t Background = 0;
  int DpiX = 0, DpiY = 0;
  // The library's raw picture beside the DIB (it keeps format and alpha).
  bool WithRaw = true;
};

// Starts a copy of picture with the clipboard open by the caller: it is
// emptied, and the DIB and, with raw, the raw picture are put there at once,
// their data to be written by Make (which lets go of what the clipboard held
// before, too). Where the picture's rows cannot be read from another
// thread (kept in a file, in segments, or made on request) the copy is made
// at once. Null when the clipboard is not open here.
std::unique_ptr<TIEClipboardCopy> StartClipboardCopy(TIEBitmap& picture, const TIEClipboardCopyArea& area);

// Waits until the copy that put the clipboard's contents of sequence has been
// made, or *stop is set (none when null), whichever comes first; at once when
// no copy of that sequence is under way (another program's contents, a copy
// made already, newer contents). False when stopped first. A paste of the
// program's own copy waits here, on its own thread, rather than in the
// copy's formats' renderers, which no stop reaches.
bool WaitForClipboardCopy(DWORD sequence, const std::atomic<bool>* stop);
// The bytes of pixels the copy that put the clipboard's contents of sequence
// is still writing (the picture's or the rectangle's, alpha along); 0 when no
// such copy is under way.
int64_t ClipboardCopyBytes(DWORD sequence);

// Called by Make before it reads the picture, on the thread that makes the
// copy: tests hold a copy there, to see what goes on meanwhile.
extern std::function<void()> IEClipboardCopyHook;
