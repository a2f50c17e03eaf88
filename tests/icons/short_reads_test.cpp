// The icon and cursor readers load from a stream that gives fewer bytes a read
// than asked (a pipe, a stream whose bytes are still coming) what they load
// from memory: at most 1, 7 or 500 bytes a read, whole and cut short.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "icons/advanced_icon.h"
#include "icons/ani_cursor_image.h"
#include "icons/icon_pictures.h"
#include "icons/icon_project.h"
#include "platform/rtl/streams.h"
#include "tests/icons/ani_test_util.h"
#include "tests/icons/icon_test_util.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/pictures/common/graphic_short_reads.h"

namespace {

using TBytes = std::vector<uint8_t>;

// A DIB image of the icon tests whose colour rows vary.
TBytes Image(int side, int bpp, int seed) {
  TBytes d = icontest::DibImage(side, side, bpp);
  const size_t table = bpp <= 8 ? (size_t(4) << bpp) : 0;
  const size_t colour = icontest::RowBytes(side, bpp) * size_t(side);
  for (size_t i = 0; i < colour; ++i) d[40 + table + i] = uint8_t(i * 13 + size_t(seed));
  const size_t mask = icontest::RowBytes(side, 1) * size_t(side);
  for (size_t i = 0; i < mask; ++i) d[40 + table + colour + i] = uint8_t(i % 3 == 0 ? 0xF0 : 0);
  return d;
}

TBytes Icons() {
  icontest::Entry a, b, c;
  a.bits = Image(16, 32, 1), b.bits = Image(32, 8, 2), c.bits = Image(48, 4, 3);
  return icontest::IcoFile({a, b, c});
}

// Two cursor images in a cursor's stream form: each image's hotspot before
// its bits.
TBytes Cursors() {
  auto hotspotThen = [](uint8_t x, uint8_t y, const TBytes& image) {
    TBytes b = {x, 0, y, 0};
    b.insert(b.end(), image.begin(), image.end());
    return b;
  };
  return icontest::IcoFile({{hotspotThen(3, 4, Image(32, 1, 4)), 32, 32, 1, 1},
                            {hotspotThen(30, 1, Image(32, 4, 5)), 32, 32, 1, 4}},
                           2);
}

TBytes Project() {
  const TBytes ico = Icons();
  TCustomMemoryStream s(ico.data(), int64_t(ico.size()));
  TAdvancedIcon icon;
  EXPECT_TRUE(icon.LoadFromStream(s));
  TIconProject project;
  project.Assign(&icon);
  TMemoryStream out;
  project.SaveToStream(out);
  return TBytes(out.Memory(), out.Memory() + out.Size());
}

template <class G>
pictest::TMakeGraphic Make() {
  return [] { return std::make_unique<G>(); };
}

TEST(IconShortReads, EveryIconPictureClassLoadsAStreamOfShortReadsAsFromMemory) {
  const struct {
    const char* name;
    pictest::TMakeGraphic make;
    std::function<TBytes()> bytes;
  } cases[] = {
      {"icon", Make<TExIcon>(), [] { return Icons(); }},
      {"cursor", Make<TExCursor>(), Cursors},
      {"animated cursor", Make<TAniCursorImage>(), [] { return anitest::TwoFrameAni(true); }},
      {"icon project", Make<TIconProject>(), Project},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pictest::ExpectGraphicLoadsShortReadsAsMemoryWholeAndCut(c.make, c.bytes());
  }
}

// What the icon model read: whether it read, and the icon it saves then.
struct TIconRead {
  bool read = false;
  TBytes saved;
};

TIconRead ReadIcon(TStream& s) {
  TIconRead r;
  TAdvancedIcon icon;
  try {
    r.read = icon.LoadFromStream(s);
  } catch (const Exception&) {
    r.read = false;
  }
  if (!r.read) return r;
  TMemoryStream out;
  icon.SaveToStream(out);
  r.saved.assign(out.Memory(), out.Memory() + out.Size());
  return r;
}

TEST(IconShortReads, TheIconModelReadsAStreamOfShortReadsAsFromMemory) {
  const TBytes whole = Icons();
  for (const size_t keep : {whole.size(), whole.size() / 5, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE("the first " + std::to_string(keep) + " of " + std::to_string(whole.size()));
    const TBytes bytes(whole.begin(), whole.begin() + long(keep));
    TCustomMemoryStream memory(bytes.data(), int64_t(bytes.size()));
    const TIconRead expected = ReadIcon(memory);
    if (keep == whole.size()) {
      ASSERT_TRUE(expected.read);
    }
    for (const int64_t most : {1, 7, 500}) {
      SCOPED_TRACE(std::to_string(most) + " bytes a read");
      qvtest::TShortReadStream s(bytes, most);
      const TIconRead got = ReadIcon(s);
      EXPECT_EQ(got.read, expected.read);
      EXPECT_TRUE(got.saved == expected.saved);
    }
  }
}

}  // namespace
