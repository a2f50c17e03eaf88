/*
 * Turns the raw bytes of icon and cursor directories into structs, field by field through the
 * little-endian readers, and reads them from streams. Directory entries and group-resource entries
 * share the 12-byte head parsed by one helper and differ only in what follows it.
 * ReadIconDirectory reads and checks the header, then passes the entry count, capped at
 * maxEntries, to ReadIconDirEntries, which sizes its buffer by the bytes left in the stream rather
 * than by the count.
 */
#include "platform/graphics/icon_directory.h"

#include <algorithm>

TIconDirHeader ParseIconDirHeader(const uint8_t* data) {
  TIconDirHeader h;
  h.idReserved = ReadLE16(data);
  h.idType = ReadLE16(data + 2);
  h.idCount = ReadLE16(data + 4);
  return h;
}

namespace {
TIconEntryHead ParseIconEntryHead(const uint8_t* data) {
  TIconEntryHead head;
  head.bWidth = data[0];
  head.bHeight = data[1];
  head.bColorCount = data[2];
  head.bReserved = data[3];
  head.wPlanes = ReadLE16(data + 4);
  head.wBitCount = ReadLEI16(data + 6);
  head.dwBytesInRes = ReadLE32(data + 8);
  return head;
}
}  // namespace

TIconDirEntry ParseIconDirEntry(const uint8_t* data) {
  TIconDirEntry e;
  e.head = ParseIconEntryHead(data);
  // The image offset follows the 12-byte head, ending the 16-byte entry.
  e.dwImageOffset = ReadLE32(data + 12);
  return e;
}

TIconGroupEntry ParseIconGroupEntry(const uint8_t* data) {
  TIconGroupEntry e;
  e.head = ParseIconEntryHead(data);
  // The 2-byte resource id sits where a file entry's offset would start, which makes a group entry
  // 14 bytes.
  e.nID = ReadLE16(data + 12);
  return e;
}

TIconDirHeader ReadIconDirHeader(TStream& stream) {
  uint8_t bytes[kIconDirHeaderBytes];
  stream.ReadBuffer(bytes, kIconDirHeaderBytes);
  return ParseIconDirHeader(bytes);
}

TIconDirEntry ReadIconDirEntry(TStream& stream) {
  uint8_t bytes[kIconDirEntryBytes];
  stream.ReadBuffer(bytes, kIconDirEntryBytes);
  return ParseIconDirEntry(bytes);
}

const char* IconDirRefusalName(TIconDirRefusal reason) {
  switch (reason) {
    case idrNone: return "";
    case idrHeaderCutShort: return "the directory header is cut short";
    case idrNotDirectory: return "a directory of another type";
    case idrNoImages: return "a directory without images";
    case idrTooManyImages: return "more images than a directory may hold";
    case idrEntriesCutShort: return "the directory runs past the end";
  }
  // Reached only for a value outside the enum; like idrNone, it gives an empty name.
  return "";
}

TIconDirRefusal ReadIconDirectory(TStream& stream, TIconDirHeader& header, std::vector<TIconDirEntry>& entries,
                                  uint32_t maxEntries, bool refuseTooMany) {
  entries.clear();
  uint8_t h[kIconDirHeaderBytes];
  // Checking the bytes left first returns idrHeaderCutShort for a short stream without a partial
  // read; header keeps what the caller passed and entries stays empty.
  if (stream.Size() - stream.Position() < kIconDirHeaderBytes || stream.ReadFull(h, kIconDirHeaderBytes) != kIconDirHeaderBytes)
    return idrHeaderCutShort;
  header = ParseIconDirHeader(h);
  if (CheckIconDirHeader(header) != idrNone) return idrNotDirectory;
  if (header.idCount == 0) return idrNoImages;
  // Without refuseTooMany, a larger count is only cut: idCount 300 with maxEntries 256 reads 256
  // entries and can still return idrNone.
  if (header.idCount > maxEntries && refuseTooMany) return idrTooManyImages;
  return ReadIconDirEntries(stream, header.idCount < maxEntries ? header.idCount : maxEntries, entries);
}

TIconDirRefusal ReadIconDirEntries(TStream& stream, uint32_t count, std::vector<TIconDirEntry>& entries) {
  entries.clear();
  // The count comes from the file: nothing is allocated beyond the bytes that are there.
  const int64_t left = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  // For example, a count of 10 with 100 bytes left gives fit = 100 / 16 = 6, so 96 bytes are read,
  // whole is 6, and the result is idrEntriesCutShort.
  const uint32_t fit = uint32_t(std::min<int64_t>(count, left / kIconDirEntryBytes));
  std::vector<uint8_t> raw(size_t{kIconDirEntryBytes} * fit);
  const int64_t got = raw.empty() ? 0 : stream.ReadFull(raw.data(), int64_t(raw.size()));
  // Only whole entries that were delivered count, and a negative read result counts as none.
  const uint32_t whole = uint32_t(std::max<int64_t>(got, 0) / kIconDirEntryBytes);
  entries.reserve(whole);
  for (uint32_t i = 0; i < whole; ++i) entries.push_back(ParseIconDirEntry(raw.data() + size_t{kIconDirEntryBytes} * i));
  // A count of 0 reads nothing and returns idrNone.
  return whole == count ? idrNone : idrEntriesCutShort;
}
