#ifdef QV_HAVE_XCB
#include "platform/ui/qt/x_selection_fetch.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

struct TFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T> using TReply = std::unique_ptr<T, TFree>;

// A connection of the fetch's own, with the window the data is delivered to.
class TFetchConnection {
public:
  TFetchConnection() : FConnection(Connect()) {}
  ~TFetchConnection() { xcb_disconnect(FConnection); }
  TFetchConnection(const TFetchConnection&) = delete;
  TFetchConnection& operator=(const TFetchConnection&) = delete;
  xcb_connection_t* operator*() const { return FConnection; }
  bool Ok() const { return !xcb_connection_has_error(FConnection); }

private:
  // A busy X server now and then resets a connection while it is being set
  // up (Xvfb: a few in a hundred made back to back), which a paste would
  // take for a server gone: a refused connection is tried again a few times,
  // moments apart, on the paste's own thread. A server that is not there
  // refuses at once each time, within half a second in all.
  static xcb_connection_t* Connect() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    for (int wait = 5; xcb_connection_has_error(connection) == XCB_CONN_ERROR && wait <= 160; wait *= 2) {
      xcb_disconnect(connection);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      connection = xcb_connect(nullptr, nullptr);
    }
    return connection;
  }
  xcb_connection_t* FConnection;
};

// The property's value, read and deleted when it fits in room bytes (left in
// place otherwise: the fetch then fails anyway); null when there is none.
TReply<xcb_get_property_reply_t> TakeProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                              size_t room, bool& whole) {
  const uint32_t units = uint32_t(std::min<size_t>(room / 4 + 1, 0x3FFFFFFF));
  TReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr));
  if (!reply || reply->type == XCB_NONE) return nullptr;
  const int length = xcb_get_property_value_length(reply.get());
  whole = reply->bytes_after == 0 && length >= 0 && size_t(length) <= room;
  return reply;
}

const uint8_t* Value(const TReply<xcb_get_property_reply_t>& reply) {
  return static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
}

size_t ValueLength(const TReply<xcb_get_property_reply_t>& reply) {
  return size_t(std::max(xcb_get_property_value_length(reply.get()), 0));
}

class TFetch {
public:
  TFetch(const TSelectionFetch& what, TFetchSink& sink, const std::function<bool()>& stopped)
      : FWhat(what), FSink(sink), FStopped(stopped) {}

  TSelectionFetchResult Run() {
    if (!FConnection.Ok()) return sfNoServer;
    xcb_connection_t* c = *FConnection;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    FSelection = InternAtom(c, FWhat.Selection.c_str());
    FTarget = InternAtom(c, FWhat.Target.c_str());
    FIncr = InternAtom(c, "INCR");
    FProperty = InternAtom(c, "QV_PASTED");
    if (!screen || !FSelection || !FTarget || !FIncr || !FProperty) return sfNoServer;
    FWindow = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, FWindow, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &events);
    // The owner's end is heard from here on; then it must still be the owner
    // whose formats were listed.
    const uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (TReply<xcb_generic_error_t> gone{xcb_request_check(
            c, xcb_change_window_attributes_checked(c, FWhat.Owner, XCB_CW_EVENT_MASK, &watch))})
      return sfOwnerGone;
    TReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, FSelection), nullptr));
    if (!owner) return sfNoServer;
    // Nobody's now: the owner ended since it listed its formats where its
    // window ended too (the reply came after the notice of that); else its
    // copy was let go of, or cleared by another program, and it may well
    // still run.
    if (owner->owner == XCB_NONE) return OwnerWindowEnded() ? sfOwnerGone : sfOwnerChanged;
    if (owner->owner != FWhat.Owner) return sfOwnerChanged;
    xcb_convert_selection(c, FWindow, FSelection, FTarget, FProperty, XCB_CURRENT_TIME);
    xcb_flush(c);
    return Wait();
  }

private:
  enum TStage : uint8_t { kAsked, kPieces, kEnded };

  TSelectionFetchResult Wait() {
    xcb_connection_t* c = *FConnection;
    TClock::time_point heard = TClock::now();
    for (;;) {
      // An owner that writes its pieces without waiting for each to be taken
      // keeps the queue full: the stop and the limits are looked at after
      // every event, not only once the queue is empty.
      while (TReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        const TClock::time_point before = TClock::now();
        const TSelectionFetchResult result = Handle(event.get());
        if (result != sfDone || FStage == kEnded) return result;
        if (FHeard) heard = before;
        FHeard = false;
        if (const TSelectionFetchResult ended = Limits(heard); ended != sfDone) return Why(ended);
      }
      if (const TSelectionFetchResult ended = Limits(heard); ended != sfDone) return Why(ended);
      pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
      poll(&wait, 1, 50);
    }
  }

  // sfDone while the fetch may go on: the connection holds, nobody asked it
  // to stop, the owner was heard from lately enough and, sending in pieces,
  // keeps up the least rate.
  TSelectionFetchResult Limits(TClock::time_point heard) const {
    if (xcb_connection_has_error(*FConnection)) return sfNoServer;
    if (FStopped && FStopped()) return sfStopped;
    const TClock::time_point now = TClock::now();
    const auto limit = FStage == kAsked ? FWhat.FirstAnswer : FWhat.NextPiece;
    if (now - heard > limit) return sfQuiet;
    if (FStage == kPieces && now - FAnswered > FWhat.Grace) {
      const double seconds = std::chrono::duration<double>(now - FAnswered - FWhat.Grace).count();
      if (double(FReceived) < seconds * double(FWhat.LeastRate)) return sfTooSlow;
    }
    return sfDone;
  }

  // Why the fetch ended where Limits ended it. An owner that ends is heard of
  // twice: here, by the end of its window, and by the program, whose copy
  // goes with it and whose fetches are told to stop. Whichever comes first,
  // the owner's end is the reason, so a stop, and a silence, are looked at
  // again: after a round trip every event the server sent before it has come,
  // its window's end among them. A clipboard that is merely nobody's says
  // nothing of the owner: another program may have cleared it, the owner
  // still running.
  TSelectionFetchResult Why(TSelectionFetchResult ended) {
    if (ended != sfStopped && ended != sfQuiet) return ended;
    xcb_connection_t* c = *FConnection;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return OwnerWindowEnded() ? sfOwnerGone : ended;
  }

  // Whether the notice of the owner's window's end is among the events come
  // (the rest are let go of: the fetch ends).
  bool OwnerWindowEnded() {
    xcb_connection_t* c = *FConnection;
    while (TReply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)})
      if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY &&
          reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == FWhat.Owner)
        return true;
    return false;
  }

  // One event; sfDone while the fetch goes on (or once it ended, FStage says).
  TSelectionFetchResult Handle(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_DESTROY_NOTIFY) {
      const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      return gone->window == FWhat.Owner ? sfOwnerGone : sfDone;
    }
    if (type == XCB_SELECTION_NOTIFY && FStage == kAsked) {
      const auto* answer = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (answer->requestor != FWindow || answer->selection != FSelection) return sfDone;
      if (answer->property == XCB_NONE) return sfRefused;
      return Answered();
    }
    if (type == XCB_PROPERTY_NOTIFY && FStage == kPieces) {
      const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (change->window != FWindow || change->atom != FProperty || change->state != XCB_PROPERTY_NEW_VALUE)
        return sfDone;
      return Piece();
    }
    return sfDone;
  }

  // The answer lies in the property: the whole data, or the start of an
  // incremental transfer (whose size it gives is only a lower bound, and
  // not trusted further than a first reservation).
  TSelectionFetchResult Answered() {
    bool whole = false;
    const auto value = TakeProperty(*FConnection, FWindow, FProperty, FWhat.Largest, whole);
    xcb_flush(*FConnection);
    FHeard = true;
    if (!value) return sfRefused;
    if (!whole) return sfTooLarge;
    if (value->type != FIncr) {
      FStage = kEnded;
      return FSink.Append(Value(value), ValueLength(value)) ? sfDone : sfTooLarge;
    }
    if (ValueLength(value) >= 4) {
      uint32_t size = 0;
      std::memcpy(&size, Value(value), 4);
      FSink.Expect(std::min<size_t>(size, FWhat.Largest));
    }
    FStage = kPieces;
    FAnswered = TClock::now();
    return sfDone;
  }

  // The next piece; an empty one ends the transfer.
  TSelectionFetchResult Piece() {
    bool whole = false;
    const auto value = TakeProperty(*FConnection, FWindow, FProperty, FWhat.Largest - FReceived, whole);
    xcb_flush(*FConnection);
    if (!value) return sfDone;  // a notice of a piece already taken
    FHeard = true;
    if (!whole) return sfTooLarge;
    const size_t length = ValueLength(value);
    if (length == 0) {
      FStage = kEnded;
      return sfDone;
    }
    FReceived += length;
    return FSink.Append(Value(value), length) ? sfDone : sfTooLarge;
  }

  const TSelectionFetch& FWhat;
  TFetchSink& FSink;
  size_t FReceived = 0;
  const std::function<bool()>& FStopped;
  TFetchConnection FConnection;
  xcb_window_t FWindow = XCB_NONE;
  xcb_atom_t FSelection = XCB_NONE, FTarget = XCB_NONE, FIncr = XCB_NONE, FProperty = XCB_NONE;
  TStage FStage = kAsked;
  TClock::time_point FAnswered;  // when the transfer in pieces began
  bool FHeard = false;  // the owner was heard from in the event just handled
};

}  // namespace

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

TSelectionFetchResult FetchSelection(const TSelectionFetch& what, TFetchSink& sink,
                                     const std::function<bool()>& stopped) {
  return TFetch(what, sink, stopped).Run();
}
#endif
