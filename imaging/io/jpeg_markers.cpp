/*
 * Holds JPEG marker segments as a type and a copied payload, and IPTC items as record, dataset and
 * bytes. Sort orders markers by type, keeping the arrival order within a type, puts ICC chunks in
 * sequence order, and moves an EXIF marker into the first APP1 slot. In the IPTC list every edit
 * sets FChanged, and a successful parse clears it. SaveToBuffer and LoadFromBuffer convert the
 * items to and from a block, either plain or inside a Photoshop resource.
 */
#include "imaging/io/jpeg_markers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "imaging/io/exif_block.h"
#include "platform/rtl/byte_order.h"

namespace {

constexpr int kAPP1 = 0xE1;
constexpr int kAPP2 = 0xE2;

// The 12 bytes compared include the literal's terminating zero, so byte 12 is the chunk's sequence
// number that Compare reads. A size over 13 guarantees that byte and the one after it.
bool IsICCChunk(const std::vector<uint8_t>& d) {
  return d.size() > 13 && std::memcmp(d.data(), "ICC_PROFILE", 12) == 0;
}

}  // namespace

// ---- TIEMarkerList ----

int TIEMarkerList::IndexOfType(int type) const {
  for (int i = 0; i < Count(); ++i)
    if (FMarkers[i].type == type) return i;
  return -1;
}

// Null data or a length of zero or less adds a marker with an empty payload. Returns the new
// index.
int TIEMarkerList::AddMarker(int type, const void* data, int64_t length) {
  TMarker m;
  m.type = type;
  if (length > 0 && data != nullptr) {
    const auto* p = static_cast<const uint8_t*>(data);
    m.data.assign(p, p + length);
  }
  FMarkers.push_back(std::move(m));
  return Count() - 1;
}

void TIEMarkerList::SetMarker(int i, int type, int64_t length, const void* data) {
  TMarker& m = FMarkers.at(i);
  m.type = type;
  m.data.clear();
  if (length > 0 && data != nullptr) {
    const auto* p = static_cast<const uint8_t*>(data);
    m.data.assign(p, p + length);
  }
}

void TIEMarkerList::DeleteMarker(int i) {
  (void)FMarkers.at(i);  // an index outside the list raises
  FMarkers.erase(FMarkers.begin() + i);
}

void TIEMarkerList::DeleteType(int type) {
  std::erase_if(FMarkers, [type](const TMarker& m) { return m.type == type; });
}

void TIEMarkerList::Assign(const TIEMarkerList* other) {
  // A null or self source leaves the list unchanged.
  if (other == nullptr || other == this) return;
  FMarkers = other->FMarkers;
}

int TIEMarkerList::Compare(const TMarker& a, const TMarker& b) {
  // Two ICC chunks compare by sequence byte, so a chunk with 1 sorts before one with 2. Any other
  // pair compares by type, so two APP2 markers that are not both ICC chunks compare equal.
  if (a.type == kAPP2 && b.type == kAPP2 && IsICCChunk(a.data) && IsICCChunk(b.data)) return a.data[12] - b.data[12];
  return a.type - b.type;
}

int TIEMarkerList::CompareMarkers(int i, int j) const { return Compare(FMarkers.at(i), FMarkers.at(j)); }

void TIEMarkerList::SwapMarkers(int i, int j) { std::swap(FMarkers.at(i), FMarkers.at(j)); }

void TIEMarkerList::Sort() {
  // Stable: segments of one type keep the order they came in (a picture's
  // comments are written back as they were read), and a picture of a million
  // comments sorts in n log n, where a partition around keys all equal took
  // the square of their count.
  std::stable_sort(FMarkers.begin(), FMarkers.end(),
                   [](const TMarker& a, const TMarker& b) { return Compare(a, b) < 0; });
  // After the sort, the APP1 markers are contiguous from first. Each EXIF APP1 found after first
  // is swapped into that slot, and the displaced marker takes the EXIF marker's old place.
  const int first = IndexOfType(kAPP1);
  if (first < 0 || first == Count() - 1) return;
  for (int i = first + 1; i < Count(); ++i)
    if (FMarkers[i].type == kAPP1 && IsEXIFMarker(FMarkers[i].data.data(), MarkerLength(i))) SwapMarkers(i, first);
}

// ---- TIEIPTCInfoList ----

int TIEIPTCInfoList::AddItem(int record, int dataset, int64_t length, const void* data) {
  TItem item;
  item.record = record;
  item.dataset = dataset;
  if (length > 0 && data != nullptr) {
    const auto* p = static_cast<const uint8_t*>(data);
    item.data.assign(p, p + length);
  }
  FItems.push_back(std::move(item));
  FChanged = true;
  return Count() - 1;
}

void TIEIPTCInfoList::Clear() {
  FItems.clear();
  FChanged = true;
}

void TIEIPTCInfoList::Assign(const TIEIPTCInfoList* other) {
  if (other == nullptr) return;
  // Assigning the list to itself copies nothing but still marks it changed.
  if (other != this) FItems = other->FItems;
  FChanged = true;
}

namespace {

constexpr uint8_t kPlainPrefix[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
constexpr uint8_t kPhotoshopPrefix[26] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                                          0,   '8', 'B', 'I', 'M', 0x04, 0x04, 0,  0,   0,   0,   0,   0};
constexpr uint8_t kIptcResource[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};


}  // namespace

std::vector<uint8_t> TIEIPTCInfoList::SaveToBuffer(bool photoshop) const {
  if (FItems.empty()) return {};
  std::vector<uint8_t> out;
  if (photoshop)
    out.assign(std::begin(kPhotoshopPrefix), std::end(kPhotoshopPrefix));
  else
    out.assign(std::begin(kPlainPrefix), std::end(kPlainPrefix));
  // Counts only the item bytes, not the prefix, because the Photoshop resource's size field covers
  // just these.
  uint64_t itemBytes = 0;
  for (const TItem& item : FItems) {
    // Skips items of record 2, dataset 0, and items with no data.
    if ((item.record == 2 && item.dataset == 0) || item.data.empty()) continue;
    const uint64_t n = item.data.size();
    out.push_back(0x1C);
    out.push_back(uint8_t(item.record));
    out.push_back(uint8_t(item.dataset));
    // Under 32768, the length fits two bytes with the top bit clear. Otherwise 0x80 0x04 flags a
    // four-byte length. For example, n = 40000 writes nine header bytes and adds 40009 to
    // itemBytes.
    if (n < 32768) {
      AppendBE16(out, uint32_t(n));
      itemBytes += 5 + n;
    } else {
      out.push_back(0x80);
      out.push_back(0x04);
      const size_t at = out.size();
      out.resize(at + 4);
      WriteBE32(out.data() + at, uint32_t(n));
      itemBytes += 9 + n;
    }
    out.insert(out.end(), item.data.begin(), item.data.end());
  }
  if (out.size() % 2 != 0) out.push_back(0);
  // Bytes 22 to 25 of the Photoshop prefix take the item byte count.
  if (photoshop) WriteBE32(out.data() + 22, uint32_t(itemBytes));
  return out;
}

bool TIEIPTCInfoList::LoadFromBuffer(const uint8_t* data, int64_t length) {
  // On null or empty input the list stays empty and is left marked changed, because the reset at
  // the end is not reached.
  Clear();
  if (data == nullptr || length <= 0) return false;
  int64_t b = 0;
  if (length >= 13 && std::memcmp(data, "Photoshop 3.0", 13) == 0) {
    const uint8_t* end = data + length;
    const uint8_t* hit = std::search(data, end, std::begin(kIptcResource), std::end(kIptcResource));
    // Without the resource, b becomes length and nothing is read. Otherwise the scan for 0x1C
    // starts just past it.
    b = hit == end ? length : (hit - data) + 6;
  }
  while (b < length && data[b] != 0x1C) ++b;
  while (b + 1 < length && data[b + 1] == 0x1C) ++b;

  bool read = false;
  // Every header byte is inside the block, and a length runs no further than
  // the bytes that remain.
  while (b + 5 < length && data[b] == 0x1C) {
    const int record = data[b + 1];
    const int dataset = data[b + 2];
    int64_t size = 0;
    int64_t start = 0;
    // A set top bit marks an extended length: the four-byte size follows at b + 5.
    if (data[b + 3] & 0x80) {
      if (b + 9 > length) break;
      size = ReadBE32(data + b + 5);
      start = b + 9;
    } else {
      size = ReadBE16(data + b + 3);
      start = b + 5;
    }
    // Compared against the bytes remaining so that start + size cannot run past the block.
    if (size > length - start) break;
    AddItem(record, dataset, size, data + start);
    read = true;
    b = start + size;
  }
  // A freshly loaded block is not an edit.
  FChanged = false;
  return read;
}
