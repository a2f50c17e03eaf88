// Reading helpers of the camera raw decoder: the bounded input, byte-order
// words, the bit reader and the Huffman trees.
#include <algorithm>
#include <cstdint>

#include "platform/rtl/streams.h"
#include "imaging/special/raw/raw_bits.h"
#include "imaging/special/raw/raw_state.h"
#include "platform/rtl/byte_order.h"
#include "platform/win/kernel_files.h"

void RawOutOfMemory(const char* routine) {
  throw ERawDecoderError(std::string(": Out of memory in ") + routine + "()");
}

void RawTableOverflow() { throw ERawDecoderError(": decoder table overflow"); }

// ---- TRawImage ----

namespace {
constexpr size_t kMappedImageBytes = size_t(8) << 20;
}

void TRawImage::assign(size_t count, uint16_t) {
  clear();
  if (count == 0) return;
  if (count > SIZE_MAX / sizeof(uint16_t)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(uint16_t);
  if (bytes >= kMappedImageBytes) {
    FData = static_cast<uint16_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    FMapped = FData != nullptr;
  } else {
    FData = static_cast<uint16_t*>(std::calloc(count, sizeof(uint16_t)));
  }
  if (FData == nullptr) throw std::bad_alloc();
  FCount = count;
}

void TRawImage::clear() {
  if (FMapped)
    VirtualFree(FData, 0, MEM_RELEASE);
  else
    std::free(FData);
  FData = nullptr;
  FCount = 0;
  FMapped = false;
}

// ---- TRawInput ----

namespace {
constexpr int64_t kReadAhead = 65536;
}

TRawInput::TRawInput(TStream& stream) : FSource(stream) {
  // Offsets of a raw file count from where it starts in the stream.
  FOrigin = stream.Position();
  FSize = std::max<int64_t>(stream.Size() - FOrigin, 0);
}

TRawInput::~TRawInput() = default;

bool TRawInput::Fill() {
  if (FPos >= FSize) return false;
  if (FBuf.empty()) FBuf.resize(size_t(kReadAhead));
  FSource.SetPosition(FOrigin + FPos);
  const int64_t want = std::min(kReadAhead, FSize - FPos);
  const int64_t got = FSource.ReadFull(FBuf.data(), want);
  FBufStart = FPos;
  FBufLength = std::max<int64_t>(got, 0);
  return FBufLength > 0;
}

int TRawInput::GetSlow() {
  if (!Fill()) {
    ++FPos;
    return 0;
  }
  return FBuf[size_t(FPos++ - FBufStart)];
}

int64_t TRawInput::Read(void* buffer, int64_t n) {
  if (n <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < n && FPos < FSize) {
    int64_t at = FPos - FBufStart;
    if (at < 0 || at >= FBufLength) {
      if (n - got >= kReadAhead) {
        // Large reads go straight to the caller's buffer.
        FSource.SetPosition(FOrigin + FPos);
        const int64_t direct = FSource.ReadFull(out + got, std::min(n - got, FSize - FPos));
        if (direct <= 0) break;
        got += direct;
        FPos += direct;
        continue;
      }
      if (!Fill()) break;
      at = 0;
    }
    const int64_t k = std::min(n - got, FBufLength - at);
    std::memcpy(out + got, &FBuf[size_t(at)], size_t(k));
    got += k;
    FPos += k;
  }
  if (got < n) {
    std::memset(out + got, 0, size_t(n - got));
    FPos += n - got;
  }
  return got;
}

// ---- words ----

// "II" orders words little-endian; any other mark reads them big-endian.
uint16_t RawSGet2(const TRawDecoderState& s, const uint8_t* p) { return Read16(p, s.Order == 0x4949); }

uint32_t RawSGet4(const TRawDecoderState& s, const uint8_t* p) { return Read32(p, s.Order == 0x4949); }

uint16_t read_word(TRawDecoderState& s) {
  uint8_t b[2];
  s.In.Read(b, 2);
  return RawSGet2(s, b);
}

uint32_t read_dword(TRawDecoderState& s) {
  uint8_t b[4];
  s.In.Read(b, 4);
  return RawSGet4(s, b);
}

void RawReadText(TRawDecoderState& s, char* field, int n) {
  std::memset(field, 0, 64);
  s.In.Read(field, std::min(n, 63));
  // A 64-byte text is cut to 63 so that it always ends.
  field[63] = 0;
}

bool RawStartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool RawSameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// ---- bit reader ----

uint32_t read_bits(TRawDecoderState& s, int n) {
  uint32_t result = 0;
  if (n == -1) {
    s.BitBuf = 0;
    s.VBits = 0;
  } else if (n == 0) {
    return 0;
  } else {
    // 64-bit shifts: a full 32-bit count never shifts a 32-bit value by 32.
    const uint64_t top = (uint64_t(s.BitBuf) << (32 - s.VBits)) & 0xFFFFFFFFu;
    result = uint32_t(top >> (32 - n));
    s.VBits -= n;
  }
  while (s.VBits < 25) {
    const int c = s.In.Get();
    s.BitBuf = s.BitBuf << 8 | uint32_t(c);
    s.VBits += 8;
  }
  return result;
}

// ---- Huffman trees ----

void reset_huffman_table(TRawDecoderState& s) {
  s.Lookups.clear();
  std::fill(std::begin(s.LookupOf), std::end(s.LookupOf), int16_t(-1));
  std::memset(s.Huff, 0, sizeof s.Huff);
  s.FreeNode = 0;
  s.LeafCount = 0;
  s.SecondTree = 0;
}

int build_huffman_tree(TRawDecoderState& s, const uint8_t* source, int sourceSize, int depth) {
  if (depth == 0) s.LeafCount = 0;
  if (sourceSize < 16) FilterStop("a decoding table is cut short");
  const int node = s.FreeNode++;
  if (s.FreeNode > 2048) RawTableOverflow();
  int len = 0, sum = 0;
  for (; len < 16 && (sum += source[len]) <= s.LeafCount; ++len) {
  }
  // The count that passed the leaf counter was summed too.
  const int summed = len < 16 ? len + 1 : 16;
  if (s.LeafCount < sum) {
    if (depth < summed) {
      s.Huff[node].Branch[0] = s.FreeNode;
      build_huffman_tree(s, source, sourceSize, depth + 1);
      s.Huff[node].Branch[1] = s.FreeNode;
      build_huffman_tree(s, source, sourceSize, depth + 1);
    } else {
      // The counts promise more symbols than the table holds.
      if (16 + s.LeafCount >= sourceSize) FilterStop("a decoding table has fewer symbols than codes");
      s.Huff[node].Leaf = source[16 + s.LeafCount++];
    }
  }
  return 16 + s.LeafCount;
}

namespace {

int BuildLookup(TRawDecoderState& s, int start) {
  TRawDecoderState::THuffLookup l;
  for (int v = 0; v < 256; ++v) {
    int node = start, bits = 0;
    for (; bits < 8 && s.Huff[node].Branch[0] != 0; ++bits) node = s.Huff[node].Branch[(v >> (7 - bits)) & 1];
    l.Node[v] = node;
    l.Bits[v] = uint8_t(bits);
  }
  s.Lookups.push_back(l);
  return int(s.Lookups.size()) - 1;
}

}  // namespace

int DecodeHuffman(TRawDecoderState& s, int start) {
  int node = start;
  // The bit reader holds at least 25 bits after any read.
  if (s.VBits >= 8 && start >= 0 && start < 2048) {
    int16_t& at = s.LookupOf[start];
    if (at < 0) at = int16_t(BuildLookup(s, start));
    const TRawDecoderState::THuffLookup& l = s.Lookups[size_t(at)];
    const uint32_t peek = uint32_t(((uint64_t(s.BitBuf) << (32 - s.VBits)) & 0xFFFFFFFFu) >> 24);
    node = l.Node[peek];
    read_bits(s, l.Bits[peek]);
  }
  while (s.Huff[node].Branch[0] != 0) node = s.Huff[node].Branch[read_bits(s, 1)];
  return s.Huff[node].Leaf;
}

// ---- fast bit reader and table decoding ----

TRawBitReader::TRawBitReader(TRawInput& in, bool zeroAfterFF)
    : FIn(in), FZeroAfterFF(zeroAfterFF), FBuffer(size_t(kBlock + 8)) {
  FNext = FEnd = FBuffer.data();
}

void TRawBitReader::Reload() {
  uint8_t* buffer = FBuffer.data();
  const size_t keep = size_t(FEnd - FNext);
  std::memmove(buffer, FNext, keep);
  uint8_t* block = buffer + keep;
  // Past the end of the file the input gives zeros.
  FIn.Read(block, kBlock);
  FNext = buffer;
  FEnd = block + kBlock;
  if (!FZeroAfterFF) return;
  // Drops the byte after every 0xFF, moving the rest down.
  const uint8_t* from = block;
  uint8_t* to = block;
  if (FSkipNext) ++from;
  FSkipNext = false;
  while (from < FEnd) {
    const void* ff = std::memchr(from, 0xFF, size_t(FEnd - from));
    const uint8_t* runEnd = ff == nullptr ? FEnd : static_cast<const uint8_t*>(ff) + 1;
    if (to != from) std::memmove(to, from, size_t(runEnd - from));
    to += runEnd - from;
    from = runEnd;
    if (ff == nullptr) break;
    if (from == FEnd)
      FSkipNext = true;
    else
      ++from;
  }
  FEnd = to;
}

namespace {

// How deep the tree under node goes, as far as cap.
int HuffDepth(const TRawDecoderState& s, int node, int cap) {
  if (cap == 0 || s.Huff[node].Branch[0] == 0) return 0;
  return 1 + std::max(HuffDepth(s, s.Huff[node].Branch[0], cap - 1), HuffDepth(s, s.Huff[node].Branch[1], cap - 1));
}

// Fills the table of width bits at entry at, for the tree under node.
void FillHuffTable(const TRawDecoderState& s, TRawHuffTable& t, size_t at, int node, int width, int maxBits) {
  for (uint32_t v = 0; v < (1u << width); ++v) {
    int n = node, bits = 0;
    for (; bits < width && s.Huff[n].Branch[0] != 0; ++bits) n = s.Huff[n].Branch[(v >> (width - 1 - bits)) & 1];
    if (s.Huff[n].Branch[0] == 0) {
      t.Entry[at + v] = int32_t(uint32_t(s.Huff[n].Leaf) << 8 | uint32_t(bits));
      continue;
    }
    const int subWidth = HuffDepth(s, n, maxBits);
    const size_t sub = t.Entry.size();
    if (sub + (size_t(1) << subWidth) > (size_t(1) << 18)) RawTableOverflow();
    t.Entry.resize(sub + (size_t(1) << subWidth));
    t.Entry[at + v] = int32_t(uint32_t(sub) << 13 | uint32_t(subWidth) << 8 | 0x80u | uint32_t(width));
    FillHuffTable(s, t, sub, n, subWidth, maxBits);
  }
}

}  // namespace

TRawHuffTable BuildHuffTable(const TRawDecoderState& s, int start, int maxBits) {
  TRawHuffTable t;
  // A tree of one leaf still takes a table of one bit, whose entries take none.
  t.Bits = std::max(HuffDepth(s, start, maxBits), 1);
  t.Entry.resize(size_t(1) << t.Bits);
  FillHuffTable(s, t, 0, start, t.Bits, maxBits);
  return t;
}
