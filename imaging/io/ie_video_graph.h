#pragma once
// The video graph as the input/output component and the view see it. The
// video layer above installs the maker at start-up (the component never
// includes a decoder); until then GetDirectShow hands out nothing.
//
// The graph posts two messages to the window it is bound to, the object
// itself (this interface) in lParam: a new frame, and a graph event.
#include <functional>
#include <memory>

#include "platform/graphics/gdi.h"

constexpr UINT kIEViewMsgVideoFrame = 0x0400 + 7001;
constexpr UINT kIEViewMsgVideoEvent = 0x0400 + 7002;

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
};

using TIEVideoGraphMaker = std::function<std::unique_ptr<TIEVideoGraph>()>;
TIEVideoGraphMaker& IEVideoGraphMaker();
