#pragma once
// Libraries of a writer that merges identical groups, as the Open dialog's
// users meet them: many groups whose directory entries all point at the
// directory of one icon. The icon is one as icons are made today, of 23
// images; the libraries are made by the test-side writers (and a DLL by the
// mingw-w64 cross tools in shared_directory_dll.h).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "icon_test_util.h"
#include "icon_png_util.h"
#include "ne_test_writer.h"
#include "pe_test_writer.h"

namespace sharedtest {

using Bytes = std::vector<uint8_t>;

// 16 to 256 pixels at 8 and at 32 bits, the 32-bit ones of 128 and 256 pixels
// stored as PNG.
inline std::vector<Bytes> ModernIconImages() {
  std::vector<Bytes> images;
  for (const int side : {16, 20, 24, 32, 40, 48, 64, 72, 96}) images.push_back(icontest::DibImage(side, side, 32));
  for (const int side : {128, 256}) images.push_back(icontest::WholePng(side, side));
  for (const int side : {16, 20, 24, 32, 40, 48, 64, 72, 80, 96, 128, 256})
    images.push_back(icontest::DibImage(side, side, 8));
  return images;
}

inline bool IsPng(const Bytes& image) { return !image.empty() && image[0] == 0x89; }
// The width a PNG's header gives, big-endian at byte 16.
inline int PngWidth(const Bytes& png) {
  return int(uint32_t(png[16]) << 24 | uint32_t(png[17]) << 16 | uint32_t(png[18]) << 8 | png[19]);
}

// An ICO file of the images.
inline Bytes IcoOf(const std::vector<Bytes>& images) {
  std::vector<icontest::Entry> entries;
  for (const Bytes& image : images)
    entries.push_back({image, 0, 0, 1, uint16_t(IsPng(image) ? 32 : icontest::Get16(image, 14))});
  return icontest::IcoFile(entries);
}

// A group directory over the images, their ids 1, 2, ... (a PNG's entry as
// that of a 32-bit image of its size, its byte count its own).
inline Bytes DirectoryOf(const std::vector<Bytes>& images) {
  std::vector<std::pair<Bytes, uint16_t>> entries;
  for (size_t i = 0; i < images.size(); ++i) {
    const int side = IsPng(images[i]) ? PngWidth(images[i]) : 0;
    entries.push_back({IsPng(images[i]) ? icontest::DibImage(side, side, 32) : images[i], uint16_t(i + 1)});
  }
  Bytes directory = netest::IconGroup(entries);
  for (size_t i = 0; i < images.size(); ++i) icontest::Put32(directory, 6 + 14 * i + 8, uint32_t(images[i].size()));
  return directory;
}

// NE libraries: groups over the directory of the modern icon, over one of
// six images (48, 32 and 16 pixels at 32 and 8 bits), and over a directory
// whose two entries name one image.
inline Bytes ModernNELibrary(int groups) {
  const std::vector<Bytes> images = ModernIconImages();
  return netest::GroupsOverDirectory(images, DirectoryOf(images), groups);
}
inline Bytes SixImageNELibrary(int groups) {
  std::vector<Bytes> six;
  for (const int bpp : {32, 8})
    for (const int side : {48, 32, 16}) six.push_back(icontest::DibImage(side, side, bpp));
  return netest::GroupsOverDirectory(six, DirectoryOf(six), groups);
}
inline Bytes OneImageTwiceNELibrary(int groups) {
  const Bytes dib = icontest::DibImage(48, 48, 32);
  return netest::GroupsOverDirectory({dib}, netest::IconGroup({{dib, 1}, {dib, 1}}), groups);
}

// A DLL of the modern icon (its images ids 1 to 23, group 1) and groups - 1
// further groups whose data entries name the bytes of group 1's directory,
// made by the test-side PE writer.
inline Bytes ModernDLL(int groups) {
  const std::vector<Bytes> images = ModernIconImages();
  std::vector<petest::Resource> resources;
  for (size_t i = 0; i < images.size(); ++i) resources.push_back({3, u"", uint16_t(i + 1), 1033, images[i]});
  const size_t first = resources.size();
  resources.push_back({14, u"", 1, 1033, DirectoryOf(images)});
  for (int g = 2; g <= groups; ++g) resources.push_back({14, u"", uint16_t(g), 1033, {}, -1, int64_t(first)});
  return petest::ImageWithResourceSection(petest::ResourceSection(resources));
}

// Plain twins of a library of size bytes (within a few hundred): an icon of
// one image of its own for each group, as many as the size holds, in a DLL
// (the test-side writer) or an NE library.
inline Bytes PlainDLL(int icons) {
  const Bytes dib = icontest::DibImage(16, 16, 4);
  std::vector<petest::Resource> resources;
  for (int i = 1; i <= icons; ++i) {
    resources.push_back({3, u"", uint16_t(i), 1033, dib});
    resources.push_back({14, u"", uint16_t(i), 1033, netest::IconGroup({{dib, uint16_t(i)}})});
  }
  return petest::ImageWithResourceSection(petest::ResourceSection(resources));
}
// The plain library of make(n) whose size comes nearest size from below.
template <class Make>
Bytes OfSize(size_t size, Make make) {
  const size_t bare = make(1).size(), perIcon = (make(201).size() - bare) / 200;
  int n = int(std::clamp<size_t>(size > bare ? (size - bare) / perIcon : 1, 1, 65535));
  Bytes bytes = make(n);
  while (bytes.size() > size && n > 1) bytes = make(--n);
  for (Bytes more; n < 65535 && (more = make(n + 1)).size() <= size; ++n) bytes = std::move(more);
  return bytes;
}
inline Bytes PlainDLLOfSize(size_t size) { return OfSize(size, PlainDLL); }
inline Bytes PlainNELibraryOfSize(size_t size) {
  return OfSize(size, [](int n) { return netest::PlainLibrary(icontest::DibImage(16, 16, 4), n); });
}

}  // namespace sharedtest
