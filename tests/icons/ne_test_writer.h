#pragma once
// A writer of small 16-bit NE files (icon libraries) for the tests, made from
// the layout of the format: DOS header, NE header, resource table with its
// name strings, resident-name table, and the resources at aligned offsets.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "icon_test_util.h"

namespace netest {

struct Resource {
  std::string name;  // empty: an integer id
  uint16_t id = 0;
  std::vector<uint8_t> bytes;
};
struct TypeBlock {
  uint16_t typeId = 0;  // with bit 15 for an integer type
  std::vector<Resource> resources;
};

struct NEFile {
  std::vector<uint8_t> bytes;
  size_t resourceTable = 0;  // absolute offset
  size_t neHeader = 0;
  // Absolute offset of each resource's 12-byte entry, in block order.
  std::vector<size_t> entryOffsets;
};

inline NEFile Write(const std::vector<TypeBlock>& types, uint16_t shift = 4,
                    const std::vector<std::string>& extraNames = {}) {
  using icontest::Put16;
  using icontest::Put32;
  NEFile out;
  std::vector<uint8_t>& f = out.bytes;
  f.assign(64, 0);
  f[0] = 'M', f[1] = 'Z';
  Put32(f, 60, 64);
  out.neHeader = 64;
  f.resize(128, 0);
  f[64] = 'N', f[65] = 'E';
  f[66] = 5;  // linker version
  const size_t table = 128;
  out.resourceTable = table;
  Put16(f, 64 + 36, uint32_t(table - 64));

  // The table: shift, blocks, terminator, then the name strings.
  std::vector<uint8_t> t(2, 0);
  Put16(t, 0, shift);
  size_t tableSize = 2;
  for (const auto& b : types) tableSize += 8 + 12 * b.resources.size();
  tableSize += 2;
  // Name strings, by offset from the table's start.
  std::vector<uint8_t> strings;
  // A name already stored (as one of extraNames, say) is pointed at where it
  // stands, so the strings can be in another order than the groups.
  auto addString = [&](const std::string& s) {
    for (size_t p = 0; p < strings.size(); p += size_t(strings[p]) + 1)
      if (std::string(strings.begin() + ptrdiff_t(p) + 1, strings.begin() + ptrdiff_t(p) + 1 + strings[p]) == s)
        return uint16_t(tableSize + p);
    const size_t at = tableSize + strings.size();
    strings.push_back(uint8_t(s.size()));
    strings.insert(strings.end(), s.begin(), s.end());
    return uint16_t(at);
  };
  for (const auto& s : extraNames) addString(s);
  std::vector<uint16_t> ids;
  for (const auto& b : types)
    for (const auto& r : b.resources) ids.push_back(r.name.empty() ? uint16_t(0x8000 | r.id) : addString(r.name));
  strings.push_back(0);
  const size_t namesAt = table + tableSize + strings.size();
  Put16(f, 64 + 38, uint32_t(namesAt - 64));
  // Resident names: the module name and its ordinal, then the end.
  std::vector<uint8_t> resident = {3, 'I', 'C', 'L', 0, 0, 0};
  size_t dataAt = namesAt + resident.size();
  const size_t unit = size_t(1) << shift;
  dataAt = (dataAt + unit - 1) / unit * unit;

  std::vector<uint8_t> data;
  size_t k = 0;
  for (const auto& b : types) {
    std::vector<uint8_t> head(8, 0);
    Put16(head, 0, b.typeId);
    Put16(head, 2, uint32_t(b.resources.size()));
    t.insert(t.end(), head.begin(), head.end());
    for (const auto& r : b.resources) {
      const size_t at = dataAt + data.size();
      std::vector<uint8_t> e(12, 0);
      Put16(e, 0, uint32_t(at >> shift));
      Put16(e, 2, uint32_t((r.bytes.size() + unit - 1) >> shift));
      Put16(e, 4, 0x0C30);
      Put16(e, 6, ids[k++]);
      out.entryOffsets.push_back(table + t.size());
      t.insert(t.end(), e.begin(), e.end());
      data.insert(data.end(), r.bytes.begin(), r.bytes.end());
      data.resize((data.size() + unit - 1) / unit * unit, 0);
    }
  }
  t.push_back(0), t.push_back(0);
  f.insert(f.end(), t.begin(), t.end());
  f.insert(f.end(), strings.begin(), strings.end());
  f.insert(f.end(), resident.begin(), resident.end());
  f.resize(dataAt, 0);
  f.insert(f.end(), data.begin(), data.end());
  return out;
}

// A group resource: header and one 14-byte entry per image id.
inline std::vector<uint8_t> IconGroup(const std::vector<std::pair<std::vector<uint8_t>, uint16_t>>& images,
                                      uint16_t type = 1) {
  using icontest::Get32;
  using icontest::Put16;
  using icontest::Put32;
  std::vector<uint8_t> g(6 + 14 * images.size(), 0);
  Put16(g, 2, type);
  Put16(g, 4, uint32_t(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const auto& [bits, id] = images[i];
    const size_t at = 6 + 14 * i;
    const uint32_t w = Get32(bits, 4), h = Get32(bits, 8) / 2;
    if (type == 1) {
      g[at] = uint8_t(w), g[at + 1] = uint8_t(h);
      Put16(g, at + 4, 1);
      Put16(g, at + 6, icontest::Get16(bits, 14));
      Put32(g, at + 8, uint32_t(bits.size()));
    } else {
      // Cursor entries: 16-bit sizes, and the byte count includes the hotspot.
      Put16(g, at, w);
      Put16(g, at + 2, h * 2);
      Put16(g, at + 4, 1);
      Put16(g, at + 6, icontest::Get16(bits, 14));
      Put32(g, at + 8, uint32_t(bits.size() + 4));
    }
    Put16(g, at + 12, id);
  }
  return g;
}

inline std::vector<uint8_t> CursorImage(const std::vector<uint8_t>& dib, uint16_t x, uint16_t y) {
  std::vector<uint8_t> c(4, 0);
  icontest::Put16(c, 0, x);
  icontest::Put16(c, 2, y);
  c.insert(c.end(), dib.begin(), dib.end());
  return c;
}

// A library of n icons: n groups, each naming an image resource of its own
// holding the image. Ids are 16-bit: n is at most 65,535.
inline std::vector<uint8_t> PlainLibrary(const std::vector<uint8_t>& dib, int n, uint16_t shift = 4) {
  std::vector<Resource> images, groups;
  for (int i = 0; i < n; ++i) {
    images.push_back({"", uint16_t(i + 1), dib});
    groups.push_back({"", uint16_t(i + 1), IconGroup({{dib, uint16_t(i + 1)}})});
  }
  return Write({{0x8003, images}, {0x800E, groups}}, shift).bytes;
}

// A library of n groups, each naming an image resource of its own; every
// image resource lies over one image under a length of its own (one
// alignment unit of two bytes longer each). Returns the file and where the
// image lies.
inline std::pair<std::vector<uint8_t>, size_t> OneImageUnderManyResources(const std::vector<uint8_t>& image, int n) {
  std::vector<Resource> images, groups;
  std::vector<uint8_t> first = image;
  first.resize(image.size() + 2 * size_t(n), 0);
  images.push_back({"", 1, first});
  for (int i = 1; i < n; ++i) images.push_back({"", uint16_t(i + 1), {}});
  for (int i = 0; i < n; ++i)
    groups.push_back({"", uint16_t(i + 1), IconGroup({{icontest::DibImage(16, 16, 32), uint16_t(i + 1)}})});
  NEFile f = Write({{0x8003, images}, {0x800E, groups}}, 1);
  const uint32_t place = icontest::Get16(f.bytes, f.entryOffsets[0]);  // in units
  for (int i = 0; i < n; ++i) {
    icontest::Put16(f.bytes, f.entryOffsets[size_t(i)], place);
    icontest::Put16(f.bytes, f.entryOffsets[size_t(i)] + 2, uint32_t(image.size() + 1) / 2 + uint32_t(i));
  }
  return {f.bytes, size_t(place) * 2};
}

// A library of groups laid over one directory: image resources of ids 1, 2,
// ... holding images (an empty one lies over the first), one group resource
// holding directory, and groups entries of the table that all point at it.
// Type 1 for icons, 2 for cursors.
inline std::vector<uint8_t> GroupsOverDirectory(const std::vector<std::vector<uint8_t>>& images,
                                                const std::vector<uint8_t>& directory, int groups,
                                                uint16_t type = 1) {
  const bool cursors = type == 2;
  std::vector<Resource> imageResources, list;
  for (size_t i = 0; i < images.size(); ++i) imageResources.push_back({"", uint16_t(i + 1), images[i]});
  list.push_back({"", 1, directory});
  for (int i = 1; i < groups; ++i) list.push_back({"", uint16_t(i + 1), {}});
  NEFile f = Write({{uint16_t(cursors ? 0x8001 : 0x8003), imageResources}, {uint16_t(cursors ? 0x800C : 0x800E), list}});
  // Entries of the table: the images, then the groups.
  auto pointAt = [&](size_t from, size_t to, size_t at) {
    const uint32_t place = icontest::Get16(f.bytes, f.entryOffsets[at]);
    const uint32_t length = icontest::Get16(f.bytes, f.entryOffsets[at] + 2);
    for (size_t e = from; e < to; ++e) {
      icontest::Put16(f.bytes, f.entryOffsets[e], place);
      icontest::Put16(f.bytes, f.entryOffsets[e] + 2, length);
    }
  };
  for (size_t i = 1; i < images.size(); ++i)
    if (images[i].empty()) pointAt(i, i + 1, 0);
  pointAt(images.size() + 1, f.entryOffsets.size(), images.size());
  return f.bytes;
}

// The same over dibs, the directory of the entries (an image's bits and its
// id); a cursor image holds a hotspot before its dib.
inline std::vector<uint8_t> GroupsOverOneDirectory(const std::vector<std::vector<uint8_t>>& dibs,
                                                   const std::vector<std::pair<std::vector<uint8_t>, uint16_t>>& entries,
                                                   int groups, uint16_t type = 1) {
  std::vector<std::vector<uint8_t>> images;
  for (const auto& dib : dibs) images.push_back(dib.empty() || type != 2 ? dib : CursorImage(dib, 3, 4));
  return GroupsOverDirectory(images, IconGroup(entries, type), groups, type);
}

// A library of groups laid over one block: an image resource (id 1), one
// group directory that names it entries times, and groups entries of the
// table that all point at that directory. Type 1 for icons, 2 for cursors.
inline std::vector<uint8_t> GroupsOverOneBlock(const std::vector<uint8_t>& dib, int entries, int groups,
                                               uint16_t type = 1) {
  using Entries = std::vector<std::pair<std::vector<uint8_t>, uint16_t>>;
  return GroupsOverOneDirectory({dib}, Entries(size_t(entries), {dib, 1}), groups, type);
}

// A library of groups that all share the directory of one icon (or cursor)
// of four images, 32 and 16 pixels at 4 and 8 bits, as a writer that merges
// identical groups makes it: 6.7 KB for 150 groups. With firstTwice the
// directory lists its first image again at its end (a fifth entry), as an
// icon that holds one image twice is written by a writer that also merges
// identical images.
inline std::vector<uint8_t> MergedGroups(int groups, uint16_t type = 1, bool firstTwice = false) {
  using icontest::DibImage;
  const std::vector<std::vector<uint8_t>> dibs = {DibImage(32, 32, 4), DibImage(16, 16, 4), DibImage(32, 32, 8),
                                                  DibImage(16, 16, 8)};
  std::vector<std::pair<std::vector<uint8_t>, uint16_t>> entries;
  for (size_t i = 0; i < dibs.size(); ++i) entries.push_back({dibs[i], uint16_t(i + 1)});
  if (firstTwice) entries.push_back(entries.front());
  return GroupsOverOneDirectory(dibs, entries, groups, type);
}

// The plain twin of a file of size bytes: one group directory that names one
// image as often as the size allows (at most 65,535 times), the most images a
// library of that size holds.
inline std::vector<uint8_t> OneDirectoryOfSize(const std::vector<uint8_t>& dib, size_t size, uint16_t type = 1) {
  const bool cursors = type == 2;
  auto library = [&](size_t n) {
    return Write({{uint16_t(cursors ? 0x8001 : 0x8003), {{"", 1, cursors ? CursorImage(dib, 3, 4) : dib}}},
                  {uint16_t(cursors ? 0x800C : 0x800E),
                   {{"", 1, IconGroup(std::vector<std::pair<std::vector<uint8_t>, uint16_t>>(n, {dib, 1}), type)}}}})
        .bytes;
  };
  const size_t bare = library(0).size();
  return library(size > bare ? std::min<size_t>((size - bare) / 14, 65535) : 0);
}

}  // namespace netest
