/*
 * Tests the readers of executable resource tables. A PE resource directory is read from a memory
 * span or from a stream at a base offset, and it has three levels: type, name, language, then a
 * data entry. NE type blocks are walked from a stream. Each test builds its byte image by hand
 * with little-endian helpers, then checks what the reader returns. It covers well-formed tables,
 * reads that run past the data, loops of tables that point back at each other, and walks that must
 * end.
 */
#include "base/exe_resource_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Grows the buffer with zero bytes when the write runs past its end, then stores the low byte
// first. For example, Put16(b, 10, 0x8003) on a 10-byte buffer resizes it to 12 and writes 0x03,
// 0x80.
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  // Writes the low half first, and through Put16, so it extends the buffer the same way.
  Put16(b, at, uint16_t(v));
  Put16(b, at + 2, uint16_t(v >> 16));
}

// A directory table at `at` with the given entries (name or id, target),
// `named` of them named.
void PutTable(Bytes& b, size_t at, uint16_t named, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
              uint32_t characteristics = 0) {
  // Layout of the 16-byte head: characteristics at +0, bytes 4..7 left as they are, major version
  // 4 at +8, minor version 1 at +10, then the named count and the id count. The 8-byte entries
  // follow from +16, so the named entries must come first in `entries`.
  Put32(b, at, characteristics);
  Put16(b, at + 8, 4);
  Put16(b, at + 10, 1);
  Put16(b, at + 12, named);
  Put16(b, at + 14, uint16_t(entries.size() - named));
  for (size_t i = 0; i < entries.size(); ++i) {
    Put32(b, at + 16 + 8 * i, entries[i].first);
    Put32(b, at + 20 + 8 * i, entries[i].second);
  }
}

// When set on an entry's first word, the high bit marks a name string at the offset in the low
// bits. When set on its second word, it marks a subtable. ReadTable is handed such targets with
// the bit still set.
constexpr uint32_t kSub = 0x80000000u;

// Type 3 named "IC" with one language, 1033, whose data entry points at
// address 0x1234, 16 bytes, code page 1252.
Bytes ThreeLevels() {
  Bytes b;
  // A one-entry table takes 16 + 8 = 24 bytes (0x18), so the tables sit at 0, 0x18 and 0x30. The
  // 16-byte data entry starts at 0x48, and the name follows at 0x60.
  PutTable(b, 0, 0, {{3, kSub | 0x18}}, 0xCAFE);
  PutTable(b, 0x18, 1, {{kSub | 0x60, kSub | 0x30}});
  PutTable(b, 0x30, 0, {{1033, 0x48}});
  Put32(b, 0x48, 0x1234);
  Put32(b, 0x4C, 16);
  Put32(b, 0x50, 1252);
  Put32(b, 0x54, 0);
  // The name is a 16-bit length followed by that many UTF-16 units, so 'I' is at 0x62 and 'C' is
  // at 0x64.
  Put16(b, 0x60, 2);
  Put16(b, 0x62, 'I');
  Put16(b, 0x64, 'C');
  return b;
}

// The same reader over memory and over a stream whose resource data starts
// behind other bytes.
struct TSource {
  const char* what;
  bool stream;
};

class PEResourceDirectorySources : public testing::TestWithParam<TSource> {
protected:
  TPEResourceDirectory& Open(const Bytes& data) {
    // The memory reader views FData's storage through the span, so the fixture keeps FData alive
    // alongside FDir.
    FData = data;
    if (!GetParam().stream) {
      FDir = std::make_unique<TPEResourceDirectory>(std::span<const uint8_t>(FData));
    } else {
      // These 37 filler bytes put the resource data at a non-zero stream position. The base offset
      // passed to the reader makes table offsets count from there.
      const Bytes before(37, 0xEE);
      FStream = std::make_unique<TMemoryStream>();
      FStream->WriteBuffer(before.data(), int64_t(before.size()));
      FStream->WriteBuffer(FData.data(), int64_t(FData.size()));
      FDir = std::make_unique<TPEResourceDirectory>(*FStream, int64_t(before.size()));
    }
    return *FDir;
  }

private:
  Bytes FData;
  std::unique_ptr<TMemoryStream> FStream;
  std::unique_ptr<TPEResourceDirectory> FDir;
};

void PrintTo(const TSource& s, std::ostream* os) { *os << s.what; }

TEST_P(PEResourceDirectorySources, ReadsTheThreeLevels) {
  TPEResourceDirectory& dir = Open(ThreeLevels());
  TPEResourceTable root, names, languages;
  TPEResourceEntry type, name, language;
  ASSERT_EQ(dir.ReadTable(0, root), TPETableRead::Read);
  EXPECT_EQ(root.Characteristics, 0xCAFEu);
  EXPECT_EQ(root.MajorVersion, 4);
  EXPECT_EQ(root.MinorVersion, 1);
  ASSERT_EQ(root.Entries(), 1);
  ASSERT_TRUE(dir.ReadEntry(root, 0, type));
  EXPECT_EQ(type.NameOrId, 3u);
  EXPECT_FALSE(type.Named);
  EXPECT_TRUE(type.IsTable());

  ASSERT_EQ(dir.ReadTable(type.Target, names), TPETableRead::Read);
  ASSERT_TRUE(dir.ReadEntry(names, 0, name));
  EXPECT_TRUE(name.Named);
  EXPECT_EQ(name.NameOffset(), 0x60u);
  uint8_t text[6];
  ASSERT_TRUE(dir.ReadBytes(name.NameOffset(), text, 6));
  EXPECT_EQ(std::string({char(text[2]), char(text[4])}), "IC");

  ASSERT_EQ(dir.ReadTable(name.Target, languages), TPETableRead::Read);
  ASSERT_TRUE(dir.ReadEntry(languages, 0, language));
  EXPECT_EQ(language.NameOrId, 1033u);
  EXPECT_FALSE(language.IsTable());
  TPEResourceData data;
  ASSERT_TRUE(dir.ReadData(language.TargetOffset(), data));
  EXPECT_EQ(data.Rva, 0x1234u);
  EXPECT_EQ(data.Size, 16u);
  EXPECT_EQ(data.CodePage, 1252u);
  // Only the table's own entries can be read.
  EXPECT_FALSE(dir.ReadEntry(languages, 1, language));
  // A negative index is refused like one past the count.
  EXPECT_FALSE(dir.ReadEntry(languages, -1, language));
}

TEST_P(PEResourceDirectorySources, RefusesWhatLiesPastTheData) {
  // Two entries fill 32 bytes, but an id count of 3 claims 16 + 3 * 8 = 40.
  Bytes counts;  // says 3 entries, has room for 2
  PutTable(counts, 0, 0, {{1, 0}, {2, 0}});
  Put16(counts, 14, 3);
  Bytes named;  // the named count alone runs past the data
  PutTable(named, 0, 0, {{1, 0}});
  // A named count of 0xFFFF alone needs 16 + 8 * 0xFFFF bytes against the 24 that are present.
  Put16(named, 12, 0xFFFF);
  Bytes exact;
  PutTable(exact, 0, 0, {{1, 0}, {2, 0}});
  struct TCase {
    const char* what;
    Bytes data;
    uint32_t offset;
    TPETableRead expected;
  } cases[] = {
      {"no data", {}, 0, TPETableRead::Outside},
      {"head cut short", Bytes(15, 0), 0, TPETableRead::Outside},
      {"empty table that just fits", Bytes(16, 0), 0, TPETableRead::Read},
      {"entries that just fit", exact, 0, TPETableRead::Read},
      {"ids past the data", counts, 0, TPETableRead::Outside},
      {"named entries past the data", named, 0, TPETableRead::Outside},
      {"table offset past the data", exact, 40, TPETableRead::Outside},
      {"largest offset", exact, 0xFFFFFFFFu, TPETableRead::Outside},
  };
  // Open replaces the directory each time, so every case is read from fresh data.
  for (const TCase& c : cases) {
    TPEResourceDirectory& dir = Open(c.data);
    TPEResourceTable table;
    EXPECT_EQ(dir.ReadTable(c.offset, table), c.expected) << c.what;
  }
  TPEResourceDirectory& dir = Open(exact);
  uint8_t b[16];
  TPEResourceData data;
  // `exact` holds 32 bytes, so 33 bytes from 0 runs one byte past. A read of zero bytes at offset
  // 32 is accepted.
  EXPECT_FALSE(dir.ReadBytes(0, b, 33)) << "one byte past the end";
  // Here offset plus length does not fit in 64 bits.
  EXPECT_FALSE(dir.ReadBytes(~uint64_t(0) - 1, b, 4)) << "an offset whose end wraps round";
  EXPECT_TRUE(dir.ReadBytes(32, b, 0)) << "nothing at the very end";
  // A data entry needs 16 bytes, and 20 + 16 = 36 is past the 32 present.
  EXPECT_FALSE(dir.ReadData(20, data)) << "a data entry cut short";
}

// A directory that points back at itself, or round a loop, is read once:
// the second read of a table says so, and the walk can stop there.
TEST_P(PEResourceDirectorySources, TablesReadTwiceAreRevisits) {
  Bytes self;
  // The root's only entry names offset 0 again as its subtable.
  PutTable(self, 0, 0, {{3, kSub | 0}});
  Bytes loop;
  // The chain runs 0 to 0x18 to 0x30, and 0x30 points back to 0x18.
  PutTable(loop, 0, 0, {{3, kSub | 0x18}});
  PutTable(loop, 0x18, 0, {{1, kSub | 0x30}});
  PutTable(loop, 0x30, 0, {{1, kSub | 0x18}});
  for (const Bytes* data : {&self, &loop}) {
    TPEResourceDirectory& dir = Open(*data);
    std::vector<TPETableRead> reads;
    TPEResourceTable table;
    TPEResourceEntry entry;
    uint32_t offset = 0;
    // The limit of five steps keeps the walk bounded even if no revisit were reported.
    for (int step = 0; step < 5; ++step) {
      reads.push_back(dir.ReadTable(offset, table));
      if (reads.back() != TPETableRead::Read) break;
      ASSERT_TRUE(dir.ReadEntry(table, 0, entry));
      offset = entry.Target;
    }
    // Self: 0 is Read, then 0 is Revisited, two reads. Loop: 0, 0x18 and 0x30 are Read, then 0x18
    // is Revisited, four reads.
    const size_t tables = data == &self ? 1 : 3;
    ASSERT_EQ(reads.size(), tables + 1);
    EXPECT_EQ(reads.back(), TPETableRead::Revisited);
    // A revisited table is still read in full, for callers that count.
    EXPECT_EQ(table.Entries(), 1);
  }
}

// The empty prefix and the name generator give test names such as "memory" and "stream".
INSTANTIATE_TEST_SUITE_P(, PEResourceDirectorySources,
                         testing::Values(TSource{"memory", false}, TSource{"stream", true}),
                         [](const testing::TestParamInfo<TSource>& i) { return std::string(i.param.what); });

// ---- NE type blocks ----

// The NE walk starts two bytes into the table (behind the alignment shift).
TMemoryStream& Stream(TMemoryStream& s, const Bytes& b) {
  s.WriteBuffer(b.data(), int64_t(b.size()));
  return s;
}

TEST(NETypeBlocks, WalksTheBlocksToTheNames) {
  // The block starts 2 bytes into the table at 8, so the first type id sits at 10.
  Bytes b(10, 0);  // the table starts at 8
  Put16(b, 10, 0x8003);
  Put16(b, 12, 2);
  // The first block has a head of 8 bytes (10..17) and two 12-byte entries from 18 to 42.
  b.resize(18 + 24, 0xAB);
  Put16(b, 42, 0x800E);
  Put16(b, 44, 0);
  // The second block has count 0, so its entries start and end at 50, where the zero type id ends
  // the walk.
  Put16(b, 50, 0);  // the end
  b.push_back(4);
  TMemoryStream s;
  TNETypeBlocks blocks(Stream(s, b), 8);
  TNETypeBlock block;
  ASSERT_EQ(blocks.Next(block), TNEBlockRead::Block);
  EXPECT_EQ(block.TypeId, 0x8003);
  EXPECT_EQ(block.Count, 2);
  EXPECT_EQ(block.EntriesAt, 18);
  EXPECT_TRUE(block.Complete);
  ASSERT_EQ(blocks.Next(block), TNEBlockRead::Block);
  EXPECT_EQ(block.TypeId, 0x800E);
  EXPECT_EQ(block.Count, 0);
  EXPECT_EQ(block.EntriesAt, 50);
  ASSERT_EQ(blocks.Next(block), TNEBlockRead::End);
  // Position is past the terminating zero word, at the byte 4 appended after it.
  EXPECT_EQ(blocks.Position(), 52);
}

TEST(NETypeBlocks, EndsWhereTheFileEnds) {
  struct TCase {
    const char* what;
    Bytes data;
    TNEBlockRead first, second;
    bool complete;
  } cases[] = {
      {"no room for a type", Bytes(3, 0), TNEBlockRead::Exhausted, TNEBlockRead::Exhausted, false},
      {"a type without its count", Bytes{0, 0, 0x03, 0x80, 0x02}, TNEBlockRead::Truncated, TNEBlockRead::Truncated,
       false},
      {"a count past the end", Bytes{0, 0, 0x03, 0x80, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
       TNEBlockRead::Block, TNEBlockRead::Exhausted, false},
      {"a head cut short", Bytes{0, 0, 0x03, 0x80, 0x00, 0x00, 0}, TNEBlockRead::Block, TNEBlockRead::Exhausted,
       false},
      {"an empty block, then nothing", Bytes{0, 0, 0x03, 0x80, 0, 0, 0, 0, 0, 0}, TNEBlockRead::Block,
       TNEBlockRead::Exhausted, true},
  };
  for (const TCase& c : cases) {
    TMemoryStream s;
    TNETypeBlocks blocks(Stream(s, c.data), 0);
    TNETypeBlock block;
    EXPECT_EQ(blocks.Next(block), c.first) << c.what;
    if (c.first == TNEBlockRead::Block) {
      EXPECT_EQ(block.Complete, c.complete) << c.what;
    }
    EXPECT_EQ(blocks.Next(block), c.second) << c.what;
  }
}

// A block's 12-byte entries: offset, length, flags and id each, read only when
// all of them lie in the file.
TEST(NETypeBlocks, ReadsABlocksEntriesWithinTheFile) {
  Bytes b(2, 0);
  Put16(b, 2, 0x8003);
  Put16(b, 4, 2);
  b.resize(10, 0);
  // Each entry is written as offset, length, flags and id words, and the id's high bit triggers 4
  // reserved bytes. That gives 12 bytes per entry, starting at 10.
  for (uint16_t v : {1, 2, 3, 0x8001, 5, 6, 7, 0x8002}) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, v);
    if (v & 0x8000) b.resize(b.size() + 4, 0xEE);  // the reserved words
  }
  for (const bool cut : {false, true}) {
    Bytes data = b;
    // Dropping one byte cuts the second entry's reserved bytes.
    if (cut) data.resize(data.size() - 1);
    TMemoryStream s;
    TNETypeBlocks blocks(Stream(s, data), 0);
    TNETypeBlock block;
    ASSERT_EQ(blocks.Next(block), TNEBlockRead::Block);
    // The placeholder entry shows that ReadEntries appends. On a cut, the size staying at 1 shows
    // nothing was added.
    std::vector<TNEResourceEntry> entries(1);  // entries are appended
    ASSERT_EQ(blocks.ReadEntries(block, entries), !cut);
    if (cut) {
      EXPECT_EQ(entries.size(), 1u);
      continue;
    }
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].Offset, 1);
    EXPECT_EQ(entries[1].Length, 2);
    EXPECT_EQ(entries[1].Flags, 3);
    EXPECT_EQ(entries[1].Id, 0x8001);
    EXPECT_EQ(entries[2].Offset, 5);
    EXPECT_EQ(entries[2].Id, 0x8002);
  }
}

// However the counts are set, every block moves the walk on, so it ends.
TEST(NETypeBlocks, EveryBlockMovesOn) {
  Bytes b(2, 0);
  // Each head has count 0, so every block is 8 bytes and advances the walk by exactly that. After
  // 2 + 64 * 8 bytes the data runs out.
  for (int i = 0; i < 64; ++i) {
    Put16(b, b.size(), 0x8001);
    Put16(b, b.size(), 0);
    b.resize(b.size() + 4, 0);
  }
  TMemoryStream s;
  TNETypeBlocks blocks(Stream(s, b), 0);
  TNETypeBlock block;
  int count = 0;
  while (blocks.Next(block) == TNEBlockRead::Block) ++count;
  EXPECT_EQ(count, 64);
}

}  // namespace
