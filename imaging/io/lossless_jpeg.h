#pragma once
// Lossless JPEG (the Huffman-coded lossless process, SOF3, predictors 1 to 7):
// one fragment in memory decoded row by row. DICOM stores its frames so and
// camera raw files their sensor strips; each caller lays the rows out as its
// format wants. libjpeg-turbo's lossless mode is not there in Debian's build,
// so the library has its own decoder.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class TStream;
struct TProgressRecord;

// What the frame header says.
struct TLosslessJpegFrame {
  int Precision = 0;   // P, 2 to 16
  int Lines = 0;       // Y
  int Samples = 0;     // X, per line
  int Components = 0;  // Nf
};

// Receives row y of the frame: samples x components values, the components of
// a position side by side, before the point transform.
using TLosslessJpegRow = std::function<void(int y, const int32_t* values)>;

// Each decoder returns null when the fragment decoded, else why it could not
// be (a static text), as the checks of the filters return theirs.

// Decodes the fragment in memory, handing every row to row in order. A
// fragment it cannot decode has had the rows before the fault handed out;
// frame, when given, receives the header once read.
const char* DecodeLosslessJPEGRows(const uint8_t* data, size_t size, TProgressRecord& progress,
                                   const TLosslessJpegRow& row, TLosslessJpegFrame* frame = nullptr);

// Decodes the fragment of fragmentLength bytes at the stream position into
// one of the two buffers (the other is null): the 8-bit one takes precisions
// up to 8, the 16-bit one any. Rows follow each other top first, the
// components of a pixel side by side; capacity is the buffer's size in
// samples and a frame that does not fit fails. Samples are shifted left by
// the point transform. On failure the buffer may hold what was decoded so
// far. frame, when given, receives the header.
const char* DecodeLosslessJPEG(TStream& stream, uint16_t* buffer16, uint8_t* buffer8, size_t capacity,
                               TProgressRecord& progress, int64_t fragmentLength, TLosslessJpegFrame* frame = nullptr);

// The same over bytes in memory.
const char* DecodeLosslessJPEG(const uint8_t* data, size_t size, uint16_t* buffer16, uint8_t* buffer8,
                               size_t capacity, TProgressRecord& progress, TLosslessJpegFrame* frame = nullptr);

// Where row y of the picture goes (row capacity samples).
using TLosslessJpegRowAt16 = std::function<uint16_t*(int y)>;
using TLosslessJpegRowAt8 = std::function<uint8_t*(int y)>;

// The same into rows the caller places (the other target is empty): a picture
// whose rows lie apart, as a bitmap's, takes the samples row by row. A row
// need only hold until the next is asked for (a file-backed bitmap may unmap
// it then): the prediction reads a scratch row of its own. A frame with more
// samples to a row than rowCapacity, or more rows than rows, fails.
const char* DecodeLosslessJPEGToRows(const uint8_t* data, size_t size, const TLosslessJpegRowAt16& rowAt16,
                                     const TLosslessJpegRowAt8& rowAt8, size_t rowCapacity, int rows,
                                     TProgressRecord& progress, TLosslessJpegFrame* frame = nullptr);

// Reads only the frame header of the fragment in memory; false when there is
// no lossless (SOF3) frame header before the scan.
bool ReadLosslessJpegFrame(const uint8_t* data, size_t size, TLosslessJpegFrame& frame);
