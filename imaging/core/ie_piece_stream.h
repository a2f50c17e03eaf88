#pragma once
// A file whose bytes are still coming, read on another thread: a picture
// another program sends is decoded as it arrives, not once all of it is here.
//
// The stream keeps every byte the transfer gives until it is destroyed, so a
// read or seek anywhere in what came lands on kept bytes: [0, Came()) is
// always whole. A read returns what a file of the transfer's final bytes
// would return, waiting for them; every wait ends within a tenth of a second
// of the paste's stop, and on Cut at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/rtl/streams.h"

class TIEPieceStream : public TStream {
public:
  // The size a stream reports while the picture's end is not known: above
  // what the data bounds take as bounding (see DataCanDecodeTo), so that
  // no reader judges a picture by bytes that may still come.
  static constexpr int64_t kUnknownSize = int64_t(1) << 48;
  // Pieces smaller than this are joined to the one before while it has room.
  static constexpr size_t kJoined = size_t(64) << 10;

  // stop (may be null) is the paste's: once set, every wait ends as at Cut.
  explicit TIEPieceStream(const std::atomic<bool>* stop = nullptr) : FStop(stop) {}

  // The bytes after those that came; on the sending thread.
  void Append(const uint8_t* piece, size_t size);
  // The transfer is over; whole says whether what came is all the data it
  // gives (a transfer that failed or was given up ended short).
  void End(bool whole);
  // The paste was given up: every read, size and seek returns at once.
  void Cut();
  // The picture's end as its own structure tells it: from then on the
  // stream is the file [0, end) of the transfer's bytes (shorter where the
  // transfer ended before end), whatever the sender sends after it.
  void SetEnd(int64_t end);

  // Whether a read, a seek from the end or the size needed bytes the
  // transfer never gave because it ended short (or was cut): what the reader
  // found is then of the cut, not of the picture. It depends only on which
  // bytes the reader asked for and which came, not on which thread ran first.
  bool MetCut();
  // The bytes come so far.
  int64_t Came();
  // How many blocks hold them (the stream's cost beside the bytes).
  size_t HeldPieces();

  // min(count, Size() - Position()) bytes, waiting for them.
  int64_t Read(void* buffer, int64_t count) override;
  // At least one byte unless the data end there, and no more than came: a
  // walk over a file's structure reads this way never waits for a byte past
  // the one it needs (a sender going on after its picture sends the bytes
  // after it slowly, if at all).
  int64_t ReadSome(void* buffer, int64_t count);
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // kUnknownSize until the picture's end is told (SetEnd): then that end,
  // or what came where the transfer ended before it, once that is known.
  int64_t Size() override;

private:
  // Until the bytes up to need came, the transfer ended, or the paste was
  // given up (false then: nothing more is read).
  bool Wait(int64_t need, std::unique_lock<std::mutex>& lock);
  // Bytes [from, to) of those kept, copied out (with the lock held).
  void Copy(int64_t from, int64_t to, uint8_t* into) const;
  // The read's last byte, as far as the picture's end lets it.
  int64_t Limit(int64_t count) const;
  // A read that wanted bytes up to need, and got those up to got.
  void Met(int64_t need, int64_t got);
  bool Given() const { return FCut || (FStop && FStop->load()); }

  const std::atomic<bool>* FStop;
  std::mutex FLock;
  std::condition_variable FChanged;
  // The blocks of what came, each with where it starts; every byte from 0 to
  // FCame lies in one of them.
  std::vector<std::vector<uint8_t>> FBlocks;
  std::vector<int64_t> FStarts;
  int64_t FCame = 0;
  int64_t FNeed = -1;     // what the reader waits for (-1: it waits for nothing)
  int64_t FEnd = -1;      // the picture's end (-1: not told)
  bool FEnded = false, FWhole = false, FCut = false, FMetCut = false;
  int64_t FPosition = 0;  // the reader's own
};

// A stream read through with its size unknown (TIEPieceStream::kUnknownSize),
// however it is held: a picture's header and its structure's walk read the
// same through it from a file held whole and from one still coming, and a
// claim is judged by the header alone, not by how many bytes are there. Its
// reads give what the stream has (over a stream still coming, no more than
// came), from a window read ahead, so that a walk of a byte at a time costs
// no lock per byte. Once a read finds the data's end, that is its size.
class TIEUnsizedView : public TStream {
public:
  explicit TIEUnsizedView(TStream& stream);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

private:
  TStream& FStream;
  TIEPieceStream* FPieces;  // the stream, where its bytes are still coming
  std::vector<uint8_t> FWindow = std::vector<uint8_t>(size_t(16) << 10);
  int64_t FWindowAt = 0;  // where the window's bytes start in the stream
  size_t FHave = 0;       // how many it holds
  int64_t FPosition = 0;
  int64_t FSize = TIEPieceStream::kUnknownSize;
};
