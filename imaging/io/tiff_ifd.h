#pragma once
// The one reader of TIFF directories: the 8-byte header, the entries of a
// directory, the walk over the chain and the sub-directories entries point at
// (each entered once, within a budget and a depth), and the values of the
// entries. The TIFF filter and writer, the structure editor, EXIF blocks and
// maker notes, camera raw files and HD Photo all read their directories here.
//
// Every read is bounded by the stream: a count, offset or chain that points
// outside it gives the default value, an empty block or the end of the chain.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/rtl/byte_order.h"

class TStream;

// Entry types.
enum TTIFFType : uint16_t {
  ttBYTE = 1,
  ttASCII = 2,
  ttSHORT = 3,
  ttLONG = 4,
  ttRATIONAL = 5,
  ttSBYTE = 6,
  ttUNDEFINED = 7,
  ttSSHORT = 8,
  ttSLONG = 9,
  ttSRATIONAL = 10,
  ttFLOAT = 11,
  ttDOUBLE = 12,
  ttIFD = 13
};

// Bytes of one value of a type; types 0 and above 13 count as 1 byte.
int TIFFTypeSize(int type);

// A 12-byte directory entry: tag, type and count in the machine's order, the
// value field as the file stores it (a value of at most 4 bytes stands in it,
// left-justified; a longer one at the offset it holds).
struct TIFFTagEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Value[4] = {};
};
static_assert(sizeof(TIFFTagEntry) == 12, "a directory entry is 12 bytes");

// Bytes the entry's values take (count x type size).
int64_t TIFFValueBytes(const TIFFTagEntry& e);

// Turns count values of a type from one byte order to the other, element by
// element (a rational's two halves each on their own).
void TIFFSwapValues(uint8_t* p, int type, int64_t count);

// The file's byte order, as its header names it.
inline uint16_t TIFFGet16(const uint8_t* p, bool littleEndian) { return Read16(p, littleEndian); }
inline uint32_t TIFFGet32(const uint8_t* p, bool littleEndian) { return Read32(p, littleEndian); }
inline void TIFFPut16(uint8_t* p, uint16_t v, bool littleEndian) { Write16(p, v, littleEndian); }
inline void TIFFPut32(uint8_t* p, uint32_t v, bool littleEndian) { Write32(p, v, littleEndian); }

// Decodes count 12-byte entries from table (which holds at least count x 12
// bytes) in the given byte order.
void DecodeTIFFEntries(const uint8_t* table, size_t count, bool littleEndian, std::vector<TIFFTagEntry>& entries);
// Encodes one entry into 12 bytes; the value field goes as it stands.
void EncodeTIFFEntry(const TIFFTagEntry& entry, bool littleEndian, uint8_t* out);

struct TIFFHeader {
  bool LittleEndian = true;
  uint16_t Version = 0;
  uint32_t FirstOffset = 0;
};
// The 8 header bytes: false unless they start "II" or "MM".
bool ParseTIFFHeader(const uint8_t* bytes, TIFFHeader& header);
// Reads the 8 bytes at the position.
bool ReadTIFFHeader(TStream& stream, TIFFHeader& header);

// Reads the directory at base + offset: its entries and its next-directory
// offset. False when the directory does not lie inside the stream (nothing
// read) or has no entries.
bool ReadTIFFEntries(TStream& stream, int64_t base, uint32_t offset, bool littleEndian,
                     std::vector<TIFFTagEntry>& entries, uint32_t& nextOffset);

// Where one directory stands and where it leads.
struct TIFFDirectoryPlace {
  uint32_t Offset = 0;  // from the base
  uint16_t Count = 0;   // the entries it says it has
  int64_t LinkAt = 0;   // stream position of its next-directory field
  uint32_t Next = 0;    // what that field holds; 0 when it is cut off
  bool Cut = false;     // the entry table or the next field runs past the stream
};

// How a walk over a chain ended.
enum TTIFFChainEnd : uint8_t {
  tceEnd,      // a next offset of 0
  tceStopped,  // the caller's step asked to stop
  tceCycle,    // a directory seen before, or the walk's budget spent
  tceOutside   // a next offset into the header or past the stream
};

// A walk over the directories of one TIFF structure whose offsets count from
// base: the chain, and the sub-directories that entries point at. Each
// directory is entered once (a chain or a pointer that comes back ends there),
// at most mostDirectories in all and at most deepest levels below the chain.
class TIFFDirectoryWalker {
public:
  TIFFDirectoryWalker(TStream& stream, int64_t base, bool littleEndian, int mostDirectories = INT_MAX,
                      int deepest = INT_MAX);
  TStream& Stream() const { return FStream; }
  int64_t Base() const { return FBase; }
  bool LittleEndian() const { return FLittleEndian; }

  // Marks the directory at offset as entered: false when it was entered
  // before or the walk has entered its most directories.
  bool Visit(uint32_t offset);
  // Where the directory at offset stands and where it leads; false when its
  // entry count does not lie inside the stream.
  bool Locate(uint32_t offset, TIFFDirectoryPlace& place) const;
  // Its whole entries that lie inside the stream (ReadTIFFEntries).
  bool Entries(uint32_t offset, std::vector<TIFFTagEntry>& entries, uint32_t& next) const;
  // Walks the chain from first, entering each directory once, and gives step
  // each directory's place in chain order; step returns false to stop. A next
  // offset below 8 or one whose entry count lies past the stream ends it.
  TTIFFChainEnd WalkChain(uint32_t first, const std::function<bool(const TIFFDirectoryPlace&)>& step);
  // Enters the sub-directory at offset one level down when it was not entered
  // before, the budget allows and the depth is not reached: reads its entries
  // and hands them to read, then comes back up. False when not entered.
  bool EnterSubDirectory(uint32_t offset, const std::function<void(const std::vector<TIFFTagEntry>&)>& read);
  int Depth() const { return FDepth; }

private:
  TStream& FStream;
  int64_t FBase;
  bool FLittleEndian;
  int FMost, FDeepest, FDepth = 0;
  std::unordered_set<uint32_t> FSeen;
};

// One loaded directory and what its values need.
struct TIFFDirectoryContext {
  bool LittleEndian = true;
  TStream* Stream = nullptr;
  std::vector<TIFFTagEntry> Entries;
  int64_t Base = 0;
};

// Walks the chain from firstOffset and loads directory index into context
// (Stream, Base and LittleEndian set by the caller). directoryCount gets the
// number of directories of the chain: a directory seen before (a cycle), one
// that points into the header or outside the stream ends it. False when the
// chain has no directory index.
bool LoadTIFFDirectory(int index, uint32_t firstOffset, TIFFDirectoryContext& context, int& directoryCount);

// Tag accessors; each gives def when the tag is absent or its values do not lie
// inside the stream.
int FindTIFFTag(int tag, const TIFFDirectoryContext& context);
// BYTE: the byte; SHORT: the 16-bit value; any other type the 32-bit field.
int64_t GetTIFFTagInteger(const TIFFDirectoryContext& context, int tag, int64_t def);
// The first rational (a zero denominator counts as 1).
double GetTIFFTagRational(const TIFFDirectoryContext& context, int tag, double def);
double GetTIFFTagRationalAt(const TIFFDirectoryContext& context, int tag, int index, double def);
// Element index of a BYTE, SHORT or LONG array.
int64_t GetTIFFTagArrayInteger(const TIFFDirectoryContext& context, int tag, int index, int64_t def);
// Every element of a BYTE, SHORT or LONG array; empty when absent or when the
// values do not lie inside the stream.
std::vector<uint32_t> ReadTIFFTagArray(const TIFFDirectoryContext& context, int tag);
// The entry's value bytes (count x type size), in file order; empty when absent
// or outside the stream.
std::vector<uint8_t> ReadTIFFTagBlock(const TIFFDirectoryContext& context, int tag);
// A text: the value bytes, ending before the first NUL when stopAtNul is set;
// empty above 1,048,575 bytes.
std::string GetTIFFTagString(const TIFFDirectoryContext& context, int tag, bool stopAtNul);
// A UTF-16 text in the file's byte order, ending at its terminator.
std::wstring GetTIFFTagWideString(const TIFFDirectoryContext& context, int tag);
