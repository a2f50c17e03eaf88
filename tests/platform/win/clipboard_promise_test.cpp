// Formats promised by the desktop's mirror: listed at once, their data given by
// the mirror at the first read of an opening, never for a query or a copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Read(UINT format) {
  Bytes out;
  if (HANDLE h = GetClipboardData(format)) {
    auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
  }
  return out;
}

// A desktop whose contents are the items given, counting how often it is asked.
struct TDesktop : TClipboardMirror {
  std::vector<TClipboardItem> Items;
  int Renders = 0;
  std::vector<TClipboardItem> Render() override {
    ++Renders;
    return Items;
  }
};

class ClipboardPromise : public ::testing::Test {
protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    SetClipboardMirror(nullptr);
    while (CloseClipboard()) {
    }
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
  }
};

const UINT kPng = RegisterClipboardFormat("PNG");

TEST_F(ClipboardPromise, PromisedFormatsAreListedAndRenderedOnceAtTheFirstRead) {
  TDesktop desktop;
  desktop.Items = {{CF_UNICODETEXT, {'h', 0, 'i', 0, 0, 0}}, {CF_DIB, {1, 2, 3}}};
  SetClipboardMirror(&desktop);
  // The picture's PNG is promised too, but the desktop gives none.
  ASSERT_TRUE(PromiseClipboardContents({CF_UNICODETEXT, CF_DIB, kPng}));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_TRUE(IsClipboardFormatAvailable(kPng));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));  // made from the text when read
  EXPECT_EQ(CountClipboardFormats(), 5);             // with CF_TEXT and CF_OEMTEXT
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(desktop.Renders, 0);

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(desktop.Renders, 0);
  EXPECT_EQ(Read(CF_TEXT), (Bytes{'h', 'i', 0}));
  EXPECT_EQ(Read(CF_DIB), (Bytes{1, 2, 3}));
  EXPECT_TRUE(Read(kPng).empty());
  EXPECT_EQ(GetClipboardData(kPng), nullptr);
  EXPECT_EQ(desktop.Renders, 1);
  CloseClipboard();
  EXPECT_FALSE(IsClipboardFormatAvailable(kPng));  // the format the desktop did not give is gone
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
}

// The program's own Copy over promised contents asks the desktop for nothing,
// and what it puts replaces what was promised.
TEST_F(ClipboardPromise, ACopyOverPromisedContentsRendersNothing) {
  TDesktop desktop;
  desktop.Items = {{CF_DIB, {9, 9}}};
  SetClipboardMirror(&desktop);
  ASSERT_TRUE(PromiseClipboardContents({CF_DIB}));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2);
  std::memcpy(GlobalLock(block), "\x05\x06", 2);
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(CF_DIB, block));  // not emptied: the promised entry is replaced
  EXPECT_EQ(Read(CF_DIB), (Bytes{5, 6}));
  CloseClipboard();
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(desktop.Renders, 0);
  EXPECT_EQ(CountClipboardFormats(), 0);
}

// While the clipboard is open its contents are the opener's: no promise replaces
// them.
TEST_F(ClipboardPromise, NoPromiseWhileOpen) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(PromiseClipboardContents({CF_DIB}));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  CloseClipboard();
  EXPECT_TRUE(PromiseClipboardContents({CF_DIB, CF_BITMAP, 0, CF_DIB}));  // object formats and repeats dropped
  EXPECT_EQ(CountClipboardFormats(), 1);
}

}  // namespace
