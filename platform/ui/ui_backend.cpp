#include "platform/ui/ui_backend.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/headless/headless_backend.h"

namespace {

// Wakes come from any thread (work queued for the main thread by a worker, a
// stop signal's forwarder, an opener's watcher) at any moment: also while the
// main thread replaces or removes the back end, and while the program ends.
// They reach the back end only through this, under its lock, so that one
// never runs on a back end that is being destroyed. Never freed: a wake may
// come while the program's statics are destroyed.
struct TWakeTarget {
  std::shared_mutex Lock;
  TUIBackend* Backend = nullptr;
  // A back end still installed when the statics end: kept reachable from
  // here, never freed (see ~TBackendSlot).
  TUIBackend* LeftAtExit = nullptr;
};

TWakeTarget& WakeTarget() {
  static TWakeTarget* const target = new TWakeTarget;
  return *target;
}

// The back end in use. The wake target follows it, and lets go of it before
// it is destroyed.
struct TBackendSlot {
  std::unique_ptr<TUIBackend> Backend;
  // A back end still here at the statics' end is let go of, not destroyed: the
  // program is then ending through exit() without having removed it (Qt calls
  // that when its display goes away), and the toolkit's own globals, destroyed
  // in the same sweep, may be gone already; its windows' teardown would crash
  // on them. The settings were written a moment after their last change, and
  // the process is ending.
  ~TBackendSlot() {
    TUIBackend* left = Replace(nullptr).release();
    std::unique_lock<std::shared_mutex> lock(WakeTarget().Lock);
    WakeTarget().LeftAtExit = left;
  }
  // Installs next and hands back the one it replaces, for the caller to free
  // once no wake can reach it.
  std::unique_ptr<TUIBackend> Replace(std::unique_ptr<TUIBackend> next) {
    std::unique_lock<std::shared_mutex> lock(WakeTarget().Lock);
    WakeTarget().Backend = next.get();
    Backend.swap(next);
    return next;
  }
};

TBackendSlot& Current() {
  static TBackendSlot slot;
  return slot;
}

// The screen DC reads the screen of whichever back end runs: the desktop's
// under Qt, the forms on the desktop colour when headless.
bool ReadScreen(const RECT& area, std::vector<uint32_t>& pixels) {
  TBitmap shot;
  const TRect r = Rect(area.left, area.top, area.right, area.bottom);
  if (!UIBackend().CaptureScreen(r, &shot)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (shot.Width() != w || shot.Height() != h || shot.PixelFormat() != pf32bit) return false;
  pixels.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) std::memcpy(&pixels[size_t(y) * size_t(w)], shot.ScanLine(y), size_t(w) * 4);
  return true;
}

void InstallScreenReader() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetScreenReader(ReadScreen);
}
}  // namespace

TUIBackend& UIBackend() {
  TBackendSlot& slot = Current();
  if (!slot.Backend) {
    slot.Replace(std::make_unique<THeadlessBackend>());
    InstallScreenReader();
  }
  return *slot.Backend;
}

void SetUIBackend(std::unique_ptr<TUIBackend> backend) {
  Current().Replace(std::move(backend));
  InstallScreenReader();
}

void WakeUIBackend() {
  std::shared_lock<std::shared_mutex> lock(WakeTarget().Lock);
  if (TUIBackend* backend = WakeTarget().Backend) backend->Wake();
}
