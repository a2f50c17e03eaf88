#pragma once
// The program's answers to other X programs asking for its clipboard data (a
// big photo's PNG, BMP or raw picture), sent from a thread and an X
// connection of the sender's own: the window's thread only hands a request
// over, and neither makes, copies nor writes any of the answer. A large
// answer goes in pieces, by the incremental transfer of the X clipboard
// conventions, to every program asking at once, each piece written as soon
// as its program took the one before.
//
// Pieces are of about a megabyte, as xclip sends them: the X server takes
// fresh memory for each piece twice (the request and the property), page by
// page, and pieces of the 16 MB it allows (as Qt's own answer writes them)
// made a paste of a 60 MB PNG take about twice as long as the same bytes
// between two xclips; pieces of a megabyte reuse the server's memory.
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Tells the requestor where its answer lies (XCB_NONE: there is none).
void NotifySelectionRequestor(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                              xcb_atom_t property);

// The bytes of one answer: a few of its own first (a BMP file's header) and
// then bytes it shares with whoever holds them (the clipboard's block of a
// big picture), which Keep holds where they are until the answer was sent;
// or, where Write is set, bytes it writes piece by piece as they are sent
// (the count from offset into out), never made whole.
struct TSelectionAnswer {
  std::vector<uint8_t> Head;
  const uint8_t* Body = nullptr;
  size_t BodySize = 0;
  std::shared_ptr<const void> Keep;
  std::function<void(size_t offset, size_t count, uint8_t* out)> Write;
  size_t Size() const { return Head.size() + BodySize; }
};

class TSelectionSender {
public:
  // A sender on the X server where `owner` (the window the program owns the
  // selection with) owns `selection` now; null when no connection can be had
  // there (another display than the window's is never used).
  static std::unique_ptr<TSelectionSender> Open(xcb_window_t owner, xcb_atom_t selection);
  // Ends once every transfer under way has finished or its requestor went
  // quiet (see kQuiet), and at most kQuiet after it was asked to: a requestor
  // that takes each piece just in time would hold the end for minutes. In a
  // child forked since it was made (one that ends through its exit handlers)
  // it leaves the parent's thread and X connection alone.
  ~TSelectionSender();
  TSelectionSender(const TSelectionSender&) = delete;
  TSelectionSender& operator=(const TSelectionSender&) = delete;

  // The bytes of one piece: at most a megabyte, and within the server's
  // largest request.
  size_t PieceBytes() const { return FPiece; }
  // Answers the request with the data, of the request's target type: at once
  // where it fits one piece, else in pieces: the requestor is told of an
  // incremental transfer, and each piece is written once it has taken
  // (deleted) the one before; an empty piece ends it. A requestor whose
  // window is gone is answered nothing. False, the request left to the
  // caller, once the sender's own connection to the X server has broken: it
  // sends nothing any more, and the requests it had taken but not yet begun
  // to answer are sent back to the window they were asked of, as new
  // requests.
  bool Send(const xcb_selection_request_event_t& request, std::shared_ptr<const TSelectionAnswer> data);
  bool Send(const xcb_selection_request_event_t& request, std::shared_ptr<const std::vector<uint8_t>> data);

  // A requestor that takes no piece for this long is given up.
  static constexpr std::chrono::seconds kQuiet{5};
  // A piece is a round trip with the requestor (it deletes the property, we
  // write the next): pieces of a few megabytes keep a large picture's
  // transfer near the speed of copying its bytes, as other programs' senders
  // do. (Smaller where the server takes less in one request.)
  static constexpr size_t kLargestPiece = size_t(4) << 20;

private:
  using TClock = std::chrono::steady_clock;
  using TData = std::shared_ptr<const TSelectionAnswer>;
  struct TTransfer {
    xcb_window_t Window;
    xcb_atom_t Property, Type;
    TData Data;
    size_t Sent;
    TClock::time_point Heard;  // when the requestor last took a piece
  };
  struct TRequest {
    xcb_selection_request_event_t Request;
    TData Data;
  };

  TSelectionSender(xcb_connection_t* connection, xcb_atom_t incr, size_t piece, int wake);
  void Run();
  // False when the connection broke before the requestor was told anything.
  bool Start(const TRequest& request);
  void Handle(const xcb_generic_event_t* event);
  void Next(size_t index);
  // The size bytes of the answer from the offset on, in one place.
  const uint8_t* BytesAt(const TSelectionAnswer& data, size_t offset, size_t size);
  void Written();
  void Drop(size_t index);
  void Unwatch(xcb_window_t window);
  int PollMs(TClock::time_point endBy) const;

  xcb_connection_t* FConnection;
  xcb_atom_t FIncr;
  size_t FPiece;
  int FWake;  // an eventfd that Send and the end write to
  unsigned FForks;  // the forks that had made the process it was made in
  std::mutex FLock;
  std::vector<TRequest> FQueue;  // under FLock
  bool FEnding = false;          // under FLock
  bool FGone = false;            // under FLock: the connection broke, the thread ended
  std::vector<TTransfer> FTransfers;  // the sender's thread's own
  std::vector<uint8_t> FJoined;  // a piece put together or written (the thread's own)
  std::thread FThread;
};
