#pragma once
// The video graph as the input/output component and the view see it. The
// video layer above installs the maker at start-up (the component never
// includes a decoder); until then GetDirectShow hands out nothing.
//
// The graph posts two messages to the window it is bound to, the object
// itself (this interface) in lParam: a new frame, and a graph event.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/gdi.h"

constexpr UINT kIEViewMsgVideoFrame = 0x0400 + 7001;
constexpr UINT kIEViewMsgVideoEvent = 0x0400 + 7002;

class TIEBitmap;

class TIEVideoGraph {
public:
  virtual ~TIEVideoGraph() = default;
  virtual void SetNotifyWindow(HWND window, UINT frameMessage, UINT eventMessage) = 0;
  virtual HWND NotifyWindow() const = 0;
  virtual bool IsGraphBuilt() const = 0;
  // 0 stopped, 1 paused, 2 running.
  virtual int GetGraphState() = 0;
  virtual bool GetGraphEvent(int& code) = 0;
  // Whether new frames are posted (cleared while the view handles one).
  virtual void SetFramePending(bool value) = 0;
  virtual void SetEndOfStream(bool value) = 0;
  virtual bool EndOfStreamReached() const = 0;
  virtual void SetVideoRect(const RECT& source, const RECT& destination) = 0;
  virtual void GetNativeVideoSize(int& width, int& height) const = 0;
  virtual void RepaintVideo(HWND window, HDC dc) = 0;

  // ---- a video file's frames, as the component reads them ----
  // The file becomes the graph's source, with frame grabbing on or off;
  // BuildGraph then opens it (IsGraphBuilt is false when it cannot).
  virtual void SetSourceFile(const std::string& name, bool grabFrames) = 0;
  virtual void BuildGraph() = 0;
  // Why the last BuildGraph built nothing or the last GrabFrame gave no
  // frame, as a reader's refusal reads; empty when neither failed.
  virtual const char* LastRefusal() const { return ""; }
  virtual void PauseGraph() = 0;
  virtual void ReleaseGraph() = 0;
  // 0 none, 1 frame, 2 byte, 3 sample, 4 field, 5 media time (100 ns); a
  // format the source cannot give is not taken.
  virtual void SetTimeFormat(int index) = 0;
  virtual int GetTimeFormat() const = 0;
  virtual int64_t GetDuration() const = 0;
  // The average time per frame in 100-ns units, measured when the source does not say.
  virtual int64_t GetFrameDuration() = 0;
  virtual void GetVideoSize(int& width, int& height, std::string& subtype) const = 0;
  // To the position in the current time format.
  virtual void SeekTo(int64_t position) = 0;
  // The frame the last seek reached into bitmap; false, the bitmap as it
  // was, when there is none.
  virtual bool GrabFrame(TIEBitmap& bitmap, bool keepSize) = 0;
};

using TIEVideoGraphMaker = std::function<std::unique_ptr<TIEVideoGraph>()>;
TIEVideoGraphMaker& IEVideoGraphMaker();
