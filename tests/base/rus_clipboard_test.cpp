/*
 * Checks TRusClipboard against a clipboard that the fixture resets before each test to hold only
 * "hi" as CF_TEXT, with no other window holding it. Open and Close nest by a count, and the
 * clipboard is closed only when the count returns to zero. Reading leaves the contents and
 * sequence number untouched. Emptying happens once per outermost open and leaves a CF_LOCALE
 * stamp. Bitmaps, pictures and metafiles travel in and out through Assign. The last test checks
 * that two private formats are registered once.
 */
#include "base/rus_clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exception_text.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/exceptions.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

// Returns an unlocked movable global block holding a copy of the bytes, the form SetClipboardData
// takes.
HGLOBAL Block(const std::string& bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  return h;
}


// Looks for an entry of the given format in a snapshot of everything stored on the clipboard.
bool HasFormat(UINT format) {
  for (const auto& item : ClipboardSnapshot())
    if (item.Format == format) return true;
  return false;
}

class RusClipboard : public ::testing::Test {
protected:
  void SetUp() override {
    SetClipboardHeldByOtherWindow(false);
    // A known start of a single CF_TEXT entry lets tests tell whether emptying removed it.
    ASSERT_TRUE(ReplaceClipboardContents({{CF_TEXT, {'h', 'i', 0}}}));
  }
  // Releasing the hold here also runs after a failed test, so a held clipboard never carries into
  // the next test.
  void TearDown() override { SetClipboardHeldByOtherWindow(false); }
};

TEST_F(RusClipboard, NestedOpenAndClose) {
  TRusClipboard clip;
  clip.Open();
  clip.Open();
  clip.Close();
  EXPECT_EQ(clip.OpenCount(), 1);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  HGLOBAL probe = GlobalAlloc(GMEM_MOVEABLE, 1);
  // SetClipboardData succeeds only while this thread has the clipboard open, so it shows that two
  // Opens and one Close leave it open.
  EXPECT_NE(SetClipboardData(CF_RIFF, probe), nullptr) << "still open after the inner Close";
  clip.Close();
  EXPECT_EQ(clip.OpenCount(), 0);
  // EmptyClipboard fails on a closed clipboard, which is how the test sees that the outer Close
  // really closed it.
  EXPECT_FALSE(EmptyClipboard()) << "closed after the outer Close";
  clip.Close();  // one too many does nothing
  EXPECT_EQ(clip.OpenCount(), 0);
}

TEST_F(RusClipboard, ReadingLeavesOtherProgramsDataAlone) {
  const auto before = ClipboardSnapshot();
  const DWORD sequence = GetClipboardSequenceNumber();
  TRusClipboard clip;
  clip.OpenWithRetries(5);
  EXPECT_NE(GetClipboardData(CF_TEXT), nullptr);
  clip.Close();
  clip.Close();
  // An unchanged sequence number shows nothing was written or emptied, and no CF_LOCALE stamp
  // appears, because nothing was added under this open.
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
  EXPECT_FALSE(HasFormat(CF_LOCALE));
  ASSERT_EQ(ClipboardSnapshot().size(), before.size());
}

TEST_F(RusClipboard, FormatsAddedUnderOneOpenAreEmptiedOnceAndStamped) {
  TRusClipboard clip;
  clip.Open();
  clip.EmptyBeforeAdd();
  ASSERT_NE(SetClipboardData(CF_DIB, Block("dib")), nullptr);
  // Only the first EmptyBeforeAdd under an outermost Open empties, so both formats added under one
  // Open survive.
  clip.EmptyBeforeAdd();  // a second picture format must not remove the first
  ASSERT_NE(SetClipboardData(CF_RIFF, Block("riff")), nullptr);
  clip.Close();
  EXPECT_TRUE(HasFormat(CF_DIB));
  EXPECT_TRUE(HasFormat(CF_RIFF));
  EXPECT_FALSE(HasFormat(CF_TEXT)) << "the old contents were emptied";
  bool stamped = false;
  // The stamp is a 4-byte CF_LOCALE entry holding the id 1049, written by the time of the final
  // Close.
  for (const auto& item : ClipboardSnapshot())
    if (item.Format == CF_LOCALE) {
      ASSERT_EQ(item.Data.size(), 4u);
      uint32_t id = 0;
      std::memcpy(&id, item.Data.data(), 4);
      EXPECT_EQ(id, 1049u);
      stamped = true;
    }
  EXPECT_TRUE(stamped);
  // The next outermost Open empties again.
  clip.Open();
  // A fresh outermost Open resets the once-only emptying, so this call clears the pictures put
  // there before.
  clip.EmptyBeforeAdd();
  clip.Close();
  EXPECT_FALSE(HasFormat(CF_DIB));
}

TEST_F(RusClipboard, HeldClipboardRaisesAfterTheRetries) {
  SetClipboardHeldByOtherWindow(true);
  TRusClipboard clip;
  // Open tries once, and OpenWithRetries gives up after the given number of tries with that number
  // in its message; neither failure leaves the count raised.
  EXPECT_EQ(MessageOf([&] { clip.Open(); }), "Cannot open clipboard");
  EXPECT_EQ(MessageOf([&] { clip.OpenWithRetries(2); }), "Can not open Clipboard, times: 2");
  EXPECT_EQ(clip.OpenCount(), 0);
  EXPECT_THROW(clip.Clear(), EClipboardException);
}

TEST_F(RusClipboard, RefusedLocaleBlockIsFreed) {
  const size_t blocks = GlobalBlockCount();
  TRusClipboard clip;
  // SetClipboardData refuses the block while the clipboard is closed, and the unchanged global
  // block count shows the refused block was freed.
  clip.SetLocale(1049);  // the clipboard is not open, so it is refused
  EXPECT_EQ(GlobalBlockCount(), blocks);
  EXPECT_FALSE(HasFormat(CF_LOCALE));
}

}  // namespace

#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_picture.h"

namespace {

TEST_F(RusClipboard, PicturesTravelThroughTheClipboard) {
  TBitmap source;
  source.SetSize(3, 2);
  source.Canvas()->SetPixels(2, 1, 0x123456);
  TRusClipboard clip;
  // Assign opens, empties, puts the bitmap and closes again, so the count is back to zero and the
  // text entry is gone.
  clip.Assign(&source);
  EXPECT_EQ(clip.OpenCount(), 0);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "putting a picture empties the clipboard first";

  TBitmap back;
  // Reading back through both TBitmap and TPicture keeps the size and the pixel set at (2, 1).
  back.Assign(&clip);
  EXPECT_EQ(back.GetWidth(), 3);
  EXPECT_EQ(back.GetHeight(), 2);
  EXPECT_EQ(back.Canvas()->Pixels(2, 1), 0x123456);

  TPicture picture;
  picture.Assign(&clip);
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(clip.OpenCount(), 0);
}

TEST_F(RusClipboard, NoPictureOnTheClipboard) {
  TRusClipboard clip;
  TPicture picture;
  try {
    // With only text on the clipboard, there is nothing a picture can read.
    picture.Assign(&clip);
    ADD_FAILURE() << "text is no picture";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Invalid clipboard format");
  }
  EXPECT_EQ(clip.OpenCount(), 0) << "closed also when reading fails";
  TBitmap bitmap;
  EXPECT_THROW(bitmap.Assign(&clip), EInvalidGraphic);
  EXPECT_EQ(clip.OpenCount(), 0);
  TRusClipboard other;
  // Assigning one clipboard to another is refused with EConvertError rather than copying.
  EXPECT_THROW(clip.Assign(&other), EConvertError);
}

}  // namespace

namespace {

TEST_F(RusClipboard, MetafileGoesToAMetafileAndAPicture) {
  TMetafile mf;
  mf.SetWidth(30);
  mf.SetHeight(20);
  {
    TMetafileCanvas canvas(&mf, nullptr);
    canvas.Brush()->SetColor(0x00FF00);
    canvas.FillRect(Rect(0, 0, 15, 20));
  }
  // SharedClipboard returns one shared instance, so the three Assign calls below read what this
  // one put.
  SharedClipboard().Assign(&mf);
  EXPECT_TRUE(HasFormat(CF_ENHMETAFILE) || IsClipboardFormatAvailable(CF_ENHMETAFILE));
  // Into a metafile: the Windows metafile picture, made from the enhanced one.
  TMetafile back;
  back.Assign(&SharedClipboard());
  EXPECT_EQ(back.Width(), 30);
  EXPECT_EQ(back.Height(), 20);
  EXPECT_FALSE(back.Enhanced());
  // Into a picture: the first format it knows, the enhanced metafile, byte for byte.
  TPicture picture;
  picture.Assign(&SharedClipboard());
  // The pasted graphic must be a TMetafile whose saved bytes equal the original's.
  auto* pasted = dynamic_cast<TMetafile*>(picture.Graphic());
  ASSERT_NE(pasted, nullptr);
  TMemoryStream a, b;
  mf.SaveToStream(a);
  pasted->SaveToStream(b);
  ASSERT_EQ(a.Size(), b.Size());
  EXPECT_EQ(std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())), 0);
}

}  // namespace

namespace {

// GetClipboardFormatName returns the number of characters copied, or 0 for a format with no
// registered name, which gives an empty string here.
std::string FormatName(UINT format) {
  char name[64] = {};
  const int n = GetClipboardFormatName(format, name, sizeof(name));
  return std::string(name, n > 0 ? static_cast<size_t>(n) : 0);
}

// The two private formats are registered once, pictures first; a second
// start-up registers nothing new.
TEST(RusClipboardFormats, RegisteredOnceAtStartUp) {
  // Registered formats are taken to number consecutively, so names registered just before and
  // after bracket the two private formats at before + 1 and before + 2.
  const UINT before = RegisterClipboardFormat("rus clipboard test: before");
  RegisterRusClipboardFormats();
  const UINT after = RegisterClipboardFormat("rus clipboard test: after");
  EXPECT_EQ(after, before + 3);
  EXPECT_EQ(FormatName(before + 1), kRusPictureFormatName);
  EXPECT_EQ(FormatName(before + 2), kRusComponentFormatName);
  // A second call must register nothing, so the next new name takes the number right after the
  // last one.
  RegisterRusClipboardFormats();
  EXPECT_EQ(RegisterClipboardFormat("rus clipboard test: again"), after + 1);
}

}  // namespace
