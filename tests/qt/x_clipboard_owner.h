#pragma once
// Another program on the X server that owns the clipboard and offers one
// picture as image/png (or another type), sent the way a test needs it:
// whole, or in pieces by the incremental transfer of the X clipboard
// conventions; slowly (a byte at a time, a piece every so often) from a point
// on until the test lets it go; or ending there, as a program that dies
// mid-transfer; or flooding its pieces without waiting for each to be taken.
// It counts what it is asked for and what was taken. It runs on a thread and
// an X connection of its own, as another program would.
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

namespace qvtest {

// The atom of the name on the connection; XCB_NONE where the server gave none.
inline xcb_atom_t AtomNamed(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// A connection to the X server, as another program's: one the server broke
// off while setting it up (Xvfb does now and then, with connections coming
// and going) is asked for again a few times, a little later each time, so
// that a test fails for what it tests, not for its own connection. Never
// null; xcb_connection_has_error says whether it holds.
inline xcb_connection_t* ConnectX() {
  auto wait = std::chrono::milliseconds(5);
  for (int tried = 1;; ++tried) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != XCB_CONN_ERROR || tried == 8) return connection;
    xcb_disconnect(connection);
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(200));
  }
}

// A window of 1 x 1 pixels, never mapped, for another program's connection to
// own or ask for the clipboard with; events: the events it is to hear.
inline xcb_window_t SmallWindow(xcb_connection_t* connection, uint32_t events = 0) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, events ? XCB_CW_EVENT_MASK : 0,
                    events ? &events : nullptr);
  return window;
}

class TXClipboardOwner {
public:
  struct TPlan {
    std::vector<uint8_t> Png;
    // The bytes of a piece; 0 sends the PNG whole (as one property).
    size_t Piece = 0;
    // Pieces sent before the owner slows down to a byte every Trickle, until
    // Release (or, at the latest, SlowFor later); -1 never slows down.
    int SlowAfter = -1;
    std::chrono::milliseconds Trickle{200};
    std::chrono::seconds SlowFor{20};
    // At the slow point the owner ends instead (its window and connection go).
    bool DieWhenSlow = false;
    // It ends right after writing the piece due there, not before.
    bool DieAfterWriting = false;
    // Run on the owner's thread as it ends, before its connection goes (a
    // test holds the end there until it is ready for it).
    std::function<void()> BeforeEnding;
    // The window it owns the clipboard with is made by another connection of
    // the owner's, which outlives it: its end takes the clipboard along, but
    // no window ends with it.
    bool WindowOutlives = false;
    // The size the start of a transfer in pieces announces; 0 the true one.
    uint32_t Announced = 0;
    // The pieces are appended to the property as fast as the owner can write
    // them, none waiting for the one before to be taken.
    bool Flood = false;
    // Run on the owner's thread when it is first asked for its formats,
    // before it answers them (another program takes the clipboard meanwhile).
    std::function<void()> BeforeListing;
    // The type the picture is offered as.
    std::string Type = "image/png";
  };

  explicit TXClipboardOwner(TPlan plan) : FPlan(std::move(plan)) {
    FConnection = ConnectX();
    if (xcb_connection_has_error(FConnection)) return;
    if (FPlan.WindowOutlives) {
      FKeeper = ConnectX();
      if (xcb_connection_has_error(FKeeper)) return;
      FWindow = SmallWindow(FKeeper);
      std::free(xcb_get_input_focus_reply(FKeeper, xcb_get_input_focus(FKeeper), nullptr));
    } else {
      FWindow = SmallWindow(FConnection);
    }
    FClipboard = Atom("CLIPBOARD");
    FTargets = Atom("TARGETS");
    FPng = Atom(FPlan.Type.c_str());
    FIncr = Atom("INCR");
    xcb_set_selection_owner(FConnection, FWindow, FClipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, FClipboard), nullptr);
    FOwns = owner && owner->owner == FWindow;
    std::free(owner);
    FThread = std::thread([this] { Serve(); });
  }
  ~TXClipboardOwner() {
    FEnd = true;
    if (FThread.joinable()) FThread.join();
    if (FConnection) xcb_disconnect(FConnection);
    if (FKeeper) xcb_disconnect(FKeeper);
  }
  TXClipboardOwner(const TXClipboardOwner&) = delete;
  TXClipboardOwner& operator=(const TXClipboardOwner&) = delete;

  bool Owns() const { return FOwns; }
  // The window it owns the clipboard with.
  xcb_window_t Window() const { return FWindow; }
  // The pieces the requestors took (deleted) so far, and the bytes sent.
  size_t Taken() const { return FTaken; }
  size_t Sent() const { return FSentBytes; }
  // The transfer under way reached the slow point (or the owner died there).
  bool Slow() const { return FSlow; }
  // The owner ended there (its connection is gone).
  bool Ended() const { return FEnded; }
  // The last piece (the empty one) of a transfer was taken.
  bool Finished() const { return FFinished; }
  // The rest goes at full speed.
  void Release() { FReleased = true; }
  // How often a target (by name: "image/png", "image/bmp", "TARGETS") was asked for.
  int Asked(const std::string& target) {
    std::lock_guard<std::mutex> lock(FLock);
    return FAsked[target];
  }

private:
  struct TTransfer {
    xcb_window_t Window;
    xcb_atom_t Property;
    size_t Sent = 0;
    int Pieces = 0;
    bool Waiting = false;  // the requestor took the last piece; the next is due
    std::chrono::steady_clock::time_point Due;
  };

  xcb_atom_t Atom(const char* name) { return AtomNamed(FConnection, name); }
  std::string Name(xcb_atom_t atom) {
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(FConnection, xcb_get_atom_name(FConnection, atom), nullptr);
    std::string name = reply ? std::string(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply))) : "";
    std::free(reply);
    return name;
  }
  void Notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(FConnection, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  }

  void Serve() {
    if (!FOwns) return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!FEnd && !FDead && std::chrono::steady_clock::now() < giveUp) {
      if (FSlow && std::chrono::steady_clock::now() - FSlowSince > FPlan.SlowFor) FReleased = true;
      while (xcb_generic_event_t* e = xcb_poll_for_event(FConnection)) {
        Handle(e);
        std::free(e);
      }
      const auto now = std::chrono::steady_clock::now();
      for (TTransfer& t : FTransfers)
        if (FPlan.Flood) {
          if (t.Waiting) Flood(t);
        } else if (t.Waiting && now >= t.Due) Next(t);
      FTransfers.erase(std::remove_if(FTransfers.begin(), FTransfers.end(),
                                      [&](const TTransfer& t) { return t.Sent > FPlan.Png.size(); }),
                       FTransfers.end());
      xcb_flush(FConnection);
      if (xcb_connection_has_error(FConnection)) return;
      pollfd wait{xcb_get_file_descriptor(FConnection), POLLIN, 0};
      const bool flooding = FPlan.Flood && std::any_of(FTransfers.begin(), FTransfers.end(),
                                                       [](const TTransfer& t) { return t.Waiting; });
      poll(&wait, 1, flooding ? 0 : 10);
    }
    if (FDead) {
      if (FPlan.BeforeEnding) FPlan.BeforeEnding();
      xcb_disconnect(FConnection);
      FConnection = nullptr;
      FEnded = true;
    }
  }

  void Handle(const xcb_generic_event_t* e) {
    const uint8_t type = e->response_type & 0x7F;
    if (type == XCB_SELECTION_REQUEST) {
      const auto& r = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
      {
        std::lock_guard<std::mutex> lock(FLock);
        ++FAsked[Name(r.target)];
      }
      const xcb_atom_t property = r.property != XCB_NONE ? r.property : r.target;
      if (r.target == FTargets) {
        if (FPlan.BeforeListing) std::exchange(FPlan.BeforeListing, nullptr)();
        const xcb_atom_t offered[] = {FTargets, FPng};
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, 2, offered);
        Notify(r, property);
      } else if (r.target == FPng && (FPlan.Piece == 0 || FPlan.Png.size() <= FPlan.Piece)) {
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, r.requestor, property, FPng, 8,
                            uint32_t(FPlan.Png.size()), FPlan.Png.data());
        Notify(r, property);
        FFinished = true;
        FSentBytes += FPlan.Png.size();
      } else if (r.target == FPng) {
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(FConnection, r.requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t size = FPlan.Announced ? FPlan.Announced : uint32_t(FPlan.Png.size());
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, r.requestor, property, FIncr, 32, 1, &size);
        Notify(r, property);
        TTransfer transfer{};
        transfer.Window = r.requestor;
        transfer.Property = property;
        FTransfers.push_back(transfer);
      } else {
        Notify(r, XCB_NONE);
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto& p = *reinterpret_cast<const xcb_property_notify_event_t*>(e);
      if (p.state != XCB_PROPERTY_DELETE) return;
      for (TTransfer& t : FTransfers)
        if (t.Window == p.window && t.Property == p.atom) {
          ++FTaken;
          if (FPlan.Flood) {
            t.Waiting = true;  // the announcement was taken: the flood begins
            continue;
          }
          t.Waiting = true;
          const bool slow = FPlan.SlowAfter >= 0 && t.Pieces >= FPlan.SlowAfter && !FReleased;
          t.Due = std::chrono::steady_clock::now() + (slow ? FPlan.Trickle : std::chrono::milliseconds(0));
        }
    }
  }

  // A few more pieces appended, whether the ones before were taken or not;
  // the transfer is left once all were written.
  void Flood(TTransfer& t) {
    for (int k = 0; k < 8 && t.Sent < FPlan.Png.size(); ++k) {
      const size_t n = std::min(FPlan.Png.size() - t.Sent, FPlan.Piece);
      xcb_change_property(FConnection, XCB_PROP_MODE_APPEND, t.Window, t.Property, FPng, 8, uint32_t(n),
                          FPlan.Png.data() + t.Sent);
      t.Sent += n;
      FSentBytes += n;
    }
    if (t.Sent == FPlan.Png.size()) t.Sent = FPlan.Png.size() + 1;
  }

  // The next piece of the transfer: its size as the plan has it now; the
  // empty one after the last.
  void Next(TTransfer& t) {
    t.Waiting = false;
    const bool slow = FPlan.SlowAfter >= 0 && t.Pieces >= FPlan.SlowAfter && !FReleased;
    if (slow) {
      if (!FSlow) FSlowSince = std::chrono::steady_clock::now();
      FSlow = true;
      if (FPlan.DieWhenSlow) {
        FDead = true;
        if (!FPlan.DieAfterWriting) return;
      }
    }
    const size_t left = FPlan.Png.size() - std::min(t.Sent, FPlan.Png.size());
    const size_t n = std::min(left, slow && !FDead ? size_t(1) : FPlan.Piece);
    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, t.Window, t.Property, FPng, 8, uint32_t(n),
                        FPlan.Png.data() + std::min(t.Sent, FPlan.Png.size()));
    ++t.Pieces;
    if (n == 0) {
      t.Sent = FPlan.Png.size() + 1;  // ended
      FFinished = true;
    } else {
      t.Sent += n;
      FSentBytes += n;
    }
  }

  TPlan FPlan;
  xcb_connection_t* FConnection = nullptr;
  xcb_connection_t* FKeeper = nullptr;  // the window's, where it outlives the owner
  xcb_window_t FWindow = 0;
  xcb_atom_t FClipboard = XCB_NONE, FTargets = XCB_NONE, FPng = XCB_NONE, FIncr = XCB_NONE;
  bool FOwns = false;
  std::vector<TTransfer> FTransfers;  // the thread's own
  std::chrono::steady_clock::time_point FSlowSince;
  std::mutex FLock;
  std::map<std::string, int> FAsked;
  std::atomic<bool> FEnd{false}, FReleased{false}, FSlow{false}, FFinished{false}, FDead{false}, FEnded{false};
  std::atomic<size_t> FTaken{0}, FSentBytes{0};
  std::thread FThread;
};

}  // namespace qvtest
