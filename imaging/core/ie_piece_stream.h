#pragma once
// A stream read while its bytes are still coming, on another thread: a
// picture another program sends is decoded as it arrives, not once all of it
// is here.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/rtl/streams.h"

class TIEPieceStream : public TStream {
public:
  // The bytes after those that came; on the sending thread.
  void Append(const uint8_t* piece, size_t size);
  // No more come; whole says whether they are all the data (a transfer that
  // failed or was given up leaves the reader a stream cut short).
  void End(bool whole);
  // The size the sender announces before its pieces: a lower bound of the
  // whole, which Size may wait for instead of a good part (see Size).
  void Expect(int64_t bytes);
  // Whether End was called.
  bool Ended();
  // While bytes > 0, a reader is let read only the first bytes, and keeps
  // all it read, so that it may go back to the start: a header read before
  // the picture. Size is then that bound (the stream's own, once it ended
  // short of it), not waited for: such a read allocates nothing by it.
  // Hold(0) lets the stream go on as before.
  void Hold(int64_t bytes);
  // Whether a read while held came to the bound (asked for its last byte or
  // further): what the reader looked for may lie further on.
  bool HoldReached();

  // Waits for a byte at least, or the end, and gives what came of those
  // asked for: a picture followed by more bytes (a sender that goes on
  // sending) is read to its end without waiting for what follows it. Fewer
  // than asked is no end; none is.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // What came so far, asked once a good part of it is there past the read
  // position (kKnownAhead), or a piece ended at the size announced, or all of
  // it: a reader that bounds what it allocates by the data left (a picture's
  // size against the bytes that must hold it) is never let further than the
  // same data read whole would let it. A small picture whose sender goes on
  // sending after it is not waited for past its announced end, also once more
  // bytes followed; an announcement the bytes went past within a piece was
  // only a lower bound, and tells nothing.
  int64_t Size() override;

  static constexpr int64_t kKnownAhead = int64_t(8) << 20;
  // Pieces smaller than this are joined to the one before while it is too.
  static constexpr size_t kJoined = size_t(64) << 10;
  // How many pieces the stream keeps apart (its cost beside the bytes).
  size_t HeldPieces();

private:
  // The bytes of a piece appended (with the lock held).
  void Came(size_t size);
  // Until the stream holds that many bytes, or ends.
  void WaitFor(int64_t bytes, std::unique_lock<std::mutex>& lock);

  std::mutex FLock;
  std::condition_variable FMore;
  // The pieces as they came, with where each starts. Those wholly before the
  // read position are let go (the first aside: a reader looks at the start
  // again to know the format): a reader goes forward.
  std::vector<std::vector<uint8_t>> FPieces;
  std::vector<int64_t> FStarts;
  size_t FLetGo = 1;  // the first piece still kept after the first one
  int64_t FCame = 0;
  int64_t FAnnounced = 0;  // 0: nothing announced
  bool FCameAnnounced = false;  // a piece ended at the size announced
  int64_t FHeld = 0;       // 0: not held (see Hold)
  bool FHoldReached = false;
  bool FEnded = false;
  int64_t FPosition = 0;  // the reader's own
};
