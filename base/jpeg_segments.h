#pragma once
// The one walk over the marker segments of a JPEG stream, shared by every
// reader that looks into one (the sniffer, the JPEG, TIFF and DICOM readers,
// the lossless decoder). Each caller adds only its own rules on top.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/rtl/streams.h"

// Marker codes, the byte after FF, named as ITU T.81 names them. Codes 02 to
// BF are reserved; FF 00 is no marker (a stuffed FF inside scan data).
enum TJpegMarker : uint8_t {
  jmTEM = 0x01,
  jmSOF0 = 0xC0,  // baseline DCT
  jmSOF1,         // extended sequential DCT, Huffman
  jmSOF2,         // progressive DCT, Huffman
  jmSOF3,         // lossless, Huffman
  jmDHT,          // Huffman tables
  jmSOF5,
  jmSOF6,
  jmSOF7,
  jmJPG,  // reserved for JPEG extensions
  jmSOF9,
  jmSOF10,
  jmSOF11,
  jmDAC,  // arithmetic coding conditioning
  jmSOF13,
  jmSOF14,
  jmSOF15,
  jmRST0 = 0xD0,
  jmRST1,
  jmRST2,
  jmRST3,
  jmRST4,
  jmRST5,
  jmRST6,
  jmRST7,
  jmSOI,  // start of image
  jmEOI,  // end of image
  jmSOS,  // start of scan
  jmDQT,  // quantisation tables
  jmDNL,  // number of lines
  jmDRI,  // restart interval
  jmDHP,  // hierarchical progression
  jmEXP,  // expand reference components
  jmAPP0 = 0xE0,
  jmAPP1,
  jmAPP2,
  jmAPP3,
  jmAPP4,
  jmAPP5,
  jmAPP6,
  jmAPP7,
  jmAPP8,
  jmAPP9,
  jmAPP10,
  jmAPP11,
  jmAPP12,
  jmAPP13,
  jmAPP14,
  jmAPP15,
  jmJPG0 = 0xF0,
  jmJPG13 = 0xFD,
  jmCOM = 0xFE
};

// TEM, RST0-7, SOI and EOI carry no length and no payload.
constexpr bool IsJpegStandaloneMarker(uint8_t marker) {
  return marker == jmTEM || (marker >= jmRST0 && marker <= jmEOI);
}

// SOF0-15: the C0-CF codes other than DHT, JPG and DAC.
constexpr bool IsJpegFrameMarker(uint8_t marker) {
  return marker >= jmSOF0 && marker <= jmSOF15 && marker != jmDHT && marker != jmJPG && marker != jmDAC;
}

// One marker as the walk meets it.
struct TJpegSegment {
  uint8_t Marker = 0;
  int64_t Offset = 0;          // of the FF before the code, counted from where the walk began
  uint16_t Length = 0;         // what the length field says; 0 for a standalone marker
  const uint8_t* Payload = nullptr;  // the bytes after the length field; valid during the visit only
  size_t PayloadSize = 0;      // Length - 2, or fewer when the data ends inside the segment
  // The data ends before the segment does; the walk ends after this visit.
  bool Cut() const { return Length >= 2 && PayloadSize < size_t(Length - 2); }
};

// How a walk ended.
enum TJpegWalkEnd : uint8_t {
  jweEndOfImage,   // an EOI marker
  jweStopped,      // the visitor asked to stop
  jweDataEnd,      // the data ran out where a marker, or the scan data before one, was due
  jweNoMarker,     // a byte other than FF (or FF 00) where a marker was due
  jweShortLength,  // a length field below 2, which would never move the walk on
  jwePastData      // a segment, or its length field, runs past the data
};

struct TJpegWalk {
  TJpegWalkEnd End = jweDataEnd;
  // Where it ended: past the last marker or segment taken (never past the
  // data), or at the marker or byte it could not take.
  int64_t Offset = 0;
};

// What the walk does with bytes that are no marker where one is due: end
// (jsbEnd), or pass over them to the next FF as decoders tolerate (jsbSkip).
enum TJpegStrayBytes : uint8_t { jsbEnd, jsbSkip };

// How a walk over a stream reads it: a window ahead (jrwAhead: a file of many
// small segments costs few reads), or only what the stream has so far
// (jrwAsTheyCome: bytes still coming from another program, of which a read
// waiting for a full window would wait for bytes past the JPEG's end, which
// a sender going on after it sends only slowly, if at all). Either way a
// segment is read whole for its visit.
enum TJpegStreamReads : uint8_t { jrwAhead, jrwAsTheyCome };

// Returns false to stop the walk.
using TJpegVisitor = std::function<bool(const TJpegSegment&)>;

// Walks the markers from the data's first byte: fill bytes (FF FF ...) before
// a marker are passed over, standalone markers are visited on their own,
// every other marker with its length and payload. After an SOS segment the
// entropy-coded data is skipped up to the next marker: stuffed FF 00 and
// RST0-7 inside it do not end it. An EOI ends the walk after its visit.
TJpegWalk WalkJpegSegments(const uint8_t* data, size_t size, const TJpegVisitor& visit,
                           TJpegStrayBytes stray = jsbEnd);
// The same over a stream, from its position forward. It reads ahead, so the
// stream is left somewhere past the walk's end: callers keep their position.
TJpegWalk WalkJpegSegments(TStream& stream, const TJpegVisitor& visit, TJpegStrayBytes stray = jsbEnd,
                           TJpegStreamReads reads = jrwAhead);

// How many bytes of entropy-coded data the scans of a JPEG hold, from the
// start of its first scan's data: up to its EOI, or to the data's end where
// it has none; stuffed bytes and restart markers are counted, segments not,
// and nothing that follows the picture. The bytes a reader already holds
// come first (size of them at held), then, with more, the stream's from its
// position, taken as they come. The count stops once it reaches enough, and
// reads no further than the scan data it needed; it leaves more somewhere
// past where it stood.
int64_t JpegScanBytes(const uint8_t* held, size_t size, TStream* more, int64_t enough);

// The offset of the first SOS marker; -1 when the walk ends before one.
int64_t JpegScanOffset(const uint8_t* data, size_t size, TJpegStrayBytes stray = jsbEnd);
