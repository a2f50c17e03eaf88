#pragma once
// Another program's clipboard data in one format, fetched over an X
// connection of the fetch's own, so that it can run on any thread: the
// window's loop goes on answering while a big picture comes, and the bytes
// arrive as the other program sends them (in pieces, by the incremental
// transfer of the X clipboard conventions, for a large one), never converted
// into other formats on the way.
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The atom of the name, XCB_NONE when the server gives none.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name);

enum TSelectionFetchResult : uint8_t {
  sfDone,          // the bytes came whole
  sfNoServer,      // no connection to the X server could be had
  sfOwnerChanged,  // another program owns the selection now (a newer copy)
  sfOwnerGone,     // the owner went away (it ended, the selection nobody's) before the last piece
  sfRefused,       // the owner has no data in that format for us
  sfQuiet,         // the owner sent nothing for too long
  sfTooSlow,       // the owner sends, but too slowly for the whole ever to come
  sfTooLarge,      // more bytes than the caller takes
  sfStopped,       // the caller asked the fetch to stop
};

struct TSelectionFetch {
  std::string Selection = "CLIPBOARD";
  // The window that owned the selection when its formats were listed; a
  // fetch from any other owner would give a newer copy's data.
  xcb_window_t Owner = XCB_NONE;
  std::string Target;  // the format, as the owner lists it ("image/png")
  size_t Largest = 0;  // the most bytes taken
  // How long the owner may take to answer at all (it may have to make the
  // data first), and to send each further piece.
  std::chrono::milliseconds FirstAnswer{30000};
  std::chrono::milliseconds NextPiece{10000};
  // The whole transfer in pieces: past Grace from the first answer, at least
  // LeastRate bytes a second must have come on average since then. A slow
  // link passes (a 12 MB PNG at 100 KB a second), an owner that keeps a
  // piece coming just often enough, a byte at a time, does not.
  std::chrono::milliseconds Grace{30000};
  size_t LeastRate = size_t(64) << 10;
};

// Where the bytes go as they come, each piece straight from the X server's
// reply: a big picture is not copied from buffer to buffer on its way.
class TFetchSink {
public:
  virtual ~TFetchSink() = default;
  // The size the owner announces for a transfer in pieces: a lower bound, and
  // from a program that may lie (never more than the fetch takes).
  virtual void Expect(size_t) {}
  // False when there is no room for the piece.
  virtual bool Append(const uint8_t* piece, size_t size) = 0;
};

class TVectorSink : public TFetchSink {
public:
  explicit TVectorSink(std::vector<uint8_t>& bytes) : FBytes(bytes) {}
  void Expect(size_t bytes) override { FBytes.reserve(bytes); }
  bool Append(const uint8_t* piece, size_t size) override {
    FBytes.insert(FBytes.end(), piece, piece + size);
    return true;
  }

private:
  std::vector<uint8_t>& FBytes;
};

// Fetches the target's bytes from the selection's owner into the sink.
// stopped, when set, is asked after each event of the transfer and several
// times a second while none comes; a true answer ends the fetch with
// sfStopped, or sfOwnerGone where the owner had ended by then (the stop may
// be the caller's news of that end). What the sink got is whole only with
// sfDone.
TSelectionFetchResult FetchSelection(const TSelectionFetch& what, TFetchSink& sink,
                                     const std::function<bool()>& stopped);
