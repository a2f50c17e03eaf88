#pragma once
// A stream read while its bytes are still coming, on another thread: a
// picture another program sends is decoded as it arrives, not once all of it
// is here.
#include <chrono>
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
  // failed or was given up leaves the reader a stream cut short, unless it
  // stopped at the size it announced). A picture whose end (SetEnd) came
  // whole before stays readable: what became of the transfer after it is no
  // part of it.
  void End(bool whole);
  // Ends the stream and drops what came, whole picture or not: a read given
  // up (stopped, or left for the whole bytes) reads nothing more.
  void Cut();
  // The size the sender announces before its pieces: a lower bound of the
  // whole, which Size may wait for instead of a good part (see Size).
  void Expect(int64_t bytes);
  // Whether End (or Cut) was called.
  bool Ended();
  // While bytes > 0, a reader is let read only the first bytes, and keeps
  // all it read, so that it may go back to the start: a header read before
  // the picture. Size is then that bound (the stream's own, once it ended
  // short of it), not waited for: such a read allocates nothing by it.
  // Hold(0) lets the stream go on as before.
  void Hold(int64_t bytes);
  // Whether a read while held came to the bound (asked for its last byte or
  // further), or the size was asked before the stream ended (the bound, by
  // which a reader may judge an offset past it): what the reader looked for
  // may lie further on.
  bool HoldReached();
  // With whole set, a read waits for all it asks for (as far as the hold,
  // the picture's end or the stream's end let it), not only for its first
  // byte: a walk over a file's structure asks for what it needs, no further,
  // and takes fewer bytes for the end.
  void Fill(bool whole);
  // The picture's end, as its own structure tells it (a BMP's headers, a
  // GIF's trailer, a TIFF's directories and strips): Size answers it once
  // the bytes up to it came (or what came, once the stream ended short of
  // it), reads go no further and wait for the bytes they ask for, and every
  // byte the stream got is kept (the reader may go back anywhere in the
  // picture). The end is a claim of the picture's: a header may say 2 GB of
  // a picture of 1 KB, and a reader allocating by the size would allocate
  // by that claim.
  void SetEnd(int64_t end);
  // The picture's end is to be told (SetEnd): a transfer that fails before
  // leaves the bytes until then, and they are dropped then unless they hold
  // the picture whole. Before the first piece.
  void EndToBeTold();
  // Whether all the bytes up to the picture's end came.
  bool HoldsEnd();
  // The bytes come so far.
  int64_t Came();

  // How a reader's verdict stands to the stream (asked once it is done):
  // the stream was cut under it (its bytes dropped: End(false) before the
  // picture's end came, or Cut; or End(false) while the end is still to be
  // told), so that what it found is of the cut;
  bool CutShort();
  // Size was answered with what had come before the stream ended (a good
  // part ahead, or the announced size), or with the picture's end where more
  // bytes came or might come after it, so that a reader that found the data
  // too short for its picture by it may have judged early;
  bool SizeToldEarly();
  // a read was ended at the announced size: a piece ended there, and nothing
  // more came for Settle() (a sender that sent its picture whole and then
  // nothing, without ending the transfer), before the picture's end was
  // told. What such a read found is of a pause, not of the bytes the
  // transfer gives: the sender may go on after any pause;
  bool StoppedAtAnnounced();
  // and more came after the announced size meanwhile: it was only a lower
  // bound.
  bool CameBeyondAnnounced();
  // Whether the transfer stopped at the size it announced: it ended (whole
  // or not: a sender that goes quiet or away) with those bytes and no more.
  // Where a read was ended at the announced size and the stream goes on, it
  // waits until more comes or the stream ends. The bytes are then the file
  // the sender gave, as it said; a transfer that stops short of its
  // announcement, or past it, or announced nothing, gave no file of its word.
  bool GaveAnnounced();
  // How long a read at the announced size waits for more (1 s; shorter in
  // tests, where a pause past it need not take a second).
  static std::chrono::milliseconds Settle();
  static void SetSettle(std::chrono::milliseconds settle);

  // Waits for a byte at least, or the end, and gives what came of those
  // asked for: a picture followed by more bytes (a sender that goes on
  // sending) is read to its end without waiting for what follows it. Fewer
  // than asked is no end; none is. (Filled, see Fill.)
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
  // Until the stream holds that many bytes, or ends, or a read stops at the
  // announced size (see StoppedAtAnnounced; not once the picture's end is
  // told, whose bytes are waited for).
  void Arrive(int64_t bytes, std::unique_lock<std::mutex>& lock);
  // A piece ended at the size announced, and nothing came after it.
  bool AtAnnounced() const { return FCameAnnounced && FCame == FAnnounced; }
  // The bytes dropped (with the lock held).
  void Drop();

  std::mutex FLock;
  std::condition_variable FMore;
  // The bytes up to the picture's end came, or the stream ended: what Size
  // waits for, not woken by every piece before.
  std::condition_variable FWhole;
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
  bool FFill = false;
  int64_t FEnd = 0;  // 0: the picture's end not told (see SetEnd)
  bool FEndToBeTold = false, FCutPending = false;  // see EndToBeTold
  bool FEnded = false;
  bool FCutShort = false, FSizeToldEarly = false, FStoppedAtAnnounced = false;
  int64_t FPosition = 0;  // the reader's own
};
