// Animated cursors: reading, writing and editing TAnimatedCursor, scanning a
// file for its frames, and the cursor opened as a GIF picture.
#include <gtest/gtest.h>

#include "ani_test_util.h"
#include "exception_text.h"
#include "icons/ani_cursor_image.h"
#include "icons/animated_cursor.h"
#include "icons/sub_icon_render.h"
#include "test_support.h"

using namespace anitest;

namespace {

// The stream reads straight from the vector's bytes. A refusal propagates as the loader's
// exception.
void LoadBytes(TAnimatedCursor& c, const std::vector<uint8_t>& bytes) {
  TCustomMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  c.LoadFromStream(s);
}

// Copies Size() bytes from the start of the memory stream, so the result is the whole saved file.
std::vector<uint8_t> SaveBytes(TAnimatedCursor& c) {
  TMemoryStream s;
  c.SaveToStream(s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

std::vector<int> List(TListLongint& l) {
  std::vector<int> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}

// Same layout as the oracle's two-frame cursor. Options let tests drop padding or count the RIFF
// header in its size.
std::vector<uint8_t> TwoFrameFile(const Options& o = {}) {
  return Riff({Info("Spin", "Quorvane tests"), Anih(2, 4, 10, 3), Chunk{"rate", Words({6, 12, 6, 1})},
               Chunk{"seq ", Words({0, 1, 0, 1})}, Frames({CursorFrame(0x11, 3, 5), CursorFrame(0x22, 7, 9, 16)})},
              o);
}

TEST(AnimatedCursor, ReadsFramesStepsRatesTitleAndArtist) {
  TAnimatedCursor c;
  LoadBytes(c, TwoFrameFile());
  ASSERT_EQ(c.GetFrameCount(), 2);
  EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(List(c.Rates()), (std::vector<int>{6, 12, 6, 1}));
  EXPECT_EQ(c.Title, "Spin");
  EXPECT_EQ(c.Artist, "Quorvane tests");
  EXPECT_EQ(c.GetFrameImage(0)->HotspotX(), 3);
  EXPECT_EQ(c.GetFrameImage(1)->HotspotY(), 9);
  // Step 3 is frame 1, the 16x16 one, so the width proves steps map through the seq chunk.
  EXPECT_EQ(c.GetStepImage(3)->GetWidth(), 16);
  EXPECT_EQ(c.Header.nFrames, 2);
  // Anih writes 0 for the width, yet the loaded header reports 32, the size of the frames.
  EXPECT_EQ(c.Header.iWidth, 32);
}

// Without padding, INAM's 5-byte body is followed at once by IART, so a reader that always skips a
// pad byte would lose the artist.
TEST(AnimatedCursor, PaddedOrNotAndEitherRiffSizeReadAlike) {
  for (bool pad : {true, false})
    for (bool whole : {true, false}) {
      TAnimatedCursor c;
      LoadBytes(c, TwoFrameFile(Options{pad, whole}));
      EXPECT_EQ(c.GetFrameCount(), 2) << pad << whole;
      EXPECT_EQ(c.Title, "Spin");
      EXPECT_EQ(c.Artist, "Quorvane tests");
      EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1, 0, 1}));
    }
}

TEST(AnimatedCursor, MissingSequenceAndRatesAreCompleted) {
  TAnimatedCursor c;
  // With no seq or rate chunk, the steps become 0..2 and every rate takes the header's 8. The
  // sequence flag is set after the load even though the file's flags were 1.
  LoadBytes(c, Riff({Anih(3, 3, 8, 1), Frames({CursorFrame(1, 0, 0), CursorFrame(2, 0, 0), CursorFrame(3, 0, 0)})}));
  EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(List(c.Rates()), (std::vector<int>{8, 8, 8}));
  EXPECT_TRUE(c.Header.bfAttributes & kAniFlagSequence);

  // A sequence past the frames loses those steps; rates follow the steps.
  TAnimatedCursor d;
  // Steps 7 and 2 name no frame of two and are dropped, leaving original steps 0, 2 and 4 as
  // {0,1,1}. The rate chunk only covers original steps 0 and 1, so step 0 keeps 1, and steps 2 and
  // 4 take the header rate 4.
  LoadBytes(d, Riff({Anih(2, 5, 4, 3), Chunk{"seq ", Words({0, 7, 1, 2, 1})}, Chunk{"rate", Words({1, 2})},
                     Frames({CursorFrame(1, 0, 0), CursorFrame(2, 0, 0)})}));
  EXPECT_EQ(List(d.Steps()), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(List(d.Rates()), (std::vector<int>{1, 4, 4}));
}

TEST(AnimatedCursor, HostileFilesFailOrLoadWithoutReadingOutside) {
  std::vector<uint8_t> good = TwoFrameFile();
  // Both values override a RIFF size whose true value here is 48 (12+44 bytes, less 8): 43 falls
  // short of the chunks and 2000001 is far past them.
  for (int64_t size : {43, 2000001}) {
    TAnimatedCursor c;
    EXPECT_EQ(MessageOf([&] { LoadBytes(c, Riff({Anih(0, 0, 1, 1)}, {}, size)); }), "Invalid stream format");
    EXPECT_EQ(c.LastRefusal(), "a RIFF size outside what a cursor file has");
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int frames;
    const char* reason;  // the first rule that fired, as LastRefusal names it
  };
  // Each chunk below lies about one size. An icon claims 400000 bytes, a list claims 2 bytes (less
  // than its type) or 0xFFFFFFF0, and a rate chunk claims 0x7FFFFFFF. The icon is 60 bytes of 0xAB
  // with no directory, and INAM claims 9999 inside a small INFO list.
  Chunk longIcon = CursorFrame(1, 0, 0);
  longIcon.sizeOverride = 400000;
  Chunk shortList = Frames({CursorFrame(1, 0, 0)});
  shortList.sizeOverride = 2;
  Chunk hugeList = Frames({CursorFrame(1, 0, 0)});
  hugeList.sizeOverride = 0xFFFFFFF0;
  Chunk bigRate{"rate", Words({1, 2})};
  bigRate.sizeOverride = 0x7FFFFFFF;
  Chunk garbage{"icon", std::vector<uint8_t>(60, 0xAB)};
  Chunk infoLie = Info("t", "a");
  infoLie.children[0].sizeOverride = 9999;
  // These files are not refused: each loads what it can, with frames read after or despite the bad
  // chunk, and records the first rule broken. The last case reads cleanly and leaves the reason
  // empty.
  const std::vector<Case> cases = {
      {"icon chunk past the end", Riff({Anih(1, 1, 1, 1), Frames({longIcon})}), 0, "an icon chunk runs past the end"},
      {"list shorter than its type", Riff({Anih(1, 1, 1, 1), shortList}), 0, "a list shorter than its type"},
      {"list past the end", Riff({Anih(1, 1, 1, 1), hugeList}), 1, "a list runs past the end"},
      {"rate past the end", Riff({Anih(1, 1, 1, 1), bigRate, Frames({CursorFrame(1, 0, 0)})}), 0,
       "a chunk runs past the end"},
      {"icon without a directory", Riff({Anih(1, 1, 1, 1), Frames({garbage, CursorFrame(1, 2, 3)})}), 1,
       "an icon chunk without a directory"},
      {"text past its list", Riff({infoLie, Anih(1, 1, 1, 1), Frames({CursorFrame(1, 2, 3)})}), 1,
       "a text runs past its list"},
      {"every chunk read", Riff({Anih(1, 1, 1, 1), Frames({CursorFrame(1, 2, 3)})}), 1, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TAnimatedCursor c;
    LoadBytes(c, k.bytes);
    EXPECT_EQ(c.GetFrameCount(), k.frames);
    EXPECT_EQ(c.LastRefusal(), k.reason);
    // Whatever was dropped, each step must still name a loaded frame and there must be exactly one
    // rate per step.
    for (int s = 0; s < c.GetStepCount(); ++s) EXPECT_LT(c.Steps()[s], c.GetFrameCount());
    EXPECT_EQ(c.Rates().Count(), c.GetStepCount());
  }
  // Every cut of a good file either is refused or loads; a refused load keeps
  // what the cursor held, and a cut before the header's end, where no frame
  // has been read either, is refused.
  const std::string text(good.begin(), good.end());
  // The header chunk ends after its 8-byte head and 36-byte body. The assert makes sure no frame
  // data comes before that point.
  const size_t anihEnd = text.find("anih") + 8 + 36;
  ASSERT_LT(anihEnd, text.find("fram"));
  TAnimatedCursor held;
  LoadBytes(held, good);
  // Takes every third length, starting from the empty file. After each accepted cut, held is
  // reloaded from the good file, so the next refusal check still expects 2 frames.
  for (size_t n = 0; n < good.size(); n += 3) {
    bool refused = false;
    try {
      LoadBytes(held, std::vector<uint8_t>(good.begin(), good.begin() + n));
    } catch (const EInvalidGraphic&) {
      refused = true;
      EXPECT_EQ(held.GetFrameCount(), 2);
    }
    EXPECT_EQ(refused, n < anihEnd) << n;
    if (!refused) LoadBytes(held, good);
  }
}

// A cursor file without a whole "anih" chunk is read as one: the cursor keeps
// the header it had (a new one's defaults), and its frames say the rest.
TEST(AnimatedCursor, AFileWithoutItsHeaderKeepsTheDefaultOne) {
  // An anih chunk of 12 bytes, short of the 36 the header needs, is treated as no header at all.
  Chunk shortHeader{"anih", Words({36, 9, 9})};
  for (const auto& file : {Riff({Frames({CursorFrame(1, 2, 3), CursorFrame(2, 4, 5)})}),
                           Riff({shortHeader, Frames({CursorFrame(1, 2, 3), CursorFrame(2, 4, 5)})})}) {
    TAnimatedCursor c;
    LoadBytes(c, file);
    EXPECT_EQ(c.LastRefusal(), "no anih header");
    ASSERT_EQ(c.GetFrameCount(), 2);
    EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1}));
    EXPECT_EQ(List(c.Rates()), (std::vector<int>{10, 10})) << "the default rate";
    // The frame count in the header comes from the two frames read, not from a header in the file.
    EXPECT_EQ(c.Header.nFrames, 2);
    EXPECT_EQ(c.Header.iWidth, 32);
    EXPECT_EQ(c.GetFrameImage(1)->HotspotX(), 4);
  }
}

// Data with neither a header nor a frame is no cursor: a file cut inside its
// header, and files whose first chunk's size or id is damaged, are refused
// with the first rule that fired, where they loaded as cursors of no frames.
TEST(AnimatedCursor, AFileWithNeitherHeaderNorFrameIsRefused) {
  for (const DamagedAni& c : DamagedAnis()) {
    SCOPED_TRACE(c.name);
    TAnimatedCursor held;
    // The cursor first holds two frames, so a refusal can be seen to leave them in place.
    LoadBytes(held, TwoFrameAni());
    EXPECT_EQ(MessageOf([&] { LoadBytes(held, c.bytes); }), "Invalid stream format");
    EXPECT_EQ(held.LastRefusal(), c.reason);
    EXPECT_EQ(held.GetFrameCount(), 2) << "a refused load keeps what the cursor held";
  }
}

TEST(AnimatedCursor, WritesTheRiffLayoutAndChangesNothingInMemory) {
  TAnimatedCursor c;
  LoadBytes(c, Riff({Anih(2, 4, 10, 1), Chunk{"rate", Words({6, 6, 6, 6})}, Chunk{"seq ", Words({0, 1, 0, 1})},
                     Frames({CursorFrame(0x11, 3, 5), CursorFrame(0x22, 7, 9)})}));
  // The title changes after the load, so the saved INAM must carry "abcd", not anything read from
  // the file.
  c.Title = "abcd";
  const std::vector<uint8_t> out = SaveBytes(c);
  // The RIFF size leaves out the 8 bytes of "RIFF" and the size field itself.
  EXPECT_EQ(icontest::Get32(out, 4), out.size() - 8);
  // INFO: "INAM" 5, "abcd", 0, pad; "IART" 1, 0, pad.
  const std::vector<uint8_t> info = {'I', 'N', 'A', 'M', 5, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0,
                                     'I', 'A', 'R', 'T', 1, 0, 0, 0, 0, 0};
  // 12 bytes of RIFF head, 8+36 for the header chunk and 12 for LIST, its size and "INFO". So the
  // writer puts the header first and the INFO list right after.
  const size_t infoAt = 12 + 8 + 36 + 12;  // after the header chunk and the list's own head
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + infoAt, out.begin() + infoAt + info.size()), info);
  const std::string text(out.begin(), out.end());
  EXPECT_EQ(text.find("rate"), std::string::npos) << "equal rates go into the header";
  EXPECT_NE(text.find("seq "), std::string::npos);
  // In memory: rates, hotspots and steps as before.
  EXPECT_EQ(List(c.Rates()), (std::vector<int>{6, 6, 6, 6}));
  EXPECT_EQ(c.GetFrameImage(1)->HotspotX(), 7);

  TAnimatedCursor back;
  LoadBytes(back, out);
  EXPECT_EQ(List(back.Rates()), (std::vector<int>{6, 6, 6, 6}));
  // After the reload, the single rate comes back from the header's display rate, not from a rate
  // chunk.
  EXPECT_EQ(back.Header.iDispRate, 6);
  EXPECT_EQ(back.GetFrameImage(0)->HotspotY(), 5);
  EXPECT_EQ(back.GetFrameImage(1)->HotspotX(), 7) << "each frame keeps its own hotspot";
  EXPECT_EQ(back.Title, "abcd");
  EXPECT_EQ(back.Artist, "");
  // Steps 0,1,0,1 are not the identity, so a "seq " chunk is written and the flag is set.
  EXPECT_TRUE(back.Header.bfAttributes & kAniFlagSequence);

  // Identity steps: no sequence flag, no "seq " chunk.
  TAnimatedCursor plain;
  LoadBytes(plain, Riff({Anih(2, 2, 5, 1), Frames({CursorFrame(1, 0, 0), CursorFrame(2, 0, 0)})}));
  const std::vector<uint8_t> p = SaveBytes(plain);
  const std::string ptext(p.begin(), p.end());
  EXPECT_EQ(ptext.find("seq "), std::string::npos);
  const size_t anih = ptext.find("anih");
  // The flags word sits 32 bytes into the header body. With identity steps only the icon flag
  // remains.
  EXPECT_EQ(icontest::Get32(p, anih + 8 + 32), kAniFlagIcon);
}

TEST(AnimatedCursor, EditingKeepsStepsFramesAndRatesTogether) {
  TAnimatedCursor c;
  LoadBytes(c, Riff({Anih(3, 3, 5, 1), Chunk{"rate", Words({1, 2, 3})},
                     Frames({CursorFrame(1, 0, 0), CursorFrame(2, 0, 0), CursorFrame(3, 0, 0)})}));
  TAdvancedIcon* second = c.GetFrame(1);
  // With identity steps, the frame itself moves: frames 0,1,2 become 1,2,0, and the rates move
  // with them, 1,2,3 becoming 2,3,1.
  c.MoveStep(0, 2);  // identity steps: the frame moves, steps stay the identity
  EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(c.GetFrame(0), second);
  EXPECT_EQ(List(c.Rates()), (std::vector<int>{2, 3, 1}));
  // Reversing frames 1,2,0 gives 0,2,1, so the old second frame ends last; rates 2,3,1 become
  // 1,3,2.
  c.ReverseSteps();
  EXPECT_EQ(c.GetFrame(2), second);
  EXPECT_EQ(List(c.Rates()), (std::vector<int>{1, 3, 2}));
  // The new step's rate is 3, the same as the step now after it. The given name shows at position
  // 1 of Frames().
  c.InsertStep(1, std::make_unique<TAdvancedCursor>(), "new");
  EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(c.Frames()[1], "new");
  EXPECT_EQ(List(c.Rates()), (std::vector<int>{1, 3, 3, 2}));
  // Removing the inserted step also removes its frame, leaving 3 frames in identity order.
  c.DeleteStep(1);
  EXPECT_EQ(c.GetFrameCount(), 3);
  EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1, 2}));

  auto other = std::make_unique<TAnimatedCursor>();
  // This cursor has one frame shown twice, with no rate chunk. Both appended steps name the new
  // frame 3 and take its header rate 7.
  LoadBytes(*other, Riff({Anih(1, 2, 7, 3), Chunk{"seq ", Words({0, 0})}, Frames({CursorFrame(9, 0, 0)})}));
  c.AppendCursor(std::move(other));
  EXPECT_EQ(c.GetFrameCount(), 4);
  EXPECT_EQ(List(c.Steps()), (std::vector<int>{0, 1, 2, 3, 3}));
  EXPECT_EQ(List(c.Rates()), (std::vector<int>{1, 3, 2, 7, 7}));

  TAnimatedCursor copy;
  // Assign copies the frames themselves, not pointers, while the steps match.
  copy.Assign(&c);
  EXPECT_EQ(copy.GetFrameCount(), 4);
  EXPECT_NE(copy.GetFrame(0), c.GetFrame(0));
  EXPECT_EQ(List(copy.Steps()), List(c.Steps()));
}

// Appending a cursor keeps what each of its steps shows, whatever order its
// steps first show its frames in.
TEST(AnimatedCursor, AppendedStepsShowTheirOwnFrames) {
  struct Case {
    const char* what;
    std::vector<uint32_t> steps;
  } cases[] = {
      {"identity", {0, 1, 2}}, {"reversed", {2, 1, 0}}, {"repeated", {1, 1, 0, 0, 2}}, {"gaps", {0, 2}},
      {"one frame twice", {2, 0, 2}},
  };
  for (const Case& k : cases)
    for (const bool full : {false, true}) {
      auto other = std::make_unique<TAnimatedCursor>();
      std::vector<uint32_t> rates;
      // Rates 1..n let each appended step's rate show which of other's steps it came from.
      for (size_t i = 0; i < k.steps.size(); ++i) rates.push_back(uint32_t(i + 1));
      // The frames differ in size and fill, so their bits tell any two frames apart.
      LoadBytes(*other, Riff({Anih(3, uint32_t(k.steps.size()), 5, 3), Chunk{"rate", Words(rates)},
                              Chunk{"seq ", Words(k.steps)},
                              Frames({CursorFrame(0x11, 0, 0, 16), CursorFrame(0x22, 0, 0, 32),
                                      CursorFrame(0x33, 0, 0, 48)})}));
      // Recorded before the move, because other is empty once appended.
      std::vector<std::vector<uint8_t>> shown;
      for (int s = 0; s < other->GetStepCount(); ++s) shown.push_back(other->GetStepImage(s)->Bits());
      TAnimatedCursor c;
      if (full) LoadBytes(c, TwoFrameFile());
      // This is 0 for an empty cursor and 4 after TwoFrameFile, the offset at which the appended
      // steps must start.
      const int before = c.GetStepCount();
      c.AppendCursor(std::move(other));
      ASSERT_EQ(c.GetStepCount(), before + int(k.steps.size())) << k.what;
      for (int s = 0; s < c.GetStepCount(); ++s) ASSERT_LT(c.Steps()[s], c.GetFrameCount()) << k.what << " " << s;
      for (size_t s = 0; s < shown.size(); ++s) {
        EXPECT_EQ(c.GetStepImage(before + int(s))->Bits(), shown[s]) << k.what << (full ? " full " : " empty ") << s;
        EXPECT_EQ(c.Rates()[before + int(s)], int(s + 1)) << k.what;
      }
      // What it shows survives a save: the step list names frames the file holds.
      TAnimatedCursor back;
      LoadBytes(back, SaveBytes(c));
      ASSERT_EQ(back.GetStepCount(), c.GetStepCount()) << k.what;
      for (size_t s = 0; s < shown.size(); ++s)
        EXPECT_EQ(back.GetStepImage(before + int(s))->Bits(), shown[s]) << k.what << " saved " << s;
    }
}

// A frame chunk whose 2,048 entries all name one 256 x 256 image: the cursor
// reader and the frame scan hold the image once (each entry once took a copy,
// 563 MB in all).
TEST(AnimatedCursor, AFrameWhoseEntriesNameOneImageHoldsItOnce) {
  const std::vector<uint8_t> frame = icontest::SharedImageIco(256, 2048);
  const std::vector<uint8_t> file = Riff({Anih(1, 1, 10, 1), Frames({Chunk{"icon", frame}})});
  // 4 bytes per pixel plus one mask bit per pixel: 262144+8192 = 270336 bytes, 264 KB. The bound
  // is then 16 times that, times the sanitizer slack.
  const long imageKb = long(256 * 256 * 4 + 256 * 256 / 8) / 1024;
  const long boundKb = 16 * imageKb * icontest::kSanitizerMemorySlack;
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("a.ani"), file);
  TAnimatedCursor c;
  TAdvancedIcon scanned;
  // The cursor is loaded here, so the frame checks below still see it even if the memory checks
  // are skipped.
  const long cursorKb = icontest::PeakGrowthKb([&] { LoadBytes(c, file); });
  const long scanKb =
      icontest::PeakGrowthKb([&] { EXPECT_TRUE(scanned.LoadFromAniFile(dir.File("a.ani"), 0, nullptr)); });
  // A negative growth means the peak could not be measured, so the bounds cannot be judged.
  if (cursorKb < 0 || scanKb < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  ASSERT_LT(cursorKb, boundKb) << "kilobytes taken by the cursor's load; one image is " << imageKb;
  ASSERT_LT(scanKb, boundKb) << "kilobytes taken by the scan; one image is " << imageKb;
  ASSERT_EQ(c.GetFrameCount(), 1);
  for (TAdvancedIcon* icon : {c.GetFrame(0), &scanned}) {
    ASSERT_EQ(icon->Count(), 2048);
    // Equal data pointers for the first and last entries show the image bits are shared, not
    // copied.
    EXPECT_EQ(icon->Images()[2047]->Bits().data(), icon->Images()[0]->Bits().data());
  }
}

TEST(AnimatedCursor, ScanningAFileFindsTheFrameImages) {
  qvtest::TempDir dir;
  const std::string file = dir.File("a.ani");
  qvtest::WriteFileBytes(file, TwoFrameFile());
  TAdvancedIcon icon;
  // A limit of 0 takes every frame image; a limit of 1 stops after one.
  EXPECT_TRUE(icon.LoadFromAniFile(file, 0, nullptr));
  EXPECT_EQ(icon.Count(), 2);
  TAdvancedIcon limited;
  EXPECT_TRUE(limited.LoadFromAniFile(file, 1, nullptr));
  EXPECT_EQ(limited.Count(), 1);
  TIconList list;
  TAdvancedIcon unused;
  // When a list is passed, the images go into it and the icon itself stays empty.
  EXPECT_TRUE(unused.LoadFromAniFile(file, 0, &list));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(unused.Count(), 0);

  // An old writer's file without the form type: the scan finds "ACON" later.
  std::vector<uint8_t> old = TwoFrameFile();
  // "anih", a zero byte and "ACON" replace the 4-byte form type, so the form type turns up 5 bytes
  // late. The rest of the file follows from offset 12, and the size field is then rewritten.
  std::vector<uint8_t> noForm = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'a', 'n', 'i', 'h', 0, 'A', 'C', 'O', 'N'};
  noForm.insert(noForm.end(), old.begin() + 12, old.end());
  icontest::Put32(noForm, 4, uint32_t(noForm.size() - 8));
  qvtest::WriteFileBytes(file, noForm);
  TAdvancedIcon scanned;
  EXPECT_TRUE(scanned.LoadFromAniFile(file, 0, nullptr));
  EXPECT_EQ(scanned.Count(), 2);

  std::vector<uint8_t> big = TwoFrameFile();
  // Zero-filled to 2000001 bytes with a matching size field, the file is refused by the scan, as
  // it was by the loader above.
  big.resize(2000001, 0);
  icontest::Put32(big, 4, uint32_t(big.size() - 8));
  qvtest::WriteFileBytes(file, big);
  TAdvancedIcon none;
  EXPECT_FALSE(none.LoadFromAniFile(file, 0, nullptr));
}

TEST(AniCursorImage, StepsBecomeGifFramesWithDelaysLoopAndDisposal) {
  TAniCursorImage image;
  std::vector<uint8_t> bytes = TwoFrameFile();
  TCustomMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  image.LoadFromStream(s);
  // One GIF frame per step (4), not per frame (2). The depth 4 is that of the 4-bit frames.
  EXPECT_EQ(image.StepCount(), 4);
  EXPECT_EQ(image.Depth(), 4);
  ASSERT_EQ(image.Frames().Count(), 4);
  // In hundredths of a second, from rates 6,12,6,1. Rate 1 rounds up to 2.
  const int delays[] = {10, 20, 10, 2};
  for (int i = 0; i < 4; ++i) {
    TGIFGraphicControlExtension* g = image.Frames()[i]->ControlExtension();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->FrameDelay(), delays[i]);
    EXPECT_EQ(g->DisposalMethod(), 2);
    EXPECT_FALSE(g->HasTransparency()) << "composited on the button face";
  }
  // The first frame's extensions start with the looping block (count 0, endless) and hold one
  // comment each for title and artist.
  TGIFExtensionList& first = image.Frames()[0]->ExtensionBlocks();
  auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(first.GetExtensionAt(0));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->LoopCount, 0);
  int comments = 0;
  for (int k = 0; k < first.Count(); ++k)
    if (auto* c = dynamic_cast<TGIFCommentExtension*>(first.GetExtensionAt(k))) {
      ++comments;
      EXPECT_TRUE(c->CommentLines[0] == "Title: Spin" || c->CommentLines[0] == "Artist: Quorvane tests");
    }
  EXPECT_EQ(comments, 2);

  // Not an animated cursor: refused, the frames stay.
  std::vector<uint8_t> junk(100, 7);
  // 100 bytes of 7 are no RIFF file. The refusal leaves the 4 frames from the previous load.
  TCustomMemoryStream j(junk.data(), 100);
  EXPECT_EQ(MessageOf([&] { image.LoadFromStream(j); }), "Invalid stream format");
  EXPECT_EQ(image.Frames().Count(), 4);
}

TEST(AniCursorImage, TransparentBackgroundKeepsMaskedPixels) {
  // A cursor whose mask marks the left half transparent.
  icontest::Entry e;
  e.bits = icontest::DibImage(16, 16, 4, 0x55);
  // The mask starts after the 40-byte header, the 16-entry palette of 4 bytes and 16 rows of
  // pixels. Each mask row is 4 bytes, so setting the first byte of each row masks pixels 0 to 7.
  const size_t maskAt = 40 + 16 * 4 + icontest::RowBytes(16, 4) * 16;
  for (int y = 0; y < 16; ++y) e.bits[maskAt + y * 4] = 0xFF;
  // Under IcoFile type 2 these fields hold the hotspot, so this frame's hotspot is 1,1.
  e.planes = 1;
  e.bitCount = 1;
  std::vector<uint8_t> bytes = Riff({Anih(1, 1, 3, 1), Frames({Chunk{"icon", icontest::IcoFile({e}, 2)}})});
  TAniCursorImage image;
  // Set before the load so that frames are built without the background; masked pixels then stay
  // transparent.
  image.SetBackground(kNoBackground);
  TCustomMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  image.LoadFromStream(s);
  ASSERT_EQ(image.Frames().Count(), 1);
  TGIFSubImage* f = image.Frames()[0];
  ASSERT_TRUE(f->IsTransparent());
  EXPECT_EQ(f->PixelAt(0, 0), f->TransparentIndex());
  // Pixel 12 lies in the unmasked right half.
  EXPECT_NE(f->PixelAt(12, 0), f->TransparentIndex());
  // A rate of 3 becomes 5 hundredths, at the same scale as 6 becoming 10 above.
  EXPECT_EQ(f->ControlExtension()->FrameDelay(), 5);
}

}  // namespace
