#pragma once
// A picture class loading through a stream that gives fewer bytes a read than
// asked (a pipe, a stream whose bytes are still coming), checked against the
// same bytes from memory: the same error, or the same size and pixels drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/formats/filter_test_streams.h"

namespace pictest {

using TMakeGraphic = std::function<std::unique_ptr<TGraphic>()>;

// What a load gave: the error's rule or message, else the picture's size and
// its pixels as drawn on a 32-bit bitmap of its size.
struct TGraphicLoad {
  std::string error;
  int width = 0, height = 0;
  std::vector<uint8_t> drawn;
};

inline TGraphicLoad LoadGraphicThrough(TStream& stream, const TMakeGraphic& make) {
  TGraphicLoad out;
  std::unique_ptr<TGraphic> picture = make();
  try {
    picture->LoadFromStream(stream);
  } catch (const Exception& e) {
    out.error = RefusalOf(e);
    return out;
  }
  out.width = picture->Width(), out.height = picture->Height();
  TBitmap drawn;
  drawn.SetPixelFormat(pf32bit);
  drawn.SetSize(out.width, out.height);
  drawn.Canvas()->Brush()->SetColor(0xFF00FF);
  drawn.Canvas()->FillRect(TRect{0, 0, out.width, out.height});
  drawn.Canvas()->Draw(0, 0, picture.get());
  for (int y = 0; y < out.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(drawn.ScanLine(y));
    out.drawn.insert(out.drawn.end(), row, row + 4 * size_t(out.width));
  }
  return out;
}

// The bytes load alike from memory and through streams of at most 1, 7 and
// 500 bytes a read; loadsWhole: from memory they load without error.
inline void ExpectGraphicLoadsShortReadsAsMemory(const TMakeGraphic& make, const std::vector<uint8_t>& bytes,
                                                 bool loadsWhole) {
  TCustomMemoryStream memory(bytes.data(), int64_t(bytes.size()));
  const TGraphicLoad expected = LoadGraphicThrough(memory, make);
  if (loadsWhole) {
    ASSERT_EQ(expected.error, "");
    ASSERT_GT(expected.width, 0);
  }
  for (const int64_t most : {1, 7, 500}) {
    SCOPED_TRACE(std::to_string(most) + " bytes a read");
    qvtest::TShortReadStream s(bytes, most);
    const TGraphicLoad got = LoadGraphicThrough(s, make);
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.drawn == expected.drawn);
  }
}

// The same for the whole bytes and for them cut at a fifth, a half and one
// byte short of their end.
inline void ExpectGraphicLoadsShortReadsAsMemoryWholeAndCut(const TMakeGraphic& make,
                                                            const std::vector<uint8_t>& whole) {
  ASSERT_GT(whole.size(), 1u);
  ExpectGraphicLoadsShortReadsAsMemory(make, whole, true);
  for (const size_t keep : {whole.size() / 5, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE("cut to " + std::to_string(keep) + " of " + std::to_string(whole.size()));
    ExpectGraphicLoadsShortReadsAsMemory(make, std::vector<uint8_t>(whole.begin(), whole.begin() + long(keep)), false);
  }
}

}  // namespace pictest
