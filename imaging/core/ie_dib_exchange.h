#pragma once
// Packed device-independent bitmaps in and out of a library bitmap: the form the
// clipboard and the embedded pictures of TIFF annotations hold.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/ie_progress.h"
#include "platform/win/win_types.h"

class TBitmap;
class TIEBitmap;
class TIEDibbitmap;

// Reads a packed DIB (info header, masks, colour table, rows) of size bytes into
// bitmap: ie1g for a 1-bit DIB (a set bit white; a table that puts the lighter
// colour first is turned over), ie24RGB for every other depth (bit fields by the
// top bits of each channel), and for a video frame whose compression is a YUV
// FOURCC (see ie_yuv.h). Run-length, top-down and every header version are
// read. Returns the DIB's bits per pixel, or 0 (the bitmap untouched) for a
// missing, short or malformed block: nothing outside the size bytes is read.
int DIBToIEBitmap(const void* dib, size_t size, TIEBitmap& bitmap);
// The same with the pixels (or the frame) in a block of their own; dib then
// holds the header, its masks and its colour table only.
int DIBToIEBitmap(const void* dib, size_t size, TIEBitmap& bitmap, const void* bits, size_t bitsSize);
// The same for a global memory block, locked for the call.
int DIBToIEBitmap(HGLOBAL dib, TIEBitmap& bitmap);

// Draws an uncompressed (or bit-field) packed DIB of 1, 4, 8, 16, 24 or 32
// bits of size bytes into target through the DrawDib calls, at its own size:
// target becomes 1 bit for a 1-bit DIB, 24 bits for the others. bits, when
// given, are the rows (the caller answers for their length); otherwise they
// follow the header, its masks and colour table and must lie inside the block.
// Returns the DIB's bit count, 0 when nothing was drawn.
int DrawDIBToDibBitmap(const void* dib, size_t size, TIEDibbitmap& target, const void* bits = nullptr);
// The same for a global memory block, locked for the call.
int DrawDIBToDibBitmap(HGLOBAL dib, TIEDibbitmap& target);

// Applies table[i] = round((i / 255)^(1 / gamma) x 255) to every byte of the
// rows of an uncompressed 24-bit packed DIB (as many rows as the block holds);
// other DIBs are left alone.
void GammaCorrectDIB(void* dib, size_t size, double gamma);
void GammaCorrectDIB(HGLOBAL dib, double gamma);
// The table both apply, clamped to a byte (gamma above 0).
void GammaTable(double gamma, uint8_t table[256]);

// A packed DIB of the rectangle (x1, y1) to (x2, y2) of bitmap, x2 = 0 meaning
// the width and y2 = 0 the height: a 40-byte info header with the resolutions as
// pixels per metre, a 2-entry palette for ie1g, 256 entries for ie8p and ie8g,
// then the rows bottom-up. ie1g, ie8p, ie8g and ie24RGB keep their depth; every
// other format is written as 24-bit colour. Empty for an empty rectangle.
std::vector<uint8_t> CopyBitmapToPackedDIB(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int dpiX, int dpiY);
// The same in a new movable, shareable global block, four zero bytes after the
// rows; null when it cannot be had. The bytes are written straight into the
// block, once.
HGLOBAL CopyBitmaptoDIBEx(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int dpiX, int dpiY);
// The block CopyBitmaptoDIBEx makes of the whole picture that the raw bitmap
// (SaveRawToStream's bytes) holds, read where it lies; null when the raw
// reader refuses the bytes or the block cannot be had.
HGLOBAL RawPictureToDIBEx(const uint8_t* raw, size_t size, int dpiX, int dpiY);
// The same DIB (the block's bytes, its four spare ones with them) written span
// by span from the raw bitmap's rows as a reader takes it, never made whole:
// another program reads a big picture's in pieces. Its size, and what writes
// the count bytes from offset into out, from any thread, while the raw bytes
// stay where they are. Size 0 where RawPictureToDIBEx would not write the rows
// as they are (a format a DIB does not keep) or refuses the bytes.
struct TDibSpans {
  size_t Size = 0;
  std::function<void(size_t offset, size_t count, uint8_t* out)> Write;
};
TDibSpans RawPictureDibSpans(const uint8_t* raw, size_t size, int dpiX, int dpiY);

// ---- framework bitmaps ----
// A new framework bitmap holding a copy of bitmap.
std::unique_ptr<TBitmap> CloneTBitmap(TBitmap& bitmap);
// Gives destination the source's size and pixel format (an empty source: 1 x 1
// in its format) and copies the pixel rows and colour table.
void CopyTBitmap(TBitmap& source, TBitmap& destination);
// Fills the table Expand1BitToRGB expands 1-bit rows by, eight pixels a byte
// (start-up calls it; the expansion builds it when it has not been).
void BuildBitExpandTable();
// destination becomes a 24-bit bitmap of the 1-bit source's size, set bits
// white and clear bits black whatever the source's colour table; progress after
// each row.
void Expand1BitToRGB(TBitmap& source, TBitmap& destination, TObject* sender = nullptr,
                     const TIEProgressEvent& progress = nullptr);
