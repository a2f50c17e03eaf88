#include "icons/pe_module.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/exe_resource_tables.h"
#include "base/file_mapping_stream.h"
#include "platform/win/utf16_text.h"
#include "platform/rtl/byte_order.h"

namespace {

// Offsets in the PE32 optional header.
constexpr size_t kOptSizeOfInitializedData = 8;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptFileAlignment = 36;
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptCheckSum = 64;
constexpr size_t kOptNumberOfRvaAndSizes = 92;
constexpr size_t kOptDataDirectories = 96;
constexpr uint16_t kPE32Magic = 0x10B;


// True when [offset, offset + count) lies inside a block of size bytes.
bool Inside(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

uint64_t AlignUp(uint64_t x, uint64_t a) { return a == 0 ? x : (x + a - 1) / a * a; }

// The memory the copies of an image's parts may take together: twice the
// image and a megabyte. Parts laid over the same bytes of a small file cannot
// multiply it into a huge allocation.
uint64_t CopyBudget(uint64_t imageSize) { return imageSize * 2 + (1u << 20); }

std::vector<uint8_t> Slice(const uint8_t* image, uint64_t from, uint64_t to) {
  if (to <= from) return {};
  return std::vector<uint8_t>(image + from, image + to);
}

void WriteZeros(TStream& s, uint64_t count) {
  static const uint8_t zeros[4096] = {};
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof zeros);
    s.WriteBuffer(zeros, static_cast<int64_t>(n));
    count -= n;
  }
}

void WriteBytes(TStream& s, const std::vector<uint8_t>& v) {
  if (!v.empty()) s.WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
}

// A text is written as an identifier only when it is a canonical number that
// fits 16 bits; "007" and "70000" stay strings.
bool IsCanonicalId(const std::string& text) {
  const int64_t v = ResourceNameToNumber(text);
  return v >= 0 && v <= 0xFFFF && std::to_string(v) == text;
}

// The bytes of the file a section's copy takes: its raw data, cut to its
// virtual size where that is no leftover of an old linker (below 32 bytes).
uint32_t CopiedRawSize(const TImageSectionHeader& h) {
  if (h.Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA) return 0;
  if (h.SizeOfRawData < h.VirtualSize || h.VirtualSize < 32) return h.SizeOfRawData;
  return h.VirtualSize;
}

}  // namespace

// ---- sections ------------------------------------------------------------

std::string TImageSection::SectionName() const {
  return std::string(FHeader.Name, strnlen(FHeader.Name, sizeof FHeader.Name));
}

void TImageSection::LoadData(const uint8_t* image, size_t imageSize) {
  if (FLoaded) return;
  FLoaded = true;
  if (FHeader.Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA) return;
  // A tiny VirtualSize (linkers once left it 0) says nothing about the data:
  // the raw size counts then. The header itself stays as it was read.
  const uint32_t count = CopiedRawSize(FHeader);
  if (FHeader.SizeOfRawData < FHeader.VirtualSize) FUninitializedTail = FHeader.VirtualSize - FHeader.SizeOfRawData;
  if (count == 0) return;
  if (!Inside(FHeader.PointerToRawData, count, imageSize))
    throw EPEException("Section " + SectionName() + " lies outside the image");
  // A module of thousands of small sections: each copy takes the room of
  // its bytes, not the stream's first step of growth.
  FData.Reserve(count);
  FData.WriteBuffer(image + FHeader.PointerToRawData, count);
  FData.SetPosition(0);
  FLoadedSize = count;
}

// ---- module --------------------------------------------------------------

uint32_t TPEModule::OptionalValue32(size_t offset) const {
  return offset + 4 <= FOptionalHeader.size() ? ReadLE32(FOptionalHeader.data() + offset) : 0;
}

void TPEModule::SetOptionalValue32(size_t offset, uint32_t value) {
  if (offset + 4 <= FOptionalHeader.size()) WriteLE32(FOptionalHeader.data() + offset, value);
}

uint32_t TPEModule::FileAlignment() const { return OptionalValue32(kOptFileAlignment); }
uint32_t TPEModule::SectionAlignment() const { return OptionalValue32(kOptSectionAlignment); }

int TPEModule::DataDirectoryCount() const {
  // Only the directories really present in the optional header count.
  const uint64_t room = FOptionalHeader.size() > kOptDataDirectories
                            ? (FOptionalHeader.size() - kOptDataDirectories) / sizeof(TImageDataDirectory)
                            : 0;
  return static_cast<int>(std::min<uint64_t>(OptionalValue32(kOptNumberOfRvaAndSizes), room));
}

TImageDataDirectory TPEModule::GetDataDirectory(int index) const {
  if (index < 0 || index >= DataDirectoryCount()) throw ERangeError("Index exceeds data dictionary count");
  const size_t at = kOptDataDirectories + static_cast<size_t>(index) * sizeof(TImageDataDirectory);
  return {OptionalValue32(at), OptionalValue32(at + 4)};
}

void TPEModule::SetDataDirectory(int index, const TImageDataDirectory& dir) {
  if (index < 0 || index >= DataDirectoryCount()) throw ERangeError("Index exceeds data dictionary count");
  const size_t at = kOptDataDirectories + static_cast<size_t>(index) * sizeof(TImageDataDirectory);
  SetOptionalValue32(at, dir.VirtualAddress);
  SetOptionalValue32(at + 4, dir.Size);
}

int TPEModule::FindDirectorySection(int index) const {
  const uint32_t rva = GetDataDirectory(index).VirtualAddress;
  for (size_t i = 0; i < FSections.size(); ++i)
    if (FSections[i]->Header().VirtualAddress == rva) return static_cast<int>(i);
  return -1;
}

int TPEModule::FindSectionOfRva(uint32_t rva) const {
  for (size_t i = 0; i < FSections.size(); ++i) {
    const TImageSectionHeader& h = FSections[i]->Header();
    const uint32_t extent = std::max(h.VirtualSize, h.SizeOfRawData);
    if (rva >= h.VirtualAddress && rva - h.VirtualAddress < extent) return static_cast<int>(i);
  }
  return -1;
}

TImageSection* TPEModule::GetSection(int index) const {
  if (index < 0 || index >= GetSectionCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FSections[static_cast<size_t>(index)].get();
}

void TPEModule::ParseStep(const std::function<void()>& step) {
  FReadInPart = "The image was not read to its end";
  try {
    step();
  } catch (const Exception& e) {
    // An error without words still leaves the module read in part.
    if (!e.Message().empty()) FReadInPart = e.Message();
    throw;
  }
  FReadInPart.clear();
}

void TPEModule::ParseImage(const uint8_t* image, size_t size) {
  ParseStep([&] { ParseSections(image, size); });
}

void TPEModule::ParseSections(const uint8_t* image, size_t size) {
  FImageSize = size;
  FSections.clear();
  FOriginalRawSizes.clear();
  FHeaderGap.clear();
  FOverlay.clear();
  if (size < 64 || ReadLE16(image) != 0x5A4D) throw EPEException("Invalid DOS signature");
  FDOSHeader = Slice(image, 0, 64);
  const uint32_t e = ReadLE32(image + 60);  // the whole 32 bits: no truncation to 16
  if (!Inside(e, 24, size) || e < 64 || ReadLE32(image + e) != 0x00004550) throw EPEException("Invalid COFF signature");
  FDOSStub = Slice(image, 64, e);
  FFileHeader = Slice(image, e + 4, e + 24);
  const uint16_t sectionCount = ReadLE16(FFileHeader.data() + 2);
  const uint16_t optionalSize = ReadLE16(FFileHeader.data() + 16);
  if (!Inside(e + 24, 2, size) || ReadLE16(image + e + 24) != kPE32Magic) throw EPEException("Invalid Windows Image");
  if (optionalSize < kOptDataDirectories || !Inside(e + 24, optionalSize, size))
    throw EPEException("Invalid Windows Image");
  FOptionalHeader = Slice(image, e + 24, uint64_t(e) + 24 + optionalSize);
  const uint64_t table = uint64_t(e) + 24 + optionalSize;
  if (!Inside(table, uint64_t(sectionCount) * 40, size)) throw EPEException("Section table lies outside the image");
  const uint64_t tableEnd = table + uint64_t(sectionCount) * 40;

  uint64_t firstRaw = size, lastRawEnd = tableEnd;
  // Each section takes a copy of its bytes (no more than its virtual size).
  // Those of a linker's sections lie apart, so their copies take no more
  // than the file; sections laid over one block would each copy it again.
  uint64_t copied = 0;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    TImageSectionHeader h;
    std::memcpy(&h, image + table + uint64_t(i) * 40, 40);
    if (h.SizeOfRawData > 0 && !(h.Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA)) {
      if (!Inside(h.PointerToRawData, h.SizeOfRawData, size) || h.PointerToRawData < tableEnd)
        throw EPEException("Section data lies outside the image");
      firstRaw = std::min<uint64_t>(firstRaw, h.PointerToRawData);
      lastRawEnd = std::max<uint64_t>(lastRawEnd, uint64_t(h.PointerToRawData) + h.SizeOfRawData);
      copied += CopiedRawSize(h);
      if (copied > CopyBudget(size)) throw EPEException("Section data exceeds the image");
    }
    FSections.push_back(std::make_unique<TImageSection>(this, h));
    FOriginalRawSizes.push_back(h.SizeOfRawData);
  }
  if (firstRaw == size) firstRaw = lastRawEnd;
  FHeaderGap = Slice(image, tableEnd, firstRaw);
  FOverlay = Slice(image, lastRawEnd, size);
  // Writing needs every section, and all of them lie inside the image: take
  // their bytes now so that the image can go when the load returns.
  for (auto& s : FSections) s->LoadData(image, size);
}

void TPEModule::LoadFromFile(const std::string& fileName) {
  { TFileStream probe(fileName, fmOpenRead | fmShareDenyNone); }  // a missing file is an error of its own
  TFileMappingStream mapping(fileName);
  ParseImage(mapping.Memory(), static_cast<size_t>(mapping.Size()));
}

void TPEModule::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const std::vector<uint8_t> bytes = stream.ReadBytes(stream.Size());
  ParseImage(bytes.data(), bytes.size());
}

void TPEModule::SaveToFile(const std::string& fileName) {
  TMemoryStream out;
  SaveToStream(out);
  SaveBytesToFile(fileName, out.Memory(), out.Size());
  ClearModified();
}

void TPEModule::PrepareImage() {
  // Sections keep their file offsets and virtual addresses; only a section
  // whose data changed gets new sizes, and it may grow only where nothing
  // follows it in the file or in memory.
  // Alignments are powers of two, the file's at most 64K and never above the
  // memory's; any other value would pad a rebuilt section to gigabytes.
  const uint32_t fa = FileAlignment(), sa = SectionAlignment();
  const auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!powerOfTwo(fa) || !powerOfTwo(sa) || fa > 0x10000 || sa < fa) throw EPEException("Image has no valid alignment");
  uint32_t imageEnd = static_cast<uint32_t>(AlignUp(OptionalValue32(60), sa));
  int64_t initialisedDelta = 0;
  for (size_t i = 0; i < FSections.size(); ++i) {
    TImageSectionHeader& h = FSections[i]->Header();
    const uint64_t dataSize = static_cast<uint64_t>(FSections[i]->DataSize());
    const uint64_t virtualSize = dataSize + FSections[i]->UninitializedTail();
    if (h.Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA || dataSize == FSections[i]->LoadedSize()) {
      imageEnd = std::max<uint32_t>(imageEnd, static_cast<uint32_t>(AlignUp(uint64_t(h.VirtualAddress) + h.VirtualSize, sa)));
      continue;
    }
    const uint64_t rawNeeded = AlignUp(dataSize, fa);
    bool lastInFile = true, lastInMemory = true;
    for (size_t j = 0; j < FSections.size(); ++j) {
      if (j == i) continue;
      const TImageSectionHeader& o = FSections[j]->Header();
      if (o.SizeOfRawData > 0 && o.PointerToRawData > h.PointerToRawData) lastInFile = false;
      if (o.VirtualAddress > h.VirtualAddress) lastInMemory = false;
    }
    if (rawNeeded > FOriginalRawSizes[i] && !lastInFile)
      throw EPEException("Section " + FSections[i]->SectionName() + " cannot grow: other sections follow it in the file");
    if (AlignUp(virtualSize, sa) > AlignUp(std::max(h.VirtualSize, FOriginalRawSizes[i]), sa) && !lastInMemory)
      throw EPEException("Section " + FSections[i]->SectionName() + " cannot grow: other sections follow it in memory");
    const uint32_t newRaw = static_cast<uint32_t>(lastInFile ? rawNeeded : std::max<uint64_t>(rawNeeded, FOriginalRawSizes[i]));
    if (virtualSize != h.VirtualSize || newRaw != h.SizeOfRawData) {
      if (h.Characteristics & IMAGE_SCN_CNT_INITIALIZED_DATA)
        initialisedDelta += int64_t(AlignUp(newRaw, fa)) - int64_t(AlignUp(h.SizeOfRawData, fa));
      h.VirtualSize = static_cast<uint32_t>(virtualSize);
      h.SizeOfRawData = newRaw;
    }
    imageEnd = std::max<uint32_t>(imageEnd, static_cast<uint32_t>(AlignUp(uint64_t(h.VirtualAddress) + h.VirtualSize, sa)));
  }
  SetOptionalValue32(kOptSizeOfImage, imageEnd);
  SetOptionalValue32(kOptSizeOfInitializedData,
                     static_cast<uint32_t>(int64_t(OptionalValue32(kOptSizeOfInitializedData)) + initialisedDelta));
  SetOptionalValue32(kOptCheckSum, 0);
  WriteLE16(FFileHeader.data() + 2, static_cast<uint16_t>(FSections.size()));
}

void TPEModule::SaveToStream(TStream& stream) {
  if (!FReadInPart.empty()) throw EPEException("The image was read in part and is not written: " + FReadInPart);
  if (FDOSHeader.empty()) throw EPEException("No image to write");
  PrepareImage();
  // Certificates are found by file offset in the overlay; a section that grew
  // would move them out from under their directory entry.
  bool grew = false;
  for (size_t i = 0; i < FSections.size(); ++i) grew |= FSections[i]->Header().SizeOfRawData > FOriginalRawSizes[i];
  if (grew && !FOverlay.empty() && DataDirectoryCount() > IMAGE_DIRECTORY_ENTRY_SECURITY &&
      GetDataDirectory(IMAGE_DIRECTORY_ENTRY_SECURITY).Size != 0)
    throw EPEException("A signed image cannot grow its last section");

  TMemoryStream out;
  const uint32_t e = static_cast<uint32_t>(64 + FDOSStub.size());
  std::vector<uint8_t> dos = FDOSHeader;
  WriteLE32(dos.data() + 60, e);
  WriteBytes(out, dos);
  WriteBytes(out, FDOSStub);
  out.WriteValue<uint32_t>(0x00004550);
  WriteBytes(out, FFileHeader);
  WriteBytes(out, FOptionalHeader);
  for (auto& s : FSections) out.WriteBuffer(&s->Header(), 40);
  WriteBytes(out, FHeaderGap);

  // Raw data in file order, each at its own offset.
  std::vector<TImageSection*> order;
  for (auto& s : FSections)
    if (s->Header().SizeOfRawData > 0 && !(s->Header().Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA))
      order.push_back(s.get());
  std::stable_sort(order.begin(), order.end(), [](TImageSection* a, TImageSection* b) {
    return a->Header().PointerToRawData < b->Header().PointerToRawData;
  });
  for (TImageSection* s : order) {
    const TImageSectionHeader& h = s->Header();
    if (uint64_t(out.Position()) > h.PointerToRawData) throw EPEException("Sections overlap in the file");
    WriteZeros(out, h.PointerToRawData - uint64_t(out.Position()));
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(s->DataSize()), h.SizeOfRawData);
    if (n) out.WriteBuffer(s->DataBytes(), static_cast<int64_t>(n));
    WriteZeros(out, h.SizeOfRawData - n);
  }
  WriteBytes(out, FOverlay);

  const size_t checksumAt = e + 24 + kOptCheckSum;
  if (out.Size() >= int64_t(checksumAt + 4))
    WriteLE32(out.Memory() + checksumAt, ComputePEChecksum(out.Memory(), static_cast<size_t>(out.Size()), checksumAt));
  SetOptionalValue32(kOptCheckSum, ReadLE32(out.Memory() + checksumAt));
  stream.WriteBuffer(out.Memory(), out.Size());
}

uint32_t ComputePEChecksum(const uint8_t* image, size_t size, size_t checksumOffset) {
  // Sum of the 16-bit words with the carries folded back in, the checksum field
  // counted as zero, plus the length of the file.
  uint64_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    uint32_t word = image[i];
    if (i + 1 < size) word |= uint32_t(image[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + size);
}

// ---- resources -----------------------------------------------------------

int TPEResourceModule::MoveResource(int fromIndex, int toIndex) {
  const int n = GetResourceCount();
  if (fromIndex < 0 || fromIndex >= n || toIndex < 0 || toIndex >= n) return -1;
  auto r = std::move(FResources[static_cast<size_t>(fromIndex)]);
  FResources.erase(FResources.begin() + fromIndex);
  FResources.insert(FResources.begin() + toIndex, std::move(r));
  return 1;
}

TImageSection* TPEResourceModule::GetResourceSection() const {
  if (DataDirectoryCount() <= IMAGE_DIRECTORY_ENTRY_RESOURCE) return nullptr;
  const TImageDataDirectory dir = GetDataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
  if (dir.VirtualAddress == 0) return nullptr;
  const int i = FindDirectorySection(IMAGE_DIRECTORY_ENTRY_RESOURCE);
  return i >= 0 ? GetSection(i) : nullptr;
}

void TPEResourceModule::ParseImage(const uint8_t* image, size_t size) {
  ClearResources();
  FLoadedResourceTree.clear();
  FResourceSectionRebuilt = false;
  TPEModule::ParseImage(image, size);
  // The resources read before a fault stay in the list: such a module holds
  // part of its image's resources, and is not saved as if it held them all.
  ParseStep([&] {
    GetDataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE);  // fewer than three directories is an error
    if (TImageSection* section = GetResourceSection()) {
      ParseDirectory(image, size, *section);
      try {
        FLoadedResourceTree = BuildResourceSection(*section);
      } catch (const EPEException&) {
        FResourceSectionRebuilt = true;  // it cannot be written back as it stands
      }
    }
  });
}

namespace {

// What a resource's record takes beside its bytes and texts (a couple of
// hundred bytes) is charged as the 24 directory bytes that a resource of its
// own takes at least in the file (its language entry and data entry), twice
// over as the file's bytes are: a valid file pays for all its resources, while
// language entries of 8 bytes each laid over one data entry pay for few.
constexpr uint64_t kResourceRecordCharge = 48;

struct TDirectoryWalk {
  TPEResourceModule* module;
  TPEResourceDirectory dir;  // over the resource section's data
  uint32_t sectionRva;
  // The memory all resources may take together: each its record, and the
  // bytes and texts it is the first to name. Resources whose data entries
  // name the same bytes, or whose entries name the same string, hold one
  // copy of them in common, so that a file that names its bytes many times
  // pays for each copy once. Spans laid over one another are copies of their
  // own: those of a sound file never overlap.
  uint64_t budget;
  TSharedResourceText path[2] = {};
  bool nameIsText = false;
  // The type's and the name's string, when the entry has one, is taken
  // when the first resource under the entry is met: entries without
  // resources, however many point at one long string, convert nothing.
  bool unconverted[2] = {false, false};
  uint32_t stringAt[2] = {0, 0};
  // The strings converted, by their offset, and the bytes copied, by where
  // they lie and how many they are.
  std::map<uint32_t, TSharedResourceText> strings = {};
  std::map<std::pair<const uint8_t*, uint32_t>, TSharedResourceBytes> spans = {};
  // Resources read, resources left out for bytes or texts past the budget,
  // and whether the walk stopped where the budget could not pay a record.
  uint64_t read = 0, left = 0;
  bool stopped = false;
};

// Which section holds an address, as FindSectionOfRva says (the first in
// the table whose memory holds it), for every data entry of a table of up to
// 65,535 sections: their ranges are cut into pieces at every start and end,
// each piece knowing its first section, and an address is placed among the
// pieces by a binary search.
class TSectionsByAddress {
public:
  explicit TSectionsByAddress(const TPEModule& module) {
    std::vector<std::pair<uint64_t, int>> bounds;  // (address, section + 1 where it starts, -(section + 1) where it ends)
    for (int i = 0; i < module.GetSectionCount(); ++i) {
      const TImageSectionHeader& h = module.GetSection(i)->Header();
      const uint32_t extent = std::max(h.VirtualSize, h.SizeOfRawData);
      if (extent == 0) continue;
      bounds.push_back({h.VirtualAddress, i + 1});
      bounds.push_back({uint64_t(h.VirtualAddress) + extent, -(i + 1)});
    }
    std::sort(bounds.begin(), bounds.end());
    std::set<int> open;
    for (size_t k = 0; k < bounds.size(); ++k) {
      const auto [at, section] = bounds[k];
      if (section > 0)
        open.insert(section - 1);
      else
        open.erase(-section - 1);
      if (k + 1 < bounds.size() && bounds[k + 1].first == at) continue;
      FStarts.push_back(at);
      FOwners.push_back(open.empty() ? -1 : *open.begin());
    }
  }
  int Find(uint32_t rva) const {
    const auto piece = std::upper_bound(FStarts.begin(), FStarts.end(), uint64_t(rva));
    return piece == FStarts.begin() ? -1 : FOwners[size_t(piece - FStarts.begin()) - 1];
  }

private:
  std::vector<uint64_t> FStarts;  // where each piece starts; it ends where the next starts
  std::vector<int> FOwners;       // the first section holding it, or -1
};

// The length in UTF-16 units of the name string at offset, which must lie
// inside the resource section.
uint16_t DirectoryStringLength(TDirectoryWalk& w, uint32_t offset) {
  uint8_t count[2];
  if (!w.dir.ReadBytes(offset, count, 2) || !Inside(uint64_t(offset) + 2, uint64_t(ReadLE16(count)) * 2, w.dir.Size()))
    throw EPEException("Resource name lies outside the resource section");
  return ReadLE16(count);
}

std::string ReadDirectoryString(TDirectoryWalk& w, uint32_t offset) {
  std::vector<uint8_t> text(size_t(DirectoryStringLength(w, offset)) * 2);
  if (!w.dir.ReadBytes(uint64_t(offset) + 2, text.data(), text.size()))
    throw EPEException("Resource name lies outside the resource section");
  return Utf16LEToUtf8(text.data(), text.size());
}

// The string at offset, converted once however many entries name it; nil
// when its conversion passed the budget (which is not tried again). A unit
// gives at least one byte, so a string longer than the budget is refused
// unconverted. A refused string costs what it would have, more than all the
// budget holds: the walk stops at the next resource, rather than converting
// every further string of a file that names thousands of them for nothing.
TSharedResourceText DirectoryText(TDirectoryWalk& w, uint32_t offset) {
  if (const auto found = w.strings.find(offset); found != w.strings.end()) return found->second;
  TSharedResourceText text;
  if (DirectoryStringLength(w, offset) <= w.budget) {
    auto converted = std::make_shared<const std::string>(ReadDirectoryString(w, offset));
    if (converted->size() <= w.budget) text = std::move(converted);
  }
  w.budget -= text ? text->size() : w.budget;
  w.strings.emplace(offset, text);
  return text;
}

// The count bytes at bytes, copied once however many data entries name
// them; nil when a first copy would pass the budget.
TSharedResourceBytes DirectoryBytes(TDirectoryWalk& w, const uint8_t* bytes, uint32_t count) {
  const auto key = std::make_pair(bytes, count);
  if (const auto found = w.spans.find(key); found != w.spans.end()) return found->second;
  if (count > w.budget) return nullptr;
  w.budget -= count;
  auto copy = std::make_shared<const TResourceBytes>(bytes, bytes + count);
  w.spans.emplace(key, copy);
  return copy;
}

}  // namespace

void TPEResourceModule::ParseDirectory(const uint8_t* image, size_t imageSize, TImageSection& section) {
  const uint8_t* data = section.DataBytes();
  const uint64_t size = static_cast<uint64_t>(section.DataSize());
  TDirectoryWalk w{this, TPEResourceDirectory(std::span<const uint8_t>(data, size_t(size))),
                   section.Header().VirtualAddress, CopyBudget(imageSize)};
  // Placed among the sections only when a data entry lies outside the
  // resource section, as few do: a table of 65,535 sections is not sorted
  // for a module whose data all lie in it.
  std::optional<TSectionsByAddress> sections;

  // Three levels (type, name, language); a table met twice is a cycle.
  std::function<void(uint32_t, int)> walkTable = [&](uint32_t offset, int level) {
    TPEResourceTable table;
    const TPETableRead read = w.dir.ReadTable(offset, table);
    if (read == TPETableRead::Revisited) throw EPEException("Resource directory contains a cycle");
    if (read == TPETableRead::Outside)
      throw EPEException("Resource directory lies outside the resource section");
    for (int k = 0; k < table.Entries() && !w.stopped; ++k) {
      TPEResourceEntry entry;
      if (!w.dir.ReadEntry(table, k, entry))
        throw EPEException("Resource directory lies outside the resource section");
      const uint32_t nameOrId = entry.NameOrId;
      if (level == 2) {
        if (entry.Named) throw EPEException("Unsupported non-integer language ID in resource");
      } else {
        if (entry.Named) DirectoryStringLength(w, entry.NameOffset());
        w.unconverted[level] = entry.Named;
        w.stringAt[level] = entry.NameOffset();
        if (!entry.Named) w.path[level] = std::make_shared<const std::string>(std::to_string(nameOrId & 0xFFFF));
        if (level == 1) w.nameIsText = entry.Named;
      }
      if (entry.IsTable()) {
        if (level >= 2) throw EPEException("Resource directory is nested too deeply");
        walkTable(entry.TargetOffset(), level + 1);
        continue;
      }
      if (level != 2) throw EPEException("Resource data entry above the language level");
      TPEResourceData leaf;
      if (!w.dir.ReadData(entry.Target, leaf))
        throw EPEException("Resource data entry lies outside the resource section");
      const uint32_t rva = leaf.Rva;
      uint32_t dataSize = leaf.Size;
      const uint8_t* bytes = nullptr;
      if (rva - w.sectionRva < size) {
        const uint64_t at = rva - w.sectionRva;
        dataSize = static_cast<uint32_t>(std::min<uint64_t>(dataSize, size - at));
        bytes = data + at;
      } else {
        if (!sections) sections.emplace(*this);
        const int other = sections->Find(rva);
        if (other < 0) throw EPEException("Resource data lies outside the image");
        TImageSection* s = GetSection(other);
        s->LoadData(image, imageSize);
        const uint64_t at = rva - s->Header().VirtualAddress;
        if (at >= static_cast<uint64_t>(s->DataSize())) throw EPEException("Resource data lies outside the image");
        dataSize = static_cast<uint32_t>(std::min<uint64_t>(dataSize, uint64_t(s->DataSize()) - at));
        bytes = s->DataBytes() + at;
      }
      if (kResourceRecordCharge > w.budget) {
        w.stopped = true;
        break;
      }
      w.budget -= kResourceRecordCharge;
      for (int l = 0; l < 2; ++l)
        if (w.unconverted[l]) {
          if (TSharedResourceText text = DirectoryText(w, w.stringAt[l])) {
            w.path[l] = std::move(text);
            w.unconverted[l] = false;
          }
        }
      TSharedResourceBytes copy =
          w.unconverted[0] || w.unconverted[1] ? nullptr : DirectoryBytes(w, bytes, dataSize);
      if (!copy) {
        ++w.left;
        continue;
      }
      auto r = CreateResourceDetailsByType(this, nameOrId & 0xFFFF, w.path[1], w.path[0], std::move(copy));
      r->SetCodePage(leaf.CodePage);
      r->SetNameIsText(w.nameIsText);
      r->SetCharacteristics(table.Characteristics);
      r->SetDataVersion(uint32_t(table.MajorVersion) * 65536u + table.MinorVersion);
      AddResource(std::move(r));
      ++w.read;
    }
  };
  walkTable(0, 0);
  // What was read stays; the caller learns what was not.
  if (w.stopped || w.left > 0)
    throw EPEException("Resource data exceeds the image: " + std::to_string(w.read) + " resources read, " +
                       (w.stopped ? std::string("the rest") : std::to_string(w.left)) + " left out");
}

// ---- rebuilding the resource section -------------------------------------

namespace {

struct TResourceNode;
struct TNodeEntry {
  std::string name;
  bool numeric = false;
  bool leaf = false;
  std::unique_ptr<TResourceNode> child;
  TResourceDetails* data = nullptr;  // leaves: not owned
  uint32_t codePage = 0;
};
struct TResourceNode {
  std::vector<TNodeEntry> entries;
  // Where each name stands in entries: a table may hold 131,070 entries, and
  // a search through those met before each would take them squared. Ordered
  // by the names' bytes, which no file can make collide.
  std::map<std::string, size_t> index;
  TNodeEntry* Find(const std::string& name) {
    const auto found = index.find(name);
    return found == index.end() ? nullptr : &entries[found->second];
  }
  TNodeEntry& Add(TNodeEntry entry) {
    index.emplace(entry.name, entries.size());
    entries.push_back(std::move(entry));
    return entries.back();
  }
};

// Resources that hold their bytes in common (read from data entries that name
// the same bytes) have them written once, all their data entries pointing
// there, as the file they came from had them; any other resource's bytes are
// written where it stands (its key is its own record).
using TDataKey = std::pair<const void*, size_t>;
TDataKey DataKey(const TResourceDetails& r) {
  if (r.SharedBytes() && !r.Bytes().empty()) return {r.Bytes().data(), r.Bytes().size()};
  return {&r, 0};
}

struct TLayout {
  uint64_t tables = 0, leaves = 0, strings = 0, data = 0;
  std::set<TDataKey> written;
};

void Measure(const TResourceNode& node, TLayout& l) {
  l.tables += 16 + 8 * node.entries.size();
  for (const auto& e : node.entries) {
    if (!e.numeric) l.strings += 2 + Utf8ToUtf16LE(e.name).size();
    if (e.leaf) {
      l.leaves += 16;
      if (l.written.insert(DataKey(*e.data)).second) l.data += AlignUp(static_cast<uint64_t>(e.data->Bytes().size()), 4);
    } else {
      Measure(*e.child, l);
    }
  }
}

struct TWriter {
  std::vector<uint8_t>& out;
  uint32_t tableBase, leafBase, stringBase, dataBase, sectionRva;
  uint32_t nextTable = 0, nextLeaf = 0, nextString = 0, nextData = 0;
  uint32_t timeDateStamp;
  uint16_t major, minor;
  // Where the bytes of each resource written so far went.
  std::map<TDataKey, uint32_t> dataAt;

  uint32_t WriteTable(const TResourceNode& node) {
    const uint32_t at = nextTable;
    nextTable += static_cast<uint32_t>(16 + 8 * node.entries.size());
    uint16_t named = 0, ids = 0;
    for (const auto& e : node.entries) (e.numeric ? ids : named)++;
    uint8_t* t = out.data() + tableBase + at;
    WriteLE32(t, 0);
    WriteLE32(t + 4, timeDateStamp);
    WriteLE16(t + 8, major);
    WriteLE16(t + 10, minor);
    WriteLE16(t + 12, named);
    WriteLE16(t + 14, ids);
    uint32_t slot = at + 16;
    // Named entries first, then identifiers, each group in entry order.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& e : node.entries) {
        if (e.numeric != (pass == 1)) continue;
        uint32_t first, second;
        if (e.numeric) {
          first = static_cast<uint32_t>(ResourceNameToNumber(e.name));
        } else {
          const std::vector<uint8_t> u = Utf8ToUtf16LE(e.name);
          first = 0x80000000u + stringBase + nextString;
          uint8_t* s = out.data() + stringBase + nextString;
          WriteLE16(s, static_cast<uint16_t>(u.size() / 2));
          if (!u.empty()) std::memcpy(s + 2, u.data(), u.size());
          nextString += static_cast<uint32_t>(2 + u.size());
        }
        if (e.leaf) {
          second = leafBase + nextLeaf;
          uint8_t* d = out.data() + leafBase + nextLeaf;
          nextLeaf += 16;
          const std::span<const uint8_t> bytes = e.data->Bytes();
          const uint32_t size = static_cast<uint32_t>(bytes.size());
          const auto [place, firstTime] = dataAt.try_emplace(DataKey(*e.data), nextData);
          WriteLE32(d, sectionRva + dataBase + place->second);
          WriteLE32(d + 4, size);
          WriteLE32(d + 8, e.codePage);
          WriteLE32(d + 12, 0);
          if (firstTime) {
            if (size) std::memcpy(out.data() + dataBase + nextData, bytes.data(), size);
            nextData += static_cast<uint32_t>(AlignUp(size, 4));
          }
        } else {
          second = 0x80000000u + WriteTable(*e.child);
        }
        WriteLE32(out.data() + tableBase + slot, first);
        WriteLE32(out.data() + tableBase + slot + 4, second);
        slot += 8;
      }
    return at;
  }
};

}  // namespace

std::vector<uint8_t> TPEResourceModule::BuildResourceSection(const TImageSection& section) const {
  // The tree of types, names and languages, in list order.
  TResourceNode root;
  for (int i = 0; i < GetResourceCount(); ++i) {
    TResourceDetails* r = GetResource(i);
    TNodeEntry* type = root.Find(r->ResourceType());
    if (!type)
      type = &root.Add({r->ResourceType(), IsCanonicalId(r->ResourceType()), false,
                        std::make_unique<TResourceNode>(), nullptr, 0});
    TNodeEntry* name = type->child->Find(r->Name());
    if (!name)
      name = &type->child->Add({r->Name(), IsCanonicalId(r->Name()) && !r->NameIsText(), false,
                                std::make_unique<TResourceNode>(), nullptr, 0});
    const std::string language = std::to_string(r->Language() & 0xFFFF);
    if (TNodeEntry* lang = name->child->Find(language))
      lang->data = r;  // the later resource wins; the code page stays
    else
      name->child->Add({language, true, true, nullptr, r, r->CodePage()});
  }

  const uint8_t* old = section.DataBytes();
  const bool hasRoot = section.DataSize() >= 16;
  const uint32_t stamp = hasRoot ? ReadLE32(old + 4) : 0;
  const uint16_t major = hasRoot ? ReadLE16(old + 8) : 0, minor = hasRoot ? ReadLE16(old + 10) : 0;

  TLayout l;
  Measure(root, l);
  const uint64_t dataStart = AlignUp(l.tables + l.leaves + l.strings, 16);
  const uint64_t total = dataStart + l.data;
  if (total > 0x7FFFFFFF) throw EPEException("Resources too large for a resource section");
  std::vector<uint8_t> bytes(total, 0);
  TWriter w{bytes,
            0,
            static_cast<uint32_t>(l.tables),
            static_cast<uint32_t>(l.tables + l.leaves),
            static_cast<uint32_t>(dataStart),
            section.Header().VirtualAddress,
            0, 0, 0, 0, stamp, major, minor, {}};
  w.WriteTable(root);

  return bytes;
}

void TPEResourceModule::PrepareImage() {
  TImageSection* section = GetResourceSection();
  if (!section) {
    if (GetResourceCount() > 0) throw EPEException("The image has no resource section to hold its resources");
    TPEModule::PrepareImage();
    return;
  }
  std::vector<uint8_t> bytes = BuildResourceSection(*section);
  // Resources as they were loaded leave the section as it was read: its
  // layout, padding and sizes are the file's own, and a load and save of an
  // unchanged module gives its bytes back.
  if (!FResourceSectionRebuilt && bytes == FLoadedResourceTree) {
    TPEModule::PrepareImage();
    return;
  }
  FResourceSectionRebuilt = true;
  section->Data().Clear();
  section->Data().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  section->Data().SetPosition(0);
  TPEModule::PrepareImage();
  TImageDataDirectory dir = GetDataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
  dir.VirtualAddress = section->Header().VirtualAddress;
  // The directory spans the rebuilt section as written, its file alignment
  // padding included.
  dir.Size = section->Header().SizeOfRawData;
  SetDataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE, dir);
}
