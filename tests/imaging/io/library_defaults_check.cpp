// The codec routines of the filter slots are copied into every new parameter
// set, so a test that replaces or empties one and leaves it so changes what
// every later test reads and writes with, in an order the shuffled run picks.
// After each test every such default must be what it was when the test began,
// or the library's own routine (a test may start the library); else the test
// fails by name and the default is put back, so the leak stops there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "imaging/formats/gif_filter.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/io/ie_filters.h"

namespace {

// What a slot holds, as far as it can be compared: the type of its target and,
// for a plain function, the function.
template <class Signature>
struct TSlotHolds {
  const std::type_info* type = nullptr;
  Signature* function = nullptr;

  static TSlotHolds Of(const std::function<Signature>& slot) {
    TSlotHolds h;
    h.type = &slot.target_type();
    if (Signature* const* f = slot.template target<Signature*>()) h.function = *f;
    return h;
  }
  bool operator==(const TSlotHolds& other) const { return *type == *other.type && function == other.function; }
};

template <class Signature>
class TSlotCheck {
public:
  TSlotCheck(const char* name, std::function<Signature> TIEFilterSlots::*slot, Signature* own)
      : FName(name), FSlot(slot), FOwn(own) {}

  void Start() {
    FAtStart = IEFilters().*FSlot;
    FHeld = TSlotHolds<Signature>::Of(FAtStart);
  }
  // A message naming the slot when the test left it changed; the slot is put back.
  std::string End() {
    std::function<Signature>& slot = IEFilters().*FSlot;
    const TSlotHolds<Signature> now = TSlotHolds<Signature>::Of(slot);
    if (now == FHeld || (now.function != nullptr && now.function == FOwn)) return {};
    slot = FAtStart;
    return std::string(FName) + " was left changed";
  }

private:
  const char* FName;
  std::function<Signature> TIEFilterSlots::*FSlot;
  Signature* FOwn;
  std::function<Signature> FAtStart;
  TSlotHolds<Signature> FHeld;
};

using TGifDecoder = void(TStream&, int, int, uint8_t*, bool);
using TGifEncoder = void(TStream&, int, int, int, const uint8_t*, bool);
using TTiffDecoder = const uint8_t*(const uint8_t*, int64_t, int, void*&, int);
using TTiffEncoder = void(const uint8_t*, int64_t, TStream*, void*&);

class LibraryDefaultsListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    FGifDecoder.Start();
    FGifEncoder.Start();
    FTiffDecoder.Start();
    FTiffEncoder.Start();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    for (const std::string& leak : {FGifDecoder.End(), FGifEncoder.End(), FTiffDecoder.End(), FTiffEncoder.End()})
      if (!leak.empty()) ADD_FAILURE() << leak << " by this test: restore it before the test ends (FilterSlotsScope)";
  }

  TSlotCheck<TGifDecoder> FGifDecoder{"DefaultGIFLZWDecoder", &TIEFilterSlots::DefaultGIFLZWDecoder,
                                      &GIFLZWDecompress};
  TSlotCheck<TGifEncoder> FGifEncoder{"DefaultGIFLZWEncoder", &TIEFilterSlots::DefaultGIFLZWEncoder, &GIFLZWCompress};
  TSlotCheck<TTiffDecoder> FTiffDecoder{"TIFFLZWDecompress", &TIEFilterSlots::TIFFLZWDecompress, &TIFFLZWDecompress};
  TSlotCheck<TTiffEncoder> FTiffEncoder{"TIFFLZWCompress", &TIEFilterSlots::TIFFLZWCompress, &TIFFLZWCompress};
};

const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new LibraryDefaultsListener);
  return true;
}();

}  // namespace
