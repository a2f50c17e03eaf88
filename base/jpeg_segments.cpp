#include "base/jpeg_segments.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/byte_order.h"

namespace {

// The bytes of a walk held in memory, all at once.
class TMemorySource {
public:
  TMemorySource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  // How many of the next count bytes there are (all of them lie at Current()).
  size_t Have(size_t count) { return std::min(count, FSize - FAt); }
  size_t Some(size_t most) { return Have(most); }
  const uint8_t* Current() const { return FData + FAt; }
  void Advance(size_t count) { FAt += count; }
  int64_t Offset() const { return int64_t(FAt); }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

// The bytes of a walk read forward from a stream into a window, so that a
// file of many small segments costs no system call per segment and a segment
// always lies whole in memory for its visit.
class TStreamSource {
public:
  TStreamSource(TStream& stream, TJpegStreamReads reads) : FStream(stream), FAsTheyCome(reads == jrwAsTheyCome) {}
  // Bytes a reader already took from the stream come first.
  TStreamSource(TStream& stream, TJpegStreamReads reads, const uint8_t* held, size_t size)
      : TStreamSource(stream, reads) {
    if (FWindow.size() < size) FWindow.resize(size);
    if (size > 0) std::memcpy(FWindow.data(), held, size);
    FEnd = size;
  }
  size_t Have(size_t count) {
    if (FEnd - FAt >= count || FDrained) return std::min(count, FEnd - FAt);
    // Keep what is left at the front and fill the rest.
    std::memmove(FWindow.data(), FWindow.data() + FAt, FEnd - FAt);
    FBase += int64_t(FAt);
    FEnd -= FAt;
    FAt = 0;
    if (FWindow.size() < count) FWindow.resize(count);
    while (FEnd < count && !FDrained) {
      const int64_t got = FStream.Read(FWindow.data() + FEnd, int64_t(FWindow.size() - FEnd));
      if (got <= 0) FDrained = true;
      else FEnd += size_t(got);
    }
    return std::min(count, FEnd);
  }
  // Up to most of the next bytes, at least one unless the data ended: as
  // many as Have gives, or, taking the bytes as they come, those read so far
  // (a read then waits for one byte at most).
  size_t Some(size_t most) {
    if (!FAsTheyCome) return Have(most);
    if (FEnd == FAt) Have(1);
    return std::min(most, FEnd - FAt);
  }
  const uint8_t* Current() const { return FWindow.data() + FAt; }
  void Advance(size_t count) { FAt += count; }
  int64_t Offset() const { return FBase + int64_t(FAt); }

private:
  TStream& FStream;
  const bool FAsTheyCome;
  std::vector<uint8_t> FWindow = std::vector<uint8_t>(65536);
  size_t FAt = 0, FEnd = 0;
  int64_t FBase = 0;
  bool FDrained = false;
};

constexpr size_t kSearchChunk = 65536;

// Moves to the next FF, passing over at most `most` bytes; false when the
// data ends first or those bytes hold none.
template <class Source>
bool SkipToFF(Source& source, int64_t most = INT64_MAX) {
  while (most > 0) {
    const size_t have = source.Some(size_t(std::min<int64_t>(most, int64_t(kSearchChunk))));
    if (have == 0) return false;
    const void* ff = std::memchr(source.Current(), 0xFF, have);
    if (ff) {
      source.Advance(size_t(static_cast<const uint8_t*>(ff) - source.Current()));
      return true;
    }
    source.Advance(have);
    most -= int64_t(have);
  }
  return false;
}

// How a pass over scan data ended.
enum TScanDataEnd : uint8_t { sdeMarker, sdeDataEnd, sdeCounted };

// Moves over entropy-coded data to the FF of the next marker that is neither
// a stuffed FF 00 nor a restart marker, or until the data ends, or once the
// walk stands at stopAt (a count of the scan's bytes that has all it asks).
template <class Source>
TScanDataEnd SkipScanData(Source& source, int64_t stopAt) {
  for (;;) {
    if (source.Offset() >= stopAt) return sdeCounted;
    if (!SkipToFF(source, stopAt - source.Offset())) return source.Offset() >= stopAt ? sdeCounted : sdeDataEnd;
    if (source.Have(2) < 2) {
      source.Advance(1);
      return sdeDataEnd;
    }
    const uint8_t next = source.Current()[1];
    if (next == 0xFF) source.Advance(1);  // a fill byte: the marker comes later
    else if (next == 0x00 || (next >= jmRST0 && next <= jmRST7)) source.Advance(2);
    else return sdeMarker;
  }
}

// The entropy-coded bytes a walk passed over, and how many are enough (the
// walk stops once it has them).
struct TScanCount {
  int64_t Counted = 0;
  int64_t Enough = INT64_MAX;
};

template <class Source>
TJpegWalk Walk(Source& source, const TJpegVisitor& visit, TJpegStrayBytes stray, TScanCount* count = nullptr,
               bool inScan = false) {
  TJpegSegment segment;
  for (;;) {
    if (inScan) {
      const int64_t from = source.Offset();
      const TScanDataEnd end = SkipScanData(source, count ? from + (count->Enough - count->Counted) : INT64_MAX);
      if (count) count->Counted += source.Offset() - from;
      if (end == sdeDataEnd) return {jweDataEnd, source.Offset()};
      if (end == sdeCounted) return {jweStopped, source.Offset()};
      inScan = false;
    }
    size_t have = source.Have(2);
    if (have == 0) return {jweDataEnd, source.Offset()};
    const uint8_t* p = source.Current();
    if (p[0] != 0xFF || (have == 2 && p[1] == 0x00)) {
      if (stray == jsbEnd) return {jweNoMarker, source.Offset()};
      source.Advance(p[0] == 0xFF ? 2 : 1);
      if (!SkipToFF(source)) return {jweDataEnd, source.Offset()};
      continue;
    }
    if (have < 2) {
      source.Advance(1);
      return {jweDataEnd, source.Offset()};
    }
    const uint8_t code = p[1];
    if (code == 0xFF) {  // a fill byte
      source.Advance(1);
      continue;
    }
    segment = TJpegSegment();
    segment.Marker = code;
    segment.Offset = source.Offset();
    if (IsJpegStandaloneMarker(code)) {
      source.Advance(2);
      if (!visit(segment)) return {jweStopped, source.Offset()};
      if (code == jmEOI) return {jweEndOfImage, source.Offset()};
      continue;
    }
    have = source.Have(4);
    if (have < 4) {
      source.Advance(have);
      return {jwePastData, source.Offset()};
    }
    const uint16_t length = ReadBE16(source.Current() + 2);
    if (length < 2) return {jweShortLength, source.Offset()};
    have = source.Have(size_t(length) + 2);
    segment.Length = length;
    segment.Payload = source.Current() + 4;
    segment.PayloadSize = have - 4;
    const bool go = visit(segment);
    source.Advance(have);
    if (!go) return {jweStopped, source.Offset()};
    if (segment.Cut()) return {jwePastData, source.Offset()};
    inScan = code == jmSOS;
  }
}

}  // namespace

TJpegWalk WalkJpegSegments(const uint8_t* data, size_t size, const TJpegVisitor& visit, TJpegStrayBytes stray) {
  TMemorySource source(data, data ? size : 0);
  return Walk(source, visit, stray);
}

TJpegWalk WalkJpegSegments(TStream& stream, const TJpegVisitor& visit, TJpegStrayBytes stray,
                           TJpegStreamReads reads) {
  TStreamSource source(stream, reads);
  return Walk(source, visit, stray);
}

int64_t JpegScanBytes(const uint8_t* held, size_t size, TStream* more, int64_t enough) {
  TScanCount count;
  count.Enough = std::max<int64_t>(enough, 0);
  if (count.Enough == 0) return 0;
  const auto any = [](const TJpegSegment&) { return true; };
  if (more) {
    TStreamSource source(*more, jrwAsTheyCome, held, size);
    Walk(source, any, jsbSkip, &count, true);
  } else {
    TMemorySource source(held, held ? size : 0);
    Walk(source, any, jsbSkip, &count, true);
  }
  return count.Counted;
}

int64_t JpegScanOffset(const uint8_t* data, size_t size, TJpegStrayBytes stray) {
  int64_t scan = -1;
  WalkJpegSegments(
      data, size,
      [&](const TJpegSegment& s) {
        if (s.Marker == jmSOS) scan = s.Offset;
        return scan < 0;
      },
      stray);
  return scan;
}
