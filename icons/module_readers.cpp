#include "icons/module_readers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "base/exe_resource_tables.h"
#include "icons/icon_resources.h"
#include "icons/pe_module.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/resources.h"
#include "platform/rtl/byte_order.h"

QV_ASSERT_LITTLE_ENDIAN_HOST();

namespace {

constexpr const char* kNotICL = "Not a valid ICL File";
constexpr const char* kBadOffset = "Invalid Windows 16 Offset";
constexpr const char* kBadHeader = "Invalid Windows 16 Header";
constexpr const char* kNoResources = "No Resources in file";
constexpr const char* kNoNames = "Names Table not found";
constexpr const char* kTableError = "ResourceTable has an Error";
constexpr const char* kBlockPastEnd = "a block of the resource table runs past the end";
constexpr const char* kResourceNotFound = "Icon Resource Not Found";

// A group directory: its head and its 14-byte entries (of icons or cursors).
constexpr int64_t kDirectoryHeadBytes = 6;
constexpr int64_t kGroupEntryBytes = 14;
static_assert(sizeof(TIconGroupEntry) == kGroupEntryBytes);

// Alignment shifts beyond this would put resources past any file a 16-bit
// loader could open.
constexpr uint16_t kMaxAlignShift = 20;

std::string GeneratedName(const std::string& base, size_t index) {
  return Format("%s %0.3d", base, static_cast<int>(index + 1));
}

// The strings of an "ICL" name list: each a length byte and its characters.
std::vector<std::string> LengthPrefixedStrings(std::span<const uint8_t> data) {
  std::vector<std::string> out;
  const uint8_t* p = data.data();
  const int64_t size = static_cast<int64_t>(data.size());
  for (int64_t at = 0; at < size;) {
    const uint8_t n = p[at++];
    if (at + n > size) break;
    out.emplace_back(reinterpret_cast<const char*>(p + at), n);
    at += n;
  }
  return out;
}

// The icon (or cursor) of class T of group index, named after its number,
// with the images read(group, holder) reads from its directory, held in
// common with the groups before it over the same place. The first group
// that passed images over says why in refusal.
template <class T, class Read>
std::unique_ptr<T> ReadNEGroup(const TNEResourceFile& file, size_t index, TSharedGroups<TNEGroupPlace>& groups,
                               std::string& refusal, Read read) {
  auto icon = std::make_unique<T>();
  icon->Name = GeneratedName(file.BaseName(), index);
  const TNEResourceEntry& group = file.Groups()[index];
  const std::string& passed =
      groups.Share({group.Offset, group.Length}, *icon, [&](TAdvancedIcon& holder) { read(group, holder); });
  if (refusal.empty()) refusal = passed;
  return icon;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string ReadPEIconGroups(const TResourceModule& module, TIconList& into, int64_t fileBytes) {
  const TResourceIndex images = IndexResourcesOfType(module, "3");
  // Groups that name one image hold it once.
  TIconSpans spans(TIconSpans::kEveryResourceOnce);
  TSharedGroups<std::pair<const uint8_t*, size_t>> groups;
  constexpr int64_t kMegabyte = int64_t{1} << 20;
  int64_t namesLeft = fileBytes < (INT64_MAX - kMegabyte) / 16 ? 16 * fileBytes + kMegabyte : INT64_MAX;
  std::set<const std::string*> named;
  int64_t left = 0;
  for (int i = 0; i < module.GetResourceCount(); ++i) {
    TResourceDetails* r = module.GetResource(i);
    if (!SameText(r->ResourceType(), "14")) continue;
    if (!named.insert(r->SharedName().get()).second) {
      const int64_t copy = static_cast<int64_t>(r->Name().size());
      if (copy > namesLeft) {
        ++left;
        continue;
      }
      namesLeft -= copy;
    }
    auto icon = std::make_unique<TAdvancedIcon>();
    const std::span<const uint8_t> bytes = r->Bytes();
    // This very group: a name may stand for one group in each language. A
    // group that names a missing or bad image keeps the images before it.
    groups.Share({bytes.data(), bytes.size()}, *icon,
                 [&](TAdvancedIcon& holder) { LoadIconGroupResource(holder, images, *r, spans); });
    into.AddIcon(r->Name(), std::move(icon));
  }
  if (left == 0) return {};
  return "Resource names exceed the file: " + std::to_string(left) + " icon groups left out";
}

std::unique_ptr<TSubIcon> TICL16IconImage::CreateCopy() const {
  auto copy = std::make_unique<TICL16IconImage>();
  CopySubIconInto(*this, *copy);
  return copy;
}

std::unique_ptr<TSubIcon> TICL16CursorImage::CreateCopy() const {
  auto copy = std::make_unique<TICL16CursorImage>();
  CopySubIconInto(*this, *copy);
  return copy;
}

std::string ResourceIdText(const char* idOrName) {
  const TResourceId id = TResourceId::From(idOrName);
  return id.IsInteger ? std::to_string(id.Id) : id.Name;
}

// ---- the NE resource table -------------------------------------------------

TNEResourceFile::TNEResourceFile(const std::string& fileName)
    : FOwned(std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite)),
      FFile(*FOwned),
      FBaseName(ChangeFileExt(ExtractFileName(fileName), "")) {
  FFileSize = FFile.Size();
  FImageBytes = std::make_unique<TIconSpans>(TIconSpans::BudgetFor(FFileSize));
}

TNEResourceFile::TNEResourceFile(TStream& stream, std::string baseName)
    : FFile(stream), FBaseName(std::move(baseName)) {
  FFileSize = FFile.Size();
  FImageBytes = std::make_unique<TIconSpans>(TIconSpans::BudgetFor(FFileSize));
}

std::vector<uint8_t> TNEResourceFile::ReadAt(int64_t offset, int64_t count) {
  if (offset < 0 || count < 0 || offset > FFileSize || count > FFileSize - offset)
    throw EICLReadError("Resource lies outside the file");
  // The place is checked against the size known: the stream is not asked
  // for it again on every read.
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  FFile.SetPosition(offset);
  FFile.ReadBuffer(bytes.data(), count);
  return bytes;
}

uint16_t TNEResourceFile::Read16At(int64_t offset) {
  const std::vector<uint8_t> b = ReadAt(offset, 2);
  return ReadLE16(b.data());
}

void TNEResourceFile::ReadTable(uint16_t imageType, uint16_t groupType, bool lowByteOnly) {
  FImages.clear();
  FGroups.clear();
  FImageIndex.clear();
  FNames.clear();
  FDirectoryBytesLeft = FFileSize;
  if (FFileSize < 64 || Read16At(0) != 0x5A4D) throw EICLReadError(kNotICL);
  // The offset of the new header is a 32-bit field: reading only its low half
  // would take a far-away header for one near the start.
  const std::vector<uint8_t> lfanew = ReadAt(60, 4);
  FNEOffset = int64_t{ReadLE32(lfanew.data())};
  if (FNEOffset < 60) throw EICLReadError(kBadOffset);
  if (FNEOffset > FFileSize - 64) throw EICLReadError(kBadHeader, "the new header lies past the end");
  if (Read16At(FNEOffset) != 0x454E) throw EICLReadError(kBadHeader, "no NE signature");
  const uint16_t tableRel = Read16At(FNEOffset + 36), namesRel = Read16At(FNEOffset + 38);
  if (tableRel == 0) throw EICLReadError(kNoResources);
  if (namesRel == 0) throw EICLReadError(kNoNames);
  FResourceTable = FNEOffset + tableRel;
  FNameTable = FNEOffset + namesRel;

  try {
    FAlignShift = Read16At(FResourceTable);
  } catch (const EICLReadError&) {
    throw EICLReadError(kTableError, "the resource table lies past the end");
  }
  if (FAlignShift > kMaxAlignShift) throw EICLReadError(kTableError, "an alignment shift above 20");
  const auto matches = [lowByteOnly](uint16_t typeId, uint16_t wanted) {
    if (!(typeId & 0x8000)) return false;
    return lowByteOnly ? (typeId & 0xFF) == wanted : typeId == (0x8000 | wanted);
  };
  bool haveImages = false, haveGroups = false;
  TNETypeBlocks blocks(FFile, FResourceTable);
  try {
    for (;;) {
      TNETypeBlock block;
      const TNEBlockRead read = blocks.Next(block);
      if (read == TNEBlockRead::Exhausted) break;
      if (read == TNEBlockRead::Truncated) throw EICLReadError(kTableError, "the resource table runs past the end");
      if (read == TNEBlockRead::End) {
        ReadNameStrings(blocks.Position());
        break;
      }
      const bool images = matches(block.TypeId, imageType), groups = !images && matches(block.TypeId, groupType);
      if (!block.Complete || ((images || groups) && !blocks.ReadEntries(block, images ? FImages : FGroups)))
        throw EICLReadError(kTableError, kBlockPastEnd);
      haveImages = haveImages || images;
      haveGroups = haveGroups || groups;
    }
  } catch (const EICLReadError& e) {
    if (e.Message() == kTableError) throw;
    throw EICLReadError(kTableError, "the resource table runs past the end");
  }
  if (!haveImages || !haveGroups) throw EICLReadError(kTableError, "no images or no groups of the kind read");
  for (size_t i = 0; i < FImages.size(); ++i) FImageIndex.try_emplace(FImages[i].Id, i);
}

void TNEResourceFile::ReadNameStrings(int64_t at) {
  // Strings are found by their offset from the table's start, a 16-bit value.
  while (at < FFileSize && at - FResourceTable <= 0xFFFF) {
    const uint16_t rel = static_cast<uint16_t>(at - FResourceTable);
    const std::vector<uint8_t> n = ReadAt(at, 1);
    if (n[0] == 0 || n[0] > FFileSize - at - 1) break;
    const std::vector<uint8_t> s = ReadAt(at + 1, n[0]);
    FNames.emplace_back(rel, std::string(s.begin(), s.end()));
    at += 1 + n[0];
  }
}

std::pair<int64_t, int64_t> TNEResourceFile::Place(const TNEResourceEntry& entry) const {
  const int64_t offset = int64_t{entry.Offset} << FAlignShift;
  int64_t length = int64_t{entry.Length} << FAlignShift;
  // The last resource's length is counted in whole alignment units and may
  // run past the end of the file by less than one unit.
  if (offset < FFileSize && length > FFileSize - offset && length - (FFileSize - offset) < (int64_t{1} << FAlignShift))
    length = FFileSize - offset;
  return {offset, length};
}

std::vector<uint8_t> TNEResourceFile::GroupDirectory(const TNEResourceEntry& entry) {
  const auto [offset, length] = Place(entry);
  if (offset > FFileSize || length > FFileSize - offset) throw EICLReadError("Resource lies outside the file");
  // The head's count says how far the entries reach; what the block holds
  // behind them is never looked at.
  int64_t used = std::min<int64_t>(length, kDirectoryHeadBytes);
  if (length >= kDirectoryHeadBytes)
    used = std::min<int64_t>(length, kDirectoryHeadBytes + kGroupEntryBytes * int64_t{Read16At(offset + 4)});
  if (used > FDirectoryBytesLeft) throw EICLReadError("Resources exceed the file");
  FDirectoryBytesLeft -= used;
  return ReadAt(offset, used);
}

std::vector<uint8_t> TNEResourceFile::ResourceStart(const TNEResourceEntry& entry, int64_t count) {
  const auto [offset, length] = Place(entry);
  if (count > length) throw EICLReadError("Resource lies outside the file");
  return ReadAt(offset, count);
}

std::shared_ptr<const TIconBits> TNEResourceFile::ImageBits(const TNEResourceEntry& entry, int64_t skip,
                                                            int64_t count) {
  const auto [offset, length] = Place(entry);
  if (count < 0) count = length - skip;
  if (offset < 0 || skip < 0 || count < 0 || length - skip < count || length > FFileSize - offset ||
      count > 0xFFFFFFFFLL)
    throw EICLReadError("Resource lies outside the file");
  return FImageBytes->Read(FFile, offset + skip, static_cast<uint32_t>(count));
}

const TNEResourceEntry* TNEResourceFile::FindImage(uint16_t id) const {
  const auto found = FImageIndex.find(id);
  return found == FImageIndex.end() ? nullptr : &FImages[found->second];
}

std::string TNEResourceFile::GroupName(size_t index) const {
  // A group whose id is not an integer names itself: the id is the offset of
  // its name string from the table's start.
  const uint16_t id = FGroups[index].Id;
  if (!(id & 0x8000))
    for (const auto& [offset, text] : FNames)
      if (offset == id) return text;
  return GeneratedName(FBaseName, index);
}

// ---- 16-bit icons ------------------------------------------------------------

T16BitReader::T16BitReader(const std::string& fileName)
    : TICLReader(fileName), FFile(std::make_unique<TNEResourceFile>(fileName)) {}

T16BitReader::T16BitReader(TStream& stream, const std::string& baseName)
    : TICLReader(baseName), FFile(std::make_unique<TNEResourceFile>(stream, baseName)) {}

void T16BitReader::ReadImages(const TNEResourceEntry& group, TAdvancedIcon& into) {
  const std::vector<uint8_t> bytes = FFile->GroupDirectory(group);
  TCustomMemoryStream directory(bytes.data(), static_cast<int64_t>(bytes.size()));
  int count = 0;
  if (!into.ReadDirectoryHeader(directory, count)) return;
  // A failing entry ends the group; the images read before it stay.
  for (int i = 0; i < count; ++i) {
    TIconGroupEntry entry;
    directory.ReadBuffer(&entry, sizeof entry);
    const TNEResourceEntry* image = FFile->FindImage(entry.nID | 0x8000);
    if (!image) throw EICLReadError(kResourceNotFound);
    auto image16 = std::make_unique<TICL16IconImage>();
    image16->LoadEntryAndBits(entry.head, FFile->ImageBits(*image, 0));
    into.Images().Add(std::move(image16));
  }
}


bool T16BitReader::ReadLibrary() {
  FLastRefusal.clear();
  try {
    FResult.Clear();
    FFile->ReadTable(3, 14, true);
    TSharedGroups<TNEGroupPlace> groups;
    for (size_t g = 0; g < FFile->Groups().size(); ++g) {
      auto icon = ReadNEGroup<TICL16Icon>(*FFile, g, groups, FLastRefusal,
                                          [this](const TNEResourceEntry& group, TAdvancedIcon& into) {
                                            ReadImages(group, into);
                                          });
      icon->Name = FFile->GroupName(g);
      const std::string name = icon->Name;
      FResult.AddIcon(name, std::move(icon));
    }
    return true;
  } catch (const Exception& e) {
    FLastRefusal = RefusalOf(e);
    return false;
  }
}

bool T16BitReader::ReadNames() {
  FLastRefusal.clear();
  try {
    FResult.Clear();
    FFile->ReadTable(3, 14, true);
    for (size_t g = 0; g < FFile->Groups().size(); ++g) FResult.Add(FFile->GroupName(g));
    return true;
  } catch (const Exception& e) {
    FLastRefusal = RefusalOf(e);
    return false;
  }
}

// ---- 16-bit cursors ----------------------------------------------------------

T16BitReaderC::T16BitReaderC(const std::string& fileName)
    : TICLReaderC(fileName), FFile(std::make_unique<TNEResourceFile>(fileName)) {}

T16BitReaderC::T16BitReaderC(TStream& stream, const std::string& baseName)
    : TICLReaderC(baseName), FFile(std::make_unique<TNEResourceFile>(stream, baseName)) {}

namespace {
#pragma pack(push, 1)
// A cursor group entry: the sizes are 16-bit words here.
struct TCursorGroupEntry {
  uint16_t wWidth;
  uint16_t wHeight;
  uint16_t wPlanes;
  uint16_t wBitCount;
  uint32_t dwBytesInRes;
  uint16_t nID;
};
#pragma pack(pop)
static_assert(sizeof(TCursorGroupEntry) == kGroupEntryBytes);
}  // namespace

void T16BitReaderC::ReadImages(const TNEResourceEntry& group, TAdvancedIcon& into) {
  const std::vector<uint8_t> bytes = FFile->GroupDirectory(group);
  TCustomMemoryStream directory(bytes.data(), static_cast<int64_t>(bytes.size()));
  TIconDirHeader header;
  if (!into.ReadCursorDirectoryHeader(directory, header)) return;
  for (int i = 0; i < header.idCount; ++i) {
    TCursorGroupEntry entry;
    directory.ReadBuffer(&entry, sizeof entry);
    const TNEResourceEntry* image = FFile->FindImage(entry.nID | 0x8000);
    if (!image) throw EICLReadError(kResourceNotFound);
    // The resource is the hotspot and then the bits the entry counts.
    const int64_t length = FFile->ResourceLength(*image);
    if (entry.dwBytesInRes < 4 || length < 4 || entry.dwBytesInRes - 4 > length - 4)
      throw EICLReadError(kResourceNotFound);
    const std::vector<uint8_t> hotspot = FFile->ResourceStart(*image, 4);
    TIconEntryHead head;
    std::memcpy(static_cast<void*>(&head), &entry, sizeof head);
    auto image16 = std::make_unique<TICL16CursorImage>();
    image16->LoadEntryAndBits(head, FFile->ImageBits(*image, 4, int64_t{entry.dwBytesInRes} - 4));
    image16->SetHotspot(ReadLEI16(hotspot.data()), ReadLEI16(hotspot.data() + 2));
    into.Images().Add(std::move(image16));
  }
}


bool T16BitReaderC::ReadLibrary() {
  FLastRefusal.clear();
  try {
    FResult.Clear();
    FFile->ReadTable(1, 12, false);
    TSharedGroups<TNEGroupPlace> groups;
    for (size_t g = 0; g < FFile->Groups().size(); ++g) {
      auto cursor = ReadNEGroup<TICL16Cursor>(*FFile, g, groups, FLastRefusal,
                                              [this](const TNEResourceEntry& group, TAdvancedIcon& into) {
                                                ReadImages(group, into);
                                              });
      if (cursor->Count() == 0) continue;  // a cursor of no images is no cursor
      cursor->Name = FFile->GroupName(g);
      const std::string name = cursor->Name;
      FResult.AddIcon(name, std::move(cursor));
    }
    return true;
  } catch (const Exception& e) {
    FLastRefusal = RefusalOf(e);
    return false;
  }
}

// ---- 32-bit files --------------------------------------------------------------

T32BitReader::~T32BitReader() {
  if (FModule) FreeLibrary(FModule);
}

bool T32BitReader::ReadLibrary() {
  FResult.Clear();
  FLastRefusal.clear();
  TPEResourceModule module;
  try {
    module.LoadFromFile(FFileName);
  } catch (const Exception& e) {
    // What was read before the fault is still worth listing.
    FLastRefusal = RefusalOf(e);
    if (module.GetResourceCount() == 0) return false;
  }
  const std::string left = ReadPEIconGroups(module, FResult, int64_t(module.ImageSize()));
  if (FLastRefusal.empty()) FLastRefusal = left;
  // Icon libraries made as DLLs keep their icons' names in a list of their own:
  // "ICL" and then one name per group.
  for (int i = 0; i < module.GetResourceCount(); ++i) {
    TResourceDetails* r = module.GetResource(i);
    if (r->ResourceType() != "301") continue;
    const std::vector<std::string> names = LengthPrefixedStrings(r->Bytes());
    bool numbered = true;
    for (int k = 0; k < FResult.Count(); ++k) numbered = numbered && AllDigits(FResult.Strings(k));
    if (numbered && names.size() == size_t(FResult.Count()) + 1 && names[0] == "ICL")
      for (int k = 0; k < FResult.Count(); ++k) FResult.SetStrings(k, names[size_t(k) + 1]);
    break;
  }
  return true;
}

namespace {

// What the enumeration of a module's groups fills: the list, and the images'
// bytes, held once however many groups name them; groups naming one
// directory (the same bytes of the module) hold its images in common.
struct TGroupEnumeration {
  TIconList* result;
  TIconSpans spans{TIconSpans::kEveryResourceOnce};
  TSharedGroups<std::pair<const void*, DWORD>> groups = {};
};

// The bytes of a group of a loaded module, which stay put while it is
// loaded; none when the module lacks the group (its load fails as it would).
std::pair<const void*, DWORD> GroupPlace(HMODULE module, const char* name, const char* type) {
  HRSRC found = FindResourceA(module, name, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  return {data, data ? SizeofResource(module, found) : 0};
}

BOOL AddIconGroup(HMODULE module, const char*, char* name, LONG_PTR param) {
  auto* walk = reinterpret_cast<TGroupEnumeration*>(param);
  auto icon = std::make_unique<TAdvancedIcon>();
  // A group that names a missing image keeps the images before it.
  walk->groups.Share(GroupPlace(module, name, RT_GROUP_ICON), *icon, [&](TAdvancedIcon& holder) {
    holder.LoadFromModuleResource(module, TResourceId::From(name), &walk->spans);
  });
  walk->result->AddIcon(ResourceIdText(name), std::move(icon));
  return TRUE;
}

BOOL AddCursorGroup(HMODULE module, const char*, char* name, LONG_PTR param) {
  auto* walk = reinterpret_cast<TGroupEnumeration*>(param);
  auto cursor = std::make_unique<TAdvancedCursor>();
  walk->groups.Share(GroupPlace(module, name, RT_GROUP_CURSOR), *cursor, [&](TAdvancedIcon& holder) {
    holder.LoadCursorFromModuleResource(module, TResourceId::From(name), &walk->spans);
  });
  if (cursor->Count() > 0) walk->result->AddIcon(ResourceIdText(name), std::move(cursor));
  return TRUE;
}

thread_local std::string tDataFileRefusal;

// Loads the file as data, and what its load left unread, which the loader
// notes on this thread (NoteDataFileRefusal) while the call lasts.
HMODULE LoadAsDataFile(const std::string& fileName, std::string& refusal) {
  tDataFileRefusal.clear();
  HMODULE module = LoadLibraryExA(fileName.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  refusal = module ? tDataFileRefusal : std::string();
  tDataFileRefusal.clear();
  return module;
}

}  // namespace

void NoteDataFileRefusal(const std::string& reason) { tDataFileRefusal = reason; }

bool T32BitReader::ReadNames() {
  FResult.Clear();
  FLastRefusal.clear();
  if (FModule) FreeLibrary(FModule);  // a second reading loads the file anew
  FModule = LoadAsDataFile(FFileName, FLastRefusal);
  if (!FModule) return false;
  TGroupEnumeration walk{&FResult};
  EnumResourceNamesA(FModule, RT_GROUP_ICON, &AddIconGroup, reinterpret_cast<LONG_PTR>(&walk));
  return true;
}

T32BitReaderC::~T32BitReaderC() {
  if (FModule) FreeLibrary(FModule);
}

bool T32BitReaderC::ReadLibrary() {
  FResult.Clear();
  if (FModule) FreeLibrary(FModule);
  FModule = LoadAsDataFile(FFileName, FLastRefusal);
  if (!FModule) return false;
  TGroupEnumeration walk{&FResult};
  EnumResourceNamesA(FModule, RT_GROUP_CURSOR, &AddCursorGroup, reinterpret_cast<LONG_PTR>(&walk));
  return true;
}
