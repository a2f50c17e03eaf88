// Reading a GIF stream into the block model, and the LZW decoder of a frame.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "pictures/gif/gif_blocks.h"
#include "pictures/gif/gif_codec.h"
#include "pictures/gif/gif_encoders.h"
#include "pictures/gif/gif_extensions.h"
#include "pictures/gif/gif_image.h"
#include "platform/rtl/byte_order.h"

namespace {

// Reads bytes until one is not zero; false when the stream ends first.
bool SkipZeroBytes(TStream& stream, uint8_t& b) {
  while (ReadByteValue(stream, b))
    if (b != 0) return true;
  return false;
}


// Where decoded pixels go: rows in order, or the four passes of an interlaced frame.
class TPixelCursor {
public:
  TPixelCursor(uint8_t* pixels, int width, int height, bool interlaced)
      : FPixels(pixels), FWidth(width), FHeight(height), FInterlaced(interlaced), FLeft(int64_t{width} * height) {
    FRowPtr = FPixels;
  }
  bool Done() const { return FLeft == 0; }

  // Room for n values within the current row: where they go, the cursor moved
  // past them; nullptr when they would run past the row.
  uint8_t* Reserve(int n) {
    if (n >= FWidth - FX || n > FLeft) return nullptr;
    uint8_t* at = FRowPtr + FX;
    FX += n;
    FLeft -= n;
    return at;
  }

  // Writes the values of a decoded string, kept reversed on the stack.
  void PutReversed(const uint8_t* stack, int count) {
    while (count > 0 && FLeft > 0) {
      const int n = static_cast<int>(std::min<int64_t>({count, FWidth - FX, FLeft}));
      uint8_t* out = FRowPtr + FX;
      for (int i = 0; i < n; ++i) out[i] = stack[count - 1 - i];
      count -= n;
      FX += n;
      FLeft -= n;
      if (FX == FWidth) NextRow();
    }
  }

private:
  void NextRow() {
    FX = 0;
    if (FLeft == 0) return;
    if (!FInterlaced) {
      FRowPtr += FWidth;
      return;
    }
    static const int kStep[4] = {8, 8, 4, 2};
    static const int kStart[4] = {0, 4, 2, 1};
    FRow += kStep[FPass];
    while (FRow >= FHeight && FPass < 3) {
      ++FPass;
      FRow = kStart[FPass];
    }
    if (FRow >= FHeight) {
      FLeft = 0;
      return;
    }
    FRowPtr = FPixels + static_cast<size_t>(FRow) * FWidth;
  }

  uint8_t* FPixels;
  int FWidth;
  int FHeight;
  bool FInterlaced;
  int64_t FLeft;
  uint8_t* FRowPtr;
  int FX = 0;
  int FRow = 0;
  int FPass = 0;
};

// Where decoded pixels go when the frame's size is only a claim: one after the
// other in the order the codes give them (an interlaced frame's rows in pass
// order), in a buffer that grows as they come, so a frame costs the pixels its
// codes gave (at most twice them), not the size it claims.
class TCodedCursor {
public:
  TCodedCursor(std::vector<uint8_t>& out, int64_t total) : FOut(out), FTotal(total) { FOut.clear(); }
  // Leaves the buffer holding what was decoded and no more, also when the
  // decoder gave up on the data.
  ~TCodedCursor() { FOut.resize(static_cast<size_t>(FHeld)); }
  TCodedCursor(const TCodedCursor&) = delete;
  TCodedCursor& operator=(const TCodedCursor&) = delete;
  bool Done() const { return FHeld == FTotal; }
  uint8_t* Reserve(int n) {
    if (n > FTotal - FHeld) return nullptr;
    if (FHeld + n > FRoom) Grow(n);
    uint8_t* at = FData + FHeld;
    FHeld += n;
    return at;
  }
  void PutReversed(const uint8_t* stack, int count) {
    const int n = static_cast<int>(std::min<int64_t>(count, FTotal - FHeld));
    if (FHeld + n > FRoom) Grow(n);
    uint8_t* out = FData + FHeld;
    for (int i = 0; i < n; ++i) out[i] = stack[count - 1 - i];
    FHeld += n;
  }

private:
  void Grow(int n) {
    constexpr int64_t kFirst = 4096;
    FRoom = std::min(FTotal, std::max({FHeld + n, 2 * FRoom, kFirst}));
    FOut.reserve(static_cast<size_t>(FRoom));
    FOut.resize(static_cast<size_t>(FRoom));
    FData = FOut.data();
  }

  std::vector<uint8_t>& FOut;
  int64_t FTotal;
  int64_t FHeld = 0;
  int64_t FRoom = 0;
  uint8_t* FData = nullptr;
};

// The LZW decoder of one frame: codes are read from the data sub-blocks least
// significant bit first; the table has 4096 entries of prefix and suffix.
class TLZWDecoder {
public:
  TLZWDecoder(TStream& stream, const TGIFCodecWarning& warning, int minimum, bool stopPastTable)
      : FStream(stream), FWarning(warning), FMinimum(minimum), FStopPastTable(stopPastTable) {
    FPosition = stream.Position();
    FEnd = stream.Size();
  }

  template <class TCursor> void Decode(TCursor& out) {
    const int clear = 1 << FMinimum;
    const int end = clear + 1;
    int width = FMinimum + 1;
    int next = clear + 2;
    int limit = 2 * clear;
    int first = 0;
    int prev = 0;
    bool started = false;
    // A well-formed stream only refers to codes already in the table, so every
    // entry's length and first byte are known when it is made and strings go
    // straight to the pixels. The first code past the table's end switches to
    // walking the prefix chains as they stand, with loops caught, for the rest
    // of the frame: damaged data decodes as it always has.
    bool walking = false;
    for (int i = 0; i < clear; ++i) {
      FSuffix[i] = FFirst[i] = static_cast<uint8_t>(i);
      FLength[i] = 1;
    }
    while (!out.Done()) {
      // Decoding always begins with a table reset; only a clear code read counts as one.
      const bool clearRead = started;
      int code = started ? ReadCode(width) : clear;
      started = true;
      if (code < 0) return;
      if (code == clear) {
        if (walking) {
          std::memset(FPrefix, 0, sizeof FPrefix);
          std::memset(FSuffix, 0, sizeof FSuffix);
          for (int i = 0; i < clear; ++i) FSuffix[i] = static_cast<uint8_t>(i);
        }
        width = FMinimum + 1;
        limit = 2 * clear;
        next = clear + 2;
        bool afterClear = clearRead;
        do {
          code = ReadCode(width);
          afterClear |= code == clear;
        } while (code == clear);
        if (code < 0) return;
        if (code == end) {
          FEndSeen = true;
          FEndAfterClear = afterClear && DataRemain();
          return;
        }
        // After a reset only the roots are defined; anything else is corrupt data.
        if (code > end) {
          FPastTable = true;
          return;
        }
        first = prev = code;
        FStack[0] = static_cast<uint8_t>(code);
        out.PutReversed(FStack, 1);
        continue;
      }
      if (code == end) {
        FEndSeen = true;
        return;
      }
      if (!walking) {
        if (code <= next) {
          if (next <= 4095) {
            FPrefix[next] = static_cast<uint16_t>(prev);
            FSuffix[next] = code == next ? FFirst[prev] : FFirst[code];
            FFirst[next] = FFirst[prev];
            FLength[next] = static_cast<uint16_t>(FLength[prev] + 1);
            ++next;
            if (next >= limit && limit <= 4095) {
              limit *= 2;
              if (width < 12) ++width;
            }
          }
          prev = code;
          PutCode(out, code, clear);
          continue;
        }
        FPastTable = true;
        if (FStopPastTable) return;
        // Entries past the table's end read as empty from here on.
        walking = true;
        first = FFirst[prev];
        std::memset(FPrefix + next, 0, sizeof(uint16_t) * size_t(4096 - next));
        std::memset(FSuffix + next, 0, size_t(4096 - next));
      }
      const int incoming = code;
      int sp = 0;
      if (code >= next) {
        FStack[sp++] = static_cast<uint8_t>(first);
        code = prev;
      }
      int steps = 0;
      while (code >= clear) {
        FStack[sp++] = FSuffix[code];
        const int p = FPrefix[code];
        if (p == code || ++steps > 4096) throw GIFException(gifmsg::kCircularTable);
        code = p;
      }
      first = FSuffix[code];
      FStack[sp++] = static_cast<uint8_t>(first);
      if (next <= 4095) {
        FPrefix[next] = static_cast<uint16_t>(prev);
        FSuffix[next] = static_cast<uint8_t>(first);
        ++next;
        if (next >= limit && limit <= 4095) {
          limit *= 2;
          if (width < 12) ++width;
        }
      }
      prev = incoming;
      out.PutReversed(FStack, sp);
    }
  }

  // Leaves the stream after the frame's block terminator.
  void SkipToTerminator() {
    if (!FZeroBlockSeen && !FExhausted) {
      uint8_t n = 0;
      while (ReadSize(n) && n != 0) Skip(n);
    }
    FStream.SetPosition(FPosition);
  }

  bool EndSeen() const { return FEndSeen; }
  bool PastTable() const { return FPastTable; }
  bool EndAfterClear() const { return FEndAfterClear; }

private:
  void Warn(const char* message) {
    if (FWarning) FWarning(1, message);
  }
  bool ReadSize(uint8_t& n) {
    if (FPosition >= FEnd) return false;
    FStream.SetPosition(FPosition);
    if (FStream.Read(&n, 1) != 1) return false;
    ++FPosition;
    return true;
  }
  void Skip(int n) { FPosition = std::min<int64_t>(FPosition + n, FEnd); }

  // A whole byte of codes not yet read, here or in a further sub-block (the
  // bits that fill the last byte are padding).
  bool DataRemain() {
    if (FBitCount >= 8 || FBufferPos < FBufferLength) return true;
    if (FExhausted || FPosition >= FEnd) return false;
    uint8_t n = 0;
    FStream.SetPosition(FPosition);
    return FStream.Read(&n, 1) == 1 && n != 0;
  }

  // Loads the next sub-block; false when there is none.
  bool Refill() {
    uint8_t size = 0;
    if (!ReadSize(size)) {
      FExhausted = true;
      return false;
    }
    if (size == 0) {
      FZeroBlockSeen = FExhausted = true;
      return false;
    }
    int64_t n = size;
    if (n > FEnd - FPosition) {
      Warn(gifmsg::kPrematureEnd);
      n = FEnd - FPosition;
    }
    FBufferLength = static_cast<int>(FStream.ReadFull(FBuffer, n));
    FPosition += FBufferLength;
    FBufferPos = 0;
    if (FBufferLength == 0) FExhausted = true;
    return FBufferLength > 0;
  }

  int ReadCode(int width) {
    // Two bytes make any code whole (at most 12 bits, fewer than 12 held).
    if (FBitCount < width && FBufferPos + 2 <= FBufferLength) {
      FBits |= (uint32_t{FBuffer[FBufferPos]} | uint32_t{FBuffer[FBufferPos + 1]} << 8) << FBitCount;
      FBufferPos += 2;
      FBitCount += 16;
    }
    // Sub-blocks may be as short as one byte, so refill until the code is whole.
    while (FBitCount < width) {
      if (FBufferPos < FBufferLength) {
        FBits |= static_cast<uint32_t>(FBuffer[FBufferPos++]) << FBitCount;
        FBitCount += 8;
        continue;
      }
      if (FExhausted || !Refill()) {
        if (FBitCount == 0) Warn(gifmsg::kBitBufferUnderrun);
        FBitCount = 0;
        return -1;
      }
    }
    const int code = static_cast<int>(FBits & ((1u << width) - 1));
    FBits >>= width;
    FBitCount -= width;
    return code;
  }

  TStream& FStream;
  const TGIFCodecWarning& FWarning;
  int FMinimum;
  int64_t FPosition;
  int64_t FEnd;
  uint8_t FBuffer[256];
  int FBufferLength = 0;
  int FBufferPos = 0;
  uint32_t FBits = 0;
  int FBitCount = 0;
  bool FExhausted = false;
  bool FZeroBlockSeen = false;
  bool FEndSeen = false;
  bool FStopPastTable;
  bool FPastTable = false;
  bool FEndAfterClear = false;
  // Writes the string of a code known to be in the table.
  template <class TCursor> void PutCode(TCursor& out, int code, int clear) {
    const int n = FLength[code];
    if (uint8_t* at = out.Reserve(n)) {
      uint8_t* p = at + n - 1;
      while (code >= clear) {
        *p-- = FSuffix[code];
        code = FPrefix[code];
      }
      *p = static_cast<uint8_t>(code);
      return;
    }
    int sp = 0;
    while (code >= clear) {
      FStack[sp++] = FSuffix[code];
      code = FPrefix[code];
    }
    FStack[sp++] = static_cast<uint8_t>(code);
    out.PutReversed(FStack, sp);
  }

  // Entries are written before they are read, and a switch to walking the
  // chains clears what lies past the table's end: none needs clearing here.
  uint16_t FPrefix[4096];
  uint8_t FSuffix[4096];
  uint8_t FFirst[4096];
  uint16_t FLength[4096];
  uint8_t FStack[8192];
};

}  // namespace

// ---- Header ----

void TGIFHeader::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t sig[6];
  const int64_t got = stream.ReadFull(sig, 6);
  // Whether the bytes that came (at most the first three) are those a GIF starts with.
  auto startsAsGif = [&](int64_t count) {
    for (int64_t i = 0; i < std::min<int64_t>(count, 3); ++i)
      if (std::toupper(sig[i]) != "GIF"[i]) return false;
    return count > 0;
  };
  // Bytes too few for a signature are a GIF cut short only where they begin
  // as one; else (a few bytes of text under a GIF's name, or offered as a
  // GIF) they are no GIF at all, as longer ones would be.
  if (got < 6) {
    if (!startsAsGif(got)) throw GIFException(gifmsg::kInvalidSignature);
    throw GIFException(gifmsg::kPrematureEnd, "the signature runs past the end");
  }
  auto isGif = [&] { return startsAsGif(3); };
  if (!isGif()) {
    // A stream may carry a 4-byte length in front of the GIF data.
    stream.SetPosition(start + 4);
    if (stream.ReadFull(sig, 6) != 6 || !isGif()) throw GIFException(gifmsg::kInvalidSignature);
  }
  uint8_t screen[7];
  ReadExact(stream, screen, 7, "the screen descriptor runs past the end");
  ScreenBlock.LogicalWidth = ReadLE16(screen);
  ScreenBlock.LogicalHeight = ReadLE16(screen + 2);
  ScreenBlock.Flags = screen[4];
  ScreenBlock.BackgroundEntry = screen[5];
  ScreenBlock.PixelAspect = screen[6];
  if (ScreenBlock.Flags & 0x80) {
    GlobalMap().ReadEntries(stream, 2 << (ScreenBlock.Flags & 7));
  } else {
    GlobalMap().Reset();
  }
}

// ---- Frames ----

namespace {

// An extension of a kind no class reads, at the stream: skipped with its
// sub-blocks, so the frames after it still load.
void SkipUnknownExtension(TStream& stream) {
  stream.Seek(2, soCurrent);
  uint8_t n = 0;
  while (ReadByteValue(stream, n) && n != 0) stream.Seek(std::min<int64_t>(n, stream.Remaining()), soCurrent);
}

// Whether an extension of a kind no class reads starts the stream's next
// bytes: then skipped, else the stream is left where it was.
bool SkippedUnknownExtension(TStream& stream) {
  uint8_t b = 0;
  if (!ReadByteValue(stream, b)) return false;
  const bool unknown = b == 0x21 && TGIFExtension::ClassForNextBlock(stream) == TGIFExtensionKind::None;
  stream.Seek(-1, soCurrent);
  if (unknown) SkipUnknownExtension(stream);
  return unknown;
}

// The comment extension at the stream and the comments after it, with nothing
// between them or only extensions the frame does not keep (skipped as the list
// skips them, each told to skipped; a save writes the comments side by side
// either way): one item for them all, so that many cost about their bytes; one
// alone as the comment it is. A comment cut short ends the run with the
// damage, in `damage`: the whole comments before it are still given, as each
// would have been alone (a frame reader keeps what it read before the damage).
std::unique_ptr<TGIFExtension> ReadComments(TStream& stream, TGIFSubImage* owner,
                                            const std::function<void()>& skipped, std::exception_ptr& damage) {
  auto run = std::make_unique<TGIFCommentRun>(owner);
  try {
    run->LoadFromStream(stream);
    for (;;) {
      if (SkippedUnknownExtension(stream)) {
        skipped();
        continue;
      }
      if (!run->ReadNext(stream)) break;
    }
  } catch (...) {
    if (run->Count() == 0) throw;
    damage = std::current_exception();
  }
  if (run->Count() > 1) return run;
  auto single = std::make_unique<TGIFCommentExtension>(owner);
  run->ForEachLine([&](const char* text, size_t size) { single->CommentLines.Add(std::string(text, size)); });
  return single;
}

}  // namespace

void TGIFImageList::LoadFromStream(TStream& stream, TGIFImage* owner) {
  uint8_t b = 0;
  if (!SkipZeroBytes(stream, b)) return;
  while (b != 0x3B) {
    stream.Seek(-1, soCurrent);
    if (b != 0x21 && b != 0x2C) {
      ReportWarning(1, gifmsg::kUnknownBlockType);
      stream.Seek(-1, soCurrent);
      return;
    }
    auto frame = std::make_unique<TGIFSubImage>(owner);
    frame->LoadFromStream(stream);
    AppendItem(std::move(frame));
    const int64_t size = stream.Size();
    owner->ReportProgress(owner, psRunning, size > 0 ? static_cast<int>(stream.Position() * 100 / size) : 0, false,
                          gifmsg::kLoading);
    if (!SkipZeroBytes(stream, b)) return;
  }
  stream.Seek(-1, soCurrent);
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TGIFSubImage* owner) {
  uint8_t b = 0;
  if (!ReadByteValue(stream, b)) return;
  while (b != 0x2C && b != 0x3B) {
    if (b != 0x21) {
      ReportWarning(1, gifmsg::kInvalidIntroducer);
      break;
    }
    const TGIFExtensionKind kind = TGIFExtension::ClassForNextBlock(stream);
    stream.Seek(-1, soCurrent);
    if (kind == TGIFExtensionKind::None) {
      ReportWarning(1, gifmsg::kUnknownExtension);
      SkipUnknownExtension(stream);
    } else if (kind == TGIFExtensionKind::Comment) {
      std::exception_ptr damage;
      AppendItem(ReadComments(stream, owner, [&] { ReportWarning(1, gifmsg::kUnknownExtension); }, damage));
      if (damage) std::rethrow_exception(damage);
    } else {
      std::unique_ptr<TGIFExtension> ext = TGIFExtension::Create(kind, owner);
      ext->LoadFromStream(stream);
      AppendItem(std::move(ext));
    }
    if (!ReadByteValue(stream, b)) return;
  }
  stream.Seek(-1, soCurrent);
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
  if (LoadBlocks(stream)) DecodePixels(stream);
}

bool TGIFSubImage::LoadBlocks(TStream& stream) {
  Reset();
  FExtensions->LoadFromStream(stream, this);
  uint8_t b = 0;
  if (!ReadByteValue(stream, b)) return false;
  stream.Seek(-1, soCurrent);
  if (b == 0x3B || b == 0) return false;
  uint8_t d[10];
  ReadExact(stream, d, 10, "an image descriptor runs past the end");
  ImageBlock.SeparatorByte = d[0];
  ImageBlock.ImageLeft = ReadLE16(d + 1);
  ImageBlock.ImageTop = ReadLE16(d + 3);
  ImageBlock.ImageWidth = ReadLE16(d + 5);
  ImageBlock.ImageHeight = ReadLE16(d + 7);
  ImageBlock.Flags = d[9];
  if (Width() == 0 || Height() == 0) {
    if (FImage) {
      ImageBlock.ImageWidth = static_cast<uint16_t>(FImage->Width());
      ImageBlock.ImageHeight = static_cast<uint16_t>(FImage->Height());
    }
    ReportWarning(1, gifmsg::kExceedsScreen);
  }
  if (ImageBlock.Flags & 0x80) {
    FLocalMap->ReadEntries(stream, 2 << (ImageBlock.Flags & 7));
  }
  return true;
}

namespace {

// Runs the decoder over the frame's data into the cursor; the stream is left
// after the block terminator.
template <class TCursor>
TGIFDecodeResult RunDecoder(TStream& stream, const TGIFCodecWarning& warning, bool stopPastTable, TCursor& out) {
  uint8_t minimum = 0;
  if (!ReadByteValue(stream, minimum)) return gdNoCodeSize;
  // Sizes up to 11 leave the 4,096-entry table room for its clear and end
  // codes (encoders use them for pictures whose codes never reset); pixels
  // are bytes all the same.
  auto decoder = std::make_unique<TLZWDecoder>(stream, warning, std::min<int>(minimum, 11), stopPastTable);
  TGIFDecodeResult result = gdBadCodeSize;
  if (minimum <= 11) {
    decoder->Decode(out);
    result = decoder->PastTable() ? gdCodePastTable : decoder->EndAfterClear() ? gdEndAfterClear : gdDecoded;
  }
  decoder->SkipToTerminator();
  return result;
}

}  // namespace

void TGIFSubImage::DecodePixels(TStream& stream) {
  ReleasePixels();
  const int64_t total = int64_t{Width()} * Height();
  if (total == 0) {
    // A frame of no pixels still carries its code size and data blocks; left in
    // the stream, they would read as the next block and end the frame list.
    SkipGIFImageData(stream);
    return;
  }
  if (total > kGIFMaxFramePixels)
    throw GIFException(gifmsg::kFrameTooLarge, "a frame of more pixels than the reader holds");
  // The size is only a claim: the frame holds the pixels its codes give, in
  // their order, and the fill stands for the rest. Once they make up half the
  // frame or more, it is laid out whole, as a frame read in full is.
  FFill = FIsTransparent ? static_cast<uint8_t>(TransparentIndex()) : 0;
  FPartial = true;
  const TGIFCodecWarning warn = [this](int severity, const std::string& message) { ReportWarning(severity, message); };
  TGIFDecodeResult result = gdDecoded;
  try {
    TCodedCursor out(FPixels, total);
    result = RunDecoder(stream, warn, false, out);
  } catch (const std::bad_alloc&) {
    throw GIFException(gifmsg::kFrameTooLarge, "no memory for the frame");
  }
  if (result == gdBadCodeSize) ReportWarning(1, gifmsg::kBadCodeSize);
  const int64_t held = static_cast<int64_t>(FPixels.size());
  if (held == total && !IsInterlaced()) {
    FPartial = false;
  } else if (2 * held >= total) {
    MakeWhole();
  } else {
    FPixels.shrink_to_fit();
  }
}

// ---- The codec over an index buffer ----

TGIFDecodeResult DecodeGIFIndices(TStream& stream, int width, int height, uint8_t* indices, bool interlaced,
                                  const TGIFCodecWarning& warning, bool stopPastTable) {
  TPixelCursor out(indices, width, height, interlaced);
  return RunDecoder(stream, warning, stopPastTable, out);
}

void EncodeGIFIndices(TStream& stream, int bits, int colorCount, const uint8_t* indices, int width, int height,
                      bool interlaced) {
  TLZWEncoder encoder;
  encoder.EncodeFrame(stream, bits, colorCount, indices, interlaced, height, width);
}

void SkipGIFImageData(TStream& stream) {
  uint8_t n = 0;
  if (!ReadByteValue(stream, n)) return;  // the code size
  while (ReadByteValue(stream, n) && n != 0) stream.Seek(std::min<int64_t>(n, stream.Remaining()), soCurrent);
}

int64_t GIFImageDataBytes(TStream& stream, int64_t enough) {
  const int64_t start = stream.Position();
  int64_t counted = 0;
  uint8_t n = 0, block[255];
  if (ReadByteValue(stream, n))  // the code size
    while (counted < enough && ReadByteValue(stream, n) && n != 0) {
      const int64_t got = stream.ReadFull(block, n);
      counted += got;
      if (got < n) break;
    }
  stream.SetPosition(start);
  return counted;
}

// ---- One frame at a time ----

TGIFFrameReader::TGIFFrameReader(TStream& stream) : FStream(stream), FImage(std::make_unique<TGIFImage>()) {
  FImage->OnReportWarning = [this](TObject*, int severity, const std::string& message) {
    if (OnWarning) OnWarning(severity, message);
  };
  FFrame = std::make_unique<TGIFSubImage>(FImage.get());
}

TGIFFrameReader::~TGIFFrameReader() = default;

TGIFHeader& TGIFFrameReader::Header() { return FImage->Header(); }

void TGIFFrameReader::ReadHeader() { FImage->Header().LoadFromStream(FStream); }

bool TGIFFrameReader::NextFrame() {
  // A frame's blocks replace the last one's, so the reader holds one frame at most.
  FFrame = std::make_unique<TGIFSubImage>(FImage.get());
  uint8_t b = 0;
  if (!SkipZeroBytes(FStream, b)) return false;
  FStream.Seek(-1, soCurrent);
  if (b != 0x21 && b != 0x2C) {
    if (b != 0x3B) FFrame->ReportWarning(1, gifmsg::kUnknownBlockType);
    return false;
  }
  return FFrame->LoadBlocks(FStream);
}
