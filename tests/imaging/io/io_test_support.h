#pragma once
// Shared set-up of the input/output tests: the format list and registry exist
// once per test program, and the filter slots and format descriptors are put
// back after each test that changes them.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/ie_filters.h"
#include "imaging/special/special_formats.h"
#include "platform/rtl/streams.h"

namespace qvtest {

// The formats layer's descriptors with those the specialised layer adds
// (RegisterSpecialFormats), in the order the library lists them.
inline std::vector<TIEFormatDescriptor> AllFormats() {
  const std::vector<TIEFormatDescriptor> saved = FormatDescriptors();
  InstallFormatDescriptors(FormatFilterList());
  AddSpecialFormatDescriptors();
  std::vector<TIEFormatDescriptor> list = FormatDescriptors();
  FormatDescriptors() = saved;
  return list;
}

// Installs every format's descriptor, as the library's start-up does.
inline void InstallAllFormats() { InstallFormatDescriptors(AllFormats()); }

// Installs the formats' descriptors and builds the registry (as the library's
// start-up does) unless they stand, also when a test of the start-up sequence
// has taken the registry down.
inline void EnsureImageIO() {
  if (FormatDescriptors().empty()) InstallFormatDescriptors(FormatFilterList());
  // A test that installed the formats layer's list alone leaves the
  // specialised formats out.
  if (FindFormatDescriptor(ioHDP) == nullptr) {
    AddSpecialFormatDescriptors();
    if (FileFormatCount() != 0) InitImageIO();
  }
  // A test that built the registry while the specialised formats were out of
  // the list (and put the list back afterwards) leaves them out of the registry.
  if (FileFormatCount() == 0 || FindFileFormatByType(ioHDP) == nullptr) InitImageIO();
}

// Keeps the slot table and the descriptor list as they were and restores them
// when the test ends.
class FilterSlotsScope {
public:
  FilterSlotsScope() : FSaved(IEFilters()), FFormats(FormatDescriptors()) {}
  ~FilterSlotsScope() {
    IEFilters() = FSaved;
    FormatDescriptors() = FFormats;
  }

private:
  TIEFilterSlots FSaved;
  std::vector<TIEFormatDescriptor> FFormats;
};

// Takes the content tests of every format away, so a test decides detection
// through the readers it stubs.
inline void ClearFormatProbes() {
  for (TIEFormatDescriptor& d : FormatDescriptors()) d.Probe = nullptr;
}

// A stream that hands out its first bytes, then holds every read until it is
// let go (by the test, or when the component is aborting).
class GateStream : public TMemoryStream {
public:
  std::function<bool()> open;
  std::atomic<bool> waited{false};
  int64_t Read(void* buffer, int64_t count) override {
    if (Position() > 256) {
      waited = true;
      while (!open()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TMemoryStream::Read(buffer, count);
  }
};

}  // namespace qvtest
