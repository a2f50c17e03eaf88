/*
 * Tests the alpha blending helpers, from the weight of one alpha pair to whole-bitmap compositing.
 * BlendPixel can take its weights either from the formula or from a table file indexed by
 * destination alpha times 256 plus source alpha, and the two must agree. Tests that load a table
 * hold a TableGuard, so the process goes back to the formula afterwards. Results are checked
 * against hand-worked numbers and, when python3 with Pillow is present, against
 * Image.alpha_composite to within one level per channel. The start-up pair runs this test program
 * again as a child from another folder.
 */
#include "base/toolbox/blend.h"

#include "platform/graphics/graphics_bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <random>

#include "python_oracle.h"
#include "test_support.h"

namespace {

// Packs a pixel as 0xAARRGGBB with alpha in the top byte; A, R, G and B below unpack it.
uint32_t Px(int a, int r, int g, int b) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
         static_cast<uint32_t>(b);
}
int A(uint32_t p) { return p >> 24; }
int R(uint32_t p) { return (p >> 16) & 0xFF; }
int G(uint32_t p) { return (p >> 8) & 0xFF; }
int B(uint32_t p) { return p & 0xFF; }

// Unloads in its destructor, so even a test stopped early by an ASSERT leaves later tests on the
// computed weights.
struct TableGuard {
  ~TableGuard() { UnloadBlendTable(); }
};

TEST(BlendWeight, WorkedValues) {
  // An opaque destination takes the source colour by its own alpha; an empty
  // one takes it whole; 128 over 128 gives 255 * 128 / 191.75 = 170.2.
  EXPECT_EQ(BlendWeight(255, 77), 77);
  // An empty destination gives full weight 255 to any source alpha above zero.
  EXPECT_EQ(BlendWeight(0, 1), 255);
  // Both alphas zero give weight 0 instead of a division by zero.
  EXPECT_EQ(BlendWeight(0, 0), 0);
  EXPECT_EQ(BlendWeight(128, 128), 170);
  EXPECT_EQ(BlendWeight(200, 50), 60);  // 12750 / (250 - 39.22) = 60.49
}

TEST(BlendPixel, ShortCuts) {
  const uint32_t d = Px(100, 10, 20, 30);
  // An opaque source replaces the destination outright.
  EXPECT_EQ(BlendPixel(Px(255, 1, 2, 3), d), Px(255, 1, 2, 3));
  // A fully transparent destination takes the source as it is, including its alpha of 7.
  EXPECT_EQ(BlendPixel(Px(7, 1, 2, 3), Px(0, 9, 9, 9)), Px(7, 1, 2, 3));
  // A transparent source leaves the destination untouched.
  EXPECT_EQ(BlendPixel(Px(0, 1, 2, 3), d), d);
}

TEST(BlendPixel, OverOpaqueTruncatesTowardZero) {
  // 128 * (0 - 201) / 255 = -100.9 -> -100: the colour stays on the D side.
  const uint32_t out = BlendPixel(Px(128, 0, 255, 100), Px(255, 201, 0, 100));
  EXPECT_EQ(A(out), 255);
  // Red moves 201 - 100 = 101, green 0 + 128 * 255 / 255 = 128, and equal blues stay 100.
  EXPECT_EQ(R(out), 101);
  EXPECT_EQ(G(out), 128);
  EXPECT_EQ(B(out), 100);
}

TEST(BlendPixel, PartialOverPartialUsesTableEntry) {
  TableGuard guard;
  qvtest::TempDir dir;
  std::vector<uint8_t> table(kBlendTableSize, 0);
  table[100 * 256 + 50] = 200;  // only the entry for da = 100, sa = 50
  qvtest::WriteFileBytes(dir.File("blend.dat"), table);
  ASSERT_TRUE(LoadBlendTable(dir.File("blend.dat")));
  // With da = 100 and sa = 50 no short cut applies, so the weight is the loaded entry 200 rather
  // than the formula's.
  const uint32_t out = BlendPixel(Px(50, 255, 0, 100), Px(100, 0, 255, 200));
  // 150 - 19 = 131: the usual union of the two coverages.
  EXPECT_EQ(A(out), 50 + 100 - 5000 / 255);
  // Red 0 + 200 * 255 / 255 = 200; green falls from 255 by 200 to 55; blue works out to 31000 /
  // 255 = 121.
  EXPECT_EQ(R(out), 200 * 255 / 255);
  EXPECT_EQ(G(out), 55 * 255 / 255);
  EXPECT_EQ(B(out), (200 * 100 + 55 * 200) / 255);
}

TEST(BlendPixel, TableFileMissingOrShortFallsBackToFormula) {
  TableGuard guard;
  qvtest::TempDir dir;
  const uint32_t s = Px(90, 250, 10, 128), d = Px(140, 5, 240, 60);
  // Taken before the failed loads; after them, with no table, the same pair must give the same
  // pixel.
  const uint32_t computed = BlendPixel(s, d);
  EXPECT_FALSE(LoadBlendTable(dir.File("absent.dat")));
  EXPECT_EQ(BlendTable(), nullptr);
  qvtest::WriteFileBytes(dir.File("short.dat"), std::vector<uint8_t>(1000, 0));
  // A file shorter than kBlendTableSize is refused, just as a missing file is.
  EXPECT_FALSE(LoadBlendTable(dir.File("short.dat")));
  EXPECT_EQ(BlendTable(), nullptr);
  EXPECT_EQ(BlendPixel(s, d), computed);
  // Destination green is 240; a real blend moves it.
  EXPECT_NE(G(computed), 240);  // a zero weight would have kept the destination
}

TEST(BlendTableFile, GeneratedBesideTheProgramMatchesFormula) {
  TableGuard guard;
  // The table the build writes into its data folder.
  const std::string file = std::string(QV_BINARY_DIR) + "/data/blend.dat";
  const auto bytes = qvtest::ReadFileBytes(file);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kBlendTableSize));
  // Entries sit at da * 256 + sa and repeat the BlendWeight values worked above.
  EXPECT_EQ(bytes[255 * 256 + 77], 77);
  EXPECT_EQ(bytes[0 * 256 + 1], 255);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[128 * 256 + 128], 170);
  ASSERT_TRUE(LoadBlendTable(file));
  // A fixed seed makes the 2000 pairs the same each run; full 32-bit values reach every alpha,
  // short cuts included.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t s = rng(), d = rng();
    const uint32_t withTable = BlendPixel(s, d);
    // Unloading forces the formula for the second call; reloading gives the next round its table.
    UnloadBlendTable();
    EXPECT_EQ(BlendPixel(s, d), withTable);
    ASSERT_TRUE(LoadBlendTable(file));
  }
}

// Run as a child of the test below, in a folder of its own: the program's
// first use of the table must look beside the program, never in the current
// folder, and nothing may have been read before main.
TEST(BlendTableStartUp, ChildLooksOnlyBesideTheProgram) {
  // Set only by the parent test; run on its own, this test skips.
  const char* expected = std::getenv("QV_BLEND_CHILD_EXPECT");
  if (!expected) GTEST_SKIP() << "runs only as the child of FirstUseIgnoresTheCurrentFolder";
  const uint8_t* table = BlendTable();
  // "none": nothing beside the program, so the zero table in the current folder must not be taken
  // either.
  if (std::string(expected) == "none") {
    EXPECT_EQ(table, nullptr);
  } else {
    ASSERT_NE(table, nullptr);
    // 170 is the formula's value; the table in the current folder holds 0 there.
    EXPECT_EQ(table[128 * 256 + 128], 170);
  }
}

TEST(BlendTableStartUp, FirstUseIgnoresTheCurrentFolder) {
  qvtest::TempDir dir;
  std::filesystem::create_directories(dir.Path() / "data");
  // A foreign table of zero weights in the current folder's "data" folder.
  qvtest::WriteFileBytes(dir.File("data/blend.dat"), std::vector<uint8_t>(kBlendTableSize, 0));
  // The path of the running test program, which the child runs again.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The test program's own folder holds no table.
  const std::string none = "cd '" + dir.Path().string() + "' && QV_BLEND_CHILD_EXPECT=none '" + self +
                           "' --gtest_filter=BlendTableStartUp.ChildLooksOnlyBesideTheProgram >/dev/null 2>&1";
  // Exit status 0 means the child's own checks passed; its output is thrown away.
  EXPECT_EQ(qvtest::RunCommand(none), 0);
  // A copy of the program beside a real table takes that one.
  qvtest::TempDir home;
  std::filesystem::create_directories(home.Path() / "data");
  // The copy gets an executable bit and a data folder with the real table, so its own folder has
  // one.
  std::filesystem::copy_file(self, home.File("tests_copy"));
  std::filesystem::permissions(home.File("tests_copy"), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::copy_file(std::string(QV_BINARY_DIR) + "/data/blend.dat", home.File("data/blend.dat"));
  // Still started from the folder with the zero table, so only the copy's folder can yield 170.
  const std::string beside = "cd '" + dir.Path().string() + "' && QV_BLEND_CHILD_EXPECT=formula '" +
                             home.File("tests_copy") +
                             "' --gtest_filter=BlendTableStartUp.ChildLooksOnlyBesideTheProgram >/dev/null 2>&1";
  EXPECT_EQ(qvtest::RunCommand(beside), 0);
}

TEST(BlendPixel, OverOpaqueColour) {
  // Colour 0x00BBGGRR: red 0x10 lands in the pixel's red byte.
  const uint32_t out = BlendPixelOverOpaque(Px(255, 1, 2, 3), 0x00302010);
  EXPECT_EQ(out, Px(255, 1, 2, 3));
  // Red 0x10 and blue 0xFF in the colour's 0x00BBGGRR layout.
  const uint32_t half = BlendPixelOverOpaque(Px(128, 200, 100, 0), 0x00FF0010);
  // 16 + 100 - 8 = 108, each product truncated on its own.
  EXPECT_EQ(R(half), 0x10 + 128 * 200 / 255 - 128 * 0x10 / 255);
  // 255 - 128 = 127: blue fades by the source alpha.
  EXPECT_EQ(B(half), 255 + 0 - 128 * 255 / 255);
  // Over an opaque colour the result is always opaque.
  EXPECT_EQ(A(half), 255);
}

// Each pixel goes over the colour, not the colour over the pixels: an opaque
// colour must not cover the picture.
TEST(CompositeOverColor32Test, PixelsGoOverTheColour) {
  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(3, 1);
  auto* row = static_cast<uint32_t*>(b.ScanLine(0));
  row[0] = Px(255, 10, 20, 30);
  row[1] = Px(0, 1, 2, 3);
  row[2] = Px(128, 200, 100, 0);
  const uint32_t white = Px(255, 255, 255, 255);
  CompositeOverColor32(&b, white);
  EXPECT_EQ(row[0], Px(255, 10, 20, 30));
  // A transparent pixel shows the colour beneath it unchanged.
  EXPECT_EQ(row[1], white);
  // Truncation toward zero: red 255 - 27 = 228, green 255 - 77 = 178, blue 127.
  EXPECT_EQ(row[2], Px(255, 255 + 128 * (200 - 255) / 255, 255 + 128 * (100 - 255) / 255, 255 - 128 * 255 / 255));
}

TEST(FadeAlphaRow, EndsOfTheRange) {
  std::vector<uint32_t> px = {Px(255, 1, 2, 3), Px(128, 4, 5, 6), Px(0, 7, 8, 9)};
  auto copy = px;
  // A fade of 0 changes nothing; 255 clears every alpha.
  FadeAlphaRow(copy.data(), 3, 0);
  EXPECT_EQ(copy, px);
  FadeAlphaRow(copy.data(), 3, 255);
  for (uint32_t p : copy) EXPECT_EQ(A(p), 0);
  // Fading touches only the alpha byte.
  EXPECT_EQ(copy[1] & 0xFFFFFF, px[1] & 0xFFFFFF);
}

TEST(BlendPixel, MatchesPillowAlphaCompositeOracle) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "python3 with Pillow is not available";
  std::mt19937 rng(11);
  std::vector<uint32_t> src, dst;
  // Source alphas leave out 0 and 255 so each of the 600 pairs reaches the blending arithmetic.
  for (int sa : {1, 17, 64, 128, 200, 254})
    for (int da : {1, 30, 128, 250, 255})
      for (int k = 0; k < 20; ++k) {
        src.push_back((rng() & 0x00FFFFFF) | (static_cast<uint32_t>(sa) << 24));
        dst.push_back((rng() & 0x00FFFFFF) | (static_cast<uint32_t>(da) << 24));
      }
  const int n = static_cast<int>(src.size());
  std::vector<uint8_t> in;
  for (const auto* v : {&src, &dst})
    for (uint32_t p : *v) in.insert(in.end(), {uint8_t(R(p)), uint8_t(G(p)), uint8_t(B(p)), uint8_t(A(p))});
  // alpha_composite(t, s) lays the source s over the destination t, as BlendPixel does.
  const auto out = qvtest::RunPython(
      "import sys\nfrom PIL import Image\n"
      "d=open(sys.argv[1],'rb').read(); n=len(d)//8\n"
      "s=Image.frombytes('RGBA',(n,1),d[:4*n]); t=Image.frombytes('RGBA',(n,1),d[4*n:])\n"
      "open(sys.argv[2],'wb').write(Image.alpha_composite(t,s).tobytes())\n",
      in);
  ASSERT_EQ(out.size(), static_cast<size_t>(4 * n));
  for (int i = 0; i < n; ++i) {
    const uint32_t p = BlendPixel(src[i], dst[i]);
    const int want[4] = {out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]};
    const int got[4] = {R(p), G(p), B(p), A(p)};
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], want[c], 1) << "pixel " << i << " channel " << c << " src " << std::hex << src[i]
                                      << " dst " << dst[i];
  }
}

// The bitmap routines over the same pixels, against Pillow's alpha_composite:
// Composite32 and DrawAlphaOver into 32 bits, DrawAlphaOver into 24 bits
// (an opaque target) and FlattenOnColor (an opaque colour under all).
TEST(BitmapCompositing, MatchesPillowAlphaCompositeOracle) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "python3 with Pillow is not available";
  constexpr int W = 16, H = 9;
  constexpr uint32_t kColour = 0x00336699;  // 0x00BBGGRR
  std::mt19937 rng(5);
  std::vector<uint32_t> src(W * H), dst(W * H);
  // 0 and 255 are here so that the short cuts are exercised too.
  const int alphas[] = {0, 1, 40, 128, 201, 255};
  for (int i = 0; i < W * H; ++i) {
    src[i] = (rng() & 0x00FFFFFF) | (static_cast<uint32_t>(alphas[rng() % 6]) << 24);
    dst[i] = (rng() & 0x00FFFFFF) | (static_cast<uint32_t>(alphas[rng() % 6]) << 24);
  }
  auto bitmap32 = [&](const std::vector<uint32_t>& px) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf32bit);
    b->SetSize(W, H);
    for (int y = 0; y < H; ++y) std::memcpy(b->ScanLine(y), px.data() + y * W, W * 4);
    return b;
  };
  // Rows of red, green, blue, alpha for Pillow: the source, the target, the
  // target made opaque and the flat colour.
  std::vector<uint8_t> in;
  auto put = [&](uint32_t p) { in.insert(in.end(), {uint8_t(R(p)), uint8_t(G(p)), uint8_t(B(p)), uint8_t(A(p))}); };
  for (uint32_t p : src) put(p);
  for (uint32_t p : dst) put(p);
  for (uint32_t p : dst) put(p | 0xFF000000u);
  // Turns the 0x00BBGGRR colour into an opaque 0xAARRGGBB pixel for Pillow.
  const uint32_t flat = 0xFF000000u | ((kColour & 0xFF) << 16) | (kColour & 0xFF00) | ((kColour >> 16) & 0xFF);
  for (int i = 0; i < W * H; ++i) put(flat);
  // Lays the source over each of the three blocks after it, giving 12n bytes: target, opaque
  // target, flat colour.
  const auto out = qvtest::RunPython(
      "import sys\nfrom PIL import Image\n"
      "d=open(sys.argv[1],'rb').read(); n=len(d)//16\n"
      "im=[Image.frombytes('RGBA',(n,1),d[4*n*k:4*n*(k+1)]) for k in range(4)]\n"
      "out=b''.join(Image.alpha_composite(t,im[0]).tobytes() for t in im[1:])\n"
      "open(sys.argv[2],'wb').write(out)\n",
      in);
  const int n = W * H;
  ASSERT_EQ(out.size(), static_cast<size_t>(12 * n));
  // block picks which of the three results to compare; alphaToo is false for 24-bit results, which
  // hold no alpha.
  auto expectNear = [&](const char* what, int block, uint32_t got, int i, bool alphaToo) {
    const uint8_t* want = out.data() + 4 * n * block + 4 * i;
    const int g[4] = {R(got), G(got), B(got), A(got)};
    // The colour of a pixel that comes out fully transparent shows nowhere.
    const int first = alphaToo && want[3] == 0 ? 3 : 0;
    for (int c = first; c < (alphaToo ? 4 : 3); ++c)
      EXPECT_NEAR(g[c], want[c], 1) << what << " pixel " << i << " channel " << c << std::hex << " src " << src[i]
                                    << " dst " << dst[i];
  };
  auto s = bitmap32(src);
  auto t = bitmap32(dst);
  Composite32(s.get(), t.get());
  auto t2 = bitmap32(dst);
  DrawAlphaOver(s.get(), t2.get());
  TBitmap t24;
  t24.SetPixelFormat(pf24bit);
  t24.SetSize(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) std::memcpy(static_cast<uint8_t*>(t24.ScanLine(y)) + 3 * x, &dst[y * W + x], 3);
  DrawAlphaOver(s.get(), &t24);
  TBitmap flattened;
  flattened.SetPixelFormat(pf24bit);
  flattened.SetSize(W, H);
  FlattenOnColor(s.get(), &flattened, kColour);
  ASSERT_EQ(flattened.Width(), W);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int i = y * W + x;
      expectNear("Composite32", 0, static_cast<const uint32_t*>(t->ScanLine(y))[x], i, true);
      expectNear("DrawAlphaOver 32", 0, static_cast<const uint32_t*>(t2->ScanLine(y))[x], i, true);
      uint32_t p24 = 0;
      std::memcpy(&p24, static_cast<const uint8_t*>(t24.ScanLine(y)) + 3 * x, 3);
      expectNear("DrawAlphaOver 24", 1, p24, i, false);
      // The flattened bitmap may come back in 32 or 24 bits, so the pixel stride follows its
      // format.
      const uint8_t* f = static_cast<const uint8_t*>(flattened.ScanLine(y)) + x * (flattened.PixelFormat() == pf32bit ? 4 : 3);
      // The first byte goes where Px puts blue, so R, G and B read the pixel back the same way.
      expectNear("FlattenOnColor", 2, uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16, i, false);
    }
}

}  // namespace
