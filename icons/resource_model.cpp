/*
 * Holds a registry of resource-details classes and builds resource details through it, falling
 * back to plain details when no registered class fits. A resource keeps its bytes either in its
 * own memory stream or, when built over shared bytes, in a shared buffer that Data copies into the
 * stream on first write access. TResourceModule gives defaults over its abstract list: modified
 * flags, file save and load routed through stream methods that throw unless overridden, and lookup
 * by type and name. CreateNew and CreateNewAt fill default data only once the module has kept the
 * new resource.
 */
#include "icons/resource_model.h"

#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/safe_save.h"
#include "platform/rtl/sysutils.h"

namespace {

// A function-local static, so registration works from any static initializer. Classes are tried in
// registration order, and a class registered twice appears twice.
std::vector<const TResourceDetailsClass*>& Registry() {
  static std::vector<const TResourceDetailsClass*> registry;
  return registry;
}

std::unique_ptr<TResourceDetails> CreatePlain(TResourceModule* module, uint32_t language, const std::string& name,
                                              const std::string& type, size_t size, const uint8_t* bytes) {
  return std::make_unique<TResourceDetails>(module, language, name, type, size, bytes);
}

// Types and names compare alike: names before identifiers, identifiers by
// value, names without regard to case.
int CompareIds(const std::string& a, const std::string& b) {
  // For example, "10" against "ICON" gives na = 10 and nb = -1, so the result is 1 and "ICON"
  // sorts first. "9" against "10" gives -1, which is the opposite of text order.
  const int64_t na = ResourceNameToNumber(a), nb = ResourceNameToNumber(b);
  if (na >= 0 && nb >= 0) return na < nb ? -1 : (na > nb ? 1 : 0);
  if (na >= 0) return 1;
  if (nb >= 0) return -1;
  return CompareText(a, b);
}

}  // namespace

TResourceDetails::TResourceDetails(TResourceModule* module, uint32_t language, std::string name, std::string type,
                                   size_t size, const uint8_t* bytes)
    : FModule(module),
      FLanguage(language),
      FName(std::make_shared<const std::string>(std::move(name))),
      FType(std::make_shared<const std::string>(std::move(type))) {
  // A module holds thousands of these, most of a few bytes: each takes the
  // room of its own bytes, not the stream's first step of growth.
  if (size && bytes) {
    FData.Reserve(static_cast<int64_t>(size));
    FData.WriteBuffer(bytes, static_cast<int64_t>(size));
  }
  FData.SetPosition(0);
}

const TResourceDetailsClass& TResourceDetails::Class() {
  // This record claims nothing and its constructor is CreatePlain, so it fits no type or bytes
  // through the claims alone.
  static const TResourceDetailsClass cls{"0", nullptr, nullptr, &CreatePlain};
  return cls;
}

void TResourceDetails::Rename(const std::string& newName) {
  // A new text is made instead of writing through the pointer, because other resources may share
  // the old name text.
  FName = std::make_shared<const std::string>(newName);
  FModified = true;
}

TMemoryStream& TResourceDetails::Data() {
  // After the copy FShared is reset, so later calls return the stream without copying again and
  // Bytes reads from it. Taking the stream does not set Modified.
  if (FShared) {
    // The resource's own copy, of the room its bytes take.
    FData.Clear();
    FData.Reserve(static_cast<int64_t>(FShared->size()));
    if (!FShared->empty()) FData.WriteBuffer(FShared->data(), static_cast<int64_t>(FShared->size()));
    FData.SetPosition(0);
    FShared.reset();
  }
  return FData;
}

std::span<const uint8_t> TResourceDetails::Bytes() const {
  // The span stays valid only until Data or ReplaceData changes where the bytes live.
  if (FShared) return {FShared->data(), FShared->size()};
  return {FData.Memory(), static_cast<size_t>(const_cast<TMemoryStream&>(FData).Size())};
}

void TResourceDetails::ReplaceData(TStream& stream) {
  // Shared bytes are dropped first so that Bytes reads the new stream. The source is rewound so
  // all of it is copied, whatever its position.
  FShared.reset();
  FData.Clear();
  stream.SetPosition(0);
  FData.CopyFrom(stream, stream.Size());
  FData.SetPosition(0);
}

void TResourceModule::DeleteResource(int index) {
  FModified = true;
  // The base class removes nothing from the list. It only marks the module modified and tells the
  // resource, skipping a null resource.
  if (TResourceDetails* r = GetResource(index)) r->NotifyDeleting();
}

void TResourceModule::SaveToStream(TStream&) { throw Exception("Module doesn't support streaming"); }
void TResourceModule::LoadFromStream(TStream&) { throw Exception("Module doesn't support streaming"); }

void TResourceModule::SaveToFile(const std::string& fileName) {
  SaveFileThrough(fileName, [this](TStream& file) { SaveToStream(file); });
  // Reached only when the save returns. An exception from SaveToStream leaves the modified flags
  // set.
  ClearModified();
}

void TResourceModule::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(file);
}

void TResourceModule::ClearModified() {
  FModified = false;
  // Every resource's flag is cleared as well, which requires GetResource to give a non-null
  // resource for each index below the count.
  for (int i = 0; i < GetResourceCount(); ++i) GetResource(i)->SetModified(false);
}

TResourceDetails* TResourceModule::FindByTypeAndName(const std::string& type, const std::string& name) const {
  for (int i = 0; i < GetResourceCount(); ++i) {
    TResourceDetails* r = GetResource(i);
    // Comparison is exact and case-sensitive, unlike CompareIds, and the first match in index
    // order wins.
    if (r->ResourceType() == type && r->Name() == name) return r;
  }
  return nullptr;
}

void RegisterResourceDetailsClass(const TResourceDetailsClass* cls) { Registry().push_back(cls); }

void UnregisterResourceDetailsClass(const TResourceDetailsClass* cls) {
  auto& r = Registry();
  // Erase-remove takes out every occurrence, including duplicates.
  r.erase(std::remove(r.begin(), r.end(), cls), r.end());
}

namespace {

using TCreateWithData = std::unique_ptr<TResourceDetails> (*)(TResourceModule*, uint32_t, const std::string&,
                                                              const std::string&, size_t, const uint8_t*);

// The registered class that fits type and bytes makes the resource through
// create(its constructor); a class that fails while it is asked or while it
// builds is passed over, and plain details are made when none fits.
template <class Create>
std::unique_ptr<TResourceDetails> CreateByType(const std::string& name, const std::string& type, size_t size,
                                               const uint8_t* bytes, Create create) {
  // Only a type starting with a digit is matched by TypeName. An Exception ends this whole loop,
  // and control passes to the claims loop below.
  if (!type.empty() && type[0] >= '0' && type[0] <= '9') {
    try {
      for (const TResourceDetailsClass* cls : Registry()) {
        if (cls->TypeName != type) continue;
        // For type "10", a class with no ClaimsRCData is skipped even when its TypeName matches.
        if (type == "10" && !(cls->ClaimsRCData && cls->ClaimsRCData(name, size, bytes))) continue;
        // A matching class without a constructor is passed over and the search goes on.
        if (cls->CreateWithData) return create(cls->CreateWithData);
      }
    } catch (const Exception&) {
    }
  }
  try {
    for (const TResourceDetailsClass* cls : Registry())
      if (cls->ClaimsData && cls->ClaimsData(size, bytes) && cls->CreateWithData) return create(cls->CreateWithData);
  } catch (const Exception&) {
  }
  return create(&CreatePlain);
}

}  // namespace

std::unique_ptr<TResourceDetails> CreateResourceDetailsByType(TResourceModule* module, uint32_t language,
                                                              const std::string& name, const std::string& type,
                                                              size_t size, const uint8_t* bytes) {
  return CreateByType(name, type, size, bytes, [&](TCreateWithData make) {
    return make(module, language, name, type, size, bytes);
  });
}

std::unique_ptr<TResourceDetails> CreateResourceDetailsByType(TResourceModule* module, uint32_t language,
                                                              TSharedResourceText name, TSharedResourceText type,
                                                              TSharedResourceBytes bytes) {
  // Made without bytes or texts, which it then takes over as they are.
  auto r = CreateByType(*name, *type, bytes->size(), bytes->data(), [&](TCreateWithData make) {
    // The constructor gets empty texts and no bytes, so nothing is copied, while the class is
    // still chosen from the real name, type and size.
    return make(module, language, std::string(), std::string(), 0, nullptr);
  });
  r->FName = std::move(name);
  r->FType = std::move(type);
  // Clearing the stream keeps the rule that FData is empty while FShared is set, whatever the
  // constructor wrote.
  r->FData.Clear();
  r->FShared = std::move(bytes);
  return r;
}

std::unique_ptr<TResourceDetails> CreateNew(const TResourceDetailsClass& cls, uint32_t language,
                                            const std::string& name) {
  auto r = (cls.CreateWithData ? cls.CreateWithData : &CreatePlain)(nullptr, language, name, cls.TypeName, 0, nullptr);
  r->FillDefaultData();
  return r;
}

TResourceDetails* CreateNew(const TResourceDetailsClass& cls, TResourceModule& module, uint32_t language,
                            const std::string& name) {
  return CreateNewAt(cls, module, language, name, -1);
}

// An index below 0 appends.
TResourceDetails* CreateNewAt(const TResourceDetailsClass& cls, TResourceModule& module, uint32_t language,
                              const std::string& name, int index) {
  // The module is passed in, yet default data is filled only after the module has kept the
  // resource. A refused resource is never filled.
  auto r = (cls.CreateWithData ? cls.CreateWithData : &CreatePlain)(&module, language, name, cls.TypeName, 0, nullptr);
  TResourceDetails* raw = r.get();
  if (index < 0) {
    if (module.AddResource(std::move(r)) < 0) return nullptr;
  } else {
    module.InsertResource(index, std::move(r));
    // InsertResource reports nothing, so the raw pointer is looked up to confirm the module kept
    // it.
    if (module.IndexOfResource(raw) < 0) return nullptr;
  }
  raw->FillDefaultData();
  return raw;
}

std::string NextResourceName(const TResourceModule* module, const std::string& type) {
  int64_t largest = 0;
  for (int i = 0; i < module->GetResourceCount(); ++i) {
    const TResourceDetails* r = module->GetResource(i);
    // Names that are not numbers give -1 and never beat the starting 0. For example, "3", "7" and
    // "ICON" give "8", and no resources of the type give "1".
    if (r->ResourceType() == type) largest = std::max(largest, ResourceNameToNumber(r->Name()));
  }
  return std::to_string(largest + 1);
}

int64_t ResourceNameToNumber(const std::string& text) {
  // Eighteen digits keep v within int64, since 999,999,999,999,999,999 is below 2^63. Leading
  // zeros are allowed, so "007" gives 7.
  if (text.empty() || text.size() > 18) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

int CompareResourceDetails(const TResourceDetails* a, const TResourceDetails* b) {
  const int byType = CompareIds(a->ResourceType(), b->ResourceType());
  // Type decides first, and names are compared only within the same type.
  return byType != 0 ? byType : CompareIds(a->Name(), b->Name());
}
