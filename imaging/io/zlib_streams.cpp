/*
 * Wraps zlib's deflate and inflate behind the stream classes. The compression stream runs written
 * bytes through deflate into a 64 KiB buffer, writes the buffer out each time it fills, and Finish
 * drains the rest. The decompression stream refills the same buffer from the source and inflates
 * straight into the caller's memory. Both record where they left the wrapped stream and seek back
 * there before working, so others may move it in between. ZDecompressBuffer inflates a whole
 * memory block into a vector it grows up to a bound, and it is installed during static
 * initialisation as the inflater of the built-in colour profile.
 */
#include "imaging/io/zlib_streams.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/ie_icc.h"

namespace {

constexpr const char* kInvalidOperation = "Invalid ZStream operation!";
// Indexed by TZCompressionLevel: zcNone gives 0, zcFastest 1, zcDefault -1 (zlib's
// Z_DEFAULT_COMPRESSION), zcMax 9.
constexpr int kLevels[4] = {0, 1, -1, 9};
// One inflate or deflate call takes at most this many bytes (zlib counts in uInt).
constexpr int64_t kMaxChunk = int64_t(1) << 30;
// Deflate cannot compress better than about 1032 to 1.
constexpr int64_t kMaxRatio = 1032;

template <class E> [[noreturn]] void Raise(int code) { throw E(ZLibMessage(code)); }

}  // namespace

const char* ZLibMessage(int code) {
  static constexpr const char* kTable[] = {"need dictionary",     "stream end",   "",
                                           "file error",          "stream error", "data error",
                                           "insufficient memory", "buffer error", "incompatible version"};
  // zlib's codes run from 2 (Z_NEED_DICT) down to -6, so 2 - code indexes the table: Z_DATA_ERROR,
  // -3, gives index 5, "data error"; Z_OK gives the empty entry, and any code outside that range
  // gives "".
  const int index = 2 - code;
  return index >= 0 && index < 9 ? kTable[index] : "";
}

// ---- TCustomZStream ----

TCustomZStream::TCustomZStream(TStream* stream)
    : FStream(stream), FStreamPos(stream->Position()), FBuffer(kBufferSize) {}

void TCustomZStream::Progress() {
  if (OnProgress) OnProgress(this);
}

void TCustomZStream::RestorePosition() {
  if (FStream->Position() != FStreamPos) FStream->Seek(FStreamPos, soBeginning);
}

namespace {

// zlib's initialisers with the window and memory defaults; its macros pass
// the library version and record size its version check wants.
int DeflateInitLevel(z_stream& z, int level) {
  // A window of 15 bits asks for the zlib wrapper (header and Adler-32 trailer), not raw deflate
  // or gzip.
  return deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
}

int InflateInitVersion(z_stream& z) { return inflateInit(&z); }

}  // namespace

// ---- TZCompressionStream ----

TZCompressionStream::TZCompressionStream(TStream* destination, TZCompressionLevel level)
    : TCustomZStream(destination) {
  FZRec.next_out = FBuffer.data();
  FZRec.avail_out = kBufferSize;
  // A level past zcMax falls back to zcDefault, so the index never leaves kLevels.
  const int rc = DeflateInitLevel(FZRec, kLevels[level <= zcMax ? level : zcDefault]);
  if (rc != Z_OK) Raise<EZCompressionError>(rc);
}

TZCompressionStream::~TZCompressionStream() {
  if (!FFinished) {
    try {
      Finish();
    } catch (const std::exception&) {
      // Nothing can be reported from here; callers that must know call Finish.
    }
  }
  // Runs even when Finish threw, so zlib's state is always released.
  deflateEnd(&FZRec);
}

void TZCompressionStream::WriteOut(int64_t n) {
  if (n > 0) FStream->WriteBuffer(FBuffer.data(), n);
  FZRec.next_out = FBuffer.data();
  FZRec.avail_out = kBufferSize;
  // Kept current after every flush, so RestorePosition brings the destination back to the end of
  // what was written.
  FStreamPos = FStream->Position();
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EZCompressionError(kInvalidOperation); }

int64_t TZCompressionStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FFinished) throw EZCompressionError(kInvalidOperation);
  RestorePosition();
  auto* in = static_cast<const uint8_t*>(buffer);
  int64_t left = count;
  while (left > 0) {
    // Chunks of at most 2^30 bytes keep avail_in inside zlib's uInt: a 3 GiB write goes through in
    // three chunks.
    const int64_t n = std::min(left, kMaxChunk);
    FZRec.next_in = const_cast<Bytef*>(in);
    FZRec.avail_in = static_cast<uInt>(n);
    while (FZRec.avail_in > 0) {
      const int rc = deflate(&FZRec, Z_NO_FLUSH);
      // Z_BUF_ERROR is not fatal: it only says deflate could make no progress in this call.
      if (rc < 0 && rc != Z_BUF_ERROR) Raise<EZCompressionError>(rc);
      if (FZRec.avail_out == 0) {
        WriteOut(kBufferSize);
        Progress();
      }
    }
    in += n;
    left -= n;
  }
  return count;
}

int64_t TZCompressionStream::Seek(int64_t, TSeekOrigin) { return static_cast<int64_t>(FZRec.total_in); }

void TZCompressionStream::Finish() {
  if (FFinished) return;
  RestorePosition();
  FZRec.next_in = nullptr;
  FZRec.avail_in = 0;
  // deflate with Z_FINISH returns Z_OK while output is still pending, so each pass writes out what
  // it produced and calls again until Z_STREAM_END.
  for (;;) {
    const int rc = deflate(&FZRec, Z_FINISH);
    if (rc < 0 && rc != Z_BUF_ERROR) Raise<EZCompressionError>(rc);
    if (rc == Z_STREAM_END) break;
    WriteOut(kBufferSize - FZRec.avail_out);
  }
  // The bytes produced by the call that returned Z_STREAM_END are still in the buffer.
  WriteOut(kBufferSize - FZRec.avail_out);
  FFinished = true;
}

// ---- TZDecompressionStream ----

TZDecompressionStream::TZDecompressionStream(TStream* source)
    : TCustomZStream(source), FStartPos(FStreamPos) {
  FZRec.next_in = FBuffer.data();
  // An empty input buffer makes the first Read fill it from the source.
  FZRec.avail_in = 0;
  const int rc = InflateInitVersion(FZRec);
  if (rc != Z_OK) Raise<EZDecompressionError>(rc);
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&FZRec); }

int64_t TZDecompressionStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  RestorePosition();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t produced = 0;
  // Once the stream end is reached, Read gives 0 until Seek resets the inflater.
  while (produced < count && FResult != Z_STREAM_END) {
    if (FZRec.avail_in == 0) {
      const int64_t n = FStream->Read(FBuffer.data(), kBufferSize);
      if (n <= 0) break;  // truncated data: what was produced is all there is
      FZRec.next_in = FBuffer.data();
      FZRec.avail_in = static_cast<uInt>(n);
      FStreamPos = FStream->Position();
      Progress();
    }
    // Capped at 2^30 so avail_out fits uInt; larger requests loop.
    const int64_t room = std::min(count - produced, kMaxChunk);
    FZRec.next_out = out + produced;
    FZRec.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&FZRec, Z_NO_FLUSH);
    produced += room - FZRec.avail_out;
    // A stream that needs a preset dictionary cannot go on: without this check
    // it would ask for one forever.
    if (rc < 0 || rc == Z_NEED_DICT) {
      FResult = rc;
      Raise<EZDecompressionError>(rc);
    }
    FResult = rc;
    // inflate may have consumed the whole buffer past the end: with 100 bytes left over, the
    // source moves back 100 so it stands just after the compressed data.
    if (rc == Z_STREAM_END && FZRec.avail_in > 0) {
      // Give back what follows the compressed data.
      FStream->Seek(-static_cast<int64_t>(FZRec.avail_in), soCurrent);
      FStreamPos = FStream->Position();
      FZRec.avail_in = 0;
    }
  }
  return produced;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) { throw EZDecompressionError(kInvalidOperation); }

void TZDecompressionStream::Skip(int64_t count) {
  uint8_t scratch[8192];
  while (count > 0) {
    // Inflate cannot jump ahead, so skipped bytes are decoded into scratch and dropped.
    const int64_t n = std::min<int64_t>(count, sizeof scratch);
    ReadBuffer(scratch, n);
    count -= n;
  }
}

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Taken before any move: a seek to 5000 from the beginning with 3000 produced skips the
  // remaining 2000.
  const auto produced = static_cast<int64_t>(FZRec.total_out);
  if (origin == soBeginning && offset == 0) {
    // Restart where the compressed data starts, which need not be offset 0.
    const int rc = inflateReset(&FZRec);
    if (rc != Z_OK) Raise<EZDecompressionError>(rc);
    FZRec.next_in = FBuffer.data();
    FZRec.avail_in = 0;
    FResult = Z_OK;
    FStream->Seek(FStartPos, soBeginning);
    FStreamPos = FStartPos;
  } else if ((origin == soCurrent && offset >= 0) || (origin == soBeginning && offset > produced)) {
    Skip(origin == soBeginning ? offset - produced : offset);
  } else if (origin == soEnd && offset == 0) {
    uint8_t scratch[8192];
    // Reads until Read gives 0: the stream end or the source running out.
    while (Read(scratch, sizeof scratch) > 0) {
    }
  } else {
    throw EZDecompressionError(kInvalidOperation);
  }
  return static_cast<int64_t>(FZRec.total_out);
}

// ---- ZDecompressBuffer ----

void ZDecompressBuffer(const void* input, int64_t inputSize, std::vector<uint8_t>& output,
                       int64_t outputEstimate, int64_t maxOutput, bool* cutShort) {
  output.clear();
  if (cutShort) *cutShort = false;
  // The whole input goes to inflate in one uInt-sized count, so it may not exceed 2^30.
  if (inputSize < 0 || inputSize > kMaxChunk) Raise<EZDecompressionError>(Z_BUF_ERROR);
  // The growth step is the input size rounded up to 256, at least 256: 1000 input bytes grow
  // output 1024 at a time.
  const int64_t step = std::max<int64_t>((inputSize + 255) / 256 * 256, 256);
  // An empty input still counts as one byte, so the bound is at least 1032 unless maxOutput is
  // smaller; 1000 bytes allow 1,032,000.
  const int64_t bound = std::min(maxOutput, std::max<int64_t>(inputSize, 1) * kMaxRatio);
  if (outputEstimate <= 0) outputEstimate = step;
  z_stream z{};
  int rc = InflateInitVersion(z);
  if (rc != Z_OK) Raise<EZDecompressionError>(rc);
  try {
    output.resize(static_cast<size_t>(std::min(outputEstimate, std::max<int64_t>(bound, 1))));
    z.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    z.avail_in = static_cast<uInt>(inputSize);
    for (;;) {
      // Recomputed each pass because resize may move the vector's storage.
      z.next_out = output.data() + z.total_out;
      z.avail_out = static_cast<uInt>(std::min<int64_t>(int64_t(output.size()) - int64_t(z.total_out), kMaxChunk));
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      // Input spent with room still left means the data stopped early; with cutShort given that
      // ends the loop without an error.
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && z.avail_out > 0 && cutShort) {
        *cutShort = true;
        break;
      }
      // Z_BUF_ERROR with the output full only means the vector is full, which the growth below
      // handles.
      if (rc < 0 && !(rc == Z_BUF_ERROR && z.avail_out == 0)) Raise<EZDecompressionError>(rc);
      if (rc == Z_NEED_DICT) Raise<EZDecompressionError>(rc);
      if (z.avail_out == 0) {
        // Full at the bound: more output than the input could produce, so it is refused instead of
        // grown.
        if (static_cast<int64_t>(output.size()) >= bound) Raise<EZDecompressionError>(Z_BUF_ERROR);
        output.resize(static_cast<size_t>(std::min<int64_t>(int64_t(output.size()) + step, bound)));
      } else if (z.avail_in == 0) {
        // The input ended before the data did.
        if (!cutShort) Raise<EZDecompressionError>(Z_BUF_ERROR);
        *cutShort = true;
        break;
      }
    }
    // Trims the last step's unused room.
    output.resize(static_cast<size_t>(z.total_out));
  } catch (...) {
    inflateEnd(&z);
    // A failure leaves no partial output behind.
    output.clear();
    throw;
  }
  inflateEnd(&z);
}

namespace {

// The colour layer keeps its built-in CMYK profile compressed and inflates it
// through this reader. It is installed as soon as the program starts, so the
// profile is there whichever part of the library converts CMYK first.
void InflateBuiltinProfile(const uint8_t* input, int64_t length, std::vector<uint8_t>& output, int64_t estimate) {
  try {
    // A profile that fails to inflate comes back empty instead of throwing into the colour layer.
    ZDecompressBuffer(input, length, output, estimate);
  } catch (const EZLibError&) {
    output.clear();
  }
}

// The comma expression stores the function pointer during static initialisation; the bool exists
// only to hold that expression.
[[maybe_unused]] const bool kProfileInflaterInstalled = (IEBuiltinProfileInflater = InflateBuiltinProfile, true);

}  // namespace
