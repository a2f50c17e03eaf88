#include "imaging/core/ie_piece_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
std::atomic<int64_t> SettleMilliseconds{1000};
}  // namespace

std::chrono::milliseconds TIEPieceStream::Settle() { return std::chrono::milliseconds(SettleMilliseconds.load()); }

void TIEPieceStream::SetSettle(std::chrono::milliseconds settle) { SettleMilliseconds = settle.count(); }

void TIEPieceStream::Append(const uint8_t* piece, size_t size) {
  if (!size) return;
  {
    // A small piece joins the last one while that is small too: a sender
    // that trickles (a byte at a time) would otherwise cost a block and a
    // start for every byte, many times the bytes themselves. Past the
    // picture's end, the bytes are only counted.
    std::lock_guard<std::mutex> lock(FLock);
    if (FEnded) return;
    const size_t kept = FEnd > 0 ? size_t(std::clamp<int64_t>(FEnd - FCame, 0, int64_t(size))) : size;
    if (kept == 0 || (!FPieces.empty() && FPieces.back().size() + kept <= kJoined)) {
      if (kept) FPieces.back().insert(FPieces.back().end(), piece, piece + kept);
      Came(size);
      return;
    }
  }
  std::vector<uint8_t> bytes(piece, piece + size);
  std::lock_guard<std::mutex> lock(FLock);
  if (FEnded) return;
  if (FEnd > 0) bytes.resize(size_t(std::clamp<int64_t>(FEnd - FCame, 0, int64_t(size))));
  if (!bytes.empty()) {
    FStarts.push_back(FCame);
    FPieces.push_back(std::move(bytes));
  }
  Came(size);
}

void TIEPieceStream::Came(size_t size) {
  FCame += int64_t(size);
  // Remembered: the bytes that follow (a sender that goes on sending) do not
  // make the picture's end unknown again.
  if (FAnnounced > 0 && FCame == FAnnounced) FCameAnnounced = true;
  FMore.notify_all();
  if (FEnd > 0 && FCame >= FEnd) FWhole.notify_all();
}

void TIEPieceStream::Drop() {
  FPieces.clear();
  FStarts.clear();
  FCame = 0;
  FLetGo = 1;
  FCutShort = true;
}

void TIEPieceStream::End(bool whole) {
  std::lock_guard<std::mutex> lock(FLock);
  FEnded = true;
  // A transfer that stopped at the size it announced gave its file whole,
  // also where its sender then went quiet or away (see GaveAnnounced).
  if (FAnnounced > 0 && FCame == FAnnounced) whole = true;
  // A cut transfer's bytes are no data to decode, unless they hold the
  // picture whole already (or may, where its end is still to be told).
  if (!whole && FEnd == 0 && FEndToBeTold) FCutPending = true;
  else if (!whole && !(FEnd > 0 && FCame >= FEnd)) Drop();
  FMore.notify_all();
  FWhole.notify_all();
}

void TIEPieceStream::Cut() {
  std::lock_guard<std::mutex> lock(FLock);
  FEnded = true;
  Drop();
  FMore.notify_all();
  FWhole.notify_all();
}

void TIEPieceStream::Expect(int64_t bytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FAnnounced = std::max<int64_t>(bytes, 0);
}

bool TIEPieceStream::Ended() {
  std::lock_guard<std::mutex> lock(FLock);
  return FEnded;
}

void TIEPieceStream::Hold(int64_t bytes) {
  std::lock_guard<std::mutex> lock(FLock);
  FHeld = std::max<int64_t>(bytes, 0);
}

bool TIEPieceStream::HoldReached() {
  std::lock_guard<std::mutex> lock(FLock);
  return FHoldReached;
}

void TIEPieceStream::Fill(bool whole) {
  std::lock_guard<std::mutex> lock(FLock);
  FFill = whole;
}

void TIEPieceStream::SetEnd(int64_t end) {
  std::lock_guard<std::mutex> lock(FLock);
  FEnd = std::max<int64_t>(end, 0);
  if (FCutPending && FCame < FEnd) Drop();
}

void TIEPieceStream::EndToBeTold() {
  std::lock_guard<std::mutex> lock(FLock);
  FEndToBeTold = true;
}

bool TIEPieceStream::HoldsEnd() {
  std::lock_guard<std::mutex> lock(FLock);
  return FEnd > 0 && FCame >= FEnd;
}

int64_t TIEPieceStream::Came() {
  std::lock_guard<std::mutex> lock(FLock);
  return FCame;
}

bool TIEPieceStream::CutShort() {
  std::lock_guard<std::mutex> lock(FLock);
  // A transfer that failed before the picture's end was told was cut under
  // the reader as well: what a reader (a header's) found of its bytes is of
  // the cut, unless the end, told later, shows the picture came whole.
  return FCutShort || (FCutPending && FEnd == 0);
}

bool TIEPieceStream::SizeToldEarly() {
  std::lock_guard<std::mutex> lock(FLock);
  return FSizeToldEarly;
}

bool TIEPieceStream::StoppedAtAnnounced() {
  std::lock_guard<std::mutex> lock(FLock);
  return FStoppedAtAnnounced;
}

bool TIEPieceStream::CameBeyondAnnounced() {
  std::lock_guard<std::mutex> lock(FLock);
  return FCameAnnounced && FCame > FAnnounced;
}

bool TIEPieceStream::GaveAnnounced() {
  std::unique_lock<std::mutex> lock(FLock);
  if (!FEnded && !FStoppedAtAnnounced) return false;
  FMore.wait(lock, [&] { return FEnded || FCame > FAnnounced; });
  return FAnnounced > 0 && FCame == FAnnounced && !FCutShort;
}

void TIEPieceStream::Arrive(int64_t bytes, std::unique_lock<std::mutex>& lock) {
  const auto there = [&] { return FEnded || FCame >= bytes; };
  for (;;) {
    FMore.wait(lock, [&] { return there() || (FEnd == 0 && AtAnnounced()); });
    if (there() || (FEnd == 0 && FStoppedAtAnnounced)) return;
    // The sender sent as much as it announced and stopped there, without
    // ending the transfer: a picture sent whole, then nothing (where a
    // sender that announced only part of its picture goes on at once).
    // After a moment of nothing more, the read ends there.
    if (!FMore.wait_for(lock, Settle(), [&] { return there() || !AtAnnounced(); })) {
      FStoppedAtAnnounced = true;
      return;
    }
  }
}

int64_t TIEPieceStream::Read(void* buffer, int64_t count) {
  std::unique_lock<std::mutex> lock(FLock);
  if (FHeld > 0 && count >= FHeld - FPosition) {
    FHoldReached = true;
    count = FHeld - FPosition;
  }
  if (FEnd > 0) count = std::min(count, FEnd - FPosition);
  if (count <= 0) return 0;
  Arrive(FFill ? FPosition + count : FPosition + 1, lock);
  auto* to = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && FPosition < FCame) {
    const size_t i = size_t(std::upper_bound(FStarts.begin(), FStarts.end(), FPosition) - FStarts.begin()) - 1;
    const std::vector<uint8_t>& piece = FPieces[i];
    if (piece.empty()) break;  // let go of: the reader went back past what it read
    const int64_t at = FPosition - FStarts[i];
    const int64_t n = std::min<int64_t>(count - done, int64_t(piece.size()) - at);
    std::memcpy(to + done, piece.data() + at, size_t(n));
    done += n;
    FPosition += n;
  }
  for (; !FHeld && !FEnd && FLetGo + 1 < FPieces.size() && FStarts[FLetGo + 1] <= FPosition; ++FLetGo)
    std::vector<uint8_t>().swap(FPieces[FLetGo]);
  return done;
}

int64_t TIEPieceStream::Seek(int64_t offset, TSeekOrigin origin) {
  std::unique_lock<std::mutex> lock(FLock);
  int64_t to = offset;
  if (origin == soCurrent) to = FPosition + offset;
  if (origin == soEnd && FHeld > 0) {
    to = (FEnded ? std::min(FCame, FHeld) : FHeld) + offset;
  } else if (origin == soEnd && FEnd > 0) {
    FWhole.wait(lock, [&] { return FEnded || FCame >= FEnd; });
    to = std::min(FCame, FEnd) + offset;
  } else if (origin == soEnd) {
    FMore.wait(lock, [&] { return FEnded; });
    to = FCame + offset;
  }
  FPosition = std::max<int64_t>(to, 0);
  return FPosition;
}

int64_t TIEPieceStream::Size() {
  std::unique_lock<std::mutex> lock(FLock);
  if (FHeld > 0) {
    // A reader that judged by the bound (a directory's offset past it) may
    // find what it looks for further on.
    if (!FEnded) FHoldReached = true;
    return FEnded ? std::min(FCame, FHeld) : FHeld;
  }
  if (FEnd > 0) {
    FWhole.wait(lock, [&] { return FEnded || FCame >= FEnd; });
    // Bytes after the end (come, or still to come) are the held read's too:
    // a reader that finds the data too short for its picture by the end
    // may find them enough.
    FSizeToldEarly = FSizeToldEarly || !FEnded || FCame > FEnd;
    return std::min(FCame, FEnd);
  }
  const int64_t ahead = FPosition + kKnownAhead;
  // An announced size is a lower bound of the whole: taken for the whole
  // where a piece ended at it (what follows it then is the sender's own
  // business), and telling nothing where a piece went past it (a sender may
  // announce less than it sends): the size of what came then would hold the
  // reader to less than the picture's own data. Where the reader finds the
  // picture larger than what came, the paste reads it again from its whole
  // bytes (see SizeToldEarly).
  FMore.wait(lock, [&] { return FEnded || FCame >= ahead || FCameAnnounced; });
  FSizeToldEarly = FSizeToldEarly || !FEnded;
  return FCame;
}

size_t TIEPieceStream::HeldPieces() {
  std::lock_guard<std::mutex> lock(FLock);
  return FPieces.size();
}
