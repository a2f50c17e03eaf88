#include "base/jpeg_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/rtl/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A segment: marker, length field counting itself, payload.
Bytes Segment(uint8_t marker, const Bytes& payload) {
  const size_t length = payload.size() + 2;
  return Concat({{0xFF, marker, uint8_t(length >> 8), uint8_t(length)}, payload});
}

const Bytes kSOI = {0xFF, 0xD8};
const Bytes kEOI = {0xFF, 0xD9};
const Bytes kScanHeader = Segment(0xDA, {1, 1, 0, 0, 63, 0});

// A stream that hands out at most three bytes a read, so the walk's window
// is refilled in the middle of markers and segments.
class TTrickleStream : public TCustomMemoryStream {
public:
  TTrickleStream(const void* data, int64_t size) : TCustomMemoryStream(data, size) {}
  int64_t Read(void* buffer, int64_t count) override {
    return TCustomMemoryStream::Read(buffer, std::min<int64_t>(count, 3));
  }
};

// What a walk visited, as "D8@0 E0@2+4 ..." (marker, offset, payload bytes
// held), and how it ended.
struct TTrace {
  std::string Visits;
  TJpegWalk Result;
};

std::string Describe(const TJpegSegment& s) {
  char text[48];
  if (s.Length == 0) std::snprintf(text, sizeof text, "%02X@%lld", s.Marker, (long long)s.Offset);
  else std::snprintf(text, sizeof text, "%02X@%lld+%zu", s.Marker, (long long)s.Offset, s.PayloadSize);
  return text;
}

enum TOver { overMemory, overStream, overTrickle, overTrickleAsItComes };

TTrace Trace(const Bytes& data, TJpegStrayBytes stray, TOver over, uint8_t stopAt = 0) {
  TTrace t;
  const TJpegVisitor visit = [&](const TJpegSegment& s) {
    if (!t.Visits.empty()) t.Visits += ' ';
    t.Visits += Describe(s);
    // The payload lies whole in memory for the visit: its last byte is read.
    if (s.PayloadSize > 0) {
      EXPECT_EQ(s.Payload[s.PayloadSize - 1], data.at(size_t(s.Offset) + 3 + s.PayloadSize));
    }
    return s.Marker != stopAt;
  };
  if (over == overMemory) {
    t.Result = WalkJpegSegments(data.data(), data.size(), visit, stray);
  } else if (over == overStream) {
    TCustomMemoryStream stream(data.data(), int64_t(data.size()));
    t.Result = WalkJpegSegments(stream, visit, stray);
  } else {
    TTrickleStream stream(data.data(), int64_t(data.size()));
    t.Result = WalkJpegSegments(stream, visit, stray, over == overTrickle ? jrwAhead : jrwAsTheyCome);
  }
  return t;
}

struct TWalkCase {
  const char* Name;
  Bytes Data;
  TJpegStrayBytes Stray;
  uint8_t StopAt;  // the marker whose visit stops the walk; 0 for none
  std::string Visits;
  TJpegWalkEnd End;
  int64_t Offset;
};

void PrintTo(const TWalkCase& c, std::ostream* os) { *os << c.Name; }

class JpegSegmentWalk : public ::testing::TestWithParam<TWalkCase> {};

TEST_P(JpegSegmentWalk, VisitsAndEndsAlikeOverMemoryAndStreams) {
  const TWalkCase& c = GetParam();
  for (TOver over : {overMemory, overStream, overTrickle, overTrickleAsItComes}) {
    SCOPED_TRACE(int(over));
    const TTrace t = Trace(c.Data, c.Stray, over, c.StopAt);
    EXPECT_EQ(t.Visits, c.Visits);
    EXPECT_EQ(int(t.Result.End), int(c.End));
    EXPECT_EQ(t.Result.Offset, c.Offset);
  }
}

// Scan data of 70000 bytes holding stuffed FFs and restart markers: longer
// than the stream walk's window, so the search crosses refills.
Bytes LongScanData() {
  Bytes d(70000, 0x5A);
  for (size_t i = 100; i + 1 < d.size(); i += 997) d[i] = 0xFF, d[i + 1] = 0x00;
  for (size_t i = 500; i + 1 < d.size(); i += 4099) d[i] = 0xFF, d[i + 1] = uint8_t(0xD0 + (i / 4099) % 8);
  d[65535] = 0xFF;  // stuffing that straddles the first window's end
  d[65536] = 0x00;
  return d;
}

const Bytes kLongScan = Concat({kSOI, kScanHeader, LongScanData(), kEOI});
const int64_t kLongScanEOI = int64_t(kLongScan.size()) - 2;

INSTANTIATE_TEST_SUITE_P(
    Table, JpegSegmentWalk,
    ::testing::Values(
        TWalkCase{"TemRstSoiEoiStandAlone",
                  Concat({kSOI, {0xFF, 0x01}, {0xFF, 0xD0, 0xFF, 0xD7}, Segment(0xFE, {'a'}), kEOI}), jsbEnd, 0,
                  "D8@0 01@2 D0@4 D7@6 FE@8+1 D9@13", jweEndOfImage, 15},
        TWalkCase{"FillBytesBeforeMarkers", Concat({kSOI, {0xFF, 0xFF, 0xFF}, Segment(0xDB, {0, 1}), {0xFF, 0xFF}, kEOI}),
                  jsbEnd, 0, "D8@0 DB@5+2 D9@13", jweEndOfImage, 15},
        TWalkCase{"LengthZero", Concat({kSOI, {0xFF, 0xE1, 0, 0}, kEOI}), jsbEnd, 0, "D8@0", jweShortLength, 2},
        TWalkCase{"LengthOne", Concat({kSOI, {0xFF, 0xE1, 0, 1, 7}}), jsbEnd, 0, "D8@0", jweShortLength, 2},
        TWalkCase{"LengthPastTheData", Concat({kSOI, {0xFF, 0xC0, 0, 17, 8, 0, 16}}), jsbEnd, 0, "D8@0 C0@2+3",
                  jwePastData, 9},
        TWalkCase{"LengthFieldCutShort", Concat({kSOI, {0xFF, 0xE0, 0}}), jsbEnd, 0, "D8@0", jwePastData, 5},
        TWalkCase{"DataEndsWhereAMarkerIsDue", Concat({kSOI, Segment(0xE0, {1})}), jsbEnd, 0, "D8@0 E0@2+1",
                  jweDataEnd, 7},
        TWalkCase{"LoneFFAtTheEnd", Concat({kSOI, {0xFF}}), jsbEnd, 0, "D8@0", jweDataEnd, 3},
        TWalkCase{"StrayByteEndsAStrictWalk", Concat({kSOI, {0x00}, kEOI}), jsbEnd, 0, "D8@0", jweNoMarker, 2},
        TWalkCase{"StuffedFFOutsideAScanIsNoMarker", Concat({kSOI, {0xFF, 0x00}, kEOI}), jsbEnd, 0, "D8@0",
                  jweNoMarker, 2},
        TWalkCase{"StrayBytesPassedOver", Concat({kSOI, {0x00, 0x12, 0xFF, 0x00, 0x34}, kEOI}), jsbSkip, 0,
                  "D8@0 D9@7", jweEndOfImage, 9},
        TWalkCase{"VisitorStopsAtASegment", Concat({kSOI, Segment(0xC0, {8, 0, 1}), Segment(0xC4, {0}), kEOI}), jsbEnd,
                  0xC0, "D8@0 C0@2+3", jweStopped, 9},
        TWalkCase{"VisitorStopsAtAStandaloneMarker", Concat({kSOI, kEOI}), jsbEnd, 0xD8, "D8@0", jweStopped, 2},
        TWalkCase{"VisitorStopsAtACutSegment", Concat({kSOI, {0xFF, 0xE2, 0, 9, 1}}), jsbEnd, 0xE2, "D8@0 E2@2+1",
                  jweStopped, 7},
        // Stuffed FF 00, RST0-7 and fill bytes inside scan data do not end it;
        // the next marker after it is walked as a segment.
        TWalkCase{"ScanDataWithStuffingAndRestarts",
                  Concat({kSOI, kScanHeader, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0xD7, 0x78},
                          Segment(0xDC, {0, 16}), kEOI}),
                  jsbEnd, 0, "D8@0 DA@2+6 DC@23+2 D9@29", jweEndOfImage, 31},
        TWalkCase{"ScanDataRunsToTheEnd", Concat({kSOI, kScanHeader, {0x12, 0xFF, 0x00, 0x34, 0xFF}}), jsbEnd, 0,
                  "D8@0 DA@2+6", jweDataEnd, 17},
        TWalkCase{"LongScanData", kLongScan, jsbEnd, 0,
                  "D8@0 DA@2+6 D9@" + std::to_string(kLongScanEOI), jweEndOfImage, kLongScanEOI + 2},
        TWalkCase{"Empty", {}, jsbEnd, 0, "", jweDataEnd, 0}),
    [](const ::testing::TestParamInfo<TWalkCase>& row) { return std::string(row.param.Name); });

// A walk that takes the bytes as they come reads no further than a read's
// worth past the end of the image, as the bytes after it may come only
// slowly (another program going on sending), where a walk reading ahead
// fills its window from them first; stray bytes passed over alike. Both end
// at the same place.
TEST(JpegSegments, AWalkTakingBytesAsTheyComeReadsLittlePastItsEnd) {
  const Bytes image = Concat({kSOI, {0x00, 0x41}, Segment(0xDB, {0, 1}), kScanHeader, LongScanData(), kEOI});
  const Bytes data = Concat({image, Bytes(100000, 0x20)});
  // How far the walk read into the stream.
  struct TFurthest : TTrickleStream {
    using TTrickleStream::TTrickleStream;
    int64_t Read(void* buffer, int64_t count) override {
      const int64_t n = TTrickleStream::Read(buffer, count);
      Furthest = std::max(Furthest, Position());
      return n;
    }
    int64_t Furthest = 0;
  };
  for (const TJpegStreamReads reads : {jrwAhead, jrwAsTheyCome}) {
    SCOPED_TRACE(reads == jrwAhead ? "ahead" : "as they come");
    TFurthest stream(data.data(), int64_t(data.size()));
    const TJpegWalk walk = WalkJpegSegments(stream, [](const TJpegSegment&) { return true; }, jsbSkip, reads);
    EXPECT_EQ(int(walk.End), int(jweEndOfImage));
    EXPECT_EQ(walk.Offset, int64_t(image.size()));
    if (reads == jrwAsTheyCome) {
      EXPECT_LE(stream.Furthest, int64_t(image.size()) + 3);
    } else {
      EXPECT_GT(stream.Furthest, int64_t(image.size()) + 1000);
    }
  }
}

// A segment's payload is handed over whole, whatever bytes it holds: an FF DA
// inside an APP1 payload is no start of scan.
TEST(JpegSegments, PayloadBytesAreNoMarkers) {
  const Bytes payload = {'E', 'x', 'i', 'f', 0xFF, 0xDA, 0xFF, 0xD9, 0xFF};
  const Bytes data = Concat({kSOI, Segment(0xE1, payload), kScanHeader, {0x11}, kEOI});
  std::vector<int64_t> scans;
  Bytes seen;
  const TJpegWalk end = WalkJpegSegments(data.data(), data.size(), [&](const TJpegSegment& s) {
    if (s.Marker == jmSOS) scans.push_back(s.Offset);
    if (s.Marker == jmAPP1) seen.assign(s.Payload, s.Payload + s.PayloadSize);
    return true;
  });
  EXPECT_EQ(end.End, jweEndOfImage);
  EXPECT_EQ(seen, payload);
  EXPECT_EQ(scans, std::vector<int64_t>{int64_t(2 + 4 + payload.size())});
}

TEST(JpegSegments, MarkerClasses) {
  for (int m = 0; m < 256; ++m) {
    SCOPED_TRACE(m);
    const bool standalone = m == 0x01 || (m >= 0xD0 && m <= 0xD9);
    EXPECT_EQ(IsJpegStandaloneMarker(uint8_t(m)), standalone);
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    EXPECT_EQ(IsJpegFrameMarker(uint8_t(m)), frame);
  }
  EXPECT_EQ(jmSOF15, 0xCF);
  EXPECT_EQ(jmDAC, 0xCC);
  EXPECT_EQ(jmEXP, 0xDF);
  EXPECT_EQ(jmAPP15, 0xEF);
}

}  // namespace
