#pragma once
// The TIFF writer: one bitmap with the TIFF, EXIF and GPS fields and the
// metadata blocks of its parameter set, as a new little-endian TIFF at the
// stream's position or as one more directory inserted into an existing
// little-endian TIFF. Without a bitmap it writes a directory of metadata tags
// only (the EXIF block builder uses that).
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/ie_types.h"
#include "imaging/formats/tiff/tiff_ccitt.h"
#include "imaging/formats/tiff/tiff_tag_writer.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/tiff_tags.h"

class TIEBitmap;
class TIEQuantizer;
class TIOParamsVals;
class TStream;
class TZCompressionStream;
struct TProgressRecord;

// The stored layouts and their Photometric values.
enum TTIFFKind : uint8_t { tkWhiteIsZero = 0, tkGrey = 1, tkRGB = 2, tkPalette = 3, tkCMYK = 5, tkYCbCr = 6, tkLab = 7 };

// How one image is written: the compression (TIFF code), the layout (Kind)
// and its depth, the palette the quantiser made, the JPEG settings and the
// parameters the rows and strips follow (TiffStripCount, TiffZipLevel).
struct TIFFWriterContext {
  TIFFLZWEncoderProc LZWEncoder;
  int Compression = CompressionNone;
  bool TwoD = false;
  int FillOrder = 1;
  uint8_t Kind = tkRGB;
  int Predictor = 1;
  TIEQuantizer* Quantizer = nullptr;
  int BitsPerSample = 8;
  int JpegQuality = 80;
  int JpegColorSpace = 2;
  TIOParamsVals* Params = nullptr;
  bool WritesAlpha = false;
  bool Invert = false;
  TRGB Palette[256] = {};
  int PaletteCount = 0;
};

// The coder of one strip at a time: rows go in, and each finished strip
// leaves its offset and byte count behind.
struct TTIFFStripState {
  TTIFFStripState(TStream& stream, TProgressRecord& progress, const TIFFWriterContext& context, int width,
                  int64_t rowBytes);
  ~TTIFFStripState();
  TFilterWriter Writer;
  const TIFFWriterContext* Context;
  int Compression;
  int Width;
  int64_t RowBytes;
  int64_t StripStart;
  std::vector<uint32_t> Offsets, Counts;
  TCCITTEncoderState Fax;
  void* LZW = nullptr;
  std::unique_ptr<TZCompressionStream> Zip;
};

// Ends the strip's coder (fax codes flushed, LZW ended, Deflate completed),
// records the strip, and lets the next one start afresh.
void FinishTIFFStrip(TTIFFStripState& strip);

// The rows of the bitmap as strips of the context's compression, with
// RowsPerStrip, StripOffsets and StripByteCounts added to the tags. Failure
// sets the abort flag.
void WriteTIFFImage(TStream& stream, TIEBitmap& bitmap, TTIFFTagList& tags, TProgressRecord& progress,
                    TIFFWriterContext& context);
// Old-style JPEG: the whole JPEG as interchange data, the strip from its scan.
void WriteTIFFJpegStrip(TStream& stream, TIEBitmap& bitmap, TTIFFTagList& tags, TProgressRecord& progress,
                        TIFFWriterContext& context);
// JPEG compression 7: one strip of the JPEG data.
void WriteTIFFJpegImage(TStream& stream, TIEBitmap& bitmap, TTIFFTagList& tags, TProgressRecord& progress,
                        TIFFWriterContext& context);

// Returns the pages of the file after the write (1 for a new file), 0 when the
// write failed (abort flag set with a reason: a short write, a stream to insert
// into that is no little-endian TIFF or whose chain of directories loops).
// The parameters take the layout the writer chose (BitsPerSample,
// SamplesPerPixel, TiffPhotometric, TiffCompression). carried: entries of an
// EXIF block read that a rebuilt block keeps.
int WriteTIFFStream(TStream& stream, bool insert, TIEBitmap* bitmap, TProgressRecord& progress,
                    TIOParamsVals& params, const TEXIFCarried* carried = nullptr);

// PackBits of one row into the stream (the PSD filter's rule: runs of 4 or
// more repeat, shorter ones stay in literals of at most 128 bytes).
void TIFFPackBitsEncode(const uint8_t* data, int length, TFilterWriter& w);
