// Writing the block model as a GIF stream, and the frame encoders.
#include <algorithm>
#include <cstring>

#include "pictures/gif/gif_blocks.h"
#include "pictures/gif/gif_encoders.h"
#include "pictures/gif/gif_extensions.h"
#include "pictures/gif/gif_image.h"
#include "platform/rtl/byte_order.h"

namespace {


}  // namespace

// ---- Sub-block writer ----

int64_t TGIFStream::Read(void*, int64_t) { throw Exception(gifmsg::kInvalidStreamOperation); }
int64_t TGIFStream::Write(const void*, int64_t) { throw Exception(gifmsg::kInvalidStreamOperation); }
int64_t TGIFStream::Seek(int64_t, TSeekOrigin) { throw Exception(gifmsg::kInvalidStreamOperation); }

TGIFWriter::~TGIFWriter() {
  try {
    Flush();
  } catch (...) {
    // A failing target already reported its error to the writer's caller.
  }
}

void TGIFWriter::Flush() {
  if (FCount > 0) EmitSubBlock();
}

int64_t TGIFWriter::Write(const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (int64_t left = count; left > 0;) {
    const int n = static_cast<int>(std::min<int64_t>(left, 255 - FCount));
    std::memcpy(FBuffer + 1 + FCount, p, static_cast<size_t>(n));
    FCount += n;
    p += n;
    left -= n;
    if (FCount == 255) EmitSubBlock();
  }
  return count;
}

void TGIFWriter::EmitSubBlock() {
  FBuffer[0] = static_cast<uint8_t>(FCount);
  FTarget.WriteBuffer(FBuffer, FCount + 1);
  FCount = 0;
}

// ---- Hash table ----

void THashTable::Empty() { std::memset(FSlots, 0xFF, sizeof FSlots); }

// ---- Encoders ----

void TGIFEncoder::CheckPixel(uint8_t p) const {
  if (p >= FColorCount) throw GIFException(gifmsg::kColorNotInTable);
}

template <class F> void TGIFEncoder::ForEachPixel(F&& f) const {
  ForEachRow([&](const uint8_t* r) {
    for (int x = 0; x < FImageWidth; ++x) f(r[x]);
  });
}

template <class F> void TGIFEncoder::ForEachRow(F&& f) const {
  auto row = [&](int y) { f(FRows ? FRows(y) : FPixels + static_cast<size_t>(y) * FImageWidth); };
  if (!FInterlaced) {
    for (int y = 0; y < FImageHeight; ++y) row(y);
    return;
  }
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < FImageHeight; y += kStep[pass]) row(y);
}

void TGIFEncoder::EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const TRowSource& rows,
                              bool interlaced, int height, int width) {
  FRows = rows;
  EncodeFrame(stream, bitsPerPixel, colorCount, static_cast<const uint8_t*>(nullptr), interlaced, height, width);
}

void TGIFEncoder::EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels,
                              bool interlaced, int height, int width) {
  Start(stream, bitsPerPixel, colorCount, pixels, interlaced, height, width);
  if ((pixels || FRows) && width > 0 && height > 0) EncodeAll();
  Finish(stream);
}

void TGIFEncoder::EncodeCoded(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels, int count) {
  // One row of them; none still go out as a clear code before the end code.
  static const uint8_t kNone = 0;
  Start(stream, bitsPerPixel, colorCount, count > 0 ? pixels : &kNone, false, 1, count);
  EncodeAll();
  Finish(stream);
}

void TGIFEncoder::Start(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels, bool interlaced,
                        int height, int width) {
  FBits = std::max(bitsPerPixel, 2);
  FColorCount = colorCount;
  FPixels = pixels;
  FInterlaced = interlaced;
  FImageHeight = height;
  FImageWidth = width;
  WriteByteValue(stream, static_cast<uint8_t>(FBits));
  FInitWidth = FWidth = FBits + 1;
  FMaxCode = (1 << FWidth) - 1;
  FClearCode = 1 << FBits;
  FEndCode = FClearCode + 1;
  FBaseCode = FClearCode + 2;
  FAccumulator = 0;
  FBitCount = 0;
  FWriter = std::make_unique<TGIFWriter>(stream);
}

void TGIFEncoder::Finish(TStream& stream) {
  EmitCode(FEndCode);
  if (FBitCount > 0) FWriter->PutByte(static_cast<uint8_t>(FAccumulator));
  FWriter->Flush();
  FWriter.reset();
  FRows = nullptr;
  WriteByteValue(stream, 0);
}

namespace {

// The code tables of the LZW coder. Find gives the code of prefix + pixel,
// -1 when it was not made; Reset forgets the codes below `next`.

// Few colours: each code's children sit in a row of their own, found without
// a search (zero marks a child not made yet; codes made are never below the
// first free code).
class TChildTable {
public:
  explicit TChildTable(int bits) : FBits(bits), FChildren(size_t(4096) << bits, 0) {}
  int Find(int prefix, uint8_t c) const {
    const int code = FChildren[(size_t(prefix) << FBits) | c];
    return code == 0 ? -1 : code;
  }
  void Store(int prefix, uint8_t c, int code) { FChildren[(size_t(prefix) << FBits) | c] = uint16_t(code); }
  // Only the rows of codes made since the last reset hold children.
  void Reset(int next) { std::memset(FChildren.data(), 0, sizeof(uint16_t) * (size_t(next) << FBits)); }

private:
  int FBits;
  std::vector<uint16_t> FChildren;
};

// Many colours: prefix and pixel hashed. The coder stores a code right after
// its search failed, in the slot where that search ended.
class THashedCodes {
public:
  int Find(int prefix, uint8_t c) { return FHash.Find((uint32_t(prefix) << 8) | c, FEmptySlot); }
  void Store(int prefix, uint8_t c, int code) { FHash.StoreAt(FEmptySlot, (uint32_t(prefix) << 8) | c, code); }
  void Reset(int) { FHash.Empty(); }

private:
  THashTable FHash;
  int FEmptySlot = 0;
};

}  // namespace

// The coder's state (bit accumulator, code width, next code) lives in locals
// for the whole frame and its bytes gather in a block of its own, handed to
// the sub-block writer a block at a time: members written through a byte
// buffer would be reloaded after every byte. Pixels are checked against the
// colour table a row at a time; a row with one out of range codes up to it and
// raises there, its bytes before it written, as a pixel-by-pixel check would.
template <class Table>
void TLZWEncoder::EncodeWith(Table& table) {
  constexpr int kBlock = 8192;
  uint8_t block[kBlock + 16];
  uint8_t* at = block;
  uint64_t acc = FAccumulator;
  int bitCount = FBitCount, width = FInitWidth, maxCode = (1 << width) - 1, next = FClearCode + 2;
  const int clearCode = FClearCode, initWidth = FInitWidth;
  // Whole 32-bit words of codes are stored at once; fewer than 32 bits wait.
  auto put = [&](int code) {
    acc |= uint64_t(code) << bitCount;
    bitCount += width;
    if (bitCount >= 32) {
      at[0] = uint8_t(acc);
      at[1] = uint8_t(acc >> 8);
      at[2] = uint8_t(acc >> 16);
      at[3] = uint8_t(acc >> 24);
      at += 4;
      acc >>= 32;
      bitCount -= 32;
    }
  };
  // The whole bytes waiting, then the block, to the sub-block writer.
  auto drain = [&] {
    for (; bitCount >= 8; bitCount -= 8, acc >>= 8) *at++ = uint8_t(acc);
    FWriter->Write(block, at - block);
    at = block;
  };
  // EmitCode on the locals: a code sent widens the codes after it once the
  // table outgrows the width.
  auto emitCode = [&](int code) {
    put(code);
    if (next > maxCode) {
      ++width;
      maxCode = width == 12 ? 4096 : (1 << width) - 1;
    }
    if (at - block >= kBlock) drain();
  };
  auto clear = [&] {
    put(clearCode);
    width = initWidth;
    maxCode = (1 << width) - 1;
    table.Reset(next);
    next = clearCode + 2;
  };
  clear();
  int prefix = -1;
  const bool checked = FColorCount < 256;
  auto codeRow = [&](const uint8_t* p, int n) {
    int x = 0;
    if (prefix < 0 && n > 0) prefix = p[x++];
    for (; x < n; ++x) {
      const uint8_t c = p[x];
      const int code = table.Find(prefix, c);
      if (code >= 0) {
        prefix = code;
        continue;
      }
      emitCode(prefix);
      if (next < 4095) table.Store(prefix, c, next++);
      else clear();
      prefix = c;
    }
  };
  ForEachRow([&](const uint8_t* row) {
    int n = FImageWidth;
    if (checked) n = int(std::find_if(row, row + n, [this](uint8_t c) { return c >= FColorCount; }) - row);
    codeRow(row, n);
    if (n < FImageWidth) {
      drain();
      CheckPixel(row[n]);
    }
  });
  if (prefix >= 0) emitCode(prefix);
  drain();
  FAccumulator = acc;
  FBitCount = bitCount;
  FWidth = width;
  FMaxCode = maxCode;
}

void TLZWEncoder::EncodeAll() {
  if (FBits <= 4) {
    TChildTable table(FBits);
    EncodeWith(table);
  } else {
    auto table = std::make_unique<THashedCodes>();
    EncodeWith(*table);
  }
}

// Run-length coding: after a clear code a standard decoder's table fills with
// runs of 2, 3, 4... of one pixel, so a run is sent as the codes of those runs.

int64_t TRLEEncoder::Cost(int64_t count, int64_t codes) {
  const int64_t per = codes * (codes + 1) / 2;
  int64_t cost = codes * (count / per);
  const int64_t r = count % per;
  if (r > 0) {
    int64_t k = 0;
    while (k * (k + 1) / 2 < r) ++k;
    cost += k;
  }
  return cost;
}

void TRLEEncoder::Output(int code) {
  FClearFlag = false;
  EmitCode(code);
  ++FOutCount;
  if (FOutCount == FBumpCount) {
    FBumpCount += 1 << FWidth;
    ++FWidth;
  }
  if (FOutCount == FClearCount) EmitClear();
}

void TRLEEncoder::EmitClear() {
  FBumpCount = FInitBump;
  FClearCount = FInitClear;
  FOutCount = 0;
  FTableMax = 0;
  FClearFlag = true;
  EmitCode(FClearCode);
  FWidth = FInitWidth;
}

void TRLEEncoder::FlushFromClear(int length, int pixel) {
  FClearCount = FMaxCodes;
  FTablePixel = pixel;
  int k = 1;
  while (length > 0) {
    if (k == 1) {
      Output(pixel);
      FTableMax = 1;
      length -= 1;
    } else if (length >= k) {
      Output(FBaseCode + k - 2);
      FTableMax = k;
      length -= k;
    } else {
      ++FTableMax;
      Output(length == 1 ? pixel : FBaseCode + length - 2);
      length = 0;
    }
    k = FOutCount == 0 ? 1 : k + 1;
  }
  FClearCount = FInitClear;
  if (FOutCount >= FClearCount) EmitClear();
}

void TRLEEncoder::FlushWithTable(int length, int pixel) {
  int64_t reps = length / FTableMax;
  int64_t left = length % FTableMax;
  int64_t extra = left > 0 ? 1 : 0;
  if (FOutCount + reps + extra > FMaxCodes) {
    reps = FMaxCodes - FOutCount;
    left = length - reps * FTableMax;
    extra = 1 + Cost(left, FMaxCodes);
  }
  if (Cost(length, FMaxCodes) + 1 < reps + extra) {
    EmitClear();
    FlushFromClear(length, pixel);
    return;
  }
  FClearCount = FMaxCodes;
  const int code = FBaseCode + FTableMax - 2;
  for (int64_t i = 0; i < reps; ++i) Output(code);
  if (left > 0) {
    if (FOutCount == 0) {
      FlushFromClear(static_cast<int>(left), pixel);
    } else {
      Output(left == 1 ? pixel : FBaseCode + static_cast<int>(left) - 2);
    }
  }
  FClearCount = FInitClear;
  if (FOutCount >= FClearCount) EmitClear();
}

void TRLEEncoder::FlushRun(int length, int pixel) {
  if (length == 1) {
    Output(pixel);
  } else if (FOutCount == 0) {
    FlushFromClear(length, pixel);
  } else if (FTableMax > 1 && FTablePixel == pixel) {
    FlushWithTable(length, pixel);
  } else if (Cost(length, FMaxCodes) + 1 < length) {
    EmitClear();
    FlushFromClear(length, pixel);
  } else {
    for (int i = 0; i < length; ++i) Output(pixel);
  }
}

void TRLEEncoder::EncodeAll() {
  FInitBump = FClearCode - 1;
  FInitClear = FBits > 3 ? FClearCode - 2 : 9;
  FMaxCodes = 4095 - FBaseCode;
  EmitClear();
  int runPixel = -1;
  int runLength = 0;
  ForEachPixel([&](uint8_t c) {
    CheckPixel(c);
    if (runLength > 0 && c != runPixel) {
      FlushRun(runLength, runPixel);
      runLength = 0;
    }
    if (c == runPixel && runLength > 0) {
      ++runLength;
    } else {
      runPixel = c;
      runLength = 1;
    }
  });
  if (runLength > 0) FlushRun(runLength, runPixel);
}

// ---- Blocks ----

void TGIFHeader::SaveToStream(TStream& stream) {
  const int version = FImage ? FImage->NeededVersion() : 0;
  if (version == 0) throw GIFException(gifmsg::kUnsupportedVersion);
  stream.WriteBuffer(version >= 2 ? "GIF89a" : "GIF87a", 6);
  TGIFColorMap& global = GlobalMap();
  int resolution = global.IndexBits() - 1;
  int localBits = 0;
  if (FImage)
    for (int i = 0; i < FImage->Frames().Count(); ++i) {
      TGIFSubImage* f = FImage->Frames()[i];
      resolution = std::max(resolution, f->ResolutionBits());
      localBits = std::max(localBits, f->IndexBits());
    }
  uint8_t flags = 0;
  if (global.EntryCount() > 0) {
    flags |= 0x80;
    if (global.Sorted()) flags |= 0x08;
    flags |= (global.IndexBits() - 1) & 7;
  } else {
    flags |= std::max(localBits - 1, 0) & 7;
  }
  flags |= (std::max(resolution, 0) & 7) << 4;
  ScreenBlock.Flags = flags;
  uint8_t b[7];
  WriteLE16(b, ScreenBlock.LogicalWidth);
  WriteLE16(b + 2, ScreenBlock.LogicalHeight);
  b[4] = ScreenBlock.Flags;
  b[5] = ScreenBlock.BackgroundEntry;
  b[6] = ScreenBlock.PixelAspect;
  stream.WriteBuffer(b, 7);
  if (flags & 0x80) global.WriteEntries(stream);
}

void TGIFSubImage::UpdateImageFlags() {
  if (FLocalMap->EntryCount() > 0) {
    uint8_t f = 0x80 | (ImageBlock.Flags & 0x40);
    if (FLocalMap->Sorted()) f |= 0x20;
    f |= (FLocalMap->IndexBits() - 1) & 7;
    ImageBlock.Flags = f;
  } else {
    ImageBlock.Flags &= 0x58;
  }
}

void TGIFSubImage::SaveToStream(TStream& stream) {
  FExtensions->SaveToStream(stream);
  if (IsEmpty()) return;
  UpdateImageFlags();
  uint8_t d[10];
  d[0] = 0x2C;
  WriteLE16(d + 1, ImageBlock.ImageLeft);
  WriteLE16(d + 3, ImageBlock.ImageTop);
  WriteLE16(d + 5, ImageBlock.ImageWidth);
  WriteLE16(d + 7, ImageBlock.ImageHeight);
  d[9] = ImageBlock.Flags;
  stream.WriteBuffer(d, 10);
  FLocalMap->WriteEntries(stream);
  EncodePixels(stream);
}

void TGIFSubImage::EncodePixels(TStream& stream) {
  int bits = 0;
  int colors = 0;
  if (FLocalMap->EntryCount() > 0) {
    bits = FLocalMap->IndexBits();
    colors = FLocalMap->EntryCount();
  } else {
    if (FImage) {
      bits = std::max(FImage->GlobalColorMap().IndexBits(), FImage->LargestLocalIndexBits());
    }
    if (bits == 0) {
      // No table anywhere: the pixels themselves say how many bits they need.
      int highest = FPartial ? FFill : 0;
      for (uint8_t p : FPixels) highest = std::max<int>(highest, p);
      bits = BitsForColors(highest + 1);
    }
    colors = 1 << bits;
  }
  std::unique_ptr<TGIFEncoder> encoder;
  if (FImage && FImage->CompressionKind() == ckRunLength) {
    encoder = std::make_unique<TRLEEncoder>();
  } else {
    encoder = std::make_unique<TLZWEncoder>();
  }
  if (!FPartial) {
    encoder->EncodeFrame(stream, bits, colors, Pixels(), IsInterlaced(), Height(), Width());
    return;
  }
  // A frame held in part goes out as it came in: the pixels its codes gave,
  // in their order (an interlaced frame's in pass order, under the flag it
  // keeps), then the end code; a reader takes the fill for the rest, as we
  // did. That holds while the fill is the one a reader takes, the transparent
  // index of a transparent frame, else 0: a sort of its colours or a change of
  // its transparency may have moved it. Then every pixel is coded, the fill
  // too, the rows read as they show without laying the frame out.
  const uint8_t readerFill = FIsTransparent ? static_cast<uint8_t>(TransparentIndex()) : 0;
  if (FFill == readerFill) {
    encoder->EncodeCoded(stream, bits, colors, FPixels.data(), static_cast<int>(FPixels.size()));
    return;
  }
  std::vector<uint8_t> scratch(static_cast<size_t>(Width()));
  encoder->EncodeFrame(stream, bits, colors, [&](int y) { return ReadRow(y, scratch.data()); }, IsInterlaced(),
                       Height(), Width());
}
