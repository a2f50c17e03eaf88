/*
 * Keeps two separate registries, each behind its own mutex. The first holds resource tables: the
 * program's own table, filled by registrars before main, and modules handed out by
 * RegisterResourceModule or read by the data-file loader, keyed by handle value. The second holds
 * built-in libraries with reference counts; kernel32 is a fixed pseudo handle outside both.
 * FindResourceEx records every entry pointer it returns under its module. SizeofResource and
 * LoadResource accept only recorded pointers, and FreeLibrary drops a module together with its
 * record. Enumeration copies ids out under the lock, then runs callbacks with the lock released.
 */
#include "platform/win/resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/rtl/paths.h"
#include "platform/win/system_info.h"
#include "platform/win/utf16_text.h"
#include "platform/rtl/byte_order.h"

// IsProgram treats this value and a null handle alike, so both reach the program's table.
const HINSTANCE HInstance = reinterpret_cast<HINSTANCE>(uintptr_t{0x00400000});

namespace {

// The pseudo module of the system library whose entry points callers look up.
const HMODULE kKernel32 = reinterpret_cast<HMODULE>(uintptr_t{0x7C800000});

// Uses the current locale's toupper, unlike NameCapital; only LibraryKey calls it, for library
// file names.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Resource names compare without regard to the case of ASCII letters, in any
// locale: the program's table is indexed before main, in the "C" locale, and
// looked up after the toolkit has taken the user's, where toupper may
// capitalise otherwise (a Turkish 'i', an 8-bit locale's accented letters).
char NameCapital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Lock guards every field below, including the loader, which is copied out before use.
struct TModules {
  std::mutex Lock;
  TResourceTable Program;
  std::map<uintptr_t, std::unique_ptr<TModuleResources>> Loaded;
  // The entries handed out as HRSRC per module, so that a stray pointer is refused.
  std::map<uintptr_t, std::set<const TResourceEntry*>> Issued;
  // Each registered module takes this value and advances it by 0x10000, so a freed module's handle
  // is never handed out again.
  uintptr_t NextHandle = 0x10000000;
  TDataFileLoader Loader;
};

// Built on first use: the registrars of linked-in resources run before main, in
// an order the linker chooses.
TModules& Modules() {
  // A function-local static is built on the first call, and its initialisation is thread-safe, so
  // a registrar in any translation unit finds it ready.
  static TModules modules;
  return modules;
}

bool IsProgram(HMODULE module) { return module == nullptr || module == HInstance; }

// The resources of a module handle; call with the lock held.
const TModuleResources* ModuleFor(TModules& m, HMODULE module) {
  // Null for any handle not in Loaded: freed modules, built-in library handles and the kernel32
  // pseudo handle all fall here.
  if (IsProgram(module)) return &m.Program;
  auto it = m.Loaded.find(reinterpret_cast<uintptr_t>(module));
  return it == m.Loaded.end() ? nullptr : it->second.get();
}

// Folds the program's two spellings, null and HInstance, into 0, so an HRSRC found through one is
// accepted with the other.
uintptr_t Key(HMODULE module) { return IsProgram(module) ? 0 : reinterpret_cast<uintptr_t>(module); }

// Refuses a pointer that FindResourceEx did not hand out for this same module key, including one
// found in a different module.
const TResourceEntry* IssuedEntry(TModules& m, HMODULE module, HRSRC resource) {
  auto* entry = reinterpret_cast<const TResourceEntry*>(resource);
  auto it = m.Issued.find(Key(module));
  if (!entry || it == m.Issued.end() || !it->second.count(entry)) return nullptr;
  return entry;
}

}  // namespace

TResourceId TResourceId::From(const char* idOrName) {
  // IS_INTRESOURCE means the pointer value itself is the number, so the text is never read.
  if (IS_INTRESOURCE(idOrName)) return FromInteger(static_cast<WORD>(reinterpret_cast<uintptr_t>(idOrName)));
  std::string text(idOrName);
  // "#123" names the number 123, as the resource compiler writes it.
  if (text.size() > 1 && text[0] == '#' && text.size() <= 6 &&
      std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // At most five digits, so stoul cannot overflow; "#70000" exceeds 0xFFFF and falls through to
    // become the name "#70000", and a lone "#" is a name too.
    unsigned long v = std::stoul(text.substr(1));
    if (v <= 0xFFFF) return FromInteger(static_cast<WORD>(v));
  }
  TResourceId id;
  id.Name = std::move(text);
  return id;
}

TResourceId TResourceId::FromInteger(WORD value) {
  TResourceId id;
  id.IsInteger = true;
  id.Id = value;
  return id;
}

// An integer never equals a text, but "#5" already became the integer 5 in From, so it equals
// MAKEINTRESOURCE(5).
bool TResourceId::operator==(const TResourceId& other) const {
  if (IsInteger != other.IsInteger) return false;
  if (IsInteger) return Id == other.Id;
  // Compared in place: enumeration compares every name with every other.
  return Name.size() == other.Name.size() &&
         std::equal(Name.begin(), Name.end(), other.Name.begin(),
                    [](char a, char b) { return NameCapital(a) == NameCapital(b); });
}

// "Icon" and "ICON" both give (false, 0, "ICON"); the integer 5 gives (true, 5, ""). The leading
// flag keeps numbers and texts apart in maps and sets.
std::tuple<bool, WORD, std::string> TResourceId::Key() const {
  if (IsInteger) return std::make_tuple(true, Id, std::string());
  std::string capitals = Name;
  for (char& c : capitals) c = NameCapital(c);
  return std::make_tuple(false, WORD{0}, std::move(capitals));
}

// Linear walk in Entries order; the first entry that matches wins, and language 0 accepts any
// language.
const TResourceEntry* TModuleResources::Find(const TResourceId& type, const TResourceId& name, WORD language) const {
  for (const TResourceEntry* e : Entries())
    if (e->Type() == type && e->Name() == name && (language == 0 || e->Language == language)) return e;
  return nullptr;
}

bool TModuleResources::HasType(const TResourceId& type) const {
  const auto entries = Entries();
  return std::any_of(entries.begin(), entries.end(), [&](const TResourceEntry* e) { return e->Type() == type; });
}

// FByIds caches the FByTypeAndName slot for each pair of id objects, so Key() is computed once per
// pair and not once per entry. std::map never moves its nodes, so the cached pointer stays valid.
// Equal ids held in different objects miss the cache but reach the same slot, and the FTypes
// insert is then a no-op.
void TResourceTable::Index(const TResourceEntry& entry) {
  TEntries*& entries = FByIds[{entry.TypeId.get(), entry.NameId.get()}];
  if (!entries) {
    entries = &FByTypeAndName[{entry.Type().Key(), entry.Name().Key()}];
    FTypes.insert(entry.Type().Key());
  }
  entries->push_back(&entry);
}

// One map look-up, then the group's entries in insertion order until the language matches.
const TResourceEntry* TResourceTable::Find(const TResourceId& type, const TResourceId& name, WORD language) const {
  const auto found = FByTypeAndName.find({type.Key(), name.Key()});
  if (found == FByTypeAndName.end()) return nullptr;
  for (const TResourceEntry* e : found->second)
    if (language == 0 || e->Language == language) return e;
  return nullptr;
}

bool TResourceTable::HasType(const TResourceId& type) const { return FTypes.count(type.Key()) > 0; }

void TResourceTable::Add(const TResourceId& type, const TResourceId& name, WORD language,
                         std::vector<uint8_t> bytes) {
  Add(std::make_shared<const TResourceId>(type), std::make_shared<const TResourceId>(name), language,
      std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

// The entry points into the shared vector's buffer, which the item keeps alive through Bytes.
// Items live on the heap, so an Entry's address, its HRSRC, stays put as FItems grows.
void TResourceTable::Add(std::shared_ptr<const TResourceId> type, std::shared_ptr<const TResourceId> name,
                         WORD language, TSharedBytes bytes) {
  auto item = std::make_unique<TItem>();
  item->Entry = TResourceEntry{std::move(type), std::move(name), language, bytes->data(),
                               static_cast<DWORD>(bytes->size())};
  item->Bytes = std::move(bytes);
  Index(item->Entry);
  FItems.push_back(std::move(item));
}

// Bytes stays null and Language is 0; Data points straight at the caller's memory.
void TResourceTable::AddStatic(const TResourceId& type, const TResourceId& name, const uint8_t* data, DWORD size) {
  auto item = std::make_unique<TItem>();
  item->Entry = TResourceEntry{std::make_shared<const TResourceId>(type), std::make_shared<const TResourceId>(name), 0,
                               data, size};
  Index(item->Entry);
  FItems.push_back(std::move(item));
}

// Insertion order, which is the module's order as the header promises.
std::vector<const TResourceEntry*> TResourceTable::Entries() const {
  std::vector<const TResourceEntry*> out;
  for (const auto& item : FItems) out.push_back(&item->Entry);
  return out;
}

void RegisterProgramResource(const char* type, const char* name, const uint8_t* data, size_t size) {
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  TResourceId t = TResourceId::From(type);
  TResourceId n = TResourceId::From(name);
  // Language 0 matches any entry, so a second registration of a type and name is dropped and the
  // first one kept.
  if (m.Program.Find(t, n, 0)) return;
  m.Program.AddStatic(t, n, data, static_cast<DWORD>(size));
}

HMODULE RegisterResourceModule(std::unique_ptr<TModuleResources> module) {
  // A null module gets a null handle and uses up no handle value.
  if (!module) return nullptr;
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  uintptr_t handle = m.NextHandle;
  m.NextHandle += 0x10000;
  m.Loaded[handle] = std::move(module);
  return reinterpret_cast<HMODULE>(handle);
}

void SetDataFileLoader(TDataFileLoader loader) {
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  m.Loader = std::move(loader);
}

namespace {

// "GdiPlus.dll", "gdiplus" and "C:\\Windows\\System32\\gdiplus.dll" all name one library.
std::string LibraryKey(const char* name) {
  // Takes the file-name part of the native path. The ".DLL" suffix is cut only when a name
  // precedes it, so ".dll" alone stays ".DLL".
  std::string base = Upper(std::filesystem::path(NativePath(name)).filename().string());
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".DLL") == 0) base.resize(base.size() - 4);
  return base;
}

bool IsKernel32(const char* name) { return name && LibraryKey(name) == "KERNEL32"; }

// SetBuiltinLibraryMissing may create an entry before registration, with no Lookup and no Handle;
// LoadBuiltin treats such an entry as unknown.
struct TBuiltinLibrary {
  TBuiltinProcLookup Lookup = nullptr;
  HMODULE Handle = nullptr;
  int References = 0;
  bool Missing = false;
};

// Built-in libraries by key; their handles sit below the kernel's pseudo module.
struct TBuiltinLibraries {
  std::mutex Lock;
  std::map<std::string, TBuiltinLibrary> ByName;
  uintptr_t NextHandle = 0x7C000000;
};

TBuiltinLibraries& Builtins() {
  static TBuiltinLibraries libraries;
  return libraries;
}

TBuiltinLibrary* BuiltinByHandle(TBuiltinLibraries& b, HMODULE module) {
  for (auto& [name, lib] : b.ByName)
    if (lib.Handle == module) return &lib;
  return nullptr;
}

// Handles the names of built-in libraries; false when the name is none of them.
bool LoadBuiltin(const char* fileName, HMODULE& result) {
  TBuiltinLibraries& b = Builtins();
  std::lock_guard<std::mutex> lock(b.Lock);
  auto it = b.ByName.find(LibraryKey(fileName));
  if (it == b.ByName.end() || !it->second.Lookup) return false;
  if (it->second.Missing) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    result = nullptr;
    return true;
  }
  ++it->second.References;
  result = it->second.Handle;
  return true;
}

}  // namespace

// Registering again replaces only the look-up; the handle and the reference count are kept, so
// handles already given out stay valid.
void RegisterBuiltinLibrary(const char* fileName, TBuiltinProcLookup lookup) {
  if (!fileName || !*fileName) return;
  TBuiltinLibraries& b = Builtins();
  std::lock_guard<std::mutex> lock(b.Lock);
  TBuiltinLibrary& lib = b.ByName[LibraryKey(fileName)];
  lib.Lookup = lookup;
  if (!lib.Handle) {
    lib.Handle = reinterpret_cast<HMODULE>(b.NextHandle);
    b.NextHandle += 0x10000;
  }
}

// Creating the entry here lets a library be marked missing before it registers; the flag survives
// a later registration.
void SetBuiltinLibraryMissing(const char* fileName, bool missing) {
  if (!fileName || !*fileName) return;
  TBuiltinLibraries& b = Builtins();
  std::lock_guard<std::mutex> lock(b.Lock);
  b.ByName[LibraryKey(fileName)].Missing = missing;
}

HMODULE LoadLibrary(const char* fileName) { return LoadLibraryEx(fileName, nullptr, 0); }

// kernel32 is answered first, whatever the flags. Built-ins are tried only when not loading as a
// data file, and any other library name fails.
HMODULE LoadLibraryEx(const char* fileName, HANDLE file, DWORD flags) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IsKernel32(fileName)) return kKernel32;
  if (HMODULE builtin; !(flags & LOAD_LIBRARY_AS_DATAFILE) && LoadBuiltin(fileName, builtin)) return builtin;
  if (!(flags & LOAD_LIBRARY_AS_DATAFILE)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = NativePath(fileName);
  std::error_code ec;
  // The error_code overload reports a missing path or a failed check as false and does not throw.
  if (!std::filesystem::is_regular_file(path, ec)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The loader is copied under the lock and called without it, so a loader that itself takes the
  // lock, for instance through RegisterResourceModule, does not deadlock.
  TDataFileLoader loader;
  {
    TModules& m = Modules();
    std::lock_guard<std::mutex> lock(m.Lock);
    loader = m.Loader;
  }
  std::unique_ptr<TModuleResources> module;
  try {
    if (loader) module = loader(path);
  } catch (...) {
    module.reset();  // a reader that gives up on a file means the same as no module
  }
  if (!module) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return RegisterResourceModule(std::move(module));
}

// Data-file modules are never found by name. A built-in library is found only while LoadLibrary
// references outnumber FreeLibrary calls.
HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName) return HInstance;
  if (IsKernel32(moduleName)) return kKernel32;
  {
    TBuiltinLibraries& b = Builtins();
    std::lock_guard<std::mutex> lock(b.Lock);
    auto it = b.ByName.find(LibraryKey(moduleName));
    if (it != b.ByName.end() && it->second.References > 0) return it->second.Handle;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  // kernel32 names compare exactly, with case; ordinal look-ups are never resolved.
  if (module == kKernel32 && procName && !IS_INTRESOURCE(procName)) {
    std::string name(procName);
    if (name == "GetLogicalProcessorInformation")
      return reinterpret_cast<FARPROC>(&GetLogicalProcessorInformation);
    if (name == "GlobalMemoryStatusEx") return reinterpret_cast<FARPROC>(&GlobalMemoryStatusEx);
    if (name == "GlobalMemoryStatus") return reinterpret_cast<FARPROC>(&GlobalMemoryStatus);
  }
  TBuiltinProcLookup lookup = nullptr;
  {
    TBuiltinLibraries& b = Builtins();
    std::lock_guard<std::mutex> lock(b.Lock);
    TBuiltinLibrary* lib = BuiltinByHandle(b, module);
    if (lib && lib->References > 0) lookup = lib->Lookup;
  }
  // The look-up runs after the lock is released, so it may call back into these functions.
  if (lookup && procName && !IS_INTRESOURCE(procName))
    if (FARPROC proc = lookup(procName)) return proc;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  // kernel32 and the program are never counted, so freeing them always succeeds.
  if (module == kKernel32 || IsProgram(module)) return TRUE;
  {
    TBuiltinLibraries& b = Builtins();
    std::lock_guard<std::mutex> lock(b.Lock);
    if (TBuiltinLibrary* lib = BuiltinByHandle(b, module)) {
      if (lib->References <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      // The count reaches zero, but the handle stays assigned to the name for the next
      // LoadLibrary.
      --lib->References;
      return TRUE;
    }
  }
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  auto key = reinterpret_cast<uintptr_t>(module);
  if (!m.Loaded.erase(key)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Drops every HRSRC issued for the module, so IssuedEntry refuses stale pointers to its
  // destroyed entries.
  m.Issued.erase(key);
  return TRUE;
}

HRSRC FindResourceEx(HMODULE module, const char* type, const char* name, WORD language) {
  if (!type || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  const TModuleResources* res = ModuleFor(m, module);
  if (!res) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  TResourceId t = TResourceId::From(type);
  TResourceId n = TResourceId::From(name);
  const TResourceEntry* entry = res->Find(t, n, language);
  if (!entry) {
    // The error tells apart a known type with no such name from a type the module lacks.
    SetLastError(res->HasType(t) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  m.Issued[Key(module)].insert(entry);
  return reinterpret_cast<HRSRC>(const_cast<TResourceEntry*>(entry));
}

// FindResource takes the name before the type; FindResourceEx takes them the other way round.
HRSRC FindResource(HMODULE module, const char* name, const char* type) { return FindResourceEx(module, type, name, 0); }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  const TResourceEntry* entry = IssuedEntry(m, module, resource);
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return entry->Size;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  const TResourceEntry* entry = IssuedEntry(m, module, resource);
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // As in 32-bit Windows, the handle of a loaded resource is its address.
  static const uint8_t kEmpty = 0;
  // An entry with no data still gets a non-null pointer, so callers can tell success from failure.
  return const_cast<uint8_t*>(entry->Data ? entry->Data : &kEmpty);
}

LPVOID LockResource(HGLOBAL resData) { return resData; }

BOOL FreeResource(HGLOBAL) { return FALSE; }

std::string LoadStr(HINSTANCE module, UINT id) {
  // Id 35 gives block 3 and index 3, so the walk skips strings 0 to 2. Ids from 0xFFFF0 up would
  // need a block above 0xFFFF and return empty.
  const UINT block = id / 16 + 1;
  if (block > 0xFFFF) return {};
  HRSRC found = FindResource(module, MAKEINTRESOURCE(block), RT_STRING);
  if (!found) return {};
  const DWORD size = SizeofResource(module, found);
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  if (!data) return {};
  // Walk the counted strings before ours, each bounded by the block's size.
  size_t at = 0;
  for (UINT i = 0; i <= id % 16; ++i) {
    // Each step checks against the block's size before reading; at never exceeds size, so size -
    // at cannot wrap.
    if (at + 2 > size) return {};
    const size_t units = ReadLE16(data + at);
    at += 2;
    if (units * 2 > size - at) return {};
    if (i == id % 16) return Utf16LEToUtf8(data + at, units * 2);
    at += units * 2;
  }
  return {};
}

int LoadString(HINSTANCE module, UINT id, char* buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) return 0;
  const std::string text = LoadStr(module, id);
  // With bufferMax 1, n is 0 and only the terminator is written.
  size_t n = std::min(text.size(), size_t(bufferMax - 1));
  // Never end inside a multi-byte character.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

namespace {

// The distinct types (no type given) or the distinct names of one type that a
// module holds, in the module's order. False, with the error set, for an unknown module.
bool CollectIds(HMODULE module, const TResourceId* type, std::vector<TResourceId>& ids) {
  TModules& m = Modules();
  std::lock_guard<std::mutex> lock(m.Lock);
  const TModuleResources* res = ModuleFor(m, module);
  if (!res) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Each id is kept once, the first time it is met, however many there are;
  // entries that hold one id object in common are met once (its key copies
  // its name).
  std::set<std::tuple<bool, WORD, std::string>> seen;
  // met skips id objects already seen without computing their keys; seen keeps one id per key. The
  // ids are copied out, so they outlive the lock.
  std::set<const TResourceId*> met;
  for (const TResourceEntry* e : res->Entries()) {
    if (type && !(e->Type() == *type)) continue;
    const TResourceId& id = type ? e->Name() : e->Type();
    if (!met.insert(&id).second) continue;
    if (seen.insert(id.Key()).second) ids.push_back(id);
  }
  return true;
}

// Hands each id to the callback in its pointer form. Runs without the lock, so
// the callback may find and load what it is given.
BOOL WalkIds(const std::vector<TResourceId>& ids, const std::function<BOOL(char*)>& callback) {
  for (const auto& id : ids) {
    // A copy per id, because the callback takes a non-const char*; the text is valid only during
    // that one call.
    std::string text = id.Name;
    char* arg = id.IsInteger ? const_cast<char*>(MAKEINTRESOURCE(id.Id)) : text.data();
    if (!callback(arg)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

BOOL EnumResourceNames(HMODULE module, const char* type, ENUMRESNAMEPROC callback, LONG_PTR param) {
  // The type is passed back to the callback as the caller spelt it, not as the module stores it.
  if (!type || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TResourceId t = TResourceId::From(type);
  std::vector<TResourceId> names;
  if (!CollectIds(module, &t, names)) return FALSE;
  // An unknown module already failed with ERROR_INVALID_HANDLE; an empty result means no entry of
  // this type.
  if (names.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  return WalkIds(names, [&](char* name) { return callback(module, type, name, param); });
}

// A module with no resources returns TRUE without calling the callback.
BOOL EnumResourceTypes(HMODULE module, ENUMRESTYPEPROC callback, LONG_PTR param) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<TResourceId> types;
  if (!CollectIds(module, nullptr, types)) return FALSE;
  return WalkIds(types, [&](char* t) { return callback(module, t, param); });
}
