// The TIFF directory walker: chains that end, loop, leave the stream or are
// cut; the budget and depth of a walk; entries that round-trip through their
// 12 bytes in both byte orders.
#include "imaging/io/tiff_ifd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/rtl/streams.h"

namespace {

// A little-endian file of size bytes with a directory of count entries (tag
// 256 + i) at each offset of the chain, each linking to the next given offset.
std::vector<uint8_t> Chain(size_t size, const std::vector<std::pair<uint32_t, uint32_t>>& links, int count = 1) {
  std::vector<uint8_t> b(size, 0);
  b[0] = b[1] = 'I';
  b[2] = 42;
  if (!links.empty()) WriteLE32(&b[4], links.front().first);
  for (const auto& [at, next] : links) {
    WriteLE16(&b[at], uint32_t(count));
    for (int i = 0; i < count; ++i) {
      WriteLE16(&b[at + 2 + 12 * i], uint32_t(256 + i));
      WriteLE16(&b[at + 4 + 12 * i], ttSHORT);
      WriteLE32(&b[at + 6 + 12 * i], 1);
    }
    if (at + 2 + 12 * count + 4 <= size) WriteLE32(&b[at + 2 + 12 * count], next);
  }
  return b;
}

struct TWalkCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int most;
  std::vector<uint32_t> places;  // the directories the walk gives, in order
  TTIFFChainEnd end;
};

TEST(TiffDirectoryWalker, ChainsEndLoopLeaveOrRunOutOfBudget) {
  std::vector<uint8_t> cut = Chain(100, {{8, 40}, {40, 0}}, 2);
  cut.resize(60);  // the second table's link field lies past the end
  const TWalkCase cases[] = {
      {"ends at a zero link", Chain(100, {{8, 40}, {40, 0}}), 100, {8, 40}, tceEnd},
      {"comes back to the first", Chain(100, {{8, 40}, {40, 8}}), 100, {8, 40}, tceCycle},
      {"points into the header", Chain(100, {{8, 4}}), 100, {8}, tceOutside},
      {"points past the stream", Chain(100, {{8, 100}}), 100, {8}, tceOutside},
      {"a table cut by the end", cut, 100, {8, 40}, tceOutside},
      {"a budget of two", Chain(100, {{8, 30}, {30, 60}, {60, 0}}), 2, {8, 30}, tceCycle},
  };
  for (const TWalkCase& c : cases) {
    TCustomMemoryStream s(c.bytes.data(), int64_t(c.bytes.size()));
    TIFFDirectoryWalker walker(s, 0, true, c.most);
    std::vector<uint32_t> seen;
    const TTIFFChainEnd end = walker.WalkChain(ReadLE32(&c.bytes[4]), [&](const TIFFDirectoryPlace& p) {
      seen.push_back(p.Offset);
      return true;
    });
    EXPECT_EQ(seen, c.places) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
  }
}

TEST(TiffDirectoryWalker, APlaceNamesTheLinkFieldAndWhatItHolds) {
  const std::vector<uint8_t> b = Chain(100, {{8, 40}, {40, 0}}, 2);
  TCustomMemoryStream s(b.data(), int64_t(b.size()));
  TIFFDirectoryWalker walker(s, 0, true);
  TIFFDirectoryPlace p;
  ASSERT_TRUE(walker.Locate(8, p));
  EXPECT_EQ(p.Count, 2);
  EXPECT_EQ(p.LinkAt, 8 + 2 + 24);
  EXPECT_EQ(p.Next, 40u);
  EXPECT_FALSE(p.Cut);
  EXPECT_FALSE(walker.Locate(99, p));  // the count itself lies past the end
}

TEST(TiffDirectoryWalker, SubDirectoriesAreEnteredOnceAndNoDeeperThanAllowed) {
  const std::vector<uint8_t> b = Chain(100, {{8, 0}, {40, 0}, {70, 0}});
  TCustomMemoryStream s(b.data(), int64_t(b.size()));
  TIFFDirectoryWalker walker(s, 0, true, 100, 1);
  ASSERT_TRUE(walker.Visit(8));
  int entered = 0;
  bool nested = true;
  EXPECT_TRUE(walker.EnterSubDirectory(40, [&](const std::vector<TIFFTagEntry>& e) {
    ++entered;
    EXPECT_EQ(e.size(), 1u);
    EXPECT_EQ(walker.Depth(), 1);
    nested = walker.EnterSubDirectory(70, [&](const std::vector<TIFFTagEntry>&) { ++entered; });
  }));
  EXPECT_FALSE(nested);  // one level only
  EXPECT_EQ(entered, 1);
  EXPECT_FALSE(walker.EnterSubDirectory(8, [&](const std::vector<TIFFTagEntry>&) { ++entered; }));  // seen
  EXPECT_TRUE(walker.EnterSubDirectory(70, [&](const std::vector<TIFFTagEntry>&) { ++entered; }));
  EXPECT_EQ(entered, 2);
}

TEST(TiffDirectoryWalker, LoadingCountsTheDirectoriesOfALoopOnce) {
  const std::vector<uint8_t> b = Chain(100, {{8, 40}, {40, 8}});
  TCustomMemoryStream s(b.data(), int64_t(b.size()));
  TIFFDirectoryContext c;
  c.Stream = &s;
  int count = 0;
  EXPECT_TRUE(LoadTIFFDirectory(1, 8, c, count));
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(LoadTIFFDirectory(2, 8, c, count));
}

TEST(TiffDirectoryWalker, EntriesRoundTripThroughTheirBytesInBothOrders) {
  TIFFTagEntry e;
  e.Tag = 0x0111;
  e.Type = ttLONG;
  e.Count = 0x01020304;
  const uint8_t value[4] = {9, 8, 7, 6};
  std::memcpy(e.Value, value, 4);
  for (bool le : {true, false}) {
    uint8_t bytes[12];
    EncodeTIFFEntry(e, le, bytes);
    EXPECT_EQ(bytes[le ? 0 : 1], 0x11);
    std::vector<TIFFTagEntry> back;
    DecodeTIFFEntries(bytes, 1, le, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Tag, e.Tag);
    EXPECT_EQ(back[0].Type, e.Type);
    EXPECT_EQ(back[0].Count, e.Count);
    EXPECT_EQ(std::memcmp(back[0].Value, value, 4), 0);  // the field as the file stores it
  }
}

}  // namespace
