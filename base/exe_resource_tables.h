#pragma once
// The resource tables of executables, read within bounds: the directory tables
// of a PE resource section and the type blocks of an NE resource table. Every
// offset comes from the file, so every read is checked against the data that
// holds it; callers phrase their own errors from the results.
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "platform/rtl/streams.h"

// ---- PE resource directories ----

// A directory table's head. Its entries follow it, named ones first.
struct TPEResourceTable {
  uint32_t Offset = 0;  // from the start of the resource data
  uint32_t Characteristics = 0;
  uint16_t MajorVersion = 0, MinorVersion = 0;
  uint16_t NamedEntries = 0, IdEntries = 0;
  int Entries() const { return int(NamedEntries) + int(IdEntries); }
};

// An entry: a name (an offset to a counted UTF-16 string when named) or an id,
// and a subtable (high bit set) or a data entry.
struct TPEResourceEntry {
  uint32_t NameOrId = 0;
  uint32_t Target = 0;
  bool Named = false;
  bool IsTable() const { return (Target & 0x80000000u) != 0; }
  uint32_t TargetOffset() const { return Target & 0x7FFFFFFFu; }
  uint32_t NameOffset() const { return NameOrId & 0x7FFFFFFFu; }
};

// A data entry: where the resource's bytes lie (an address in the image).
struct TPEResourceData {
  uint32_t Rva = 0, Size = 0, CodePage = 0;
};

enum class TPETableRead {
  Read,       // the head and all entries lie in the data
  Outside,    // the head or the entries run past the data
  Revisited,  // read, but this reader read the same table before: a cycle or a shared table
};

class TPEResourceDirectory {
public:
  // The resource data in memory.
  explicit TPEResourceDirectory(std::span<const uint8_t> data);
  // The resource data in a stream, from start to the stream's end.
  TPEResourceDirectory(TStream& stream, int64_t start);

  // Reads the table at offset (a subtable's high bit is ignored).
  TPETableRead ReadTable(uint32_t offset, TPEResourceTable& table);
  // The index-th entry of a table ReadTable accepted.
  bool ReadEntry(const TPEResourceTable& table, int index, TPEResourceEntry& entry);
  bool ReadData(uint32_t offset, TPEResourceData& data);
  // Exactly count bytes at offset; false when the data does not hold them.
  bool ReadBytes(uint64_t offset, void* into, uint64_t count);
  uint64_t Size() const { return FSize; }

private:
  std::span<const uint8_t> FData;
  TStream* FStream = nullptr;
  int64_t FStart = 0;
  uint64_t FSize = 0;
  std::set<uint32_t> FVisited;
};

// ---- NE type blocks ----

// A type block's head: its type, the number of 12-byte entries that follow it
// and where they start.
struct TNETypeBlock {
  uint16_t TypeId = 0;
  uint16_t Count = 0;
  int64_t EntriesAt = 0;
  bool Complete = false;  // the head and all entries lie in the file
};

// One resource of a block: where its bytes lie (offset and length in units of
// the table's alignment) and its id (bit 15 set for an integer id).
struct TNEResourceEntry {
  uint16_t Offset = 0;
  uint16_t Length = 0;
  uint16_t Flags = 0;
  uint16_t Id = 0;
};

enum class TNEBlockRead {
  Block,      // a block was read
  End,        // the zero type that ends the blocks; the name strings follow
  Exhausted,  // the file ends where the next type would be
  Truncated,  // the file ends inside a block's head
};

// Walks the type blocks from the table's start (behind its alignment shift).
// Each block moves the walk on by at least 8 bytes, so it always ends.
class TNETypeBlocks {
public:
  TNETypeBlocks(TStream& file, int64_t tableOffset);

  TNEBlockRead Next(TNETypeBlock& block);
  // Appends the 12-byte entries of a block Next read; false, with nothing
  // appended, when they do not all lie in the file.
  bool ReadEntries(const TNETypeBlock& block, std::vector<TNEResourceEntry>& into);
  // After End: where the name strings start; after Block: behind its entries.
  int64_t Position() const { return FAt; }

private:
  bool Read16(int64_t at, uint16_t& value);

  TStream& FFile;
  int64_t FSize;
  int64_t FAt;
};
