// The block model: colour tables, frame placement, extensions, and the picture's
// own operations (size, assignment, clipboard, palette).
#include <gtest/gtest.h>

#include <algorithm>

#include "exception_text.h"
#include "gif_test_util.h"
#include "pictures/gif/gif_encoders.h"
#include "platform/win/clipboard.h"

using namespace giftest;

namespace {

// Holds the messages that images given to Watch report as warnings. Every test in this file shares
// it, so a test that checks it calls Watch on its image first.
std::vector<std::string> warnings;

// Empties the shared list and hooks the image's warning event. The lambda captures nothing and
// reaches the global vector, so a later Watch on another image starts a fresh list for that image.
void Watch(TGIFImage& image) {
  warnings.clear();
  image.OnReportWarning = [](TObject*, int, const std::string& m) { warnings.push_back(m); };
}

TEST(GifColorMap, WrittenAsPowersOfTwoAndSearchedFromTheRightEnd) {
  TGIFImage image;
  // A 4 x 1 frame with three local colours, where entries 0 and 2 are the same blue. The pixels
  // use indices 0, 1 and 2.
  TGIFSubImage* f = AddIndexedFrame(image, 0, 0, 4, 1, {0, 1, 2, 0}, {0x0000FF, 0x00FF00, 0x0000FF});
  TGIFColorMap& map = f->LocalMap();
  TMemoryStream s;
  map.WriteEntries(s);
  // Entries are written at three bytes each and padded to a power of two: three colours become
  // four, so 4 x 3 = 12 bytes.
  EXPECT_EQ(s.Size(), 12) << "three colours and a black fourth";
  // Both entry 0 and entry 2 hold 0x0000FF. An unsorted table answers with the higher index, 2.
  EXPECT_EQ(map.FindColor(0x0000FF), 2) << "unsorted: the last of equal entries";
  TGIFColorMap& one = AddIndexedFrame(image, 0, 0, 1, 1, {0}, {0x123456})->LocalMap();
  TMemoryStream t;
  one.WriteEntries(t);
  // A single colour is still written as two entries (2 x 3 = 6 bytes), and its index needs one
  // bit.
  EXPECT_EQ(t.Size(), 6);
  EXPECT_EQ(one.IndexBits(), 1);

  // The table held 3 entries; appending 3 through 255 adds 253 more, filling all 256. The next
  // append must overflow.
  for (int i = 3; i < 256; ++i) map.AppendColor(static_cast<uint32_t>(i));
  EXPECT_EQ(MessageOf([&] { map.AppendColor(1); }), "Color table overflow");
  // With 256 entries the last valid index is 255, so removing 256 is refused.
  EXPECT_EQ(MessageOf([&] { map.RemoveEntry(256); }), "Invalid color index");
  Watch(image);
  // Reading past the end does not throw. It reports a warning through OnReportWarning and still
  // returns a colour from the table.
  EXPECT_EQ(map.ColorAt(300), 0x0000FFu);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Invalid color index"}));
  // After Reset the table has no entries, so even index 0 throws rather than warning.
  map.Reset();
  EXPECT_EQ(MessageOf([&] { map.ColorAt(0); }), "Color table is empty");
}

TEST(GifColorMap, SortByUseOrdersByCountAndKeepsNamedColours) {
  TGIFImage image;
  // Colour 0 unused, 1 used once, 2 used three times, 3 named by the transparent index only.
  TGIFSubImage* f = AddIndexedFrame(image, 0, 0, 4, 1, {1, 2, 2, 2}, {0x111111, 0x222222, 0x333333, 0x444444});
  auto g = std::make_unique<TGIFGraphicControlExtension>(f);
  g->SetTransparentEntry(3);
  g->SetTransparencyFlag(true);
  f->ExtensionBlocks().AppendItem(std::move(g));
  // Expected result: counts decide the order (0x333333 first, then 0x222222), and the transparent
  // colour keeps a slot at the end. The pixels and the transparent index are remapped to match.
  ASSERT_TRUE(f->LocalMap().SortByUse());
  EXPECT_TRUE(f->LocalMap().Sorted());
  EXPECT_EQ(f->LocalMap().EntryCount(), 3) << "the unused colour falls off; the transparent one stays";
  EXPECT_EQ(f->LocalMap().RawColor(0), 0x333333u);
  EXPECT_EQ(f->LocalMap().RawColor(1), 0x222222u);
  EXPECT_EQ(f->LocalMap().RawColor(2), 0x444444u);
  // Transparent index 3 is remapped to 2 because 0x444444 now sits third.
  EXPECT_EQ(f->TransparentIndex(), 2);
  // Pixel (0,0) held old index 1 (0x222222), which is now index 1. Pixel (3,0) held old index 2
  // (0x333333), which is now index 0.
  EXPECT_EQ(f->PixelAt(0, 0), 1);
  EXPECT_EQ(f->PixelAt(3, 0), 0);
  EXPECT_EQ(f->LocalMap().FindColor(0x333333), 0);

  // Already in order: only the mark changes, unused colours stay.
  TGIFSubImage* h = AddIndexedFrame(image, 0, 0, 3, 1, {0, 0, 1}, {0x10, 0x20, 0x30});
  // Counts here are 2, 1 and 0, already descending. SortByUse still reports success, and the
  // unused third entry is not dropped.
  EXPECT_TRUE(h->LocalMap().SortByUse());
  EXPECT_EQ(h->LocalMap().EntryCount(), 3);

  // The global table keeps and remaps the background colour.
  TGIFImage global;
  for (uint32_t c : {0xAAu, 0xBBu, 0xCCu}) global.GlobalColorMap().AppendColor(c);
  // The background names entry 0 (0xAA), which no pixel uses. The sort must still keep it.
  global.Header().ScreenBlock.BackgroundEntry = 0;
  auto frame = std::make_unique<TGIFSubImage>(&global);
  frame->PlaceFrame(0, 0, 2, 1);
  // Both pixels use index 2 (0xCC), so after the sort 0xCC comes first and 0xAA follows only as
  // the background. 0xBB is dropped, leaving two entries.
  frame->Pixels()[0] = frame->Pixels()[1] = 2;
  global.AddFrame(std::move(frame));
  global.GlobalColorMap().SortByUse();
  EXPECT_EQ(global.GlobalColorMap().EntryCount(), 2);
  // The background index follows its colour to its new slot instead of keeping the number 0.
  EXPECT_EQ(global.GlobalColorMap().RawColor(global.Header().ScreenBlock.BackgroundEntry), 0xAAu);
  EXPECT_EQ(global.Frames()[0]->PixelAt(0, 0), 0);
}

TEST(GifFrame, PlacementGrowsTheScreenWithWarnings) {
  TGIFImage image;
  Watch(image);
  int changes = 0;
  // Counts every OnChange raised by the image, including ones raised when the screen grows.
  image.OnChange = [&](TObject*) { ++changes; };
  // The image starts with no size, so a 25-wide frame sets the screen to 25 without any warning.
  TGIFSubImage* f = AddIndexedFrame(image, 0, 0, 25, 1, std::vector<uint8_t>(25, 1), {0, 0xFFFFFF});
  EXPECT_TRUE(warnings.empty()) << "a screen of no size grows silently";
  EXPECT_EQ(image.Width(), 25);
  EXPECT_GT(changes, 0) << "a grown screen is a change";
  // The rendered image passes its changes on: drawing on it changes the picture.
  changes = 0;
  TBitmap* rendered = image.RenderedImage();
  ASSERT_NE(rendered, nullptr);
  // The counter is zeroed again after RenderedImage, so only the FillRect below is counted.
  changes = 0;
  rendered->Canvas()->FillRect(TRect{0, 0, 2, 1});
  EXPECT_GT(changes, 0);
  f->SetBoundValue(3, 20);
  EXPECT_EQ(f->PixelAt(5, 0), 0) << "a new width means new pixels";
  // After this call the frame reaches column 30 (10 + 20), past the 25-wide screen. That raises
  // both warnings, and the screen grows to 30.
  f->SetBoundValue(1, 10);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Image width too small for contained frames", "Image exceeds Logical Screen size"}));
  EXPECT_EQ(image.Width(), 30);
  // A width under 30 would cut off the frame, so it throws and the width stays 30.
  EXPECT_EQ(MessageOf([&] { image.SetWidth(29); }), "Image width too small for contained frames");
  EXPECT_EQ(image.Width(), 30);
  // The frame is 20 wide, so column 20 is one past its last column.
  EXPECT_EQ(MessageOf([&] { f->PixelAt(20, 0); }), "Invalid pixel coordinates");
}

// A placement past the largest screen a GIF holds: the screen stops at 65535
// without a refusal, and the frame keeps its place and its pixels.
TEST(GifFrame, PlacementPastTheLargestScreenClampsTheScreenQuietly) {
  struct Case {
    int left, top, width, height;
  } cases[] = {{65530, 0, 10, 1}, {0, 65000, 1, 600}, {65535, 65535, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
    TGIFImage image;
    AddIndexedFrame(image, 0, 0, 2, 1, {0, 1}, {0, 0xFFFFFF});
    Watch(image);
    TGIFSubImage* f = image.Frames()[0];
    // MessageOf gives this text when the call throws nothing.
    EXPECT_EQ(MessageOf([&] { f->PlaceFrame(c.left, c.top, c.width, c.height); }), "(nothing raised)");
    EXPECT_EQ(f->Left(), c.left);
    EXPECT_EQ(f->Top(), c.top);
    EXPECT_EQ(f->Width(), c.width);
    EXPECT_EQ(f->Height(), c.height);
    // The far corner is addressable and reads 0, so the frame's pixels were sized to the new
    // placement.
    EXPECT_EQ(f->PixelAt(c.width - 1, c.height - 1), 0);
    // The screen held the first placement, 2 x 1.
    EXPECT_EQ(image.Width(), std::clamp(c.left + c.width, 2, 65535));
    EXPECT_EQ(image.Height(), std::min(c.top + c.height, 65535));
    // A screen that could hold more of the frame is still too small.
    if (c.left + c.width > 65535) {
      // 65534 is still below the frame's end, so it is refused like any width too small for the
      // frames.
      EXPECT_EQ(MessageOf([&] { image.SetWidth(65534); }), "Image width too small for contained frames");
    }
  }
}

TEST(GifExtensions, BlocksReadAndWriteByTheirRules) {
  TGIFImage image;
  TGIFSubImage* f = AddIndexedFrame(image, 0, 0, 2, 1, {0, 1}, {0, 0xFFFFFF});
  // A comment line of 300 characters comes back as 255 and 45.
  auto c = std::make_unique<TGIFCommentExtension>(f);
  // A comment sub-block holds at most 255 bytes, so the single 300-character line is written as
  // two blocks and read back as two lines.
  c->CommentLines.Add(std::string(300, 'c'));
  TMemoryStream s;
  c->SaveToStream(s);
  s.SetPosition(0);
  TGIFCommentExtension back(f);
  back.LoadFromStream(s);
  ASSERT_EQ(back.CommentLines.Count(), 2);
  EXPECT_EQ(back.CommentLines[0].size(), 255u);
  EXPECT_EQ(back.CommentLines[1].size(), 45u);

  auto g = std::make_unique<TGIFGraphicControlExtension>(f);
  // Flags starts with only bit 0 set. SetDisposalMethod(2) puts 2 into bits 2 to 4 (2 << 2 = 0x08)
  // and keeps bit 0, giving 0x09.
  g->ControlBlock.Flags = 0x01;
  g->SetDisposalMethod(2);
  EXPECT_EQ(g->ControlBlock.Flags, 0x09);
  Watch(image);
  // The frame's local table has two colours, so 7 is out of range. The entry falls back to 0 with
  // a warning instead of throwing.
  g->SetTransparentEntry(7);
  EXPECT_EQ(g->TransparentEntry(), 0);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Invalid color index"}));
  g->SetTransparentEntry(1);
  g->SetTransparencyFlag(true);
  TGIFGraphicControlExtension* raw = g.get();
  f->ExtensionBlocks().AppendItem(std::move(g));
  EXPECT_EQ(f->ControlExtension(), raw);
  EXPECT_TRUE(f->IsTransparent());
  // The control extension is the only block, at index 0. Deleting it also clears the frame's
  // transparency and its ControlExtension.
  f->ExtensionBlocks().DeleteItem(0);
  EXPECT_FALSE(f->IsTransparent()) << "freeing the control extension makes the frame opaque";
  EXPECT_EQ(f->ControlExtension(), nullptr);

  TMemoryStream target;
  // A TGIFStream wrapped around another stream refuses direct Read and Write calls.
  TGIFStream bare(target);
  uint8_t b = 0;
  EXPECT_EQ(MessageOf([&] { bare.Read(&b, 1); }), "Invalid stream operation");
  EXPECT_EQ(MessageOf([&] { bare.Write(&b, 1); }), "Invalid stream operation");
}

TEST(GifImage, AssignCopiesFramesAndSettingsReportsToTheSourcesHandlersThenDropsThem) {
  TGIFImage source;
  AddIndexedFrame(source, 1, 2, 3, 1, {0, 1, 1}, {0x010203, 0x040506});
  auto comment = std::make_unique<TGIFCommentExtension>(source.Frames()[0]);
  comment->CommentLines.Add("kept");
  source.Frames()[0]->ExtensionBlocks().AppendItem(std::move(comment));
  // Of these source settings, the copy takes only DrawFlags. QuantizeBits and SpeedPercent keep
  // the target's own values, 8 and 100.
  source.SetDrawFlags(dfMasked);
  source.SetQuantizeBits(3);
  source.SetSpeedPercent(50);
  std::vector<TObject*> sourceProgress;
  source.OnProgress = [&](TObject* sender, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
    sourceProgress.push_back(sender);
  };
  bool sourceWarned = false;
  source.OnReportWarning = [&](TObject*, int, const std::string&) { sourceWarned = true; };
  TGIFImage target;
  bool ownWarned = false, ownProgress = false;
  target.OnReportWarning = [&](TObject*, int, const std::string&) { ownWarned = true; };
  target.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
    ownProgress = true;
  };
  // Set before Assign and still ckRunLength afterwards: the compression kind is not copied from
  // the source.
  target.SetCompressionKind(ckRunLength);
  // The copy's progress goes to the source's OnProgress, with the target as sender. Afterwards
  // both of the target's own handlers are empty, and its own callbacks were never called.
  target.Assign(&source);
  ASSERT_EQ(target.Frames().Count(), 1);
  EXPECT_NE(target.Frames()[0], source.Frames()[0]);
  EXPECT_EQ(target.Frames()[0]->Left(), 1);
  EXPECT_EQ(target.Frames()[0]->ExtensionBlocks().Count(), 1);
  EXPECT_EQ(target.DrawFlags(), dfMasked);
  EXPECT_EQ(target.QuantizeBits(), 8);
  EXPECT_EQ(target.SpeedPercent(), 100);
  EXPECT_EQ(target.CompressionKind(), ckRunLength);
  // The copy's progress went to the source's handler, with the copy as sender.
  ASSERT_FALSE(sourceProgress.empty());
  EXPECT_EQ(sourceProgress.front(), &target);
  EXPECT_FALSE(ownProgress);
  EXPECT_FALSE(target.OnProgress);
  EXPECT_FALSE(target.OnReportWarning);
  // The target now has no warning handler, and the source's handler is not reached either. This
  // warning therefore goes nowhere, while the source keeps its own handler.
  target.Warning(&target, 1, "x");
  EXPECT_FALSE(ownWarned);
  EXPECT_FALSE(sourceWarned);
  EXPECT_TRUE(source.OnReportWarning);
  // The header is not a frame, so AddFrame rejects it with a type error.
  EXPECT_EQ(MessageOf([&] { target.AddFrame(&target.Header()); }), "Object type not supported for operation");
}

TEST(GifImage, ClipboardRoundTripGivesTheSameStream) {
  TGIFImage image;
  AddIndexedFrame(image, 0, 0, 3, 2, {0, 1, 2, 2, 1, 0}, {0xFF, 0xFF00, 0xFF0000});
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  WORD format = 0;
  HANDLE data = nullptr;
  HPALETTE palette = nullptr;
  // Places the picture on the open clipboard. The returned format, handle and palette are not used
  // afterwards.
  image.SaveToClipboardFormat(format, data, palette);
  CloseClipboard();
  ASSERT_TRUE(OpenClipboard(nullptr));
  TGIFImage back;
  // Null data and palette make the load read the picture's own registered format from the open
  // clipboard.
  back.LoadFromClipboardFormat(static_cast<WORD>(TGIFImage::ClipboardFormat()), nullptr, nullptr);
  CloseClipboard();
  EXPECT_EQ(SaveToBytes(back), SaveToBytes(image));
  // Any format other than the picture's own is refused.
  EXPECT_EQ(MessageOf([&] { back.LoadFromClipboardFormat(CF_TEXT, nullptr, nullptr); }), "Unsupported clipboard format");
}

TEST(GifImage, WithoutAnyColourTableIndexIDrawsAsGreyI) {
  GifBytes g;
  // A GIF89a header for a 3 x 1 screen, with width and height little-endian. A packed byte of 0
  // means there is no global table; background and aspect are also 0.
  g.Raw({'G', 'I', 'F', '8', '9', 'a', 3, 0, 1, 0, 0, 0, 0});
  // Clear code 4, then literals 0, 1 and 3 at 3 bits, then end code 5 at 4 bits, because the
  // decoder's table reaches 8 entries after the third literal.
  g.Image(0, 0, 3, 1).Codes(2, {{4, 3}, {0, 3}, {1, 3}, {3, 3}, {5, 4}}).Trailer();
  TGIFImage image;
  LoadFromBytes(image, g.b);
  TBitmap b;
  b.Assign(&image);
  b.SetPixelFormat(pf24bit);
  // With no table anywhere, index i is drawn as grey (i, i, i): 0, 1 and 3 give 0x000000, 0x010101
  // and 0x030303.
  EXPECT_EQ(b.Canvas()->Pixels(0, 0), TColor(0x000000));
  EXPECT_EQ(b.Canvas()->Pixels(1, 0), TColor(0x010101));
  EXPECT_EQ(b.Canvas()->Pixels(2, 0), TColor(0x030303));
}

}  // namespace
