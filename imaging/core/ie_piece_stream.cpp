/*
 * Hands bytes from a sender thread to a reader as a stream. Append keeps each piece in a block,
 * with the block's start offset in FStarts. End or Cut closes the feed. Read, ReadSome and Size
 * wait on one condition variable until the bytes they need came, the feed ended or Given() holds,
 * and FMetCut records a read that came up short. TIEUnsizedView reads any stream through a window
 * buffer and takes its first empty read as the end.
 */
#include "imaging/core/ie_piece_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// How often a wait looks at the paste's stop.
constexpr auto kHearStop = std::chrono::milliseconds(100);

}  // namespace

void TIEPieceStream::Append(const uint8_t* piece, size_t size) {
  if (!size) return;
  {
    // A small piece goes into the room the last block keeps for such pieces:
    // a sender that trickles (a byte at a time) would otherwise cost a block
    // and a start for every byte, many times the bytes themselves.
    std::lock_guard<std::mutex> lock(FLock);
    // Pieces that arrive after End or Cut are dropped.
    if (FEnded || FCut) return;
    if (!FBlocks.empty() && FBlocks.back().capacity() - FBlocks.back().size() >= size) {
      FBlocks.back().insert(FBlocks.back().end(), piece, piece + size);
      FCame += int64_t(size);
      if (FNeed >= 0 && FCame >= FNeed) FChanged.notify_all();
      return;
    }
  }
  // A block of its own, made apart from the lock (only this thread appends).
  std::vector<uint8_t> block;
  // Reserving at least kJoined bytes leaves spare capacity that later small pieces fill in place.
  block.reserve(std::max(size, kJoined));
  block.assign(piece, piece + size);
  std::lock_guard<std::mutex> lock(FLock);
  // Checked again, because End or Cut may have come while the lock was free.
  if (FEnded || FCut) return;
  // FStarts and FBlocks stay parallel and ascending, which Copy's binary search relies on.
  FStarts.push_back(FCame);
  FBlocks.push_back(std::move(block));
  FCame += int64_t(size);
  // The reader waits for a byte further on: waking it for every piece before
  // that one would cost a switch of threads per piece.
  if (FNeed >= 0 && FCame >= FNeed) FChanged.notify_all();
}

void TIEPieceStream::End(bool whole) {
  std::lock_guard<std::mutex> lock(FLock);
  // A second End keeps the first call's whole flag.
  if (FEnded) return;
  FEnded = true;
  FWhole = whole;
  FChanged.notify_all();
}

void TIEPieceStream::Cut() {
  std::lock_guard<std::mutex> lock(FLock);
  FCut = true;
  FChanged.notify_all();
}

void TIEPieceStream::SetEnd(int64_t end) {
  std::lock_guard<std::mutex> lock(FLock);
  FEnd = std::max<int64_t>(end, 0);
}

bool TIEPieceStream::MetCut() {
  std::lock_guard<std::mutex> lock(FLock);
  return FMetCut;
}

int64_t TIEPieceStream::Came() {
  std::lock_guard<std::mutex> lock(FLock);
  return FCame;
}

size_t TIEPieceStream::HeldPieces() {
  std::lock_guard<std::mutex> lock(FLock);
  return FBlocks.size();
}

// Returns false only when Given() holds. FNeed tells Append which byte count is worth a wake-up.
bool TIEPieceStream::Wait(int64_t need, std::unique_lock<std::mutex>& lock) {
  while (!Given() && !FEnded && FCame < need) {
    FNeed = need;
    // The timeout makes the loop look at Given() again at least every 100 ms, even when nothing is
    // appended.
    FChanged.wait_for(lock, kHearStop);
  }
  FNeed = -1;
  if (!Given()) return true;
  if (FCame < need) FMetCut = true;
  return false;
}

void TIEPieceStream::Met(int64_t need, int64_t got) {
  // A short read on a feed that ended without being whole counts as meeting the cut.
  if (got < need && FEnded && !FWhole) FMetCut = true;
}

int64_t TIEPieceStream::Limit(int64_t count) const {
  // Saturates instead of overflowing, then caps at a known end. With FPosition 10, count 100 and
  // FEnd 50, the result is 50.
  const int64_t to = count > INT64_MAX - FPosition ? INT64_MAX : FPosition + count;
  return FEnd >= 0 ? std::min(to, FEnd) : to;
}

void TIEPieceStream::Copy(int64_t from, int64_t to, uint8_t* into) const {
  while (from < to) {
    // Finds the last block starting at or before from. With FStarts {0, 4096} and from 5000, i is
    // 2, so block 1 at offset 904.
    const size_t i = size_t(std::upper_bound(FStarts.begin(), FStarts.end(), from) - FStarts.begin());
    const int64_t at = i > 0 ? from - FStarts[i - 1] : -1;
    // Every byte that came is kept: a read can only land on one.
    if (i == 0 || at >= int64_t(FBlocks[i - 1].size())) throw std::logic_error("a read of a piece stream met a gap");
    const int64_t n = std::min<int64_t>(to - from, int64_t(FBlocks[i - 1].size()) - at);
    std::memcpy(into, FBlocks[i - 1].data() + at, size_t(n));
    into += n;
    from += n;
  }
}

int64_t TIEPieceStream::Read(void* buffer, int64_t count) {
  std::unique_lock<std::mutex> lock(FLock);
  const int64_t to = Limit(count);
  // Waits for every byte up to to, so a short result means the feed ended or was given up.
  if (to <= FPosition || !Wait(to, lock)) return 0;
  const int64_t got = std::min(to, FCame);
  Met(to, got);
  if (got <= FPosition) return 0;
  Copy(FPosition, got, static_cast<uint8_t*>(buffer));
  const int64_t n = got - FPosition;
  FPosition = got;
  return n;
}

int64_t TIEPieceStream::ReadSome(void* buffer, int64_t count) {
  std::unique_lock<std::mutex> lock(FLock);
  const int64_t to = Limit(count);
  // Waits for one byte only and returns whatever has come, up to to.
  if (to <= FPosition || !Wait(FPosition + 1, lock)) return 0;
  const int64_t got = std::min(to, FCame);
  Met(FPosition + 1, got);
  if (got <= FPosition) return 0;
  Copy(FPosition, got, static_cast<uint8_t*>(buffer));
  const int64_t n = got - FPosition;
  FPosition = got;
  return n;
}

int64_t TIEPieceStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  // Size takes FLock itself, so it is called before this lock is taken; std::mutex is not
  // recursive.
  if (origin == soEnd) base = Size();
  std::lock_guard<std::mutex> lock(FLock);
  if (origin == soCurrent) base = FPosition;
  const int64_t to = offset > 0 && base > INT64_MAX - offset ? INT64_MAX : base + offset;
  FPosition = std::max<int64_t>(to, 0);
  return FPosition;
}

int64_t TIEPieceStream::Size() {
  std::unique_lock<std::mutex> lock(FLock);
  if (FEnd < 0) return kUnknownSize;
  // Blocks until FEnd bytes came; the reported size is then clipped to what actually came.
  Wait(FEnd, lock);
  const int64_t size = std::min(FCame, FEnd);
  Met(FEnd, size);
  return size;
}

TIEUnsizedView::TIEUnsizedView(TStream& stream)
    : FStream(stream), FPieces(dynamic_cast<TIEPieceStream*>(&stream)), FPosition(stream.Position()) {}

int64_t TIEUnsizedView::Read(void* buffer, int64_t count) {
  // Nothing past the size found so far is read.
  count = std::min(count, FSize - FPosition);
  if (count <= 0) return 0;
  auto* to = static_cast<uint8_t*>(buffer);
  // A position inside the buffered window is served without touching the stream.
  if (FPosition >= FWindowAt && FPosition < FWindowAt + int64_t(FHave)) {
    const int64_t n = std::min(count, FWindowAt + int64_t(FHave) - FPosition);
    std::memcpy(to, FWindow.data() + (FPosition - FWindowAt), size_t(n));
    FPosition += n;
    return n;
  }
  const auto some = [this](uint8_t* into, int64_t n) {
    // The underlying stream is positioned again before every read, since its position may have
    // been moved by others.
    FStream.Seek(FPosition, soBeginning);
    return FPieces ? FPieces->ReadSome(into, n) : FStream.Read(into, n);
  };
  // A read as large as the window goes past it.
  const bool past = count >= int64_t(FWindow.size());
  // A request as large as the window is read straight into the caller's buffer, and FHave becomes
  // 0.
  const int64_t got = past ? some(to, count) : some(FWindow.data(), int64_t(FWindow.size()));
  FHave = past ? 0 : size_t(std::max<int64_t>(got, 0));
  FWindowAt = FPosition;
  if (got <= 0) {
    // The first empty read fixes the size here, so every later read past it returns 0.
    FSize = FPosition;
    return 0;
  }
  const int64_t n = std::min(count, got);
  if (!past) std::memcpy(to, FWindow.data(), size_t(n));
  FPosition += n;
  return n;
}

int64_t TIEUnsizedView::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize;
  const int64_t to = offset > 0 && base > INT64_MAX - offset ? INT64_MAX : base + offset;
  FPosition = std::max<int64_t>(to, 0);
  return FPosition;
}
