#include "imaging/io/format_detect.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <filesystem>

#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_utils.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/ie_filters.h"
#include "platform/rtl/paths.h"

namespace {

// Restores the stream position when a test ends, however it ends.
class TPositionGuard {
public:
  explicit TPositionGuard(TStream& s) : FStream(s), FPosition(s.Position()) {}
  ~TPositionGuard() {
    try {
      FStream.SetPosition(FPosition);
    } catch (...) {
    }
  }

private:
  TStream& FStream;
  int64_t FPosition;
};

// Reads n bytes at start; false when fewer are there (a read that gives fewer
// than asked is no end of a stream whose bytes are still coming).
bool ReadAt(TStream& s, int64_t start, uint8_t* buffer, int64_t n) {
  s.SetPosition(start);
  return s.ReadFull(buffer, n) == n;
}

// The bytes start with the stream header tag of the format's descriptor (or
// its older short tag), as text that ends at its first zero byte.
bool HasStreamTag(const uint8_t* b, TImageFileType format, bool shortTag = false) {
  const TIEFormatDescriptor* d = FindFormatDescriptor(format);
  if (d == nullptr) return false;
  const std::string& tag = shortTag ? d->ShortStreamTag : d->StreamTag;
  if (tag.empty()) return false;
  return std::memcmp(b, tag.data(), tag.size()) == 0 && b[tag.size()] == 0;
}

bool Probe(const TIEStreamTest& test, TStream& s, int64_t start) {
  if (!test) return false;
  s.SetPosition(start);
  const bool hit = test(s);
  s.SetPosition(start);
  return hit;
}

TImageFileType DetectByContent(TStream& s, int64_t start) {
  // Sizes and positions are 64-bit: a stream over 2 GB is tested like any other.
  const int64_t size = s.Size() - start;
  uint8_t b[128];
  if (size > 12 && ReadAt(s, start, b, 12) && HasStreamTag(b, ioJPEG)) return ioJPEG;
  if (size > 13 && ReadAt(s, start, b, 13) && std::memcmp(b, "GIF", 3) == 0) return ioGIF;
  if (size > 12 && ReadAt(s, start, b, 12) && HasStreamTag(b, ioPCX)) return ioPCX;
  if (size > 4 && ReadAt(s, start, b, 4) && HasStreamTag(b, ioPCX, true)) return ioPCX;
  if (size > 14 && ReadAt(s, start, b, 14) && b[0] == 'B' && b[1] == 'M') return ioBMP;
  if (size > 128 && ReadAt(s, start, b, 128) && b[0] == 0x0A && b[1] <= 5) return ioPCX;
  if (size > 12 && ReadAt(s, start, b, 12) && HasStreamTag(b, ioTIFF)) return ioTIFF;

  // The formats' own tests, from the lowest order up; those that search
  // forward through the data (ProbeOrder from kLateProbeOrder) come after the
  // views' stream tests, so a picture of another kind that embeds one is not
  // taken for it.
  std::vector<const TIEFormatDescriptor*> probes;
  for (const TIEFormatDescriptor& d : FormatDescriptors())
    if (d.Probe && d.ProbeOrder > 0 && d.ProbeOrder < kFinalProbeOrder) probes.push_back(&d);
  std::stable_sort(probes.begin(), probes.end(),
                   [](const TIEFormatDescriptor* x, const TIEFormatDescriptor* y) { return x->ProbeOrder < y->ProbeOrder; });
  auto asks = [&](const TIEFormatDescriptor* d) { return size > d->ProbeMinSize && Probe(d->Probe, s, start); };
  size_t next = 0;
  for (; next < probes.size() && probes[next]->ProbeOrder < kLateProbeOrder; ++next)
    if (asks(probes[next])) return probes[next]->FileType;
  const TIEFilterSlots& f = IEFilters();
  if (Probe(IsAVIStream, s, start)) return ioAVI;
  if (Probe(f.IsIEVStream, s, start)) return ioIEV;
  if (Probe(f.IsLayersStream, s, start)) return ioLYR;
  if (Probe(f.IsALLStream, s, start)) return ioALL;
  for (; next < probes.size(); ++next)
    if (asks(probes[next])) return probes[next]->FileType;

  for (int i = 0; i < FileFormatCount(); ++i) {
    TIEFileFormatInfo* e = FileFormatAt(i);
    if (!e->TryFunction) continue;
    s.SetPosition(start);
    if (e->TryFunction(s, e->FileType)) return e->FileType;
  }
  return ioUnknown;
}

}  // namespace

bool IsAVIStream(TStream& stream) {
  try {
    TPositionGuard guard(stream);
    uint8_t riff[4], skip[4], avi[4];
    if (stream.ReadFull(riff, 4) != 4 || stream.ReadFull(skip, 4) != 4 || stream.ReadFull(avi, 4) != 4) return false;
    return std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(avi, "AVI ", 4) == 0;
  } catch (...) {
    return false;
  }
}

TImageFileType DetectStreamFileType(TStream& stream) {
  int64_t start = 0;
  try {
    start = stream.Position();
  } catch (...) {
    return ioUnknown;
  }
  TImageFileType result = ioUnknown;
  try {
    result = DetectByContent(stream, start);
    for (const TIEFormatDescriptor& d : FormatDescriptors()) {
      if (result != ioUnknown) break;
      if (d.Probe && d.ProbeOrder >= kFinalProbeOrder && Probe(d.Probe, stream, start)) result = d.FileType;
    }
  } catch (...) {
    result = ioUnknown;
  }
  try {
    stream.SetPosition(start);
  } catch (...) {
  }
  return result;
}

TImageFileType DetectFileTypeByName(const std::string& fileName, bool verify) {
  if (fileName.empty()) return ioUnknown;
  TIEFileFormatInfo* entry = FindFileFormatByExtension(GetFileExtension(fileName, true));
  // The suffix of a format registered from outside names it whatever the
  // content: the file is not probed for an answer that would not count.
  const bool bySuffix = entry != nullptr && !entry->InternalFormat;
  TImageFileType content = ioUnknown;
  try {
    if (!FileExistsA(fileName)) return ioUnknown;
    // A pipe gives its bytes once: read here, the load after would find none.
    // Its suffix names it.
    std::error_code ec;
    if (std::filesystem::is_fifo(NativePath(fileName), ec)) return entry != nullptr ? entry->FileType : ioUnknown;
    if (!bySuffix) {
      TIEWideFileStream file(fileName, 0x20);  // read, others may read
      content = DetectStreamFileType(file);
    }
  } catch (...) {
    content = ioUnknown;
  }
  if (bySuffix) return entry->FileType;
  if (entry != nullptr && entry->FileType == ioRAW && content == ioTIFF) content = ioRAW;
  if (verify && content != ioUnknown) {
    if (entry == nullptr) return ioUnknown;
    if (content == ioICO || content == ioCUR) return entry->FileType;
    return entry->FileType == content ? content : ioUnknown;
  }
  return content;
}

