// GIFs written by giflib's gifbuild and by Pillow read to the indices giflib
// finds; what we write reads back in giflib's tools and ImageMagick as we hold it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "gif_test_util.h"
#include "test_support.h"

using namespace giftest;

namespace {

// Dumps a GIF as gifbuild text and drops empty lines and lines starting with '#', which name the
// file. Dumps of two files can then be compared directly.
std::string Dump(const std::string& file) {
  std::string out;
  qvtest::RunCommand("gifbuild -d " + file + " 2>/dev/null", &out);
  // The first lines and the trailer comments name the file.
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') kept += line + "\n";
  return kept;
}

// Compares each frame's placement, interlacing and pixel indices with what giflib read.
// Control-block fields are compared only for frames where giflib reported a delay (delay >= 0).
// The size assertions stop the comparison before pixels of unequal sizes are compared.
void ExpectSameIndices(TGIFImage& image, const LibFile& lib) {
  ASSERT_TRUE(lib.ok);
  ASSERT_EQ(image.Frames().Count(), static_cast<int>(lib.frames.size()));
  for (size_t i = 0; i < lib.frames.size(); ++i) {
    TGIFSubImage* f = image.Frames()[static_cast<int>(i)];
    const LibFrame& g = lib.frames[i];
    EXPECT_EQ(f->Left(), g.left);
    EXPECT_EQ(f->Top(), g.top);
    ASSERT_EQ(f->Width(), g.width);
    ASSERT_EQ(f->Height(), g.height);
    EXPECT_EQ(f->IsInterlaced(), g.interlace);
    EXPECT_EQ(std::vector<uint8_t>(f->Pixels(), f->Pixels() + f->PixelBytes()), g.pixels) << "frame " << i;
    if (g.delay >= 0) {
      ASSERT_NE(f->ControlExtension(), nullptr);
      EXPECT_EQ(f->ControlExtension()->FrameDelay(), g.delay);
      EXPECT_EQ(f->ControlExtension()->DisposalMethod(), g.disposal);
      EXPECT_EQ(f->IsTransparent(), g.transparent >= 0);
      if (g.transparent >= 0) { EXPECT_EQ(f->TransparentIndex(), g.transparent); }
    }
  }
}

// gifbuild input for a 12 x 8 screen with a four-colour map. Frame 1 is a 10 x 11 interlaced frame
// at (1,1), preceded by a loop count, a two-line comment and a control block. Frame 2 is a 4 x 2
// frame with its own two-colour map, preceded by two application extensions (one of a kind the
// model does not know) and a control block asking for user input.
const char* kSpec = R"(screen width 12
screen height 8
screen colors 4
screen background 1
pixel aspect byte 0
screen map
	rgb 000 000 000 is a
	rgb 255 000 000 is b
	rgb 000 255 000 is c
	rgb 000 000 255 is d
end
netscape loop 3
comment
%LONG%
second line
end
graphics control
	disposal mode 2
	user input flag off
	delay 7
	transparent index 3
end
image
image left 1
image top 1
image interlaced
image bits 10 by 11
abcdabcdab
bbbbbbbbbb
cccccccccc
dddddddddd
ababababab
ddddddddcc
abcdabcdab
aaaaaaaaaa
bbbbbbbbbb
cadbcadbca
dddddddddd
extension ff
ANIMEXTS1.0
\x01\x05\x00
end
extension ff
QUORVANE1.0
some private data
\x07\x08
end
graphics control
	disposal mode 1
	user input flag on
	delay 20
	transparent index 0
end
image
image left 0
image top 0
image map
	rgb 010 020 030 is x
	rgb 040 050 060 is y
end
image bits 4 by 2
xyxy
yyxx
)";

TEST(GifOracle, GifbuildFileReadsAndWritesBackTheSameStructure) {
  if (!qvtest::HaveProgram("gifbuild")) GTEST_SKIP() << "giflib-tools is not installed";
  qvtest::TempDir dir;
  std::string spec = kSpec;
  // The placeholder is 6 characters long. It becomes a 250-character line, which still fits one
  // 255-byte sub-block, so it reads back as a single line.
  spec.replace(spec.find("%LONG%"), 6, std::string(250, 'L'));
  qvtest::WriteFileBytes(dir.File("in.txt"), std::vector<uint8_t>(spec.begin(), spec.end()));
  ASSERT_EQ(qvtest::RunCommand("gifbuild " + dir.File("in.txt") + " > " + dir.File("in.gif")), 0);
  const std::vector<uint8_t> original = qvtest::ReadFileBytes(dir.File("in.gif"));

  TGIFImage image;
  std::vector<std::string> warnings;
  image.OnReportWarning = [&](TObject*, int, const std::string& m) { warnings.push_back(m); };
  LoadFromBytes(image, original);
  EXPECT_TRUE(warnings.empty());
  ExpectSameIndices(image, SlurpWithGiflib(original));

  // The block model holds what the file said.
  TGIFExtensionList& first = image.Frames()[0]->ExtensionBlocks();
  // Blocks keep file order: the loop first, then the comment.
  auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(first.GetExtensionAt(0));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->LoopCount, 3);
  auto* comment = dynamic_cast<TGIFCommentExtension*>(first.GetExtensionAt(1));
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->CommentLines.Count(), 2);
  EXPECT_EQ(comment->CommentLines[0], std::string(250, 'L'));
  TGIFExtensionList& second = image.Frames()[1]->ExtensionBlocks();
  // The ANIMEXTS block is read as a loop extension. Its data bytes 1, 5, 0 give a loop count of 5.
  auto* animexts = dynamic_cast<TGIFAppExtNSLoop*>(second.GetExtensionAt(0));
  ASSERT_NE(animexts, nullptr);
  EXPECT_EQ(animexts->LoopCount, 5);
  // The unrecognised application extension keeps its two data sub-blocks as they were.
  auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(second.GetExtensionAt(1));
  ASSERT_NE(unknown, nullptr);
  ASSERT_EQ(unknown->Blocks.size(), 2u);
  EXPECT_TRUE(image.Frames()[1]->ControlExtension()->WaitsForInput());

  qvtest::WriteFileBytes(dir.File("out.gif"), SaveToBytes(image));
  EXPECT_EQ(Dump(dir.File("out.gif")), Dump(dir.File("in.gif")));
  // Writing back gives the same bytes, not just the same structure.
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("out.gif")), original) << "giflib's own writing comes back byte for byte";
}

TEST(GifOracle, PillowAnimationsReadToGiflibsIndicesAndKeepTheirTiming) {
  if (!HavePillow() || !qvtest::HaveProgram("identify")) GTEST_SKIP() << "Pillow or ImageMagick is not installed";
  qvtest::TempDir dir;
  const std::string file = dir.File("anim.gif");
  // Five 40 x 30 frames, each with its own adaptive palette of 64 - i colours. Every disposal from
  // 0 to 3 appears, with index 0 marked transparent.
  ASSERT_EQ(RunPython(R"(
from PIL import Image, ImageDraw
import random
random.seed(3)
frames = []
for i in range(5):
    im = Image.new('RGB', (40, 30), (200, 10 * i, 30))
    d = ImageDraw.Draw(im)
    d.rectangle([i * 5, 3, i * 5 + 12, 20], fill=(0, 0, 255))
    for k in range(30):
        im.putpixel((random.randrange(40), random.randrange(30)), (random.randrange(256), 7, 9))
    frames.append(im.convert('P', palette=Image.ADAPTIVE, colors=64 - i))
frames[0].save(')" + file + R"(', save_all=True, append_images=frames[1:], duration=[100, 40, 70, 20, 250],
               loop=0, disposal=[0, 1, 2, 3, 1], transparency=0, optimize=False)
)"),
            0);
  const std::vector<uint8_t> original = qvtest::ReadFileBytes(file);
  TGIFImage image;
  LoadFromBytes(image, original);
  ExpectSameIndices(image, SlurpWithGiflib(original));
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 30);

  // What we write shows the same timing to ImageMagick.
  const std::string out = dir.File("out.gif");
  qvtest::WriteFileBytes(out, SaveToBytes(image));
  std::string a, b;
  qvtest::RunCommand("identify -format '%T %D\\n' " + file, &a);
  qvtest::RunCommand("identify -format '%T %D\\n' " + out, &b);
  EXPECT_EQ(b, a);
  // identify's %T is the delay in hundredths, so 100 becomes 10. %D names disposals 0 to 3 as
  // Undefined, None, Background and Previous.
  EXPECT_EQ(a, "10 Undefined\n4 None\n7 Background\n2 Previous\n25 None\n");
  ExpectSameIndices(image, SlurpWithGiflib(qvtest::ReadFileBytes(out)));
}

// A frame of no size on a screen of no size still has its data blocks; the frame
// after it is read, and giftext lists the same frames.
TEST(GifOracle, FrameOfNoSizeOnAScreenOfNoSizeKeepsTheFramesAfterIt) {
  if (!qvtest::HaveProgram("giftext")) GTEST_SKIP() << "giflib-tools is not installed";
  GifBytes g;
  // A frame of 0 x 0 whose codes are still clear, literal 1 and end. These data blocks must be
  // consumed for the next frame to be found.
  g.Header(0, 0, 2).Image(0, 0, 0, 0).Codes(2, {{4, 3}, {1, 3}, {5, 3}});
  // Clear code, then literals 1, 2 and 3 at 3 bits; then 0 and the end code at 4 bits, after the
  // table reaches 8 entries. The pixels are 1, 2, 3, 0.
  g.Image(0, 0, 4, 1).Codes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}}).Trailer();
  qvtest::TempDir dir;
  const std::string file = dir.File("empty_first.gif");
  qvtest::WriteFileBytes(file, g.b);
  std::string text;
  ASSERT_EQ(qvtest::RunCommand("giftext " + file, &text), 0);
  int listed = 0;
  // Counts the frames giftext lists by counting each "Image #" heading.
  for (size_t at = text.find("Image #"); at != std::string::npos; at = text.find("Image #", at + 1)) ++listed;
  ASSERT_EQ(listed, 2) << text;

  TGIFImage image;
  std::vector<std::string> warnings;
  image.OnReportWarning = [&](TObject*, int, const std::string& m) { warnings.push_back(m); };
  LoadFromBytes(image, g.b);
  ASSERT_EQ(image.Frames().Count(), listed);
  // Had the empty frame's data not been skipped, its bytes would have been met as a block of
  // unknown type.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Unknown GIF block type"), 0);
  TGIFSubImage* f = image.Frames()[1];
  ASSERT_EQ(f->PixelBytes(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(f->Pixels(), f->Pixels() + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
}

TEST(GifOracle, ToolsShowTheFlagsDelaysDisposalAndLoopsWeHold) {
  if (!qvtest::HaveProgram("gifbuild") || !qvtest::HaveProgram("giftext") || !qvtest::HaveProgram("identify"))
    GTEST_SKIP() << "giflib-tools or ImageMagick is not installed";
  TGIFImage image;
  std::vector<uint8_t> p(6 * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i % 3);
  // Three 6 x 4 frames at left 0, 1 and 2, with delays 15 to 17 and disposals 1 to 3. Each names
  // transparent entry 2, but only the middle frame turns transparency on.
  for (int k = 0; k < 3; ++k) {
    TGIFSubImage* f = AddIndexedFrame(image, k, 0, 6, 4, p, {0xFF0000, 0x00FF00, 0x0000FF});
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->SetFrameDelay(15 + k);
    gce->SetDisposalMethod(k + 1);
    gce->SetTransparentEntry(2);
    gce->SetTransparencyFlag(k == 1);
    f->ExtensionBlocks().AppendItem(std::move(gce));
  }
  auto loop = std::make_unique<TGIFAppExtNSLoop>(image.Frames()[0]);
  loop->LoopCount = 4;
  image.Frames()[0]->ExtensionBlocks().InsertItem(0, std::move(loop));
  qvtest::TempDir dir;
  const std::string file = dir.File("ours.gif");
  qvtest::WriteFileBytes(file, SaveToBytes(image));
  const std::string dump = Dump(file);
  EXPECT_NE(dump.find("netscape loop 4"), std::string::npos) << dump;
  // The third frame: disposal 3, no user input, delay 17.
  EXPECT_NE(dump.find("disposal mode 3\n\tuser input flag off\n\tdelay 17\n"), std::string::npos) << dump;
  std::string text;
  qvtest::RunCommand("giftext " + file, &text);
  EXPECT_NE(text.find("Transparency on: yes"), std::string::npos);
  // The third frame's placement, at left 2.
  EXPECT_NE(text.find("Image Size - Left = 2, Top = 0, Width = 6, Height = 4."), std::string::npos) << text;
  std::string id;
  qvtest::RunCommand("identify -format '%T %D\\n' " + file, &id);
  EXPECT_EQ(id, "15 None\n16 Background\n17 Previous\n");
}

// Codes at code size 2 giving the pixels as literals after a clear code, at
// the widths a decoder reads them (3 bits, then 4 once its table holds 8
// entries, and so on); then an end code or none.
std::vector<std::pair<int, int>> LiteralsAtSize2(const std::vector<uint8_t>& pixels, bool end) {
  // Clear code 4 at 3 bits. The first free code is 6, after clear 4 and end 5.
  std::vector<std::pair<int, int>> codes = {{4, 3}};
  int width = 3, next = 6;
  for (size_t i = 0; i < pixels.size(); ++i) {
    codes.push_back({pixels[i], width});
    // The first literal adds no table entry; each later one adds one. At 8 entries the width
    // becomes 4, and at 16 it becomes 5. Nine pixels give three codes at 3 bits and six at 4;
    // twenty pixels give 3, 8 and 9 codes at 3, 4 and 5 bits.
    if (i > 0 && ++next == (1 << width)) ++width;
  }
  if (end) codes.push_back({5, width});
  return codes;
}

// Frames whose codes stop short of their size are written as they were read:
// the pixels the codes gave, then the end code. Pillow (told to load what a
// frame cut short gives) shows the file we write as it shows the one we read,
// and gifsicle finds as many pixels missing in it.
TEST(GifOracle, FramesCutShortAreWrittenAsPillowAndGifsicleReadThem) {
  if (!HavePillow() || !qvtest::HaveProgram("gifsicle")) GTEST_SKIP() << "Pillow or gifsicle is not installed";
  std::vector<uint8_t> nine(9), twenty(20);
  for (size_t i = 0; i < nine.size(); ++i) nine[i] = uint8_t(i % 3);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = uint8_t((i * 5) % 4);
  GifBytes interlaced, plain, claimed;
  // Transparent (index 3) and interlaced, its codes ending in its third row without an end code.
  interlaced.Header(4, 64, 2).Raw({0x21, 0xF9, 4, 1, 0, 0, 3, 0}).Image(0, 0, 4, 64, 0x40);
  interlaced.Codes(2, LiteralsAtSize2(nine, false)).Trailer();
  // Opaque, an end code after a row and a quarter; a second frame on top that gives none.
  plain.Header(16, 16, 2).Image(0, 0, 16, 16).Codes(2, LiteralsAtSize2(twenty, true));
  // A control block with transparent index 2, then an 8 x 8 frame at (4,4) whose codes are only
  // clear and end, so it gives no pixels.
  plain.Raw({0x21, 0xF9, 4, 1, 0, 0, 2, 0}).Image(4, 4, 8, 8).Codes(2, {{4, 3}, {5, 3}}).Trailer();
  // Two frames of 300 x 200 coded by a clear and an end code.
  claimed.Header(300, 200, 1);
  // Each frame has a control block with delay 10 and no transparency, and 60000 pixels that its
  // codes never give.
  for (int k = 0; k < 2; ++k) claimed.Raw({0x21, 0xF9, 4, 0, 10, 0, 0, 0}).Image(0, 0, 300, 200).Codes(2, {{4, 3}, {5, 3}});
  claimed.Trailer();
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"interlaced", interlaced.b}, {"plain", plain.b}, {"claimed", claimed.b}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage image;
    LoadFromBytes(image, c.bytes);
    qvtest::TempDir read, written;
    qvtest::WriteFileBytes(read.File("f.gif"), c.bytes);
    qvtest::WriteFileBytes(written.File("f.gif"), SaveToBytes(image));
    auto pillow = [](const std::string& file) {
      std::string out;
      // LOAD_TRUNCATED_IMAGES makes Pillow accept frames cut short instead of raising. Each
      // frame's mode, size and bytes are printed for comparison.
      EXPECT_EQ(RunPython("from PIL import Image, ImageFile\n"
                          "ImageFile.LOAD_TRUNCATED_IMAGES = True\n"
                          "im = Image.open('" + file + "')\n"
                          "for k in range(im.n_frames):\n"
                          "    im.seek(k); im.load()\n"
                          "    print(k, im.mode, im.size, im.tobytes().hex())\n",
                          &out),
                0);
      return out;
    };
    const std::string shown = pillow(read.File("f.gif"));
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(pillow(written.File("f.gif")), shown);
    // Each file is named f.gif in its own directory, and gifsicle runs from there, so its messages
    // name the same file and the two outputs compare equal.
    auto missing = [](const qvtest::TempDir& dir) {
      std::string out;
      qvtest::RunCommand("cd '" + dir.Path().string() + "' && gifsicle f.gif -o /dev/null 2>&1", &out);
      return out;
    };
    const std::string found = missing(read);
    EXPECT_NE(found.find("missing"), std::string::npos) << found;
    EXPECT_EQ(missing(written), found);
  }
}

}  // namespace
