#pragma once
// The compressors of frame pixels: LZW, and a run-length scheme that sends only
// codes a standard LZW decoder understands. Output goes through TGIFWriter,
// which cuts it into data sub-blocks of at most 255 bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/streams.h"

// A stream adapter over a target stream; the bare adapter reads, writes and
// seeks nothing.
class TGIFStream : public TStream {
public:
  explicit TGIFStream(TStream& target) : FTarget(target) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

protected:
  TStream& FTarget;
  int FCount = 0;
  uint8_t FBuffer[256];
};

class TGIFWriter : public TGIFStream {
public:
  using TGIFStream::TGIFStream;
  // Writes the last partial sub-block, if any.
  ~TGIFWriter() override;
  int64_t Write(const void* buffer, int64_t count) override;
  void PutByte(uint8_t value) {
    FBuffer[++FCount] = value;
    if (FCount == 255) EmitSubBlock();
  }
  void EmitSubBlock();
  void Flush();
};

// key -> code for the LZW encoder: 8192 slots probed one after the other from
// a multiplicative hash, each key shl 12 or code. The table never holds more
// than 4,096 entries, so half the slots at least stay empty.
class THashTable {
public:
  THashTable() { Empty(); }
  void Empty();
  void Store(uint32_t key, int code) {
    int h = Slot(key);
    while (!SlotEmpty(FSlots[h])) h = (h + 1) & (kSize - 1);
    FSlots[h] = (key << 12) | static_cast<uint32_t>(code & 0xFFF);
  }
  int Find(uint32_t key) const {
    for (int h = Slot(key);; h = (h + 1) & (kSize - 1)) {
      const uint32_t v = FSlots[h];
      if (SlotEmpty(v)) return -1;
      if ((v >> 12) == key) return static_cast<int>(v & 0xFFF);
    }
  }
  // Find, and when the key is missing the empty slot where its search ended:
  // StoreAt there stores it without searching again.
  int Find(uint32_t key, int& emptySlot) const {
    for (int h = Slot(key);; h = (h + 1) & (kSize - 1)) {
      const uint32_t v = FSlots[h];
      if (SlotEmpty(v)) {
        emptySlot = h;
        return -1;
      }
      if ((v >> 12) == key) return static_cast<int>(v & 0xFFF);
    }
  }
  void StoreAt(int slot, uint32_t key, int code) { FSlots[slot] = (key << 12) | static_cast<uint32_t>(code & 0xFFF); }

private:
  static constexpr bool SlotEmpty(uint32_t v) { return v >= 0xFFFFF000u; }
  static constexpr int kBits = 13;
  static constexpr int kSize = 1 << kBits;
  static int Slot(uint32_t key) { return static_cast<int>((key * 0x9E3779B1u) >> (32 - kBits)); }
  uint32_t FSlots[kSize];
};

class TGIFEncoder {
public:
  virtual ~TGIFEncoder() = default;
  // Writes the code size byte, the data sub-blocks and the terminator. Raises
  // "Color not in color table" for a pixel not below colorCount.
  void EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels, bool interlaced,
                   int height, int width);
  // The same with the pixels a row at a time: rows(y) is row y's first pixel.
  using TRowSource = std::function<const uint8_t*(int y)>;
  void EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const TRowSource& rows, bool interlaced,
                   int height, int width);
  // The count pixels a frame's codes gave, in the order they gave them, and
  // the end code, wherever that leaves the frame: one that stopped short
  // written as it was read.
  void EncodeCoded(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels, int count);

protected:
  virtual void EncodeAll() = 0;
  // The code size byte and the coder's first state; the end code, the last
  // bits and the terminator.
  void Start(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels, bool interlaced, int height,
             int width);
  void Finish(TStream& stream);
  // The bit output: the code above the pending bits, whole bytes to the writer.
  // (The LZW coder's loop does the same on locals of its own.)
  void EmitCode(int code) {
    FAccumulator |= static_cast<uint64_t>(code) << FBitCount;
    FBitCount += FWidth;
    while (FBitCount >= 8) {
      FWriter->PutByte(static_cast<uint8_t>(FAccumulator));
      FAccumulator >>= 8;
      FBitCount -= 8;
    }
  }
  void CheckPixel(uint8_t p) const;
  // The pixels in the order they are sent: rows, or the four interlace passes.
  template <class F> void ForEachPixel(F&& f) const;
  // The same a row at a time: f(first pixel of the row).
  template <class F> void ForEachRow(F&& f) const;

  std::unique_ptr<TGIFWriter> FWriter;
  const uint8_t* FPixels = nullptr;
  TRowSource FRows;
  int FImageWidth = 0;
  int FImageHeight = 0;
  bool FInterlaced = false;
  int FColorCount = 0;
  int FBits = 0;
  int FInitWidth = 0;
  int FWidth = 0;
  int FMaxCode = 0;
  int FClearCode = 0;
  int FEndCode = 0;
  int FBaseCode = 0;
  uint64_t FAccumulator = 0;
  int FBitCount = 0;
  bool FClearFlag = false;
};

class TLZWEncoder : public TGIFEncoder {
protected:
  void EncodeAll() override;

private:
  template <class Table> void EncodeWith(Table& table);
};

class TRLEEncoder : public TGIFEncoder {
protected:
  void EncodeAll() override;

private:
  void Output(int code);
  void EmitClear();
  void FlushRun(int length, int pixel);
  void FlushFromClear(int length, int pixel);
  void FlushWithTable(int length, int pixel);
  static int64_t Cost(int64_t count, int64_t codes);

  int FBumpCount = 0;
  int FClearCount = 0;
  int FInitBump = 0;
  int FInitClear = 0;
  int FOutCount = 0;
  int FTableMax = 0;
  int FTablePixel = 0;
  int FMaxCodes = 0;
};
