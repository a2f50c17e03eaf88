#pragma once
// A writer of small PE32 images for the tests, made from the layout of the
// format: DOS header, PE signature, file and optional headers, one section
// that holds the resource directory (tables, data entries, name strings, then
// the resources' bytes) and is named by the resource data directory.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "icon_test_util.h"

namespace petest {

using Bytes = std::vector<uint8_t>;

// Where the resource section lies in memory.
inline constexpr uint32_t kSectionRva = 0x1000;

struct Resource {
  uint16_t type = 0;
  std::u16string name;  // empty: the integer id
  uint16_t id = 0;
  uint16_t language = 0;
  Bytes data;
  // The index of an earlier resource whose data entry this one points at (its
  // own data is then not written), or -1.
  int64_t shares = -1;
  // The index of an earlier resource whose bytes this one's own data entry
  // names (its own data is then not written), or -1.
  int64_t sameBytes = -1;
};

namespace detail {

inline void PutString(Bytes& s, size_t at, const std::u16string& text) {
  icontest::Put16(s, at, uint32_t(text.size()));
  for (size_t i = 0; i < text.size(); ++i) icontest::Put16(s, at + 2 + 2 * i, text[i]);
}

// A table head: no characteristics, stamp or version; the counts of named and
// integer entries.
inline void PutTableHead(Bytes& s, size_t at, size_t named, size_t ids) {
  icontest::Put16(s, at + 12, uint32_t(named));
  icontest::Put16(s, at + 14, uint32_t(ids));
}

}  // namespace detail

// The resource section of the resources: types, names and languages in the
// order they come first (named names before integer ones, as the format
// wants), each resource with its data entry and its bytes but those that
// share another's. A name may have a language more than once.
inline Bytes ResourceSection(const std::vector<Resource>& resources) {
  using icontest::Put32;
  struct Name {
    std::u16string text;
    uint16_t id;
    std::vector<size_t> resources;  // indexes, one per language
  };
  std::vector<std::pair<uint16_t, std::vector<Name>>> types;
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    auto type = types.begin();
    while (type != types.end() && type->first != r.type) ++type;
    if (type == types.end()) type = types.insert(types.end(), {r.type, {}});
    auto name = type->second.begin();
    while (name != type->second.end() && !(name->text == r.name && (!r.name.empty() || name->id == r.id))) ++name;
    if (name == type->second.end()) name = type->second.insert(type->second.end(), {r.name, r.id, {}});
    name->resources.push_back(i);
  }
  for (auto& type : types)
    std::stable_partition(type.second.begin(), type.second.end(), [](const Name& n) { return !n.text.empty(); });

  size_t tables = 16 + 8 * types.size(), strings = 0;
  for (const auto& type : types) {
    tables += 16 + 8 * type.second.size();
    for (const Name& n : type.second) {
      tables += 16 + 8 * n.resources.size();
      if (!n.text.empty()) strings += 2 + 2 * n.text.size();
    }
  }
  size_t ownData = 0, dataSize = 0;
  for (const Resource& r : resources) {
    if (r.shares < 0) ++ownData;
    if (r.shares < 0 && r.sameBytes < 0) dataSize += (r.data.size() + 3) & ~size_t(3);
  }
  const size_t leaves = tables, stringBase = leaves + 16 * ownData;
  const size_t dataBase = (stringBase + strings + 3) & ~size_t(3);
  Bytes s(dataBase + dataSize, 0);
  // Data entries and bytes in the order of the resources.
  std::vector<uint32_t> leafOf(resources.size(), 0);
  for (size_t i = 0, leaf = leaves, data = dataBase; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    if (r.shares >= 0) {
      leafOf[i] = leafOf[size_t(r.shares)];
      continue;
    }
    leafOf[i] = uint32_t(leaf);
    if (r.sameBytes >= 0) {
      const size_t other = leafOf[size_t(r.sameBytes)];
      Put32(s, leaf, icontest::Get32(s, other));
      Put32(s, leaf + 4, icontest::Get32(s, other + 4));
      leaf += 16;
      continue;
    }
    Put32(s, leaf, kSectionRva + uint32_t(data));
    Put32(s, leaf + 4, uint32_t(r.data.size()));
    std::copy(r.data.begin(), r.data.end(), s.begin() + ptrdiff_t(data));
    leaf += 16;
    data += (r.data.size() + 3) & ~size_t(3);
  }

  size_t nextTable = 16 + 8 * types.size(), nextString = stringBase;
  detail::PutTableHead(s, 0, 0, types.size());
  for (size_t t = 0; t < types.size(); ++t) {
    const std::vector<Name>& names = types[t].second;
    const size_t nameTable = nextTable;
    nextTable += 16 + 8 * names.size();
    Put32(s, 16 + 8 * t, types[t].first);
    Put32(s, 16 + 8 * t + 4, 0x80000000u | uint32_t(nameTable));
    size_t named = 0;
    for (const Name& n : names) named += !n.text.empty();
    detail::PutTableHead(s, nameTable, named, names.size() - named);
    for (size_t k = 0; k < names.size(); ++k) {
      const Name& n = names[k];
      const size_t languageTable = nextTable;
      nextTable += 16 + 8 * n.resources.size();
      if (n.text.empty()) {
        Put32(s, nameTable + 16 + 8 * k, n.id);
      } else {
        Put32(s, nameTable + 16 + 8 * k, 0x80000000u | uint32_t(nextString));
        detail::PutString(s, nextString, n.text);
        nextString += 2 + 2 * n.text.size();
      }
      Put32(s, nameTable + 16 + 8 * k + 4, 0x80000000u | uint32_t(languageTable));
      detail::PutTableHead(s, languageTable, 0, n.resources.size());
      for (size_t l = 0; l < n.resources.size(); ++l) {
        Put32(s, languageTable + 16 + 8 * l, resources[n.resources[l]].language);
        Put32(s, languageTable + 16 + 8 * l + 4, leafOf[n.resources[l]]);
      }
    }
  }
  return s;
}

// A 32-bit DLL of one section, ".rsrc" at kSectionRva, that holds the
// resource section; with copies above 1, the section's header is repeated
// that many times, each further copy at an address of its own over the same
// bytes of the file.
inline Bytes ImageWithResourceSection(const Bytes& section, size_t copies = 1) {
  using icontest::Put16;
  using icontest::Put32;
  constexpr size_t kPE = 64, kOptional = kPE + 24, kOptionalSize = 224, kSectionTable = kOptional + kOptionalSize;
  constexpr uint32_t kFileAlignment = 0x200, kSectionAlignment = 0x1000;
  const uint32_t raw = uint32_t(kSectionTable + 40 * copies + kFileAlignment - 1) & ~(kFileAlignment - 1);
  const uint32_t size = uint32_t(section.size());
  const uint32_t rawSize = (size + kFileAlignment - 1) & ~(kFileAlignment - 1);
  const uint32_t memorySize = (size + kSectionAlignment - 1) & ~(kSectionAlignment - 1);
  Bytes f(raw + rawSize, 0);
  f[0] = 'M', f[1] = 'Z';
  Put32(f, 60, kPE);
  f[kPE] = 'P', f[kPE + 1] = 'E';
  Put16(f, kPE + 4, 0x14C);       // i386
  Put16(f, kPE + 6, uint32_t(copies));
  Put16(f, kPE + 20, kOptionalSize);
  Put16(f, kPE + 22, 0x2102);     // executable, 32-bit, DLL
  Put16(f, kOptional, 0x10B);     // PE32
  Put32(f, kOptional + 28, 0x10000000);  // image base
  Put32(f, kOptional + 32, kSectionAlignment);
  Put32(f, kOptional + 36, kFileAlignment);
  Put16(f, kOptional + 40, 4);    // operating system version
  Put16(f, kOptional + 48, 4);    // subsystem version
  Put32(f, kOptional + 56, kSectionRva + uint32_t(copies) * memorySize);
  Put32(f, kOptional + 60, raw);  // headers
  Put16(f, kOptional + 68, 2);    // windows subsystem
  Put32(f, kOptional + 92, 16);   // data directories
  Put32(f, kOptional + 96 + 8 * 2, kSectionRva);
  Put32(f, kOptional + 96 + 8 * 2 + 4, size);
  for (size_t i = 0; i < copies; ++i) {
    const size_t at = kSectionTable + 40 * i;
    const char name[8] = {'.', 'r', 's', 'r', 'c'};
    std::copy(name, name + 8, f.begin() + ptrdiff_t(at));
    Put32(f, at + 8, size);
    Put32(f, at + 12, kSectionRva + uint32_t(i) * memorySize);
    Put32(f, at + 16, rawSize);
    Put32(f, at + 20, raw);
    Put32(f, at + 36, 0x40000040u);  // initialised data, readable
  }
  std::copy(section.begin(), section.end(), f.begin() + raw);
  return f;
}

// A DLL of sections sections: the resource section's, then sections - 1 of
// bytesEach bytes each, one after another in the file (past the resource
// section's) and in memory (a page each, past it).
inline Bytes ImageOfSmallSections(const Bytes& resourceSection, size_t sections, uint32_t bytesEach) {
  using icontest::Put32;
  constexpr size_t kOptional = 64 + 24, kTable = kOptional + 224;
  constexpr uint32_t kPage = 0x1000;
  Bytes f = ImageWithResourceSection(resourceSection, sections);
  const uint32_t firstFree = (kSectionRva + uint32_t(resourceSection.size()) + kPage - 1) & ~(kPage - 1);
  const size_t dataRaw = f.size();
  f.resize(dataRaw + size_t(bytesEach) * (sections - 1), 0x5A);
  for (size_t i = 1; i < sections; ++i) {
    const size_t at = kTable + 40 * i;
    Put32(f, at + 8, bytesEach);
    Put32(f, at + 12, firstFree + kPage * uint32_t(i - 1));
    Put32(f, at + 16, bytesEach);
    Put32(f, at + 20, uint32_t(dataRaw + size_t(bytesEach) * (i - 1)));
  }
  Put32(f, kOptional + 56, firstFree + kPage * uint32_t(sections - 1));
  return f;
}

// A DLL of one icon image (id 1) and groups icon groups named "G1", "G2"...,
// all over one directory of that image, each group 32 bytes of the
// directory (its name entry and its language table). Crafted, the names are
// laid over one run of 0xFFFF words at offsets a word apart, each then a name
// of 65,535 units (196,605 bytes of UTF-8) that shares all but a word with the
// next; plain, they keep their own few units, and the section is padded to
// the crafted one's size.
inline Bytes GroupsNamedInOneRun(size_t groups, bool crafted) {
  using icontest::Get32;
  using icontest::Put16;
  using icontest::Put32;
  const Bytes dib = icontest::DibImage(16, 16, 4);
  Bytes directory(6 + 14, 0);
  Put16(directory, 2, 1);
  Put16(directory, 4, 1);
  directory[6] = directory[7] = 16;
  Put16(directory, 6 + 4, 1);
  Put16(directory, 6 + 6, 4);
  Put32(directory, 6 + 8, uint32_t(dib.size()));
  Put16(directory, 6 + 12, 1);
  std::vector<Resource> resources = {{3, u"", 1, 1033, dib}};
  for (size_t g = 0; g < groups; ++g) {
    std::u16string name = u"G";
    for (const char c : std::to_string(g + 1)) name += char16_t(c);
    resources.push_back({14, name, 0, 1033, g == 0 ? directory : Bytes{}, g == 0 ? -1 : 1});
  }
  Bytes section = ResourceSection(resources);
  const size_t run = section.size(), runWords = 0xFFFF + groups;
  if (crafted) {
    // The root's second entry (type 14) leads to the table of the names.
    const size_t names = Get32(section, 16 + 8 + 4) & 0x7FFFFFFFu;
    for (size_t g = 0; g < groups; ++g) Put32(section, names + 16 + 8 * g, 0x80000000u | uint32_t(run + 2 * g));
  }
  section.resize(run + 2 * runWords, crafted ? 0xFF : 0);
  return ImageWithResourceSection(section);
}

}  // namespace petest
