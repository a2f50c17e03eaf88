/*
 * Decodes raw TIFF structures from a stream: the header, directory tables into TIFFTagEntry
 * records, and single tag values read on demand through a TIFFDirectoryContext holding the stream,
 * a base offset, the byte order and the entries. File offsets are taken relative to Base.
 * TIFFDirectoryWalker follows a chain of directories with a set of visited offsets and a cap on
 * their number, so cycles end, and tracks nesting depth for sub-directories; LoadTIFFDirectory
 * uses it to load one page's entries by index while counting pages. Reads are checked against the
 * stream size, and failures give false, empty results or the caller's default.
 */
#include "imaging/io/tiff_ifd.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

// Texts longer than this are taken for damage, not read.
constexpr int64_t kMaxText = 0xFFFFF;

// The bounds test subtracts instead of adding, so a huge position plus count can't wrap; a short
// read also gives false.
bool ReadAt(TStream& s, int64_t position, void* buffer, int64_t count) {
  if (position < 0 || count < 0 || position > s.Size() || s.Size() - position < count) return false;
  s.Seek(position, soBeginning);
  return s.ReadFull(buffer, count) == count;
}

// Points into c.Entries at the first entry with the tag, so it is invalidated when the entries
// change.
const TIFFTagEntry* Find(const TIFFDirectoryContext& c, int tag) {
  const int i = FindTIFFTag(tag, c);
  return i < 0 ? nullptr : &c.Entries[size_t(i)];
}

// The entry's value bytes: the value field when they fit in it, else read
// from the offset; false when they do not lie inside the stream.
bool ValueBytes(const TIFFDirectoryContext& c, const TIFFTagEntry& e, std::vector<uint8_t>& out) {
  // A SHORT value with count 2 takes 4 bytes and comes from the value field; count 3 takes 6
  // bytes, read from Base plus the stored offset.
  const int64_t n = TIFFValueBytes(e);
  if (n <= 4) {
    out.assign(e.Value, e.Value + n);
    return true;
  }
  const int64_t at = c.Base + TIFFGet32(e.Value, c.LittleEndian);
  if (c.Stream == nullptr || n > c.Stream->Size() || at > c.Stream->Size() || c.Stream->Size() - at < n) return false;
  // Read as the bytes are there (a stream may not know its size yet): a count
  // past the data allocates no more than the data.
  c.Stream->Seek(at, soBeginning);
  // A read error becomes a false result with an empty output.
  try {
    out = c.Stream->ReadBytes(n);
  } catch (const EReadError&) {
    out.clear();
    return false;
  }
  return true;
}

// Element index of the values as an unsigned integer; false for other types.
bool ElementAt(const TIFFDirectoryContext& c, const TIFFTagEntry& e, int64_t index, uint32_t& v) {
  const int size = TIFFTypeSize(e.Type);
  if (index < 0 || index >= int64_t(e.Count)) return false;
  if (e.Type != ttBYTE && e.Type != ttSHORT && e.Type != ttLONG && e.Type != ttUNDEFINED && e.Type != ttSSHORT &&
      e.Type != ttSLONG && e.Type != ttIFD && e.Type != ttSBYTE)
    return false;
  uint8_t b[4] = {};
  // Count at most 4 bytes and index below Count keep the element inside the value field: BYTE
  // count 4, element 3 is Value[3].
  if (TIFFValueBytes(e) <= 4) {
    std::memcpy(b, e.Value + index * size, size_t(size));
  } else if (c.Stream == nullptr ||
             !ReadAt(*c.Stream, c.Base + int64_t(TIFFGet32(e.Value, c.LittleEndian)) + index * size, b, size)) {
    return false;
  }
  v = size == 1 ? b[0] : size == 2 ? TIFFGet16(b, c.LittleEndian) : TIFFGet32(b, c.LittleEndian);
  return true;
}

}  // namespace

// Types outside 0 to 13 count as one byte wide.
int TIFFTypeSize(int type) {
  static constexpr int kSizes[14] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type >= 0 && type <= 13 ? kSizes[type] : 1;
}

// Reverses each word in place; rationals swap as two 4-byte halves, so RATIONAL count 2 reverses
// four 4-byte words. One-byte types are left unchanged.
void TIFFSwapValues(uint8_t* p, int type, int64_t count) {
  const int size = TIFFTypeSize(type);
  if (size == 1) return;
  const int word = (type == ttRATIONAL || type == ttSRATIONAL) ? 4 : size;
  const int64_t words = count * size / word;
  for (int64_t i = 0; i < words; ++i) std::reverse(p + i * word, p + (i + 1) * word);
}

// Computed in 64 bits, so a count of 0xFFFFFFFF times 8 does not wrap.
int64_t TIFFValueBytes(const TIFFTagEntry& e) { return int64_t(e.Count) * TIFFTypeSize(e.Type); }

// The table must hold count times 12 bytes; value fields are copied raw, still in file order.
void DecodeTIFFEntries(const uint8_t* table, size_t count, bool le, std::vector<TIFFTagEntry>& entries) {
  entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = table + i * 12;
    TIFFTagEntry& e = entries[i];
    e.Tag = TIFFGet16(p, le);
    e.Type = TIFFGet16(p + 2, le);
    e.Count = TIFFGet32(p + 4, le);
    std::memcpy(e.Value, p + 8, 4);
  }
}

void EncodeTIFFEntry(const TIFFTagEntry& e, bool le, uint8_t* out) {
  TIFFPut16(out, e.Tag, le);
  TIFFPut16(out + 2, e.Type, le);
  TIFFPut32(out + 4, e.Count, le);
  std::memcpy(out + 8, e.Value, 4);
}

// Needs 8 bytes; only the byte-order mark is checked, not the version or first offset.
bool ParseTIFFHeader(const uint8_t* b, TIFFHeader& h) {
  if (b[0] == 'I' && b[1] == 'I') h.LittleEndian = true;
  else if (b[0] == 'M' && b[1] == 'M') h.LittleEndian = false;
  else return false;
  h.Version = TIFFGet16(b + 2, h.LittleEndian);
  h.FirstOffset = TIFFGet32(b + 4, h.LittleEndian);
  return true;
}

// Reads from the stream's current position.
bool ReadTIFFHeader(TStream& stream, TIFFHeader& header) {
  uint8_t b[8];
  return stream.ReadFull(b, 8) == 8 && ParseTIFFHeader(b, header);
}

// False when the count can't be read, is zero, or no whole entry follows. With count 10 the table
// needs 124 bytes; if only 50 are present, 4 entries are decoded and next stays 0.
bool ReadTIFFEntries(TStream& s, int64_t base, uint32_t offset, bool le, std::vector<TIFFTagEntry>& entries,
                     uint32_t& next) {
  entries.clear();
  next = 0;
  uint8_t b[2];
  const int64_t at = base + offset;
  if (!ReadAt(s, at, b, 2)) return false;
  const uint16_t count = TIFFGet16(b, le);
  if (count == 0) return false;
  std::vector<uint8_t> raw(size_t(count) * 12 + 4);
  // A table cut by the end of the stream keeps its whole entries; its next
  // offset counts as 0.
  const int64_t have = s.ReadFull(raw.data(), int64_t(raw.size()));
  // A negative read result counts as nothing read.
  const int64_t whole = have < 0 ? 0 : std::min<int64_t>(count, have / 12);
  if (whole == 0) return false;
  DecodeTIFFEntries(raw.data(), size_t(whole), le, entries);
  if (have == int64_t(raw.size())) next = TIFFGet32(raw.data() + size_t(count) * 12, le);
  return true;
}

// ---- TIFFDirectoryWalker ----

TIFFDirectoryWalker::TIFFDirectoryWalker(TStream& stream, int64_t base, bool le, int most, int deepest)
    : FStream(stream), FBase(base), FLittleEndian(le), FMost(most), FDeepest(deepest) {}

// False when the cap is reached or the offset was seen before; the set is shared by the chain and
// its sub-directories.
bool TIFFDirectoryWalker::Visit(uint32_t offset) {
  if (int64_t(FSeen.size()) >= FMost) return false;
  return FSeen.insert(offset).second;
}

// False only when the count can't be read; a link past the end marks the place Cut and still
// returns true.
bool TIFFDirectoryWalker::Locate(uint32_t offset, TIFFDirectoryPlace& place) const {
  place = TIFFDirectoryPlace{};
  place.Offset = offset;
  uint8_t b[4];
  if (!ReadAt(FStream, FBase + offset, b, 2)) return false;
  place.Count = TIFFGet16(b, FLittleEndian);
  place.LinkAt = FBase + offset + 2 + int64_t(place.Count) * 12;
  // The next offset must follow the table inside the stream.
  if (place.LinkAt + 4 > FStream.Size() || !ReadAt(FStream, place.LinkAt, b, 4)) {
    place.Cut = true;
    return true;
  }
  place.Next = TIFFGet32(b, FLittleEndian);
  return true;
}

bool TIFFDirectoryWalker::Entries(uint32_t offset, std::vector<TIFFTagEntry>& entries, uint32_t& next) const {
  return ReadTIFFEntries(FStream, FBase, offset, FLittleEndian, entries, next);
}

// Order per directory: Visit, Locate, step, then the Cut check, so step sees a cut directory
// before the chain ends. A next offset below 8 or past the end ends the walk as outside.
TTIFFChainEnd TIFFDirectoryWalker::WalkChain(uint32_t first,
                                             const std::function<bool(const TIFFDirectoryPlace&)>& step) {
  uint32_t offset = first;
  while (offset != 0) {
    if (!Visit(offset)) return tceCycle;
    TIFFDirectoryPlace place;
    if (!Locate(offset, place)) return tceOutside;
    if (!step(place)) return tceStopped;
    if (place.Cut) return tceOutside;
    offset = place.Next;
    if (offset != 0 && (offset < 8 || FBase + int64_t(offset) >= FStream.Size())) return tceOutside;
  }
  return tceEnd;
}

// False when too deep or already visited; an unreadable table hands read an empty vector. Depth is
// restored after read returns.
bool TIFFDirectoryWalker::EnterSubDirectory(uint32_t offset,
                                            const std::function<void(const std::vector<TIFFTagEntry>&)>& read) {
  if (FDepth >= FDeepest || !Visit(offset)) return false;
  std::vector<TIFFTagEntry> entries;
  uint32_t next = 0;
  Entries(offset, entries, next);
  ++FDepth;
  read(entries);
  --FDepth;
  return true;
}

// ---- one directory of a chain ----

bool LoadTIFFDirectory(int index, uint32_t firstOffset, TIFFDirectoryContext& c, int& directoryCount) {
  // directoryCount ends as the number of pages met before the walk stopped; true only when the
  // page at index was loaded. A zero-entry directory stops the walk.
  c.Entries.clear();
  directoryCount = 0;
  if (c.Stream == nullptr) return false;
  TIFFDirectoryWalker walker(*c.Stream, c.Base, c.LittleEndian);
  bool loaded = false;
  walker.WalkChain(firstOffset, [&](const TIFFDirectoryPlace& place) {
    if (place.Count == 0) return false;
    // A directory cut by the end of the stream (its link to the next is
    // missing) ends the chain; holding a whole entry it is a page, as libtiff
    // shows it, whichever page is asked for.
    if (place.Cut) {
      uint32_t ignored = 0;
      std::vector<TIFFTagEntry> scratch;
      const bool asked = directoryCount == index;
      if (walker.Entries(place.Offset, asked ? c.Entries : scratch, ignored)) {
        loaded |= asked;
        ++directoryCount;
      }
      return false;
    }
    // Only the asked directory is decoded; others are just counted.
    if (directoryCount == index) {
      uint32_t next = 0;
      loaded = walker.Entries(place.Offset, c.Entries, next);
    }
    ++directoryCount;
    return true;
  });
  return loaded;
}

int FindTIFFTag(int tag, const TIFFDirectoryContext& c) {
  for (size_t i = 0; i < c.Entries.size(); ++i)
    if (c.Entries[i].Tag == tag) return int(i);
  return -1;
}

// Reads only the value field: BYTE-like types take its first byte, SHORT types 16 bits, any other
// type the 4-byte field as a 32-bit number.
int64_t GetTIFFTagInteger(const TIFFDirectoryContext& c, int tag, int64_t def) {
  const TIFFTagEntry* e = Find(c, tag);
  if (e == nullptr) return def;
  if (e->Type == ttBYTE || e->Type == ttSBYTE || e->Type == ttUNDEFINED) return e->Value[0];
  if (e->Type == ttSHORT || e->Type == ttSSHORT) return TIFFGet16(e->Value, c.LittleEndian);
  return TIFFGet32(e->Value, c.LittleEndian);
}

double GetTIFFTagRational(const TIFFDirectoryContext& c, int tag, double def) {
  return GetTIFFTagRationalAt(c, tag, 0, def);
}

// Rationals are always read from the offset, since 8 bytes never fit inline; a zero denominator
// counts as 1, so 5/0 gives 5.0. Other types go through ElementAt.
double GetTIFFTagRationalAt(const TIFFDirectoryContext& c, int tag, int index, double def) {
  const TIFFTagEntry* e = Find(c, tag);
  if (e == nullptr || index < 0 || index >= int64_t(e->Count) || c.Stream == nullptr) return def;
  if (e->Type != ttRATIONAL && e->Type != ttSRATIONAL) {
    uint32_t v;
    return ElementAt(c, *e, index, v) ? double(v) : def;
  }
  uint8_t b[8];
  if (!ReadAt(*c.Stream, c.Base + int64_t(TIFFGet32(e->Value, c.LittleEndian)) + int64_t(index) * 8, b, 8))
    return def;
  const uint32_t num = TIFFGet32(b, c.LittleEndian), den = TIFFGet32(b + 4, c.LittleEndian);
  // For SRATIONAL both numerator and denominator are read as signed.
  if (e->Type == ttSRATIONAL) return double(int32_t(num)) / (den == 0 ? 1.0 : double(int32_t(den)));
  return double(num) / (den == 0 ? 1.0 : double(den));
}

// def when the tag is missing or the element is out of range, of another type or unreadable.
int64_t GetTIFFTagArrayInteger(const TIFFDirectoryContext& c, int tag, int index, int64_t def) {
  const TIFFTagEntry* e = Find(c, tag);
  uint32_t v;
  return e != nullptr && ElementAt(c, *e, index, v) ? int64_t(v) : def;
}

// Only BYTE, SHORT, LONG and IFD entries are read; anything else or a failed read gives an empty
// vector.
std::vector<uint32_t> ReadTIFFTagArray(const TIFFDirectoryContext& c, int tag) {
  std::vector<uint32_t> values;
  const TIFFTagEntry* e = Find(c, tag);
  if (e == nullptr || (e->Type != ttBYTE && e->Type != ttSHORT && e->Type != ttLONG && e->Type != ttIFD)) return values;
  std::vector<uint8_t> bytes;
  if (!ValueBytes(c, *e, bytes)) return values;
  const int size = TIFFTypeSize(e->Type);
  values.resize(e->Count);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t* p = bytes.data() + i * size_t(size);
    values[i] = size == 1 ? p[0] : size == 2 ? TIFFGet16(p, c.LittleEndian) : TIFFGet32(p, c.LittleEndian);
  }
  return values;
}

// Any type is returned as raw bytes in file order; empty when missing or outside the stream.
std::vector<uint8_t> ReadTIFFTagBlock(const TIFFDirectoryContext& c, int tag) {
  std::vector<uint8_t> bytes;
  const TIFFTagEntry* e = Find(c, tag);
  if (e != nullptr && !ValueBytes(c, *e, bytes)) bytes.clear();
  return bytes;
}

// With stopAtNul the text ends at the first zero; otherwise every byte is kept, trailing zeros
// included.
std::string GetTIFFTagString(const TIFFDirectoryContext& c, int tag, bool stopAtNul) {
  const TIFFTagEntry* e = Find(c, tag);
  if (e == nullptr || e->Count > kMaxText) return {};
  std::vector<uint8_t> bytes;
  if (!ValueBytes(c, *e, bytes)) return {};
  std::string text(bytes.begin(), bytes.end());
  if (stopAtNul) {
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
  }
  return text;
}

std::wstring GetTIFFTagWideString(const TIFFDirectoryContext& c, int tag) {
  const TIFFTagEntry* e = Find(c, tag);
  if (e == nullptr || e->Count > kMaxText) return {};
  std::vector<uint8_t> bytes;
  if (!ValueBytes(c, *e, bytes)) return {};
  // Windows writes these as BYTE arrays of little-endian UTF-16 whatever the
  // file's order; SHORT arrays follow the file's order.
  const bool le = e->Type == ttSHORT ? c.LittleEndian : true;
  std::wstring text;
  // Reads two bytes per character and stops at the first zero character; an odd trailing byte is
  // dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const wchar_t ch = wchar_t(TIFFGet16(bytes.data() + i, le));
    if (ch == 0) break;
    text.push_back(ch);
  }
  return text;
}
