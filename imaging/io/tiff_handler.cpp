/*
 * Holds every page of a TIFF stream in memory as entry lists and writes them back with all offsets
 * recomputed. ReadStream reads the header and follows the chain of directories through ReadIFD.
 * ReadIFD turns each table entry into a TIETIFFEntry that owns its out-of-line bytes, reads EXIF,
 * GPS and interoperability sub-directories recursively, and lets CaptureData copy the strip, tile
 * or JPEG blocks that offsets tags point at. FSeenOffsets is shared by the chain walk and the
 * sub-directory reads so no directory is read twice, and FCaptured against FCaptureLimit caps the
 * captured bytes of one read. Writing runs WriteStream, then WriteIFD, then WriteEntryData: each
 * table's space is reserved first, the entries' data follows, and the table is filled in once
 * every position is known.
 */
#include "imaging/io/tiff_handler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/jpeg_segments.h"
#include "imaging/io/tiff_tags.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/safe_save.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

// Sub-directories nest EXIF in the main directory and interoperability in
// EXIF; deeper nesting is damage.
constexpr int kMaxDepth = 4;

// Callers bound the range against the stream size first: ReadIFD skips values that end past it,
// and CaptureData clamps each length to what remains.
void ReadBytesAt(TStream& s, int64_t position, uint8_t* out, int64_t count) {
  s.Seek(position, soBeginning);
  s.ReadBuffer(out, count);
}

// Declared ahead because CopyOf and CopyList call each other for nested sub-directories.
std::unique_ptr<TIETIFFTagList> CopyList(const TIETIFFTagList& list);

// Deep copy: Raw, Data and Blocks are copied by value and Sub is rebuilt recursively, so the copy
// shares nothing with the source entry.
TIETIFFEntry CopyOf(const TIETIFFEntry& e) {
  TIETIFFEntry c;
  std::memcpy(c.Raw, e.Raw, 12);
  c.Data = e.Data;
  c.Blocks = e.Blocks;
  c.HasBlocks = e.HasBlocks;
  if (e.Sub) c.Sub = CopyList(*e.Sub);
  return c;
}

std::unique_ptr<TIETIFFTagList> CopyList(const TIETIFFTagList& list) {
  auto c = std::make_unique<TIETIFFTagList>();
  for (const TIETIFFEntry& e : list.Entries) c->Entries.push_back(CopyOf(e));
  return c;
}

}  // namespace

TIETIFFHandler::TIETIFFHandler() = default;
TIETIFFHandler::~TIETIFFHandler() { Clear(); }

// Failures are not reported here; a file or stream that can't be read yields a handler with no
// pages.
std::unique_ptr<TIETIFFHandler> TIETIFFHandler::CreateFromFile(const std::string& name) {
  auto h = std::make_unique<TIETIFFHandler>();
  h->ReadFile(name);
  return h;
}

std::unique_ptr<TIETIFFHandler> TIETIFFHandler::CreateFromStream(TStream& stream) {
  auto h = std::make_unique<TIETIFFHandler>();
  h->ReadStream(stream);
  return h;
}

// False when the file is missing or when opening or reading throws; a damaged file that still has
// a valid header returns ReadStream's true.
bool TIETIFFHandler::ReadFile(const std::string& name) {
  if (!FileExists(name)) return false;
  try {
    TFileStream f(name, fmOpenRead | fmShareDenyWrite);
    return ReadStream(f);
  } catch (const Exception&) {
    return false;
  }
}

// Swaps the two bytes only for big-endian files, e.g. 0x1234 becomes 0x3412.
uint16_t TIETIFFHandler::Order16(uint16_t v) const { return FBigEndian ? uint16_t(v >> 8 | v << 8) : v; }

// Reverses all four bytes only for big-endian files, e.g. 0x11223344 becomes 0x44332211.
uint32_t TIETIFFHandler::Order32(uint32_t v) const {
  return FBigEndian ? (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24) : v;
}

// Raw holds tag at 0, type at 2 and count at 4 in the file's order, the same layout SetRaw writes.
uint16_t TIETIFFHandler::EntryTag(const TIETIFFEntry& e) const { return TIFFGet16(e.Raw, !FBigEndian); }
uint16_t TIETIFFHandler::EntryType(const TIETIFFEntry& e) const { return TIFFGet16(e.Raw + 2, !FBigEndian); }
uint32_t TIETIFFHandler::EntryCount(const TIETIFFEntry& e) const { return TIFFGet32(e.Raw + 4, !FBigEndian); }

// Leaves the value field at bytes 8 to 11 as it is.
void TIETIFFHandler::SetRaw(TIETIFFEntry& e, uint16_t tag, uint16_t type, uint32_t count) const {
  TIFFPut16(e.Raw, tag, !FBigEndian);
  TIFFPut16(e.Raw + 2, type, !FBigEndian);
  TIFFPut32(e.Raw + 4, count, !FBigEndian);
}

// Sets the byte order and version before any entry is decoded, since every later read depends on
// FBigEndian.
bool TIETIFFHandler::ReadHeader(TStream& stream, uint32_t& first) {
  TIFFHeader h;
  if (!ReadTIFFHeader(stream, h)) return false;
  FBigEndian = !h.LittleEndian;
  FVersion = h.Version;
  first = h.FirstOffset;
  return true;
}

// Returns true once the header is valid, even when no directory could be read.
bool TIETIFFHandler::ReadStream(TStream& stream) {
  Clear();
  uint32_t offset = 0;
  try {
    if (!ReadHeader(stream, offset)) return false;
    const int64_t size = stream.Size();
    // Strip data shared by several offsets may repeat, but not without bound.
    FCaptured = 0;
    // For a 1 MiB stream the limit is 4 MiB plus 1 MiB, so all captured blocks together may take
    // at most 5 MiB.
    FCaptureLimit = 4 * size + (1 << 20);
    FSeenOffsets.clear();
    // The walk ends at a zero link, at an offset past the end, or at an offset already seen, which
    // would otherwise loop forever.
    while (offset != 0 && int64_t(offset) < size &&
           std::find(FSeenOffsets.begin(), FSeenOffsets.end(), offset) == FSeenOffsets.end()) {
      FSeenOffsets.push_back(offset);
      auto page = std::make_unique<TIETIFFTagList>();
      uint32_t next = 0;
      // A directory that can't be read ends the chain; the pages before it are kept.
      if (!ReadIFD(stream, offset, *page, 0, next)) break;
      FPages.push_back(std::move(page));
      offset = next;
    }
  } catch (const Exception&) {
    // A stream error ends the reading; the pages read so far stay.
  }
  return true;
}

// Depth counts sub-directory nesting; next receives this directory's link, and sub-directories
// pass a value that is never used, so their links are not followed.
bool TIETIFFHandler::ReadIFD(TStream& stream, uint32_t offset, TIETIFFTagList& list, int depth, uint32_t& next) {
  std::vector<TIFFTagEntry> entries;
  const bool le = !FBigEndian;
  if (!ReadTIFFEntries(stream, 0, offset, le, entries, next)) return false;
  const int64_t size = stream.Size();
  for (const TIFFTagEntry& t : entries) {
    TIETIFFEntry e;
    // The raw entry is rebuilt from the decoded fields in the file's order; the value field is
    // copied byte for byte.
    SetRaw(e, t.Tag, t.Type, t.Count);
    std::memcpy(e.Raw + 8, t.Value, 4);
    const int64_t bytes = TIFFValueBytes(t);
    if (bytes >= size) break;  // a count no file can hold: the rest of the table is damage
    // Values over 4 bytes live at the offset in the value field and are copied into Data so the
    // entry owns them; one that ends past the stream is dropped, but later entries are still read.
    if (bytes > 4) {
      const int64_t at = TIFFGet32(t.Value, le);
      if (at + bytes > size) continue;
      e.Data.resize(size_t(bytes));
      ReadBytesAt(stream, at, e.Data.data(), bytes);
    }
    // A sub-directory entry is dropped entirely when the depth is reached, its offset is zero or
    // already seen (pages included), or its table can't be read; otherwise Sub replaces the value
    // bytes.
    if (IsSubIFDTag(t.Tag)) {
      const uint32_t subOffset = TIFFGet32(t.Value, le);
      if (depth >= kMaxDepth || subOffset == 0 ||
          std::find(FSeenOffsets.begin(), FSeenOffsets.end(), subOffset) != FSeenOffsets.end())
        continue;
      FSeenOffsets.push_back(subOffset);
      e.Sub = std::make_unique<TIETIFFTagList>();
      uint32_t ignored = 0;
      if (!ReadIFD(stream, subOffset, *e.Sub, depth + 1, ignored)) continue;
      e.Data.clear();
    }
    list.Entries.push_back(std::move(e));
  }
  // Runs after the whole table is read, because an offsets tag needs its counts tag, which may
  // come later in the table.
  CaptureData(stream, list);
  // Old-style JPEG pages keep only the interchange data.
  if (GetIntegerValue(list, tagCompression, 0) == CompressionOldJPEG && FindEntry(list, tagStripOffsets) >= 0 &&
      FindEntry(list, tagJPEGInterchangeFormat) >= 0)
    for (int tag : {tagStripOffsets, tagJPEGQTables, tagJPEGDCTables, tagJPEGACTables})
      DeleteEntry(list, FindEntry(list, tag), true);
  // The sort is stable, so duplicate tags keep their file order and FindEntry still finds the
  // first.
  SortTags(list);
  return true;
}

// For each offsets tag of a pair, reads one block per element, with lengths from the matching
// counts tag; StripOffsets with count 3 gives three blocks. Without a counts tag each block is
// empty.
void TIETIFFHandler::CaptureData(TStream& stream, TIETIFFTagList& list) {
  const int64_t size = stream.Size();
  for (TIETIFFEntry& e : list.Entries) {
    int offsetsTag = 0, countsTag = 0;
    if (!DataTagPair(EntryTag(e), offsetsTag, countsTag) || offsetsTag != EntryTag(e)) continue;
    const int counts = FindEntry(list, countsTag);
    const uint32_t n = EntryCount(e);
    // An entry listing more offsets than the stream has bytes is left uncaptured.
    if (n > uint32_t(size)) continue;
    e.Blocks.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
      // The entry's index comes from its address; GetValue still reads the raw offsets because
      // HasBlocks is set only after the loop.
      const int64_t at = GetValue(list, int(&e - list.Entries.data()), int(k));
      int64_t len = counts >= 0 ? GetValue(list, counts, int(k)) : 0;
      // Blocks are bounded by the stream and by what all blocks together may take.
      len = std::clamp<int64_t>(std::min(len, size - at), 0, std::max<int64_t>(0, FCaptureLimit - FCaptured));
      e.Blocks[k].resize(size_t(len));
      if (len > 0) ReadBytesAt(stream, at, e.Blocks[k].data(), len);
      FCaptured += len;
      // A count of 200 captured as 100 is rewritten as 100; counts of other types than SHORT or
      // LONG are left unchanged.
      if (counts >= 0 && len != GetValue(list, counts, int(k))) {
        // Say what was really captured, so the counts written match the data.
        TIETIFFEntry& c = list.Entries[size_t(counts)];
        uint8_t* p = ValuePointer(c, int(k));
        if (EntryType(c) == ttSHORT) TIFFPut16(p, uint16_t(len), !FBigEndian);
        else if (EntryType(c) == ttLONG) TIFFPut32(p, uint32_t(len), !FBigEndian);
      }
    }
    // From here on ValuePointer returns null for this entry, so GetValue reads 0; its positions
    // are only known at write time.
    e.HasBlocks = true;
    e.Data.clear();
    // Typed LONG with one element per block, matching the 32-bit positions WriteEntryData writes.
    SetRaw(e, EntryTag(e), ttLONG, n);
  }
}

void TIETIFFHandler::Clear() {
  FPages.clear();
  FSeenOffsets.clear();
}

// The pointer stays owned by the handler and is valid until the page is deleted or the pages are
// cleared.
TIETIFFTagList* TIETIFFHandler::Page(int page) {
  return page >= 0 && page < int(FPages.size()) ? FPages[size_t(page)].get() : nullptr;
}

// Later pages shift down by one index.
void TIETIFFHandler::DeletePage(int page) {
  if (Page(page) != nullptr) FPages.erase(FPages.begin() + page);
}

void TIETIFFHandler::DeletePageTag(int page, int entry, bool freeCaptured) {
  if (TIETIFFTagList* l = Page(page)) DeleteEntry(*l, entry, freeCaptured);
}

// Each entry owns its data, so deleting it always frees what it holds.
void TIETIFFHandler::DeleteEntry(TIETIFFTagList& list, int entry, bool) {
  // An index of -1 from FindEntry is ignored, so callers pass FindEntry's result straight in.
  if (entry < 0 || entry >= int(list.Entries.size())) return;
  list.Entries.erase(list.Entries.begin() + entry);
}

// Index of the first entry with the tag, or -1 when there is none.
int TIETIFFHandler::FindEntry(const TIETIFFTagList& list, int tag) const {
  for (size_t i = 0; i < list.Entries.size(); ++i)
    if (EntryTag(list.Entries[i]) == tag) return int(i);
  return -1;
}

int TIETIFFHandler::FindTag(int page, int tag) {
  TIETIFFTagList* l = Page(page);
  return l == nullptr ? -1 : FindEntry(*l, tag);
}

// Values of up to 4 bytes lie inline at Raw+8; SHORT with count 2 puts element 1 at Raw+10. Longer
// values lie in Data. The pointer is invalidated when the entry moves within the vector.
uint8_t* TIETIFFHandler::ValuePointer(TIETIFFEntry& e, int element) {
  const int size = TIFFTypeSize(EntryType(e));
  if (element < 0 || uint32_t(element) >= EntryCount(e) || e.HasBlocks) return nullptr;
  if (int64_t(EntryCount(e)) * size <= 4) return e.Raw + 8 + element * size;
  const size_t at = size_t(element) * size_t(size);
  return at + size_t(size) <= e.Data.size() ? e.Data.data() + at : nullptr;
}

// Returns 0 for a missing entry or element, for captured entries, and for RATIONAL, FLOAT and
// DOUBLE types; ASCII gives the character code.
int64_t TIETIFFHandler::GetValue(TIETIFFTagList& list, int entry, int element) {
  if (entry < 0 || entry >= int(list.Entries.size())) return 0;
  TIETIFFEntry& e = list.Entries[size_t(entry)];
  const uint8_t* p = ValuePointer(e, element);
  if (p == nullptr) return 0;
  switch (EntryType(e)) {
    case ttBYTE:
    case ttASCII:
    case ttUNDEFINED: return p[0];
    case ttSBYTE: return int8_t(p[0]);
    case ttSHORT:
    case ttSSHORT: return TIFFGet16(p, !FBigEndian);
    case ttLONG:
    case ttSLONG: return TIFFGet32(p, !FBigEndian);
    default: return 0;
  }
}

// A missing tag gives index -1 and so 0, which can't be told from a stored 0.
int64_t TIETIFFHandler::GetIntegerValue(TIETIFFTagList& list, int tag, int element) {
  return GetValue(list, FindEntry(list, tag), element);
}

// Removes the first entry with the tag, then appends the new one at the end; the list stays
// unsorted until SortTags runs.
void TIETIFFHandler::SetTag(TIETIFFTagList& list, int tag, const TIETIFFValue& value, int type) {
  DeleteEntry(list, FindEntry(list, tag), true);
  // Doubles are truncated toward zero (2.9 gives 2, -2.9 gives -2); text that doesn't parse gives
  // 0.
  const auto asInt = [&]() -> int64_t {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return int64_t(std::trunc(*d));
    return StrToInt64Def(std::get<std::string>(value), 0);
  };
  const auto asReal = [&]() -> double {
    if (const auto* i = std::get_if<int64_t>(&value)) return double(*i);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    return StrToFloatDef(std::get<std::string>(value), 0);
  };
  const bool le = !FBigEndian;
  std::vector<uint8_t> bytes;
  switch (type) {
    case ttASCII: {
      // Non-text values are written as decimal text; the count includes the zero, so "abc" has
      // count 4 and fits inline.
      const std::string text = std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                           : std::to_string(asInt());
      bytes.assign(text.begin(), text.end());
      bytes.push_back(0);
      break;
    }
    case ttSHORT:
    case ttSSHORT:
      bytes.resize(2);
      // Narrowed to 16 bits, so 70000 is stored as 4464.
      TIFFPut16(bytes.data(), uint16_t(asInt()), le);
      break;
    case ttLONG:
    case ttSLONG:
    case ttIFD:
      bytes.resize(4);
      TIFFPut32(bytes.data(), uint32_t(asInt()), le);
      break;
    case ttRATIONAL:
    case ttSRATIONAL:
      bytes.resize(8);
      // Stored as value times 10000 over 10000; 0.5 becomes 5000/10000, and digits past the fourth
      // decimal are lost.
      TIFFPut32(bytes.data(), uint32_t(int64_t(std::trunc(asReal() * 10000))), le);
      TIFFPut32(bytes.data() + 4, 10000, le);
      break;
    case ttFLOAT: {
      // The float's bits are written as one 32-bit word in the file's order.
      const float f = float(asReal());
      uint32_t u;
      std::memcpy(&u, &f, 4);
      bytes.resize(4);
      TIFFPut32(bytes.data(), u, le);
      break;
    }
    case ttDOUBLE: {
      const double d = asReal();
      uint64_t u;
      std::memcpy(&u, &d, 8);
      bytes.resize(8);
      // Byte i of the value's bits goes to position i in little-endian files and to 7-i in
      // big-endian ones.
      for (int i = 0; i < 8; ++i) bytes[size_t(le ? i : 7 - i)] = uint8_t(u >> (8 * i));
      break;
    }
    // Any other type stores one byte.
    default: bytes.push_back(uint8_t(asInt())); break;
  }
  TIETIFFEntry e;
  const int size = TIFFTypeSize(type);
  // Count is bytes over type size: an 8-byte DOUBLE or RATIONAL gives 1, "abc" plus zero gives 4.
  SetRaw(e, uint16_t(tag), uint16_t(type), uint32_t(bytes.size() / size_t(size)));
  // Same 4-byte rule ValuePointer reads by.
  if (bytes.size() <= 4) std::memcpy(e.Raw + 8, bytes.data(), bytes.size());
  else e.Data = std::move(bytes);
  list.Entries.push_back(std::move(e));
}

bool TIETIFFHandler::CopyTag(int sourcePage, int entry, int destinationPage, TIETIFFHandler& source) {
  TIETIFFTagList* from = source.Page(sourcePage);
  TIETIFFTagList* to = Page(destinationPage);
  return from != nullptr && to != nullptr && CopyEntry(*from, entry, *to, source);
}

// Byte orders must match because Raw and the owned bytes are copied unchanged in the file's order;
// the copy replaces the first entry with the same tag and is appended last.
bool TIETIFFHandler::CopyEntry(TIETIFFTagList& sourceList, int entry, TIETIFFTagList& destinationList,
                               TIETIFFHandler& source) {
  if (entry < 0 || entry >= int(sourceList.Entries.size()) || source.FBigEndian != FBigEndian) return false;
  TIETIFFEntry copy = CopyOf(sourceList.Entries[size_t(entry)]);
  DeleteEntry(destinationList, FindEntry(destinationList, EntryTag(copy)), true);
  destinationList.Entries.push_back(std::move(copy));
  return true;
}

void TIETIFFHandler::SortPage(int page) {
  if (TIETIFFTagList* l = Page(page)) SortTags(*l);
}

// EntryTag returns uint16_t, so tags compare as unsigned numbers.
bool TIETIFFHandler::CompareTagNumbers(const TIETIFFEntry& a, const TIETIFFEntry& b) const {
  return EntryTag(a) < EntryTag(b);
}

void TIETIFFHandler::SortTags(TIETIFFTagList& list) {
  std::stable_sort(list.Entries.begin(), list.Entries.end(),
                   [this](const TIETIFFEntry& a, const TIETIFFEntry& b) { return CompareTagNumbers(a, b); });
}

bool TIETIFFHandler::IsSubIFDTag(int tag) {
  return tag == tagExifIFD || tag == tagGPSIFD || tag == tagInteroperabilityIFD;
}

// Either tag of a pair matches and both are returned; the last two pairs count only when FVersion
// is 444, as the loop stops at the fourth otherwise.
bool TIETIFFHandler::DataTagPair(int tag, int& offsetsTag, int& countsTag) const {
  static constexpr int kPairs[][2] = {{tagStripOffsets, tagStripByteCounts},
                                      {tagTileOffsets, tagTileByteCounts},
                                      {tagJPEGInterchangeFormat, tagJPEGInterchangeFormatLength},
                                      {tagImageOffset, tagImageByteCount},
                                      {tagAlphaOffset, tagAlphaByteCount}};
  for (int i = 0; i < 5; ++i) {
    if (i >= 3 && FVersion != 444) break;
    if (tag == kPairs[i][0] || tag == kPairs[i][1]) {
      offsetsTag = kPairs[i][0];
      countsTag = kPairs[i][1];
      return true;
    }
  }
  return false;
}

int64_t AlignStreamEven(TStream& stream) {
  int64_t p = stream.Position();
  if (p & 1) {
    const uint8_t zero = 0;
    stream.WriteBuffer(&zero, 1);
    ++p;
  }
  return p;
}

// The page gets a StripOffsets entry of its own making only when its JPEG
// interchange entry carries the JPEG data it would point into; one set as a
// bare value (SetTag) carries none.
bool TIETIFFHandler::WritesAuxStrip(const TIETIFFTagList& list) const {
  const int jpeg = FindEntry(list, tagJPEGInterchangeFormat);
  return jpeg >= 0 && list.Entries[size_t(jpeg)].HasBlocks && FindEntry(list, tagStripOffsets) < 0;
}

// What the entry owns, written where the stream stands (its blocks one after
// another, its sub-directory, or its out-of-line value), and the entry's value
// field pointed at it. Returns the positions of the blocks.
std::vector<uint32_t> TIETIFFHandler::WriteEntryData(TStream& stream, TIETIFFEntry& e, uint8_t* raw) {
  // With no blocks, no sub-directory and no Data the value field keeps its inline bytes.
  const bool le = !FBigEndian;
  std::vector<uint32_t> positions;
  if (e.HasBlocks) {
    for (const std::vector<uint8_t>& b : e.Blocks) {
      // Each block, empty ones included, gets its own position.
      positions.push_back(uint32_t(stream.Position()));
      if (!b.empty()) stream.WriteBuffer(b.data(), int64_t(b.size()));
    }
    // One block puts its position inline; several get an aligned array of positions written after
    // them, and the value field points at it. The count was set to the block count at capture.
    if (positions.size() == 1) {
      TIFFPut32(raw + 8, positions[0], le);
    } else if (!positions.empty()) {
      const int64_t at = AlignStreamEven(stream);
      std::vector<uint8_t> array(positions.size() * 4);
      for (size_t k = 0; k < positions.size(); ++k) TIFFPut32(array.data() + 4 * k, positions[k], le);
      stream.WriteBuffer(array.data(), int64_t(array.size()));
      TIFFPut32(raw + 8, uint32_t(at), le);
    }
  } else if (e.Sub) {
    // The sub-directory is written here in full; its own next link stays zero because its table is
    // zero-filled.
    const int64_t at = AlignStreamEven(stream);
    int64_t end = 0;
    WriteIFD(stream, *e.Sub, end);
    TIFFPut32(raw + 8, uint32_t(at), le);
  } else if (!e.Data.empty()) {
    // Only values over 4 bytes have Data, so the value field becomes their new position.
    const int64_t at = AlignStreamEven(stream);
    stream.WriteBuffer(e.Data.data(), int64_t(e.Data.size()));
    TIFFPut32(raw + 8, uint32_t(at), le);
  }
  return positions;
}

// Reserves the table at the current position (count, 12 bytes per entry, link), writes every
// entry's data after it, and returns where the link lies so the caller can fill it in.
int64_t TIETIFFHandler::WriteIFD(TStream& stream, TIETIFFTagList& list, int64_t& endPosition) {
  const bool le = !FBigEndian;
  const bool auxStrip = WritesAuxStrip(list);
  const size_t count = list.Entries.size() + (auxStrip ? 1 : 0);
  const int64_t table = stream.Position();
  // The table is written last, once every value has its position.
  std::vector<uint8_t> placeholder(2 + 12 * count + 4, 0);
  stream.WriteBuffer(placeholder.data(), int64_t(placeholder.size()));
  std::vector<std::array<uint8_t, 12>> raws;
  // One made-up strip entry at most, for the first JPEG interchange entry
  // (the one the count above saw), however many a damaged directory repeats.
  bool stripPending = auxStrip;
  for (TIETIFFEntry& e : list.Entries) {
    std::array<uint8_t, 12> raw;
    // Works on a copy of Raw, so writing leaves the in-memory entry unchanged.
    std::memcpy(raw.data(), e.Raw, 12);
    const std::vector<uint32_t> positions = WriteEntryData(stream, e, raw.data());
    // The made-up strip offset is the JPEG block's position plus its scan offset: a block at 5000
    // with its scan at 620 gives 5620.
    if (stripPending && e.HasBlocks && EntryTag(e) == tagJPEGInterchangeFormat) {
      stripPending = false;
      // The image data of an old-style JPEG page starts at its SOS marker.
      const std::vector<uint8_t> jpeg = e.Blocks.empty() ? std::vector<uint8_t>() : e.Blocks[0];
      // Bytes FF DA inside a segment before it are no scan.
      int64_t sos = JpegScanOffset(jpeg.data(), jpeg.size(), jsbSkip);
      // With no scan found the strip points at the block's last byte, or at 0 for an empty block.
      if (sos < 0) sos = std::max<int64_t>(int64_t(jpeg.size()) - 1, 0);
      std::array<uint8_t, 12> strip{};
      TIFFPut16(strip.data(), tagStripOffsets, le);
      TIFFPut16(strip.data() + 2, ttIFD, le);
      TIFFPut32(strip.data() + 4, 1, le);
      // An entry without blocks yields offset 0.
      TIFFPut32(strip.data() + 8, positions.empty() ? 0 : uint32_t(positions[0] + sos), le);
      raws.push_back(strip);
    }
    raws.push_back(raw);
  }
  // Entries and the made-up strip are merged in unsigned tag order; the stable sort keeps
  // duplicates in list order.
  std::stable_sort(raws.begin(), raws.end(), [le](const auto& a, const auto& b) {
    return TIFFGet16(a.data(), le) < TIFFGet16(b.data(), le);
  });
  endPosition = stream.Position();
  std::vector<uint8_t> out(placeholder.size(), 0);
  // raws holds exactly count entries, since the strip is added once only when auxStrip was true.
  TIFFPut16(out.data(), uint16_t(raws.size()), le);
  for (size_t i = 0; i < raws.size(); ++i) std::memcpy(out.data() + 2 + 12 * i, raws[i].data(), 12);
  stream.Seek(table, soBeginning);
  stream.WriteBuffer(out.data(), int64_t(out.size()));
  stream.Seek(endPosition, soBeginning);
  // The next-directory link follows the entries written.
  return table + 2 + 12 * int64_t(raws.size());
}

// Writes the II or MM mark and version, then lays out each page at an even position and patches
// the previous link to it; header bytes 4 to 7 start zero and the last link stays zero, ending the
// chain. Offsets are stream positions.
void TIETIFFHandler::WriteStream(TStream& stream, int page) {
  const bool le = !FBigEndian;
  uint8_t header[8] = {uint8_t(le ? 'I' : 'M'), uint8_t(le ? 'I' : 'M')};
  TIFFPut16(header + 2, FVersion, le);
  const int64_t start = stream.Position();
  stream.WriteBuffer(header, 8);
  std::vector<int> pages;
  // A page index outside the pages selects every page.
  if (page < 0 || page >= PageCount())
    for (int i = 0; i < PageCount(); ++i) pages.push_back(i);
  else
    pages.push_back(page);
  int64_t linkAt = start + 4;  // where the offset of the next directory goes
  for (int p : pages) {
    // Sorting reorders the stored entries as well as the output.
    SortPage(p);
    const int64_t at = AlignStreamEven(stream);
    uint8_t link[4];
    TIFFPut32(link, uint32_t(at), le);
    stream.Seek(linkAt, soBeginning);
    stream.WriteBuffer(link, 4);
    stream.Seek(at, soBeginning);
    int64_t end = 0;
    linkAt = WriteIFD(stream, *FPages[size_t(p)], end);
  }
}

// An exception from saving or writing gives false.
bool TIETIFFHandler::WriteFile(const std::string& name, int page) {
  try {
    SaveFileThrough(name, [&](TStream& f) { WriteStream(f, page); });
    return true;
  } catch (const Exception&) {
    return false;
  }
}
