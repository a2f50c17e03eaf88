#pragma once
// The library's own lossless form of one bitmap ("TIEBITMAPRAW"): palette,
// geometry, display settings, rows and alpha channel. The private clipboard
// format and the undo snapshots carry pictures in it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/core/ie_types.h"

class TIEBitmap;
class TStream;

// Bytes SaveRawToStream writes: 76 + 3 x palette entries + height x row
// length, plus height x alpha row length + 1 with an alpha channel.
int64_t RawSize(TIEBitmap& bitmap);
// Writes the bitmap into memory when it is given (RawSize bytes there), else
// into stream. With a stream and presize, the stream is grown before the rows
// and before the alpha rows to hold what follows (a stream that cannot grow
// is written all the same).
void SaveRawToStream(TIEBitmap& bitmap, uint8_t* memory, TStream* stream, bool presize = false);
inline void SaveRawToStream(TIEBitmap& bitmap, TStream& stream) { SaveRawToStream(bitmap, nullptr, &stream); }

// Reads one raw bitmap written by this library or another program, from the
// size bytes at memory when it is given, else from stream. False, with the
// bitmap left as it was, for a wrong magic, a negative version, an unknown
// pixel format, sizes the data do not hold, or storage that cannot be had.
// Rows are read at the length the writer's row alignment gave them. A read
// given up once *stop is set (looked at row by row) is false too, the bitmap
// then not to be used.
bool LoadRawFromStream(TIEBitmap& bitmap, const uint8_t* memory, size_t size, TStream* stream,
                       const std::atomic<bool>* stop = nullptr);
inline bool LoadRawFromStream(TIEBitmap& bitmap, TStream& stream) {
  return LoadRawFromStream(bitmap, nullptr, 0, &stream);
}

// Where the parts of a raw bitmap in memory lie, for readers that take its
// rows where they are rather than copying them into a bitmap.
struct TRawLayout {
  TIEBitmapFormat Format = ieNoFormat;
  int Width = 0, Height = 0;  // either 0, or the format ieNoFormat: no rows
  const uint8_t* Palette = nullptr;  // PaletteCount entries of 3 bytes, laid out as TRGB
  int PaletteCount = 0;
  const uint8_t* Rows = nullptr;  // row y, the top first, at Rows + y x RowLen
  int64_t RowLen = 0;
  const uint8_t* Alpha = nullptr;  // the alpha channel's rows as Rows, or null
  int64_t AlphaRowLen = 0;
  // The writer said the alpha channel is all opaque: a claim its rows must
  // bear out, as the Full flag of a loaded bitmap is.
  bool AlphaFullClaimed = false;
};
// The layout of the size bytes at memory, checked as LoadRawFromStream
// checks them: false exactly where it refuses the bytes.
bool ReadRawLayout(const uint8_t* memory, size_t size, TRawLayout& layout);
