// GIFs of many small blocks: read from their files in system calls by the
// file's size, not by the blocks, and a million comments kept at about the
// bytes they take, written back as they came.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "gif_test_util.h"
#include "pictures/gif/gif_extensions.h"
#include "system_call_count.h"
#include "test_support.h"
#include "tests/imaging/formats/filter_test_streams.h"

using namespace giftest;

namespace {

// A 1 x 1 frame whose pixel is 1.
GifBytes& OnePixel(GifBytes& g) { return g.Image(0, 0, 1, 1).Codes(2, {{4, 3}, {1, 3}, {5, 3}}); }

struct TManyBlocks {
  const char* name;
  std::function<void(GifBytes&, int)> block;  // the i-th block
  bool kept;  // the picture keeps the blocks (it skips extensions it does not know)
};

// Every kind of small block the reader walks.
const std::vector<TManyBlocks>& ManyBlockKinds() {
  static const std::vector<TManyBlocks> kinds = {
      {"one-byte comments", [](GifBytes& g, int i) { g.Raw({0x21, 0xFE, 1, 'a' + i % 26, 0}); }, true},
      {"comments between control blocks",
       [](GifBytes& g, int i) { g.Raw({0x21, 0xF9, 4, 0, i & 0xFF, 0, 0, 0, 0x21, 0xFE, 2, 'x', 'y', 0}); }, true},
      {"one-pixel frames", [](GifBytes& g, int) { OnePixel(g.Raw({0x21, 0xF9, 4, 8, 1, 0, 0, 0})); }, true},
      {"unknown extensions", [](GifBytes& g, int) { g.Raw({0x21, 0x77, 1, 0, 2, 0, 0, 0}); }, false},
      {"application blocks",
       [](GifBytes& g, int) { g.Raw({0x21, 0xFF, 11, 'Q', 'U', 'O', 'R', 'V', 'A', 'N', 'E', '1', '.', '0', 1, 7, 0}); },
       true},
  };
  return kinds;
}

std::vector<uint8_t> ManyBlocks(const TManyBlocks& kind, int count) {
  GifBytes g;
  g.Header(1, 1, 1);
  for (int i = 0; i < count; ++i) kind.block(g, i);
  return OnePixel(g).Trailer().b;
}

}  // namespace

// A GIF of 30,000 small blocks of each kind, opened by its name: the reads
// and seeks its file costs come by the file's size, not by its blocks (four
// reads and three seeks a block before, 270,000 calls for 30,000 comments),
// and what is read is what the same bytes read from memory give.
TEST(GifManyBlocks, AFileOfSmallBlocksCostsSystemCallsByItsSizeNotByItsBlocks) {
  qvtest::TempDir dir;
  for (const TManyBlocks& kind : ManyBlockKinds()) {
    SCOPED_TRACE(kind.name);
    const std::vector<uint8_t> bytes = ManyBlocks(kind, 30000);
    const std::string name = dir.File("many.gif");
    qvtest::WriteFileBytes(name, bytes);
    TGIFImage fromFile;
    TSystemCalls made;
    {
      TCountSystemCalls calls;
      fromFile.LoadFromFile(name);
      made = calls.Made();
    }
    const int64_t bound = 2 * (int64_t(bytes.size()) / (64 * 1024) + 1) + 8;
    EXPECT_LE(made.reads, bound) << bytes.size() << " bytes";
    EXPECT_LE(made.seeks, bound) << bytes.size() << " bytes";
    TGIFImage fromMemory;
    LoadFromBytes(fromMemory, bytes);
    ASSERT_EQ(fromFile.Frames().Count(), fromMemory.Frames().Count());
    EXPECT_EQ(SaveToBytes(fromFile), SaveToBytes(fromMemory));
    if (kind.kept) {
      EXPECT_EQ(SaveToBytes(fromFile), bytes) << "a load and save of the file gives its bytes";
    }
  }
}

// A million one-byte comments before a frame (5 MB), read from memory: the
// picture keeps them at about the bytes they take, in a few allocations (it
// took an object and a list of lines each, 190 MB), and writes them back as
// they came, also read a byte at a time; so do runs of comments among single
// ones and other blocks.
TEST(GifManyBlocks, AMillionCommentsAreKeptAtAboutTheirBytesAndWrittenBackAsTheyCame) {
  const std::vector<uint8_t> bytes = ManyBlocks(ManyBlockKinds()[0], 1000000);
  TGIFImage image;
  TAllocationCount allocated;
  {
    TCountAllocations count(allocated);
    LoadFromBytes(image, bytes);
  }
  ASSERT_EQ(image.Frames().Count(), 1);
  // (The sanitizers' operator new counts nothing.)
  if (!QV_TEST_ADDRESS_SANITIZED) {
    EXPECT_LE(allocated.bytes, 3 * int64_t(bytes.size()));
    EXPECT_LE(allocated.count, 1000);
  }
  EXPECT_EQ(SaveToBytes(image), bytes);

  // Through a stream that gives a byte a read (a pipe, a paste whose bytes
  // are still coming) the comments make the same one run, not one item each.
  {
    const std::vector<uint8_t> few = ManyBlocks(ManyBlockKinds()[0], 1000);
    TGIFImage fromMemory, fromShortReads;
    LoadFromBytes(fromMemory, few);
    qvtest::TShortReadStream stream(few, 1);
    fromShortReads.LoadFromStream(stream);
    ASSERT_EQ(fromShortReads.Frames().Count(), 1);
    EXPECT_EQ(fromMemory.Frames()[0]->ExtensionBlocks().Count(), 1);
    EXPECT_EQ(fromShortReads.Frames()[0]->ExtensionBlocks().Count(), 1);
    EXPECT_EQ(SaveToBytes(fromShortReads), few);
  }

  // Comments of several sub-blocks, in runs and alone, an empty one, around
  // other blocks and after the last image.
  GifBytes g;
  g.Header(1, 1, 1).Raw({0x21, 0xFE, 3, 'a', 'b', 'c', 1, 'd', 0, 0x21, 0xFE, 0, 0x21, 0xFE, 255});
  for (int i = 0; i < 255; ++i) g.Raw({'L'});
  g.Raw({0}).Raw({0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x21, 0xFE, 1, 'z', 0});
  OnePixel(g).Raw({0x21, 0xFE, 1, 'e', 0, 0x21, 0xFE, 2, 'f', 'g', 0});
  OnePixel(g).Raw({0x21, 0xFE, 1, 'h', 0, 0x21, 0xFE, 1, 'i', 0}).Trailer();
  TGIFImage mixed;
  LoadFromBytes(mixed, g.b);
  EXPECT_EQ(SaveToBytes(mixed), g.b);
  TGIFImage copy;
  copy.Assign(&mixed);
  EXPECT_EQ(SaveToBytes(copy), g.b);
}

// Comments with extensions the picture does not keep between them (skipped,
// not written back) make one run, as comments side by side do: 100,000
// comments each between two unknown extensions (0.8 MB) took an object and a
// list of lines each, 25 times their file's bytes (500,000: 96 MB), where its
// twin of the same blocks, the comments side by side and the unknown
// extensions after them, holds one run. Each skipped extension is still
// warned of (each warning's text is made and let go, in both), the save gives
// what it gave (the comments side by side), and a comment that stays alone
// stays the comment it is, also with unknown extensions after it.
TEST(GifManyBlocks, CommentsBetweenSkippedExtensionsAreKeptAsOneRun) {
  constexpr int kComments = 100000;
  GifBytes between, twin, kept;
  for (GifBytes* g : {&between, &twin, &kept}) g->Header(1, 1, 1);
  between.Raw({0x21, 0x77, 1, 0, 0});
  twin.Raw({0x21, 0x77, 1, 0, 0});
  for (int i = 0; i < kComments; ++i) {
    const int c = 'a' + i % 26;
    between.Raw({0x21, 0xFE, 1, c, 0, 0x21, 0x77, 0});
    twin.Raw({0x21, 0xFE, 1, c, 0});
    kept.Raw({0x21, 0xFE, 1, c, 0});
  }
  for (int i = 0; i < kComments; ++i) twin.Raw({0x21, 0x77, 0});
  const std::vector<uint8_t> saved = OnePixel(kept).Trailer().b;
  struct TRead {
    TAllocationCount allocated;
    int warnings = 0;
  } read[2];
  TGIFImage images[2];
  const std::vector<uint8_t>* files[2] = {&OnePixel(between).Trailer().b, &OnePixel(twin).Trailer().b};
  ASSERT_EQ(files[0]->size(), files[1]->size());
  for (int k = 0; k < 2; ++k) {
    images[k].OnReportWarning = [&read, k](TObject*, int, const std::string&) { ++read[k].warnings; };
    TCountAllocations count(read[k].allocated);
    LoadFromBytes(images[k], *files[k]);
  }
  ASSERT_EQ(images[0].Frames().Count(), 1);
  if (!QV_TEST_ADDRESS_SANITIZED) {
    EXPECT_LE(read[0].allocated.bytes, 2 * read[1].allocated.bytes) << "the twin allocated " << read[1].allocated.bytes;
    EXPECT_LE(read[0].allocated.count, read[1].allocated.count + 100)
        << "the twin allocated " << read[1].allocated.count << " times";
  }
  EXPECT_EQ(read[0].warnings, kComments + 1) << "one warning for each unknown extension";
  EXPECT_EQ(read[1].warnings, kComments + 1);
  EXPECT_EQ(images[0].Frames()[0]->ExtensionBlocks().Count(), 1);
  EXPECT_EQ(SaveToBytes(images[0]), saved);
  EXPECT_EQ(SaveToBytes(images[1]), saved);

  // A comment alone, with unknown extensions after it and a control block
  // or the image next, stays one comment of its lines; runs around it keep
  // their places.
  GifBytes m;
  m.Header(1, 1, 1).Raw({0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0, 0x21, 0x77, 0, 0x21, 0x02, 0});
  m.Raw({0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x21, 0xFE, 1, 'd', 0, 0x21, 0x77, 0, 0x21, 0xFE, 0, 0x21, 0xFE, 1, 'e', 0});
  m.Raw({0x21, 0x77, 0});
  OnePixel(m).Raw({0x21, 0xFE, 1, 'f', 0, 0x21, 0x77, 0});
  OnePixel(m).Trailer();
  TGIFImage mixed;
  LoadFromBytes(mixed, m.b);
  ASSERT_EQ(mixed.Frames().Count(), 2);
  TGIFExtensionList& first = mixed.Frames()[0]->ExtensionBlocks();
  ASSERT_EQ(first.Count(), 3);
  auto* alone = dynamic_cast<TGIFCommentExtension*>(first.GetExtensionAt(0));
  ASSERT_NE(alone, nullptr);
  ASSERT_EQ(alone->CommentLines.Count(), 2);
  EXPECT_EQ(alone->CommentLines[0], "ab");
  EXPECT_EQ(alone->CommentLines[1], "c");
  auto* run = dynamic_cast<TGIFCommentRun*>(first.GetExtensionAt(2));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->Count(), 3);
  ASSERT_EQ(mixed.Frames()[1]->ExtensionBlocks().Count(), 1);
  EXPECT_NE(dynamic_cast<TGIFCommentExtension*>(mixed.Frames()[1]->ExtensionBlocks().GetExtensionAt(0)), nullptr);
  GifBytes w;
  w.Header(1, 1, 1).Raw({0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0});
  w.Raw({0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x21, 0xFE, 1, 'd', 0, 0x21, 0xFE, 0, 0x21, 0xFE, 1, 'e', 0});
  OnePixel(w).Raw({0x21, 0xFE, 1, 'f', 0});
  OnePixel(w).Trailer();
  EXPECT_EQ(SaveToBytes(mixed), w.b);
}

namespace {

// A stream over memory that counts the writes it is given.
class TCountedWrites : public TMemoryStream {
public:
  int64_t Write(const void* buffer, int64_t count) override {
    ++Writes;
    return TMemoryStream::Write(buffer, count);
  }
  int64_t Writes = 0;
};

}  // namespace

// A save of 30,000 small blocks of each kind the picture keeps reaches its
// stream in writes by its size, not several a block (a million application
// blocks, 17 MB, were seven million system calls to their file: 2 to 5 s).
TEST(GifManyBlocks, ASaveOfSmallBlocksWritesItsStreamByItsSize) {
  for (const TManyBlocks& kind : ManyBlockKinds()) {
    if (!kind.kept) continue;
    SCOPED_TRACE(kind.name);
    const std::vector<uint8_t> bytes = ManyBlocks(kind, 30000);
    TGIFImage image;
    LoadFromBytes(image, bytes);
    TCountedWrites out;
    image.SaveToStream(out);
    EXPECT_LE(out.Writes, 2 * (int64_t(bytes.size()) / (64 * 1024) + 1)) << bytes.size() << " bytes";
    const std::vector<uint8_t> saved(static_cast<const uint8_t*>(out.Memory()),
                                     static_cast<const uint8_t*>(out.Memory()) + out.Size());
    EXPECT_EQ(saved, bytes);
  }
}
