#include "icons/icon_pictures.h"

#include <gtest/gtest.h>

#include "exception_text.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "allocation_count.h"
#include "icon_test_util.h"
#include "base/rus_clipboard.h"
#include "icons/advanced_icon.h"
#include "platform/graphics/graphics_icon.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "test_support.h"

using namespace icontest;

namespace {

std::vector<uint8_t> Bytes(TMemoryStream& s) { return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()); }

TEST(IconPictures, IcoStreamRoundTripsAndCursorRefusesIcons) {
  const auto file = IcoFile({Entry{DibImage(16, 16, 4)}, Entry{DibImage(32, 32, 8)}});
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TExIcon icon;
  icon.LoadFromStream(s);
  EXPECT_EQ(icon.ImageCount(), 2);
  EXPECT_EQ(icon.GetWidth(), 16);
  EXPECT_EQ(icon.PixelFormat(), pf4bit);
  icon.SetCurrentIndex(1);
  EXPECT_EQ(icon.GetWidth(), 32);
  EXPECT_EQ(icon.PixelFormat(), pf8bit);
  TMemoryStream out;
  icon.SaveToStream(out);
  const auto saved = Bytes(out);
  EXPECT_EQ(Get16(saved, 4), 2);
  EXPECT_EQ(saved[6 + 2], 16);  // colour count of a 4-bit image
  EXPECT_EQ(Get16(saved, 6 + 6), 0);
  EXPECT_EQ(Get16(saved, 22 + 6), 8);

  s.SetPosition(0);
  TExCursor cursor;
  EXPECT_EQ(MessageOf([&] { cursor.LoadFromStream(s); }), "Invalid Icon or Cursor");
}

TEST(IconPictures, CursorFilesKeepTheirHotspots) {
  Entry e{DibImage(32, 32, 1)};
  e.planes = 5;
  e.bitCount = 9;
  const auto file = IcoFile({e}, 2);
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("a.cur"), file);
  TExCursor cursor;
  cursor.LoadFromFile(dir.File("a.cur"));
  EXPECT_EQ(cursor.GetWidth(), 32);
  cursor.SaveToFile(dir.File("b.cur"));
  const auto again = qvtest::ReadFileBytes(dir.File("b.cur"));
  EXPECT_EQ(Get16(again, 2), 2);
  EXPECT_EQ(Get16(again, 6 + 4), 5);
  EXPECT_EQ(Get16(again, 6 + 6), 9);
  EXPECT_EQ(Get32(again, 6 + 8), e.bits.size());

  qvtest::WriteFileBytes(dir.File("i.ico"), IcoFile({e}, 1));
  EXPECT_EQ(MessageOf([&] { TExCursor().LoadFromFile(dir.File("i.ico")); }), "Invalid Icon or Cursor");
}

TEST(IconPictures, SidesOf256AreZeroInTheEntryAndLargerOnesARangeError) {
  const auto png = PngHeaderOnly(256, 256);
  Entry e{png};
  const auto file = IcoFile({e});
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TExIcon icon;
  icon.LoadFromStream(s);
  EXPECT_EQ(icon.GetWidth(), 256);
  EXPECT_EQ(icon.GetHeight(), 256);
  TMemoryStream out;
  icon.SaveToStream(out);
  const auto saved = Bytes(out);
  EXPECT_EQ(saved[6], 0);
  EXPECT_EQ(saved[7], 0);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 22, saved.end()), png);
}

TEST(IconPictures, HostileStreamsAreRefused) {
  auto cut = IcoFile({Entry{DibImage(16, 16, 4)}});
  cut.resize(cut.size() - 50);
  auto hugeCount = IcoFile({Entry{DibImage(16, 16, 4)}}, 1, 60000);
  auto deep = DibImage(16, 16, 4);
  Put16(deep, 14, 7);
  auto badDepth = IcoFile({Entry{deep}});
  auto tiny = IcoFile({Entry{std::vector<uint8_t>(10, 0)}});
  // A compression word of garbage, and a header that claims 233 x 4.5 million
  // pixels: refused when read, as the icon model refuses them, not when drawn.
  auto packed = DibImage(16, 16, 4);
  Put32(packed, 16, 0xDE00);
  auto garbageCompression = IcoFile({Entry{packed}});
  auto tall = DibImage(16, 16, 4);
  Put32(tall, 4, 233);
  Put32(tall, 8, 9000000);
  auto claimsTooMuch = IcoFile({Entry{tall}});
  const auto good = IcoFile({Entry{DibImage(8, 8, 1)}});
  const struct {
    const std::vector<uint8_t>* file;
    const char* reason;  // the rule that fired, as LastRefusal names it
  } cases[] = {{&cut, "an image runs past the end"},
               {&hugeCount, "the directory runs past the end"},
               {&badDepth, "depth without pixels"},
               {&tiny, "header cut short"},
               {&garbageCompression, "unknown compression"},
               {&claimsTooMuch, "side above the limit"}};
  for (const auto& [f, reason] : cases) {
    TCustomMemoryStream s(f->data(), int64_t(f->size()));
    TExIcon icon;
    EXPECT_THROW(icon.LoadFromStream(s), EInvalidGraphic);
    EXPECT_EQ(icon.LastRefusal(), reason);
    // A picture that held an icon keeps it, and saves the same bytes.
    TCustomMemoryStream g(good.data(), int64_t(good.size()));
    icon.LoadFromStream(g);
    TMemoryStream before;
    icon.SaveToStream(before);
    s.SetPosition(0);
    EXPECT_THROW(icon.LoadFromStream(s), EInvalidGraphic);
    EXPECT_EQ(icon.GetWidth(), 8);
    TMemoryStream after;
    icon.SaveToStream(after);
    EXPECT_EQ(Bytes(after), Bytes(before));
  }
  // A cursor picture reading a stream whose image is shorter than the hotspot
  // words it expects in front.
  const auto shortCursorImage = IcoFile({Entry{std::vector<uint8_t>{1, 2}}}, 2);
  {
    TCustomMemoryStream s(shortCursorImage.data(), int64_t(shortCursorImage.size()));
    TExCursor cursor;
    EXPECT_THROW(cursor.LoadFromStream(s), EInvalidGraphic);
    EXPECT_EQ(cursor.LastRefusal(), "an image shorter than its hotspot words");
  }
  // The icon model refuses the same images.
  for (const auto* f : {&badDepth, &garbageCompression, &claimsTooMuch}) {
    TCustomMemoryStream s(f->data(), int64_t(f->size()));
    TAdvancedIcon model;
    model.LoadFromStream(s);
    EXPECT_EQ(model.Count(), 0);
  }
}

// Entries that all name one image are one image to the icon picture: the
// 2,048-entry file of one 256 x 256 image loads near one image's memory (each
// entry once took a copy, 563 MB) and saves back to its own bytes; entries
// that name distinct spans are read until the bytes they take reach a small
// multiple of the data, then refused.
TEST(IconPictures, EntriesNamingOneImageHoldItOnce) {
  const auto file = SharedImageIco(256, 2048);
  const long imageKb = long(256 * 256 * 4 + 256 * 256 / 8) / 1024;
  const long boundKb = 16 * imageKb * icontest::kSanitizerMemorySlack;
  TExIcon icon;
  const long grew = PeakGrowthKb([&] {
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    icon.LoadFromStream(s);
  });
  if (grew < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  ASSERT_LT(grew, boundKb) << "kilobytes taken by the load; one image is " << imageKb;
  EXPECT_EQ(icon.ImageCount(), 2048);
  TMemoryStream out;
  icon.SaveToStream(out);
  EXPECT_EQ(Bytes(out), file);

  auto spans = file;
  Put32(spans, 6 + 16 + 8, Get32(spans, 6 + 8) - 4);  // the second entry names a span of its own
  TCustomMemoryStream s(spans.data(), int64_t(spans.size()));
  TExIcon twoSpans;
  twoSpans.LoadFromStream(s);
  EXPECT_EQ(twoSpans.ImageCount(), 2048);

  const auto hostile = OverlappingSpansIco(256, 2048);  // every entry a span of its own: 545 MB
  const long fileKb = long(hostile.size()) / 1024;
  TExIcon refused;
  const long hostileKb = PeakGrowthKb([&] {
    TCustomMemoryStream h(hostile.data(), int64_t(hostile.size()));
    EXPECT_THROW(refused.LoadFromStream(h), EInvalidGraphic);
  });
  EXPECT_EQ(refused.LastRefusal(), "the images claim more bytes than the data holds");
  EXPECT_LT(hostileKb, 32 * fileKb * icontest::kSanitizerMemorySlack) << "the file is " << fileKb << " KB";
}

// Entries whose spans overlap are read by the icon picture as by the icon
// model: a first entry whose size runs on over the second image, three
// entries each naming a span of one image, and a cursor that names one image
// under two hotspots (two images to the picture, each with its hotspot).
TEST(IconPictures, OverlappingEntriesReadEveryImageAsTheModelDoes) {
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int images;
  } cases[] = {{"first entry runs over the second", OverstatedEntryIco(), 2},
               {"cursor whose first entry runs over the second", OverstatedEntryIco(2), 2},
               {"three spans over one image", OverlappingSpansIco(64, 3), 3},
               {"one image under two hotspots", OneImageTwoHotspotsCur(), 2},
               {"every entry's size runs to the end", EveryEntryToTheEndIco(), 22},
               {"every cursor entry's size runs to the end", EveryEntryToTheEndIco(2), 22}};
  qvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool isCursor = Get16(c.file, 2) == 2;
    TCustomMemoryStream s(c.file.data(), int64_t(c.file.size()));
    std::unique_ptr<TAdvancedIcon> model =
        isCursor ? std::make_unique<TAdvancedCursor>() : std::make_unique<TAdvancedIcon>();
    EXPECT_TRUE(isCursor ? model->LoadCursorFromStream(s) : model->LoadFromStream(s));
    EXPECT_EQ(model->Count(), c.images);
    std::unique_ptr<TExIconCursor> picture;
    if (isCursor) {
      qvtest::WriteFileBytes(dir.File("c.cur"), c.file);
      auto cursor = std::make_unique<TExCursor>();
      EXPECT_NO_THROW(cursor->LoadFromFile(dir.File("c.cur"))) << cursor->LastRefusal();
      picture = std::move(cursor);
    } else {
      picture = std::make_unique<TExIcon>();
      s.SetPosition(0);
      EXPECT_NO_THROW(picture->LoadFromStream(s)) << picture->LastRefusal();
    }
    ASSERT_EQ(picture->ImageCount(), c.images);
    for (int i = 0; i < c.images; ++i) {
      picture->SetCurrentIndex(i);
      EXPECT_EQ(picture->GetWidth(), model->Images()[i]->GetWidth()) << i;
      if (!isCursor) continue;
      // The picture's cursor image as a resource begins with the hotspot words.
      const std::vector<uint8_t> bytes = picture->CurrentImage()->ResourceBytes();
      EXPECT_EQ(Get16(bytes, 0), model->Images()[i]->HotspotX()) << i;
      EXPECT_EQ(Get16(bytes, 2), model->Images()[i]->HotspotY()) << i;
    }
  }
}

// The icon model writes one image under two hotspots as two entries over the
// same bytes (a copied image given another hotspot); the model and the
// cursor picture both read the file back.
TEST(IconPictures, ACursorTheModelWritesWithOneImageUnderTwoHotspotsReadsBack) {
  TAdvancedCursor model;
  {
    const auto image = DibImage(32, 32, 4);
    TCustomMemoryStream bits(image.data(), int64_t(image.size()));
    model.Images().Add(TSubIcon::CreateFromBitsStream<TFileCursorImage>(bits));
  }
  model.Images()[0]->SetHotspot(1, 2);
  model.Images().Add(model.Images()[0]->CreateCopy());
  model.Images()[1]->SetHotspot(7, 9);
  TMemoryStream out;
  model.SaveCursorToStream(out);
  const auto file = Bytes(out);
  ASSERT_EQ(Get32(file, 6 + 12), Get32(file, 22 + 12)) << "the entries share the image's bytes";

  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TAdvancedCursor back;
  EXPECT_TRUE(back.LoadCursorFromStream(s));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Images()[1]->HotspotX(), 7);
  EXPECT_EQ(back.Images()[1]->HotspotY(), 9);

  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("two.cur"), file);
  TExCursor cursor;
  EXPECT_NO_THROW(cursor.LoadFromFile(dir.File("two.cur"))) << cursor.LastRefusal();
  ASSERT_EQ(cursor.ImageCount(), 2);
  cursor.SaveToFile(dir.File("again.cur"));
  const auto again = qvtest::ReadFileBytes(dir.File("again.cur"));
  EXPECT_EQ(Get16(again, 6 + 4), 1);
  EXPECT_EQ(Get16(again, 6 + 6), 2);
  EXPECT_EQ(Get16(again, 22 + 4), 7);
  EXPECT_EQ(Get16(again, 22 + 6), 9);
}

// A picture assigned from one of the other kind holds that kind's images and
// saves them as its own kind's: a cursor's stream begins each image with a
// hotspot (0, 0 for an icon's image), an icon's stream has none, and a
// cursor file holds the hotspot in the entry. Each is read back by its own
// kind with the image's bytes unchanged (the hotspot words used to go with
// the image, so both streams were refused when read back).
TEST(IconPictures, ImagesAssignedFromTheOtherKindSaveAsThisKindsImages) {
  const auto dib = DibImage(16, 16, 32);
  const auto ico = IcoFile({Entry{dib, 16, 16, 1, 32}});
  Entry hotspot{dib, 16, 16, 5, 9};
  const auto cur = IcoFile({hotspot}, 2);
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("source.cur"), cur);
  TExIcon icon;
  TCustomMemoryStream icoStream(ico.data(), int64_t(ico.size()));
  icon.LoadFromStream(icoStream);
  TExCursor cursor;
  cursor.LoadFromFile(dir.File("source.cur"));

  enum class TSave { Stream, CursorFile };
  const struct {
    const char* name;
    TExIconCursor* source;
    bool asCursor;
    TSave save;
  } cases[] = {{"icon in a cursor's stream", &icon, true, TSave::Stream},
               {"icon in a cursor file", &icon, true, TSave::CursorFile},
               {"cursor in an icon's stream", &cursor, false, TSave::Stream}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TExIconCursor> holder, back;
    if (c.asCursor)
      holder = std::make_unique<TExCursor>(), back = std::make_unique<TExCursor>();
    else
      holder = std::make_unique<TExIcon>(), back = std::make_unique<TExIcon>();
    holder->Assign(c.source);
    if (c.save == TSave::Stream) {
      TMemoryStream out;
      holder->SaveToStream(out);
      out.SetPosition(0);
      EXPECT_NO_THROW(back->LoadFromStream(out)) << back->LastRefusal();
    } else {
      static_cast<TExCursor*>(holder.get())->SaveToFile(dir.File("saved.cur"));
      EXPECT_NO_THROW(back->LoadFromFile(dir.File("saved.cur"))) << back->LastRefusal();
    }
    ASSERT_EQ(back->ImageCount(), 1);
    EXPECT_EQ(back->CurrentImage()->Bits(), dib);
    EXPECT_EQ(back->GetWidth(), 16);
    if (c.asCursor) {
      EXPECT_EQ(back->CurrentImage()->hotspotX, 0);
      EXPECT_EQ(back->CurrentImage()->hotspotY, 0);
    }
  }
}

// One image named by many entries: an icon of 40 entries over a 32 x 32
// image stating 4,264 to 4,303 bytes, cursor files naming one 32 x 32 image
// under 18 hotspots and one 16 x 16 image under 21. Each entry names the one
// image, whose bytes are held and charged once: the model and the picture
// read every entry (the model kept 18 of the 40 without a word, the picture
// refused all three files), and each saves one copy of the image, the
// hotspots kept.
TEST(IconPictures, OneImageUnderManySizesOrHotspotsIsOneImage) {
  const auto big = DibImage(32, 32, 32), small = DibImage(16, 16, 32);
  ASSERT_EQ(big.size(), 4264u);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int entries;
    size_t image;
  } cases[] = {{"40 sizes", OneImageManySizesIco(big, 32, 40), 40, big.size()},
               {"18 hotspots", OneImageManyHotspotsCur(big, 32, 18), 18, big.size()},
               {"21 hotspots", OneImageManyHotspotsCur(small, 16, 21), 21, small.size()}};
  qvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool isCursor = Get16(c.file, 2) == 2;
    const size_t oneCopy = 6 + 16 * size_t(c.entries) + c.image;
    auto checkModel = [&](const std::vector<uint8_t>& file) {
      TCustomMemoryStream s(file.data(), int64_t(file.size()));
      std::unique_ptr<TAdvancedIcon> model =
          isCursor ? std::make_unique<TAdvancedCursor>() : std::make_unique<TAdvancedIcon>();
      EXPECT_TRUE(isCursor ? model->LoadCursorFromStream(s) : model->LoadFromStream(s));
      EXPECT_EQ(model->LastRefusal(), "");
      EXPECT_EQ(model->Count(), c.entries);
      for (int i = 0; i < model->Count(); ++i) {
        EXPECT_EQ(model->Images()[i]->Bits().data(), model->Images()[0]->Bits().data()) << i;
        if (isCursor) {
          EXPECT_EQ(model->Images()[i]->HotspotX(), i);
          EXPECT_EQ(model->Images()[i]->HotspotY(), 2 * i);
        }
      }
      TMemoryStream out;
      if (isCursor)
        model->SaveCursorToStream(out);
      else
        model->SaveToStream(out);
      return Bytes(out);
    };
    const auto modelSaved = checkModel(c.file);
    EXPECT_EQ(modelSaved.size(), oneCopy);
    checkModel(modelSaved);

    auto checkPicture = [&](const std::vector<uint8_t>& file) {
      std::unique_ptr<TExIconCursor> picture;
      qvtest::WriteFileBytes(dir.File("p.cur"), file);
      if (isCursor) {
        auto cursor = std::make_unique<TExCursor>();
        EXPECT_NO_THROW(cursor->LoadFromFile(dir.File("p.cur"))) << cursor->LastRefusal();
        picture = std::move(cursor);
      } else {
        picture = std::make_unique<TExIcon>();
        TCustomMemoryStream s(file.data(), int64_t(file.size()));
        EXPECT_NO_THROW(picture->LoadFromStream(s)) << picture->LastRefusal();
      }
      EXPECT_EQ(picture->ImageCount(), c.entries);
      const std::vector<uint8_t>* bits = nullptr;
      for (int i = 0; i < picture->ImageCount(); ++i) {
        picture->SetCurrentIndex(i);
        const TExIconImage* im = picture->CurrentImage();
        if (!bits) bits = im->bits.get();
        EXPECT_EQ(im->bits.get(), bits) << i;
        if (isCursor) {
          EXPECT_EQ(im->hotspotX, i);
          EXPECT_EQ(im->hotspotY, 2 * i);
        }
      }
      if (isCursor) {
        static_cast<TExCursor*>(picture.get())->SaveToFile(dir.File("again.cur"));
        return qvtest::ReadFileBytes(dir.File("again.cur"));
      }
      TMemoryStream out;
      picture->SaveToStream(out);
      return Bytes(out);
    };
    const auto pictureSaved = checkPicture(c.file);
    EXPECT_EQ(pictureSaved.size(), oneCopy);
    checkPicture(pictureSaved);
  }
}

// A stream that keeps no bytes, only their count.
class TWriteCounter : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPosition = (origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize) + offset;
    return FPosition;
  }
  int64_t Size() override { return FSize; }

private:
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// A cursor's stream holds an image once under each of its hotspots: the
// cursor file of 324 KB naming one 128 x 128 image under 16,000 hotspots
// loads and saves as a file of its own size, but its stream was 1.08 GB. What
// the stream would write is bounded: any form up to a fixed 64 MiB streams
// and reads back (one 256 x 256 image under 20 hotspots, a 64 x 64 under 90, a
// 32 x 32 under 300, all a few megabytes and all refused once, a 256 x 256
// under 248, 64.0 MiB); past it a form streams only within a reader's bound
// of the bytes the picture holds (20 distinct 256 x 256 images under 13
// hotspots each, 70 MB from 5.4 MB held), and otherwise is refused with the
// reason and what it would take, nothing written (the 256 x 256 under 249,
// and the 16,000). The cursor file keeps one copy of each image.
TEST(IconPictures, ACursorStreamIsBoundedByWhatItWrites) {
  const auto huge = DibImage(256, 256, 32), big = DibImage(128, 128, 32), medium = DibImage(64, 64, 32),
             small = DibImage(32, 32, 32), smaller = DibImage(16, 16, 32), oneBit = DibImage(32, 32, 1);
  const struct {
    const char* name;
    const std::vector<uint8_t>& image;
    int images;  // distinct images, each under the hotspots
    int hotspots;
    bool streams;
    bool readBack;
  } cases[] = {{"2 hotspots", small, 1, 2, true, true},
               {"18 hotspots", small, 1, 18, true, true},
               {"21 hotspots of 16 x 16", smaller, 1, 21, true, true},
               {"96 hotspots of 1 bit", oneBit, 1, 96, true, true},
               {"20 hotspots of 256 x 256", huge, 1, 20, true, true},
               {"90 hotspots of 64 x 64", medium, 1, 90, true, true},
               {"300 hotspots", small, 1, 300, true, true},
               {"248 hotspots of 256 x 256, the fixed bound", huge, 1, 248, true, false},
               {"249 hotspots of 256 x 256, past it", huge, 1, 249, false, false},
               {"20 images of 256 x 256 under 13 hotspots", huge, 20, 13, true, false},
               {"16,000 hotspots", big, 1, 16000, false, false}};
  qvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int entries = c.images * c.hotspots;
    std::vector<uint8_t> file;
    if (c.images == 1) {
      file = OneImageManyHotspotsCur(c.image, uint8_t(c.image[4]), c.hotspots);
    } else {
      std::vector<Entry> list;
      for (int i = 0; i < c.images; ++i)
        for (int h = 0; h < c.hotspots; ++h)
          list.push_back(Entry{h ? std::vector<uint8_t>() : DibImage(256, 256, 32, uint8_t(i)), 0, 0, uint16_t(h),
                               uint16_t(2 * h), 6 + 16 * int64_t(entries) + i * int64_t(c.image.size()),
                               int64_t(c.image.size())});
      file = IcoFile(list, 2);
    }
    // A 1-bit image's entries state its two colours, as the cursor file is saved.
    if (icontest::Get16(c.image, 14) == 1)
      for (size_t i = 0; i < size_t(entries); ++i) file[6 + 16 * i + 2] = 2;
    qvtest::WriteFileBytes(dir.File("many.cur"), file);
    TExCursor cursor;
    ASSERT_NO_THROW(cursor.LoadFromFile(dir.File("many.cur"))) << cursor.LastRefusal();
    ASSERT_EQ(cursor.ImageCount(), entries);
    cursor.SaveToFile(dir.File("again.cur"));
    EXPECT_EQ(qvtest::ReadFileBytes(dir.File("again.cur")), file);

    TWriteCounter counted;
    const int64_t form = 6 + int64_t(entries) * (16 + 4 + int64_t(c.image.size()));
    EXPECT_EQ(form <= (int64_t{64} << 20), c.streams && c.images == 1);
    if (!c.streams) {
      try {
        cursor.SaveToStream(counted);
        ADD_FAILURE() << "streamed " << counted.Size() << " bytes";
      } catch (const EInvalidGraphic& e) {
        const std::string reason = "the images repeated under their hotspots pass the bound of the bytes held";
        EXPECT_EQ(RefusalOf(e), reason);
        EXPECT_EQ(e.Message().rfind(std::string(kInvalidIconOrCursor) + ": " + reason + " (" + std::to_string(form) +
                                        " bytes to stream, ",
                                    0),
                  0u)
            << e.Message();
      }
      EXPECT_EQ(counted.Size(), 0);
      continue;
    }
    cursor.SaveToStream(counted);
    EXPECT_EQ(counted.Size(), form);
    if (!c.readBack) continue;
    TMemoryStream out;
    cursor.SaveToStream(out);
    out.SetPosition(0);
    TExCursor back;
    ASSERT_NO_THROW(back.LoadFromStream(out)) << back.LastRefusal();
    ASSERT_EQ(back.ImageCount(), c.hotspots);
    back.SetCurrentIndex(c.hotspots - 1);
    EXPECT_EQ(back.CurrentImage()->hotspotX, c.hotspots - 1);
    EXPECT_EQ(back.CurrentImage()->hotspotY, 2 * (c.hotspots - 1));
    EXPECT_EQ(back.CurrentImage()->Bits(), c.image);
  }
}

// What deciding costs: the 16,000-hotspot cursor is refused from counts
// alone, allocating no more than its plain twin (the same file with every
// entry under one hotspot, one image to stream) allocates to stream itself,
// and writing nothing; a check that laid out the copies, or kept a node for
// each, would show here.
TEST(IconPictures, ARefusedCursorStreamCostsNoMoreThanItsPlainTwin) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizer's operator new is not counted";
  const auto image = DibImage(128, 128, 32);
  auto plain = OneImageManyHotspotsCur(image, 128, 16000);
  for (size_t i = 0; i < 16000; ++i) std::fill_n(plain.begin() + std::ptrdiff_t(6 + 16 * i + 4), 4, uint8_t{0});
  const auto hostile = OneImageManyHotspotsCur(image, 128, 16000);
  ASSERT_EQ(plain.size(), hostile.size());
  qvtest::TempDir dir;
  struct {
    TAllocationCount allocated;
    int64_t written = 0;
    bool refused = false;
  } cost[2];
  for (int i = 0; i < 2; ++i) {
    qvtest::WriteFileBytes(dir.File("c.cur"), i ? hostile : plain);
    TExCursor cursor;
    ASSERT_NO_THROW(cursor.LoadFromFile(dir.File("c.cur"))) << cursor.LastRefusal();
    ASSERT_EQ(cursor.ImageCount(), 16000);
    TWriteCounter counted;
    {
      TCountAllocations counting(cost[i].allocated);
      try {
        cursor.SaveToStream(counted);
      } catch (const EInvalidGraphic&) {
        cost[i].refused = true;
      }
    }
    cost[i].written = counted.Size();
  }
  EXPECT_FALSE(cost[0].refused);
  EXPECT_EQ(cost[0].written, int64_t(6 + 16 * 16000 + 4 + image.size()));
  EXPECT_TRUE(cost[1].refused);
  EXPECT_EQ(cost[1].written, 0);
  EXPECT_LE(cost[1].allocated.bytes, cost[0].allocated.bytes) << cost[0].allocated.bytes;
  EXPECT_LE(cost[1].allocated.count, cost[0].allocated.count + 8) << cost[0].allocated.count;
}

// An image the stream's directory cannot hold, behind one it can, is refused
// before anything is written: a 16-bit image without bit fields that a file
// loads (no entry names its depth) and an image made wider than 256; the
// stream keeps what it held, not a directory cut short.
TEST(IconPictures, AStreamRefusedForAnImageWritesNothing) {
  const auto sixteen = DibImage(16, 16, 16), four = DibImage(16, 16, 4);
  const struct {
    const char* name;
    uint16_t type;
    bool widen;  // the second image made 300 pixels wide
    const char* message;
  } cases[] = {{"icon, 16 bits", 1, false, kInvalidIconOrCursor},
               {"cursor, 16 bits", 2, false, kInvalidIconOrCursor},
               {"icon, 300 wide", 1, true, "Range check error"},
               {"cursor, 300 wide", 2, true, "Range check error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cursor's stream holds each image behind its hotspot.
    const auto image = [&](std::vector<uint8_t> dib) {
      if (c.type == 2) dib.insert(dib.begin(), {3, 0, 4, 0});
      return dib;
    };
    const auto file = IcoFile({Entry{image(four)}, Entry{image(c.widen ? four : sixteen)}}, c.type);
    TCustomMemoryStream in(file.data(), int64_t(file.size()));
    TExIcon icon;
    TExCursor cursor;
    TExIconCursor& picture = c.type == 1 ? static_cast<TExIconCursor&>(icon) : cursor;
    ASSERT_NO_THROW(picture.LoadFromStream(in)) << picture.LastRefusal();
    ASSERT_EQ(picture.ImageCount(), 2);
    if (c.widen) {
      picture.SetCurrentIndex(1);
      picture.SetWidth(300);
      ASSERT_EQ(picture.Width(), 300);
    }
    TMemoryStream out;
    out.WriteBuffer("held", 4);
    try {
      picture.SaveToStream(out);
      ADD_FAILURE() << "streamed " << out.Size() << " bytes";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(Bytes(out), std::vector<uint8_t>({'h', 'e', 'l', 'd'}));
  }
}

// The one reading of icon DIBs says why it refuses one.
TEST(IconDibLayout, ReasonsForRefusal) {
  struct Case {
    const char* reason;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const Case cases[] = {
      {nullptr, [](std::vector<uint8_t>&) {}},
      {nullptr, [](std::vector<uint8_t>& d) { d.resize(d.size() - 1); }},  // mask cut short
      {"header cut short", [](std::vector<uint8_t>& d) { d.resize(39); }},
      {"header size outside the data", [](std::vector<uint8_t>& d) { Put32(d, 0, 100000); }},
      {"negative side", [](std::vector<uint8_t>& d) { Put32(d, 8, uint32_t(-32)); }},
      {"side above the limit", [](std::vector<uint8_t>& d) { Put32(d, 4, 6000); }},
      {"depth without pixels", [](std::vector<uint8_t>& d) { Put16(d, 14, 0); }},
      {"depth without pixels", [](std::vector<uint8_t>& d) { Put16(d, 12, 3); }},
      {"depth without pixels", [](std::vector<uint8_t>& d) { Put16(d, 12, 0xFFFF); Put16(d, 14, 0xFFFF); }},
      {"unknown compression", [](std::vector<uint8_t>& d) { Put32(d, 16, 0xDE00); }},
      {"unknown compression", [](std::vector<uint8_t>& d) { Put32(d, 16, 3); }},  // bit fields at 4 bits
      {"colour rows missing", [](std::vector<uint8_t>& d) { Put32(d, 8, 64); }},
      {"colour rows missing", [](std::vector<uint8_t>& d) { Put32(d, 32, 0x40000000); }},
  };
  for (const Case& c : cases) {
    auto d = DibImage(16, 16, 4);
    c.change(d);
    TIconDibLayout l;
    const char* reason = ReadIconDibLayout(d.data(), d.size(), l);
    EXPECT_STREQ(reason, c.reason) << (c.reason ? c.reason : "sound");
    if (!c.reason) {
      EXPECT_EQ(l.width, 16);
      EXPECT_EQ(l.height, 16);
      EXPECT_EQ(l.headerBytes, 40u + 64u);
      EXPECT_EQ(l.colourBytes, 8u * 16u);
    }
  }
}

TEST(IconPictures, SharedImagesAndResizing) {
  const auto file = IcoFile({Entry{DibImage(16, 16, 24, 0x40)}});
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TExIcon a;
  a.LoadFromStream(s);
  TExIcon b;
  b.Assign(&a);
  EXPECT_EQ(a.CurrentImage(), b.CurrentImage());
  b.SetWidth(32);
  EXPECT_NE(a.CurrentImage(), b.CurrentImage());
  EXPECT_EQ(a.GetWidth(), 16);
  EXPECT_EQ(b.GetWidth(), 32);
  EXPECT_FALSE(b.GetEmpty());
  // The rendered image is a sound icon DIB: our icon reader takes it.
  TMemoryStream out;
  b.SaveToStream(out);
  out.SetPosition(0);
  TAdvancedIcon check;
  ASSERT_TRUE(check.LoadFromStream(out));
  EXPECT_EQ(check.Images()[0]->GetWidth(), 32);
  EXPECT_EQ(check.Images()[0]->GetHeight(), 16);

  TExIcon fresh;
  EXPECT_TRUE(fresh.GetEmpty());
  TBitmap canvasHolder;
  canvasHolder.SetSize(8, 8);
  fresh.Draw(canvasHolder.Canvas(), Rect(0, 0, 8, 8));  // draws nothing, raises nothing
  TMemoryStream none;
  EXPECT_EQ(MessageOf([&] { fresh.SaveToStream(none); }), "Invalid Icon or Cursor");
}

TEST(IconPictures, DrawShowsTheColoursThroughTheMask) {
  auto dib = DibImage(8, 8, 24, 0x80);
  // The AND mask marks the left half transparent; those colour pixels are 0.
  const size_t colourAt = 40, maskAt = 40 + RowBytes(8, 24) * 8;
  for (int y = 0; y < 8; ++y) {
    dib[maskAt + size_t(y) * 4] = 0xF0;
    for (int x = 0; x < 4; ++x) std::fill_n(dib.begin() + long(colourAt + size_t(y) * RowBytes(8, 24) + size_t(x) * 3), 3, 0);
  }
  const auto file = IcoFile({Entry{dib}});
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TExIcon icon;
  icon.LoadFromStream(s);
  TBitmap bmp;
  bmp.Assign(&icon);
  EXPECT_EQ(bmp.Canvas()->Pixels(1, 1), icon.TransparentColor());
  EXPECT_EQ(bmp.Canvas()->Pixels(6, 6), TColor(0x808080));
}

TEST(IconPictures, ClipboardDibHasDwordAlignedMaskRows) {
  const auto file = IcoFile({Entry{DibImage(20, 3, 8)}});
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TExIcon icon;
  icon.LoadFromStream(s);
  WORD format = 0;
  HANDLE data = nullptr;
  HPALETTE palette = nullptr;
  icon.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, CF_DIB);
  // header, 256 colours, rows of 20 bytes, mask rows of 4 bytes
  EXPECT_EQ(GlobalSize(data), size_t(40 + 1024 + 20 * 3 + 4 * 3));
  TExIcon back;
  back.LoadFromClipboardFormat(CF_DIB, data, nullptr);
  EXPECT_EQ(back.GetWidth(), 20);
  EXPECT_EQ(back.GetHeight(), 3);
  TMemoryStream a, b;
  icon.SaveToStream(a);
  back.SaveToStream(b);
  EXPECT_EQ(Bytes(a), Bytes(b));
  GlobalFree(data);
}

// The clipboard object assigned to an icon or cursor picture hands over its
// DIB; a clipboard without one leaves the picture as it was.
TEST(IconPictures, ClipboardAssignTakesTheDib) {
  auto dib = DibImage(5, 3, 24, 0x40);
  dib.resize(40 + RowBytes(5, 24) * 3);  // what a clipboard DIB holds: no mask
  Put32(dib, 8, 3);
  dib[40] = 0, dib[41] = 0, dib[42] = 0xFF;  // bottom-left pixel red
  auto put = [](UINT format, const std::vector<uint8_t>& bytes) {
    SharedClipboard().Clear();
    SharedClipboard().Open();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(mem), bytes.data(), bytes.size());
    GlobalUnlock(mem);
    SetClipboardData(format, mem);
    SharedClipboard().Close();
  };
  TExIcon icon;
  TExCursor cursor;
  for (TExIconCursor* picture : std::initializer_list<TExIconCursor*>{&icon, &cursor}) {
    put(CF_DIB, dib);
    picture->Assign(&SharedClipboard());
    EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
    ASSERT_EQ(picture->GetWidth(), 5);
    ASSERT_EQ(picture->GetHeight(), 3);
    TBitmap drawn;
    drawn.Assign(picture);
    // The mask is opaque: every pixel shows its colour, none the transparent one.
    EXPECT_EQ(drawn.Canvas()->Pixels(0, 2), clRed);
    for (int y = 0; y < 3; ++y)
      for (int x = (y == 2 ? 1 : 0); x < 5; ++x) EXPECT_EQ(drawn.Canvas()->Pixels(x, y), TColor(0x404040)) << x << y;

    const TExIconImage* before = picture->CurrentImage();
    put(CF_TEXT, {'h', 'i', 0});
    picture->Assign(&SharedClipboard());
    EXPECT_EQ(picture->CurrentImage(), before);
    EXPECT_EQ(picture->GetWidth(), 5);
  }
  SharedClipboard().Clear();
}

// Clipboard DIBs come from other programs: a header size below the header or
// past the data is refused, and the picture keeps its image.
TEST(IconPictures, ClipboardDibWithAnUntrueHeaderSizeIsRefused) {
  struct Case {
    const char* what;
    uint32_t headerSize;
  };
  for (const Case c : {Case{"zero", 0}, Case{"short", 12}, Case{"past the data", 1000},
                       Case{"wrapping", 0xFFFFFFF0u}}) {
    auto dib = DibImage(1, 1, 24);
    dib.resize(40 + 4);  // header and one colour row, no mask
    Put32(dib, 8, 1);
    Put32(dib, 0, c.headerSize);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    std::memcpy(GlobalLock(mem), dib.data(), dib.size());
    GlobalUnlock(mem);
    TExIcon icon;
    const TExIconImage* before = icon.CurrentImage();
    EXPECT_EQ(MessageOf([&] { icon.LoadFromClipboardFormat(CF_DIB, mem, nullptr); }), kInvalidIconOrCursor)
        << c.what;
    EXPECT_EQ(icon.CurrentImage(), before) << c.what;
    GlobalFree(mem);
    // The same header inside an ICO stream is refused when it is read.
    auto full = DibImage(16, 16, 4);
    Put32(full, 0, c.headerSize);
    const auto file = IcoFile({Entry{full}});
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    TExIcon fromFile;
    EXPECT_THROW(fromFile.LoadFromStream(s), EInvalidGraphic) << c.what;
  }
}

TEST(IconPictures, HeaderHelpers) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = 10;
  h.biHeight = 20;
  h.biBitCount = 16;
  h.biCompression = BI_RGB;
  EXPECT_EQ(PixelFormatOfHeader(h), pf15bit);
  h.biCompression = BI_BITFIELDS;
  EXPECT_EQ(PixelFormatOfHeader(h), pf16bit);
  uint32_t hs, is;
  DIBSizes(h, true, hs, is);
  EXPECT_EQ(hs, 52u);
  EXPECT_EQ(is, 20u * 10u);
  h.biCompression = 2;
  EXPECT_EQ(MessageOf([&] { PixelFormatOfHeader(h); }), "Pixel Format Not Valid for Icons or Cursors");
  h.biBitCount = 4;
  h.biClrUsed = 0;
  EXPECT_EQ(HeaderColorCount(h), 16);
  EXPECT_EQ(BitsOfPixelFormat(pf15bit), 16);
  EXPECT_EQ(ColorCountOfPixelFormat(pf4bit), 16);
  PALETTEENTRY e[256];
  ASSERT_EQ(GetPaletteEntries(Shared256ColourPalette(), 0, 256, e), 256u);
  EXPECT_EQ(e[1 * 36 + 2 * 6 + 3].peRed, 51);
  EXPECT_EQ(e[1 * 36 + 2 * 6 + 3].peGreen, 102);
  EXPECT_EQ(e[1 * 36 + 2 * 6 + 3].peBlue, 153);
  EXPECT_EQ(e[216].peRed, 10);
  EXPECT_EQ(e[239].peRed, 240);
}

TEST(IconPictures, RegistrationReplacesTheFrameworkIconClass) {
  RegisterIconPictureClasses();
  EXPECT_TRUE(FileFormatClass("ico") == TGraphicClass::Of<TExIcon>());
  EXPECT_TRUE(FileFormatClass("CUR") == TGraphicClass::Of<TExCursor>());
  UnregisterIconPictureClasses();
  EXPECT_TRUE(FileFormatClass("ico") == TGraphicClass::Of<TIcon>());
  EXPECT_FALSE(FileFormatClass("cur"));
}

}  // namespace
