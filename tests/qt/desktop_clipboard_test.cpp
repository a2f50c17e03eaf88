// Our clipboard store against the desktop's clipboard (Qt's offscreen
// platform, where another program's copy is made through Qt's clipboard): what
// the store answers, opened or only asked, is what the desktop holds now.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/forms.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/ui_backend.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "tests/support/address_space.h"

namespace {

class DesktopClipboard : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto qt = MakeQtBackend();
    ASSERT_TRUE(qt);
    SetUIBackend(std::move(qt));
    InitializeUI();
  }
  void TearDown() override {
    FinalizeUI();
    SetUIBackend(nullptr);
  }
};

const HWND kOurWindow = reinterpret_cast<HWND>(uintptr_t{0x5150});

using qvtest::AddressSpaceBytes;

// Our program's Copy: a 1 x 1 32-bit DIB of the colour (0xRRGGBB).
void WeCopy(uint32_t colour) {
  std::vector<uint8_t> dib(44, 0);
  dib[0] = 40;
  dib[4] = 1;
  dib[8] = 1;
  dib[12] = 1;
  dib[14] = 32;
  const uint32_t pixel = 0xFF000000u | colour;
  std::memcpy(&dib[40], &pixel, 4);
  ASSERT_TRUE(OpenClipboard(kOurWindow));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  std::memcpy(GlobalLock(block), dib.data(), dib.size());
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(CF_DIB, block));
  CloseClipboard();
}

// Another program copies a picture of the size and colour.
void TheyCopy(int width, int height, uint32_t colour) {
  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) static_cast<uint32_t*>(b.ScanLine(y))[x] = 0xFF000000u | colour;
  qtinput::SetDesktopClipboardImage(&b);
}

// The DIB the store gives when opened: its width and the colour of its first
// pixel (0xRRGGBB); {0, 0} when none.
std::pair<int, uint32_t> PastedDib() {
  std::pair<int, uint32_t> got{0, 0};
  if (!OpenClipboard(kOurWindow)) return got;
  if (HANDLE h = GetClipboardData(CF_DIB)) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    uint32_t header = 0;
    int32_t width = 0;
    std::memcpy(&header, p, 4);
    std::memcpy(&width, p + 4, 4);
    const int bytes = p[14] / 8;
    if (bytes >= 3 && GlobalSize(h) >= header + 3)
      got = {width, uint32_t(p[header + 2]) << 16 | uint32_t(p[header + 1]) << 8 | p[header]};
    GlobalUnlock(h);
  }
  CloseClipboard();
  return got;
}

TEST_F(DesktopClipboard, QueriesAndOpeningsAnswerWhatTheDesktopHoldsNow) {
  // Asked without opening: another program's picture is there, and its owner
  // is not ours.
  TheyCopy(3, 2, 0x112233);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_GT(CountClipboardFormats(), 0);
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(PastedDib(), std::make_pair(3, 0x112233u));

  // Our Copy is ours until another program copies.
  WeCopy(0xA0B0C0);
  EXPECT_EQ(GetClipboardOwner(), kOurWindow);
  EXPECT_EQ(PastedDib(), std::make_pair(1, 0xA0B0C0u));
  TheyCopy(5, 1, 0x445566);
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(PastedDib(), std::make_pair(5, 0x445566u));
  TheyCopy(2, 2, 0x778899);
  EXPECT_EQ(PastedDib(), std::make_pair(2, 0x778899u));

  // Text elsewhere: no picture any more, asked or opened.
  qtinput::SetDesktopClipboardText("words");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(PastedDib(), std::make_pair(0, 0u));
}

// While the store is open its contents are the opener's: a query from inside
// does not swap them for the desktop's.
TEST_F(DesktopClipboard, AnOpenStoreKeepsItsContents) {
  WeCopy(0x010203);
  ASSERT_TRUE(OpenClipboard(kOurWindow));
  TheyCopy(4, 4, 0x0A0B0C);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(GetClipboardOwner(), kOurWindow);
  CloseClipboard();
  EXPECT_EQ(PastedDib(), std::make_pair(4, 0x0A0B0Cu));
}

// Our Copy of a picture in a format of ours that keeps its alpha (as the
// imaging library's raw format does): other programs are offered its PNG,
// made once however often they ask, and the store's data as BMP and in our
// format, read when asked; once another program copies, all of it is let go.
TEST_F(DesktopClipboard, OurCopyOffersOnePngAndLetsGoOfItWhenAnotherProgramCopies) {
  const UINT ours = RegisterClipboardFormat("Desktop clipboard test picture");
  std::atomic<int> made{0};
  SetClipboardPngEncoder(ours, [&](const uint8_t* data, size_t size) {
    ++made;
    std::vector<uint8_t> png{'P', 'N', 'G'};
    png.insert(png.end(), data, data + size);
    return png;
  });
  WeCopy(0x102030);
  ASSERT_TRUE(OpenClipboard(kOurWindow));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2);
  std::memcpy(GlobalLock(block), "\x05\x06", 2);
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(ours, block));
  CloseClipboard();

  const std::vector<std::string> offered = qtinput::DesktopClipboardFormats();
  for (const char* mime : {"image/png", "image/bmp", "application/x-quorvane-Desktop clipboard test picture"})
    EXPECT_NE(std::find(offered.begin(), offered.end(), mime), offered.end()) << mime;
  const std::vector<uint8_t> png{'P', 'N', 'G', 5, 6};
  EXPECT_EQ(qtinput::DesktopClipboardData("image/png"), png);
  EXPECT_EQ(qtinput::DesktopClipboardData("image/png"), png);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(qtinput::DesktopClipboardPngBytes(), 5);
  EXPECT_EQ(qtinput::DesktopClipboardData("application/x-quorvane-Desktop clipboard test picture"),
            (std::vector<uint8_t>{5, 6}));
  const std::vector<uint8_t> bmp = qtinput::DesktopClipboardData("image/bmp");
  ASSERT_EQ(bmp.size(), 14u + 44u);
  EXPECT_EQ(bmp[0], 'B');

  TheyCopy(3, 1, 0x445566);
  // The worker that made the PNG may still hold the job for a moment after
  // handing it over; the last holder lets it go.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (qtinput::DesktopClipboardPngBytes() != 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(qtinput::DesktopClipboardPngBytes(), 0);
  DWORD sequence = 0;
  EXPECT_TRUE(ClipboardHeldFormats(sequence).empty());  // the store holds the other program's, promised
  EXPECT_EQ(PastedDib(), std::make_pair(3, 0x445566u));
  SetClipboardPngEncoder(ours, nullptr);
}

// Our Copy takes the desktop's clipboard as it begins (EmptyClipboard makes
// us its owner): another program that pastes while the copy is being made is
// answered by us once it is made, not with what was there before.
TEST_F(DesktopClipboard, TheDesktopsClipboardIsOursFromTheStartOfACopy) {
  TheyCopy(3, 2, 0x112233);
  ASSERT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  ASSERT_FALSE(qtinput::DesktopClipboardFormats().empty());
  ASSERT_TRUE(OpenClipboard(kOurWindow));
  EmptyClipboard();
  EXPECT_TRUE(qtinput::DesktopClipboardFormats().empty());  // ours, and nothing in it yet
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "abc", 3);
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(CF_TEXT, block));
  CloseClipboard();
  EXPECT_EQ(qtinput::DesktopClipboardText(), "abc");
  EXPECT_EQ(GetClipboardOwner(), kOurWindow);
}

// Puts bytes on our clipboard in a format of ours beside what is there.
void WeAdd(UINT format, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(OpenClipboard(kOurWindow));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(format, block));
  CloseClipboard();
}

// The worker that makes the PNG reads the picture where our store holds it:
// no copy of a big photo is made for it, and none under the store's lock.
TEST_F(DesktopClipboard, ThePngIsMadeFromTheStoresOwnBytes) {
  const UINT ours = RegisterClipboardFormat("Desktop clipboard test shared picture");
  std::atomic<const uint8_t*> read{nullptr};
  SetClipboardPngEncoder(ours, [&](const uint8_t* data, size_t size) {
    read = data;
    return std::vector<uint8_t>(data, data + size);
  });
  WeCopy(0x102030);
  WeAdd(ours, {1, 2, 3, 4});
  EXPECT_EQ(qtinput::DesktopClipboardData("image/png"), (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_TRUE(OpenClipboard(kOurWindow));
  HANDLE held = GetClipboardData(ours);
  EXPECT_EQ(read.load(), GlobalLock(held));
  GlobalUnlock(held);
  CloseClipboard();
  SetClipboardPngEncoder(ours, nullptr);
}

// Memory running out while the PNG is made (here as the PNG is handed over)
// ends neither the worker nor the program: the PNG is left out, and other
// programs are offered the picture's other formats.
TEST_F(DesktopClipboard, AnEncodingThatRunsOutOfMemoryLeavesOutOnlyThePng) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs beside Qt's threads
  EXPECT_EXIT(
      {
        constexpr size_t kPng = size_t(64) << 20;
        mallopt(M_ARENA_MAX, 1);  // the worker's memory comes from the one arena there is
        const UINT ours = RegisterClipboardFormat("Desktop clipboard test picture out of memory");
        SetClipboardPngEncoder(ours, [](const uint8_t*, size_t) { return std::vector<uint8_t>(kPng, 1); });
        // Room for the worker's stack and the encoder's PNG, not for a second copy of it.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        const rlimit before = limit;
        limit.rlim_cur = AddressSpaceBytes() + (rlim_t(8) << 20) + kPng + (rlim_t(40) << 20);
        setrlimit(RLIMIT_AS, &limit);
        WeCopy(0x102030);
        WeAdd(ours, {1, 2});
        const std::vector<uint8_t> png = qtinput::DesktopClipboardData("image/png");  // waits for the encoding
        setrlimit(RLIMIT_AS, &before);
        const std::vector<std::string> offered = qtinput::DesktopClipboardFormats();
        const bool pngOffered = std::find(offered.begin(), offered.end(), "image/png") != offered.end();
        const bool bmpOffered = std::find(offered.begin(), offered.end(), "image/bmp") != offered.end();
        std::exit(png.empty() && !pngOffered && bmpOffered && qtinput::DesktopClipboardData("image/bmp").size() == 58
                      ? 0
                      : 2);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// An idle minute of the program (some 1200 passes at 20 a second, each asking
// whether Paste can run) asks the desktop nothing, yet every change the
// desktop announces is followed.
TEST_F(DesktopClipboard, IdlePassesAskTheDesktopNothingYetFollowItsChanges) {
  TheyCopy(2, 2, 0x102030);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  uint64_t asks = qtinput::DesktopClipboardAsks();
  for (int pass = 0; pass < 1200; ++pass) ASSERT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(qtinput::DesktopClipboardAsks(), asks);

  qtinput::SetDesktopClipboardText("words");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  WeCopy(0x0A0B0C);
  asks = qtinput::DesktopClipboardAsks();
  for (int pass = 0; pass < 1200; ++pass) ASSERT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(qtinput::DesktopClipboardAsks(), asks);
  TheyCopy(1, 1, 0x010101);
  EXPECT_EQ(PastedDib(), std::make_pair(1, 0x010101u));
}

// The program ends (exit, as Qt ends it when the X server goes away) while the
// PNG of its Copy is being made: the encoding finishes or is dropped, and
// nothing it touches is gone before it ends (a use after free that the
// sanitizer build reports as the child's end).
TEST_F(DesktopClipboard, EndingWhileAPngIsMadeEndsCleanly) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs beside Qt's threads
  EXPECT_EXIT(
      {
        const UINT ours = RegisterClipboardFormat("Desktop clipboard test slow picture");
        SetClipboardPngEncoder(ours, [](const uint8_t* data, size_t size) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return std::vector<uint8_t>(data, data + size);
        });
        ASSERT_TRUE(OpenClipboard(kOurWindow));
        EmptyClipboard();
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2);
        std::memcpy(GlobalLock(block), "\x05\x06", 2);
        GlobalUnlock(block);
        SetClipboardData(ours, block);
        CloseClipboard();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
