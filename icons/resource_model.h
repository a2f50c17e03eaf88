#pragma once
// The Windows resources of one container (a PE image or a RES file) as a list
// of TResourceDetails, each with its bytes. Types and names are text: a
// numeric identifier is its decimal text. Resources whose directory entries
// name the same bytes of a file may hold one copy of them, and of their texts,
// in common; a change to one resource's bytes copies them first.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"

class TResourceModule;
class TResourceDetails;

// Bytes or texts that several resources of a module hold in common. They
// never change while held.
using TResourceBytes = std::vector<uint8_t>;
using TSharedResourceBytes = std::shared_ptr<const TResourceBytes>;
using TSharedResourceText = std::shared_ptr<const std::string>;

// A class of resource details, as the registry holds it: its class operations
// and its constructor.
struct TResourceDetailsClass {
  std::string TypeName = "0";
  bool (*ClaimsRCData)(const std::string& name, size_t size, const uint8_t* bytes) = nullptr;
  bool (*ClaimsData)(size_t size, const uint8_t* bytes) = nullptr;
  std::unique_ptr<TResourceDetails> (*CreateWithData)(TResourceModule* module, uint32_t language,
                                                      const std::string& name, const std::string& type, size_t size,
                                                      const uint8_t* bytes) = nullptr;
};

class TResourceDetails : public TObject {
public:
  TResourceDetails(TResourceModule* module, uint32_t language, std::string name, std::string type, size_t size,
                   const uint8_t* bytes);
  ~TResourceDetails() override = default;

  // The class record of plain resource details.
  static const TResourceDetailsClass& Class();

  virtual void FillDefaultData() {}
  virtual void NotifyDeleting() {}
  void Rename(const std::string& newName);
  // Empties the data and copies the whole of the stream into it.
  void ReplaceData(TStream& stream);

  TResourceModule* Module() const { return FModule; }
  // The resource's bytes to read or change: bytes it holds in common with
  // other resources are copied into a stream of its own first.
  TMemoryStream& Data();
  // The bytes, only to read (no copy is made).
  std::span<const uint8_t> Bytes() const;
  // The bytes as a module read them, which other resources may hold too;
  // nil once the resource has a copy of its own (Data).
  const TSharedResourceBytes& SharedBytes() const { return FShared; }
  const TSharedResourceText& SharedType() const { return FType; }
  const TSharedResourceText& SharedName() const { return FName; }
  uint32_t CodePage() const { return FCodePage; }
  void SetCodePage(uint32_t v) { FCodePage = v; }
  uint32_t Language() const { return FLanguage; }
  const std::string& Name() const { return *FName; }
  const std::string& ResourceType() const { return *FType; }
  bool NameIsText() const { return FNameIsText; }
  void SetNameIsText(bool v) { FNameIsText = v; }
  uint16_t MemoryFlags() const { return FMemoryFlags; }
  void SetMemoryFlags(uint16_t v) { FMemoryFlags = v; }
  uint32_t DataVersion() const { return FDataVersion; }
  void SetDataVersion(uint32_t v) { FDataVersion = v; }
  uint32_t Version() const { return FVersion; }
  void SetVersion(uint32_t v) { FVersion = v; }
  uint32_t Characteristics() const { return FCharacteristics; }
  void SetCharacteristics(uint32_t v) { FCharacteristics = v; }
  bool Modified() const { return FModified; }
  void SetModified(bool v) { FModified = v; }

private:
  friend std::unique_ptr<TResourceDetails> CreateResourceDetailsByType(TResourceModule*, uint32_t,
                                                                       TSharedResourceText, TSharedResourceText,
                                                                       TSharedResourceBytes);
  TResourceModule* FModule;
  TMemoryStream FData;
  TSharedResourceBytes FShared;  // when set, the bytes (FData is empty)
  uint32_t FCodePage = 0;
  uint32_t FLanguage;
  TSharedResourceText FName;
  TSharedResourceText FType;
  bool FNameIsText = false;
  uint16_t FMemoryFlags = 0;
  uint32_t FDataVersion = 0;
  uint32_t FVersion = 0;
  uint32_t FCharacteristics = 0;
  bool FModified = false;
};

class TResourceModule : public TObject {
public:
  ~TResourceModule() override = default;

  virtual int GetResourceCount() const = 0;
  virtual TResourceDetails* GetResource(int index) const = 0;
  virtual void DeleteResource(int index);
  virtual void InsertResource(int index, std::unique_ptr<TResourceDetails> resource) {}
  // The index the resource got, or -1 when the container keeps nothing.
  virtual int AddResource(std::unique_ptr<TResourceDetails> resource) { return -1; }
  virtual int IndexOfResource(const TResourceDetails* resource) const = 0;
  virtual int MoveResource(int fromIndex, int toIndex) { return -1; }
  virtual void SaveToStream(TStream& stream);
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToFile(const std::string& fileName);
  virtual void LoadFromFile(const std::string& fileName);
  virtual void SortResources() {}

  void ClearModified();
  bool Modified() const { return FModified; }
  TResourceDetails* FindByTypeAndName(const std::string& type, const std::string& name) const;

protected:
  bool FModified = false;
};

// New resource details of the registered class that fits type and bytes; never nil.
std::unique_ptr<TResourceDetails> CreateResourceDetailsByType(TResourceModule* module, uint32_t language,
                                                              const std::string& name, const std::string& type,
                                                              size_t size, const uint8_t* bytes);
// The same over bytes and texts the resource holds in common with others (none
// is copied); bytes, name and type must not be nil.
std::unique_ptr<TResourceDetails> CreateResourceDetailsByType(TResourceModule* module, uint32_t language,
                                                              TSharedResourceText name, TSharedResourceText type,
                                                              TSharedResourceBytes bytes);
// A new empty resource of a class's own type (its default data filled in), in no module.
std::unique_ptr<TResourceDetails> CreateNew(const TResourceDetailsClass& cls, uint32_t language,
                                            const std::string& name);
// The same, appended to the module; the result belongs to the module and is nil
// when the module keeps nothing.
TResourceDetails* CreateNew(const TResourceDetailsClass& cls, TResourceModule& module, uint32_t language,
                            const std::string& name);
// The same, put in the module at index.
TResourceDetails* CreateNewAt(const TResourceDetailsClass& cls, TResourceModule& module, uint32_t language,
                              const std::string& name, int index);

void RegisterResourceDetailsClass(const TResourceDetailsClass* cls);
void UnregisterResourceDetailsClass(const TResourceDetailsClass* cls);

std::string NextResourceName(const TResourceModule* module, const std::string& type);
// The value of a non-empty text of the digits 0-9 only, else -1.
int64_t ResourceNameToNumber(const std::string& text);
int CompareResourceDetails(const TResourceDetails* a, const TResourceDetails* b);
