/*
 * Reads PE resource directories and NE resource type blocks from memory or a stream, and refuses
 * any read that would pass the end of the data. TPEResourceDirectory decodes table heads, entries
 * and data entries at offsets from the start of the resource data. It records each table it reads,
 * so callers can tell when a table comes up again. TNETypeBlocks keeps a running position that
 * Next moves past each block, and ReadEntries decodes the entries of a block Next returned.
 */
#include "base/exe_resource_tables.h"

#include <cstring>

#include "platform/rtl/byte_order.h"

namespace {

constexpr uint64_t kTableHeadSize = 16;
constexpr uint64_t kEntrySize = 8;
constexpr uint64_t kDataEntrySize = 16;
constexpr int64_t kNEBlockHeadSize = 8;
constexpr int64_t kNEEntrySize = 12;

}  // namespace

TPEResourceDirectory::TPEResourceDirectory(std::span<const uint8_t> data) : FData(data), FSize(data.size()) {}

TPEResourceDirectory::TPEResourceDirectory(TStream& stream, int64_t start) : FStream(&stream), FStart(start) {
  const int64_t size = stream.Size();
  // A start outside the stream leaves a size of zero, so every read fails.
  FSize = start >= 0 && start < size ? uint64_t(size - start) : 0;
}

bool TPEResourceDirectory::ReadBytes(uint64_t offset, void* into, uint64_t count) {
  // Comparing count with what remains past offset keeps offset plus count from overflowing: with
  // FSize 100, offset 96 and count 8, 8 exceeds 4 and the read is refused.
  if (offset > FSize || count > FSize - offset) return false;
  if (!FStream) {
    if (count > 0) std::memcpy(into, FData.data() + offset, count);
    return true;
  }
  const int64_t at = FStart + int64_t(offset);
  if (FStream->Seek(at, soBeginning) != at) return false;
  return FStream->ReadFull(into, int64_t(count)) == int64_t(count);
}

TPETableRead TPEResourceDirectory::ReadTable(uint32_t offset, TPEResourceTable& table) {
  // A subtable target carries its flag in the high bit; dropping it lets callers pass entry
  // targets as they are.
  offset &= 0x7FFFFFFFu;
  uint8_t head[kTableHeadSize];
  if (!ReadBytes(offset, head, kTableHeadSize)) return TPETableRead::Outside;
  table.Offset = offset;
  table.Characteristics = ReadLE32(head);
  table.MajorVersion = ReadLE16(head + 8);
  table.MinorVersion = ReadLE16(head + 10);
  table.NamedEntries = ReadLE16(head + 12);
  table.IdEntries = ReadLE16(head + 14);
  // The entries must lie inside the data as well.
  const uint64_t entriesEnd = uint64_t(offset) + kTableHeadSize + uint64_t(table.Entries()) * kEntrySize;
  if (entriesEnd > FSize) return TPETableRead::Outside;
  return FVisited.insert(offset).second ? TPETableRead::Read : TPETableRead::Revisited;
}

bool TPEResourceDirectory::ReadEntry(const TPEResourceTable& table, int index, TPEResourceEntry& entry) {
  if (index < 0 || index >= table.Entries()) return false;
  uint8_t e[kEntrySize];
  if (!ReadBytes(uint64_t(table.Offset) + kTableHeadSize + uint64_t(index) * kEntrySize, e, kEntrySize)) return false;
  entry.NameOrId = ReadLE32(e);
  entry.Target = ReadLE32(e + 4);
  // Named entries come first, so the index alone tells which kind this is.
  entry.Named = index < table.NamedEntries;
  return true;
}

bool TPEResourceDirectory::ReadData(uint32_t offset, TPEResourceData& data) {
  uint8_t d[kDataEntrySize];
  if (!ReadBytes(offset, d, kDataEntrySize)) return false;
  data.Rva = ReadLE32(d);
  data.Size = ReadLE32(d + 4);
  data.CodePage = ReadLE32(d + 8);
  return true;
}

// Skips the table's leading alignment-shift word.
TNETypeBlocks::TNETypeBlocks(TStream& file, int64_t tableOffset)
    : FFile(file), FSize(file.Size()), FAt(tableOffset + 2) {}

bool TNETypeBlocks::Read16(int64_t at, uint16_t& value) {
  if (at < 0 || at > FSize - 2) return false;
  uint8_t b[2];
  if (FFile.Seek(at, soBeginning) != at || FFile.ReadFull(b, 2) != 2) return false;
  value = ReadLE16(b);
  return true;
}

TNEBlockRead TNETypeBlocks::Next(TNETypeBlock& block) {
  uint16_t typeId = 0;
  if (!Read16(FAt, typeId)) return TNEBlockRead::Exhausted;
  if (typeId == 0) {
    // Stepping over the zero type leaves Position at the name strings.
    FAt += 2;
    return TNEBlockRead::End;
  }
  uint16_t count = 0;
  if (!Read16(FAt + 2, count)) return TNEBlockRead::Truncated;
  block.TypeId = typeId;
  block.Count = count;
  block.EntriesAt = FAt + kNEBlockHeadSize;
  // The walk moves past the entries even when they run beyond the file; Complete tells the caller
  // so.
  FAt = block.EntriesAt + int64_t(count) * kNEEntrySize;
  block.Complete = FAt <= FSize;
  return TNEBlockRead::Block;
}

bool TNETypeBlocks::ReadEntries(const TNETypeBlock& block, std::vector<TNEResourceEntry>& into) {
  const int64_t bytes = int64_t(block.Count) * kNEEntrySize;
  // Checked before allocating, so a count from the file cannot ask for more bytes than the file
  // holds.
  if (block.EntriesAt < 0 || bytes > FSize - block.EntriesAt) return false;
  std::vector<uint8_t> b(static_cast<size_t>(bytes));
  if (FFile.Seek(block.EntriesAt, soBeginning) != block.EntriesAt || FFile.ReadFull(b.data(), bytes) != bytes) return false;
  into.reserve(into.size() + block.Count);
  for (size_t i = 0; i < block.Count; ++i) {
    const uint8_t* e = b.data() + i * kNEEntrySize;
    into.push_back({ReadLE16(e), ReadLE16(e + 2), ReadLE16(e + 4), ReadLE16(e + 6)});
  }
  return true;
}
