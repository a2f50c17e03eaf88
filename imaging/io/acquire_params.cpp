/*
 * Holds the settings objects for acquisition, releases TWAIN handles and wires up WIA events.
 * TIETwainParams resets its settings when it is made and when it is destroyed, and on destruction
 * passes any loaded library or proxy window to ReleaseTwainSession. That function builds a
 * short-lived session over the shared handles, destroys the proxy window and then unloads the
 * library. TIEWia gets a device manager from the installed factory and registers one sink for each
 * event kind. A sink passes its event to EventArrived, which stores a code and queues a callback
 * guarded by a weak pointer. WriteTwainLog appends timestamped lines under a mutex when a log name
 * is set.
 */
#include "imaging/io/acquire_params.h"

#include <cstdio>
#include <mutex>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/threads.h"
#include "platform/win/ole.h"
#include "platform/win/resources.h"

// A function-local static: one table per process, made on first use, which the user interface side
// fills in.
TIEAcquireWindows& IEAcquireWindows() {
  static TIEAcquireWindows windows;
  return windows;
}

// ---- TWAIN settings ----

TIETwainParams::TIETwainParams(TComponent* owner) : TComponent(owner) { Reset(); }

TIETwainParams::~TIETwainParams() {
  // Settings that never reached a source have nothing to release, and ask the
  // window layer nothing: an input/output component may be made and dropped
  // on a worker thread (a pasted picture decoded there), where no window may
  // be touched.
  if (Shared.LibraryHandle || Shared.ProxyWindow) {
    const auto& ownerWindow = IEAcquireWindows().OwnerWindow;
    // Without an OwnerWindow callback, a null window is passed and the release falls back to the
    // active window.
    ReleaseTwainSession(Shared, ownerWindow ? ownerWindow(Owner()) : HWND{});
  }
  Reset();
}

void TIETwainParams::Reset() {
  VisibleDialog = true;
  ShowSettingsOnly = false;
  CapabilityBlocks.clear();
  LastError = 0;
  AcquireFrameEnabled = false;
  UseMemoryTransfer = false;
  for (TIEDoubleList* l : {&XResolution, &YResolution, &XScaling, &YScaling, &Contrast, &Brightness, &Threshold,
                           &Rotation})
    l->Clear();
  for (TIEIntegerList* l : {&PixelType, &BitDepth, &Orientation, &StandardSize}) l->Clear();
  Gamma = 2.2;
  std::fill(std::begin(Reserved1), std::end(Reserved1), 0);
  // The owner's kind decides whether pages come one or many.
  const bool multi = dynamic_cast<TIEMultiImageComponent*>(Owner()) != nullptr;
  AcquireMultiplePages = FeederEnabled = AutoFeed = multi;
  ProgressIndicators = true;
  std::fill(std::begin(Reserved2), std::end(Reserved2), 0);
  AutoBrightness = AutoDeskew = true;
  AutoBorderDetection = false;
  BufferedTransfer = 0;
  std::fill(std::begin(Reserved3), std::end(Reserved3), 0);
  DuplexMode = -2;
  PaperSize = 0;
  PhysicalWidth = PhysicalHeight = -1.0;
  Compression = -2;
  FilmScanMode = AutoRotate = false;
  Units = 0;
  SourceName = Manufacturer = ProductFamily = ProductName = "n/a";
  LogLevel = 0;
  SourceIndex = -1;
  TransferCount = 1;
  TransferStream.Clear();
  Spare = 0;
  SelectedSource.clear();
}

// ---- WIA ----

TWiaDevMgrFactory& WiaDevMgrFactory() {
  static TWiaDevMgrFactory factory;
  return factory;
}

// The codes match LastEvent's meaning: tree updated 1, item created 2, item deleted 3. Other
// events are ignored, and every path returns S_OK.
HRESULT TWiaEventCallBack::ImageEventCallback(TIEWiaEvent event) {
  if (FOwner == nullptr) return S_OK;
  uint8_t code = 0;
  switch (event) {
    case iewTreeUpdated: code = 1; break;
    case iewItemCreated: code = 2; break;
    case iewItemDeleted: code = 3; break;
    default: return S_OK;
  }
  FOwner->EventArrived(code);
  return S_OK;
}

// FAlive is made in the initializer list, so queued deliveries can check it from the start.
TIEWia::TIEWia(TComponent* owner) : FOwner(owner), FAlive(std::make_shared<TIEWia*>(this)) {
  // The result is remembered so that OleUninitialize runs only when this initialization succeeded.
  FOleInitialized = SUCCEEDED(OleInitialize(nullptr));
  // Without a factory there is no device manager and no sink is registered.
  if (WiaDevMgrFactory()) FDeviceManager = WiaDevMgrFactory()();
  if (!FDeviceManager) return;
  for (TIEWiaEvent e : {iewItemCreated, iewItemDeleted, iewTreeUpdated}) {
    auto sink = std::make_shared<TWiaEventCallBack>(this);
    std::shared_ptr<void> registration;
    // Every sink is kept in FSinks even if no token comes back, while RegisteredSinks counts only
    // the tokens.
    FDeviceManager->RegisterEventCallbackInterface(0, "", e, sink, registration);
    FSinks.push_back(sink);
    if (registration) FRegistrations.push_back(std::move(registration));
  }
}

TIEWia::~TIEWia() {
  // Releasing FAlive first makes any callback already queued find an expired pointer and do
  // nothing. Registrations are dropped before the manager, and the sinks last.
  FAlive.reset();
  FRegistrations.clear();
  FDeviceManager.reset();
  ClearItemTree();
  FSinks.clear();
  if (FOleInitialized) OleUninitialize();
}

void TIEWia::ClearItemTree() { FItems.clear(); }

void TIEWia::EventArrived(uint8_t code) {
  // The byte is stored at once, from whichever thread; the event runs on the
  // UI thread, and not at all once this object is gone.
  LastEvent.store(code);
  // The lambda captures only the weak pointer, never this, so it cannot reach a destroyed object.
  std::weak_ptr<TIEWia*> alive = FAlive;
  TThread::Queue(nullptr, [alive] {
    if (auto self = alive.lock()) {
      TIEWia* wia = *self;
      if (wia->OnItemsTreeUpdated) wia->OnItemsTreeUpdated(wia);
    }
  });
}

// ---- the TWAIN session ----

namespace {
// Serialises the appends of all threads to the log file.
std::mutex gTwainLogLock;
}

std::string& TwainLogFileName() {
  static std::string name;
  return name;
}

void WriteTwainLog(const std::string& message) {
  std::lock_guard<std::mutex> g(gTwainLogLock);
  const std::string& name = TwainLogFileName();
  if (name.empty()) return;
  // The file is opened in append mode for each message and closed afterwards, so nothing stays
  // open between calls. If opening fails, the message is dropped.
  std::FILE* f = std::fopen(name.c_str(), "ab");
  if (f == nullptr) return;
  const TDateTime now = Now();
  const std::string line = DateToStr(now) + " " + TimeToStr(now) + " : " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
  std::fclose(f);
}

void InitTwainSession(TIETwainSession& session) {
  session = TIETwainSession{};
  const auto& activeWindow = IEAcquireWindows().ActiveWindow;
  // Without an ActiveWindow callback the parent stays null.
  session.Parent = activeWindow ? activeWindow() : HWND{};
}

void DestroyProxyWindow(TIETwainSession& session, bool destroy) {
  WriteTwainLog("DestroyProxyWindow");
  if (!destroy) {
    WriteTwainLog("  DestroyProxyWindow : not destroyed, for future uses");
    return;
  }
  if (session.Shared && session.Shared->ProxyWindow) {
    // Without a DestroyWindow callback the handle is only forgotten.
    if (const auto& destroyWindow = IEAcquireWindows().DestroyWindow) destroyWindow(session.Shared->ProxyWindow);
    session.Shared->ProxyWindow = nullptr;
  }
  WriteTwainLog("  DestroyProxyWindow : destroyed");
}

// With unload set and a library loaded, the library is freed and both the session's and the shared
// handles are cleared. In state 2 without that, only the session's copies are cleared. The result
// is true when the state ends at 1.
bool IETW_UnloadSourceManager(TIETwainSession& session, bool unload) {
  WriteTwainLog("IETW_UnloadSourceManager");
  if (unload && session.Shared && session.Shared->LibraryHandle) {
    FreeLibrary(static_cast<HMODULE>(session.Shared->LibraryHandle));
    session.LibraryHandle = session.EntryPoint = nullptr;
    session.Shared->LibraryHandle = session.Shared->EntryPoint = nullptr;
    session.State = 1;
    WriteTwainLog("  IETW_UnloadSourceManager : Unload OK");
  } else if (session.State == 2) {
    session.LibraryHandle = session.EntryPoint = nullptr;
    session.State = 1;
    WriteTwainLog("  IETW_UnloadSourceManager not Unloaded, for future uses");
  }
  return session.State == 1;
}

void ReleaseTwainSession(TIETwainShared& shared, HWND window) {
  TIETwainSession session;
  InitTwainSession(session);
  session.Shared = &shared;
  // A null window keeps the parent that InitTwainSession took from the active window.
  session.Parent = window ? window : session.Parent;
  session.LibraryHandle = shared.LibraryHandle;
  session.EntryPoint = shared.EntryPoint;
  if (shared.ProxyWindow) DestroyProxyWindow(session, true);
  // The proxy window is destroyed before the library that owns the session is unloaded.
  if (shared.LibraryHandle) IETW_UnloadSourceManager(session, true);
}
