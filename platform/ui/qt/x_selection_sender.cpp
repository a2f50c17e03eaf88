#ifdef QV_HAVE_XCB
#include "platform/ui/qt/x_selection_sender.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/rtl/fork_count.h"

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

xcb_window_t SelectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
  std::free(reply);
  return owner;
}

// Requests the sender took and never answered, its connection broken under
// them: sent back to the window they were asked of, as the X server sent them,
// for the program to answer itself (the requestor waits for good otherwise).
// A connection of their own, as the sender's is gone; a round trip before it
// closes, so that the server does not drop them unread.
void GiveBack(const std::vector<xcb_selection_request_event_t>& requests) {
  if (requests.empty()) return;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (!xcb_connection_has_error(connection)) {
    for (const xcb_selection_request_event_t& request : requests) {
      char bytes[32] = {};
      std::memcpy(bytes, &request, sizeof request);
      xcb_send_event(connection, 0, request.owner, XCB_EVENT_MASK_NO_EVENT, bytes);
    }
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
  xcb_disconnect(connection);
}

}  // namespace

void NotifySelectionRequestor(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                              xcb_atom_t property) {
  xcb_selection_notify_event_t notice{};
  notice.response_type = XCB_SELECTION_NOTIFY;
  notice.time = request.time;
  notice.requestor = request.requestor;
  notice.selection = request.selection;
  notice.target = request.target;
  notice.property = property;
  char bytes[32] = {};
  std::memcpy(bytes, &notice, sizeof notice);
  xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, bytes);
}

std::unique_ptr<TSelectionSender> TSelectionSender::Open(xcb_window_t owner, xcb_atom_t selection) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool here = !xcb_connection_has_error(connection) && owner != XCB_NONE &&
                    SelectionOwner(connection, selection) == owner;
  const xcb_atom_t incr = here ? Atom(connection, "INCR") : XCB_NONE;
  // A ChangeProperty request's head takes 24 bytes, 28 as a big request; the
  // server's largest request is counted in units of 4 bytes.
  const size_t largest = size_t(xcb_get_maximum_request_length(connection)) * 4;
  const size_t piece = largest > 28 + 4 ? std::min(TSelectionSender::kLargestPiece, (largest - 28) & ~size_t(3)) : 0;
  const int wake = incr && piece ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (wake < 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  std::unique_ptr<TSelectionSender> sender(new TSelectionSender(connection, incr, piece, wake));
  try {
    sender->FThread = std::thread([s = sender.get()] { s->Run(); });
  } catch (...) {
    return nullptr;  // no thread to send with: Qt answers
  }
  return sender;
}

TSelectionSender::TSelectionSender(xcb_connection_t* connection, xcb_atom_t incr, size_t piece, int wake)
    : FConnection(connection), FIncr(incr), FPiece(piece), FWake(wake), FForks(ForksSinceStart()) {}

TSelectionSender::~TSelectionSender() {
  if (FForks != ForksSinceStart()) {
    // A copy in a forked child: the thread is the parent's alone, and the X
    // connection's socket is shared with the parent, whose transfers a round
    // trip would break into and closing it would stop. The thread's handle is
    // kept for good, as neither joining nor detaching a thread this process
    // does not have is sound.
    static_cast<void>(new std::thread(std::move(FThread)));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FEnding = true;
  }
  const uint64_t one = 1;
  if (write(FWake, &one, sizeof one) < 0) {
    // The count cannot overflow in practice; the thread also wakes at its next event.
  }
  if (FThread.joinable()) FThread.join();
  // The server drops what a client sent but it has not read yet once that
  // client's connection closes: a round trip first, so that the last piece
  // (the empty one that ends a transfer) is not lost.
  if (!xcb_connection_has_error(FConnection))
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
  xcb_disconnect(FConnection);
  close(FWake);
}

bool TSelectionSender::Send(const xcb_selection_request_event_t& request,
                            std::shared_ptr<const std::vector<uint8_t>> data) {
  auto answer = std::make_shared<TSelectionAnswer>();
  answer->Body = data->data();
  answer->BodySize = data->size();
  answer->Keep = std::move(data);
  return Send(request, std::move(answer));
}

bool TSelectionSender::Send(const xcb_selection_request_event_t& request, TData data) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FGone) return false;
    FQueue.push_back({request, std::move(data)});
  }
  const uint64_t one = 1;
  if (write(FWake, &one, sizeof one) < 0) {
    // As above.
  }
  return true;
}

void TSelectionSender::Run() {
  // When the transfers still under way at the end are given up.
  TClock::time_point endBy = TClock::time_point::max();
  for (;;) {
    std::vector<TRequest> fresh;
    bool ending;
    {
      std::lock_guard<std::mutex> lock(FLock);
      fresh.swap(FQueue);
      ending = FEnding;
    }
    if (ending && endBy == TClock::time_point::max()) endBy = TClock::now() + kQuiet;
    std::vector<xcb_selection_request_event_t> unanswered;
    for (const TRequest& request : fresh)
      if (!Start(request)) unanswered.push_back(request.Request);
    while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
      Handle(event);
      std::free(event);
    }
    const TClock::time_point now = TClock::now();
    for (size_t i = FTransfers.size(); i-- > 0;)
      if (now - FTransfers[i].Heard >= kQuiet || now >= endBy) Drop(i);
    xcb_flush(FConnection);
    if (xcb_connection_has_error(FConnection)) {
      // The server is gone, and every requestor with it; or only this
      // connection broke, and later requests are the caller's to answer. So
      // are those queued meanwhile, and those it broke under before they
      // were told anything.
      {
        std::lock_guard<std::mutex> lock(FLock);
        FGone = true;
        for (const TRequest& request : FQueue) unanswered.push_back(request.Request);
        FQueue.clear();
      }
      GiveBack(unanswered);
      return;
    }
    // Writing a piece may have read events meanwhile.
    if (xcb_generic_event_t* event = xcb_poll_for_queued_event(FConnection)) {
      Handle(event);
      std::free(event);
      continue;
    }
    if (ending && FTransfers.empty()) return;
    pollfd waits[2] = {{xcb_get_file_descriptor(FConnection), POLLIN, 0}, {FWake, POLLIN, 0}};
    poll(waits, 2, PollMs(endBy));
    uint64_t count = 0;
    if (waits[1].revents & POLLIN && read(FWake, &count, sizeof count) < 0) {
      // Nothing to read: another pass finds the queue as it is.
    }
  }
}

// Until the quietest requestor is given up, or all of them at the end; no
// limit without transfers.
int TSelectionSender::PollMs(TClock::time_point endBy) const {
  if (FTransfers.empty()) return -1;
  TClock::time_point first = FTransfers.front().Heard;
  for (const TTransfer& t : FTransfers) first = std::min(first, t.Heard);
  const TClock::time_point until = std::min(first + kQuiet, endBy);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
  return int(std::clamp<long long>(left + 1, 0, std::numeric_limits<int>::max()));
}

bool TSelectionSender::Start(const TRequest& request) {
  const xcb_selection_request_event_t& r = request.Request;
  // A requestor of the old conventions names no property: the target is it.
  const xcb_atom_t property = r.property != XCB_NONE ? r.property : r.target;
  // Its window's property deletions drive the pieces, and its end drops them.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (xcb_generic_error_t* gone = xcb_request_check(
          FConnection, xcb_change_window_attributes_checked(FConnection, r.requestor, XCB_CW_EVENT_MASK, &events))) {
    std::free(gone);  // no window to answer
    return true;
  }
  // Broken before the requestor was told anything: nothing of the answer goes out.
  if (xcb_connection_has_error(FConnection)) return false;
  // What the server told before the window was heard: of an earlier window
  // of its id, whose program went (its transfer ends here, not this one).
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(FConnection)) {
    Handle(event);
    std::free(event);
  }
  // A requestor that asks again into the same property gave up the transfer before.
  for (size_t i = FTransfers.size(); i-- > 0;)
    if (FTransfers[i].Window == r.requestor && FTransfers[i].Property == property)
      FTransfers.erase(FTransfers.begin() + long(i));
  const TSelectionAnswer& data = *request.Data;
  if (data.Size() <= FPiece) {
    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, r.requestor, property, r.target, 8, uint32_t(data.Size()),
                        BytesAt(data, 0, data.Size()));
    Written();
    NotifySelectionRequestor(FConnection, r, property);
    Unwatch(r.requestor);
    return true;
  }
  // The transfer's size, as the conventions have it: a lower bound.
  const uint32_t size = uint32_t(std::min<size_t>(data.Size(), std::numeric_limits<uint32_t>::max()));
  xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, r.requestor, property, FIncr, 32, 1, &size);
  NotifySelectionRequestor(FConnection, r, property);
  FTransfers.push_back({r.requestor, property, r.target, request.Data, 0, TClock::now()});
  return true;
}

void TSelectionSender::Handle(const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7F;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (change->state != XCB_PROPERTY_DELETE) return;
    for (size_t i = 0; i < FTransfers.size(); ++i)
      if (FTransfers[i].Window == change->window && FTransfers[i].Property == change->atom) return Next(i);
  } else if (type == XCB_DESTROY_NOTIFY) {
    const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    for (size_t i = FTransfers.size(); i-- > 0;)
      if (FTransfers[i].Window == gone->window) FTransfers.erase(FTransfers.begin() + long(i));
  }
  // An error (for a window gone meanwhile) needs nothing: its end drops its transfers.
}

// The requestor took the last piece: the next one, or the empty one that ends it.
void TSelectionSender::Next(size_t index) {
  TTransfer& t = FTransfers[index];
  const size_t piece = std::min(FPiece, t.Data->Size() - t.Sent);
  xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, t.Window, t.Property, t.Type, 8, uint32_t(piece),
                      BytesAt(*t.Data, t.Sent, piece));
  Written();
  t.Sent += piece;
  t.Heard = TClock::now();
  if (piece == 0) Drop(index);
}

const uint8_t* TSelectionSender::BytesAt(const TSelectionAnswer& data, size_t offset, size_t size) {
  const size_t head = data.Head.size();
  if (offset >= head && !data.Write) return data.Body + (offset - head);
  if (offset + size <= head) return data.Head.data() + offset;
  FJoined.resize(size);
  const size_t fromHead = offset < head ? head - offset : 0;
  if (fromHead) std::memcpy(FJoined.data(), data.Head.data() + offset, fromHead);
  const size_t bodyAt = offset + fromHead - head;
  if (data.Write)
    data.Write(bodyAt, size - fromHead, FJoined.data() + fromHead);
  else
    std::memcpy(FJoined.data() + fromHead, data.Body + bodyAt, size - fromHead);
  return FJoined.data();
}

// The transfer ends; the requestor's window is no more heard unless another
// transfer goes to it.
void TSelectionSender::Drop(size_t index) {
  const xcb_window_t window = FTransfers[index].Window;
  FTransfers.erase(FTransfers.begin() + long(index));
  Unwatch(window);
  Written();
}

// A request's bytes are written, or copied into the connection's buffer, by
// the time it was made: a piece put together is let go of once no transfer
// needs the room for the next.
void TSelectionSender::Written() {
  if (FJoined.capacity() && FTransfers.empty()) std::vector<uint8_t>().swap(FJoined);
}

void TSelectionSender::Unwatch(xcb_window_t window) {
  if (std::none_of(FTransfers.begin(), FTransfers.end(), [&](const TTransfer& t) { return t.Window == window; })) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(FConnection, window, XCB_CW_EVENT_MASK, &none);
  }
}
#endif
