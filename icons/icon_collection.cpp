/*
 * Reads one entry of an icon collection stream, checking every count and length against the bytes
 * that remain before using it. The stream holds an "ICC0" signature, version 1, an "ICON"
 * signature and an entry count. Each entry then holds a compact name, an image count, image
 * records led by a flag byte (zero for an empty record) and eight trailing bytes. After a
 * successful walk the reader keeps the stream position and entry number in FPosition and
 * FLastEntry, so a later request for a higher entry resumes there instead of rereading from the
 * header. A failure stores its reason in FLastRefusal, clears the icon and calls Reset.
 */
#include "icons/icon_collection.h"

#include <cstring>
#include <memory>

#include "base/compact_encoding.h"
#include "icons/advanced_icon.h"
#include "platform/rtl/exceptions.h"

namespace {

// A record is at least its flag byte.
constexpr int64_t kMinRecordSize = 1;

// Damaged data raises the stream's own error; the reason names the rule.
[[noreturn]] void Refuse(const char* reason) { throw ERefused<EReadError>("Stream read error", reason); }

// Consumes up to four bytes and is false on a short read, so a truncated stream fails the
// signature test instead of raising.
bool Magic(TStream& stream, const char* word) {
  char got[4] = {};
  if (stream.ReadFull(got, 4) != 4) return false;
  return std::memcmp(got, word, 4) == 0;
}

// The record at the stream's position must hold the bytes its head claims;
// the stream is left where it was.
void CheckRecord(TStream& stream) {
  const int64_t at = stream.Position();
  if (stream.Remaining() < 1) Refuse("an image record is cut short");
  // A nonzero flag byte means a TIconEntryHead follows, and its dwBytesInRes must fit in what
  // remains after that head.
  if (stream.ReadValue<uint8_t>() != 0) {
    if (stream.Remaining() < int64_t(sizeof(TIconEntryHead))) Refuse("an image record is cut short");
    TIconEntryHead head;
    stream.ReadBuffer(&head, sizeof(head));
    if (int64_t(head.dwBytesInRes) > stream.Remaining()) Refuse("an image runs past the end");
  }
  stream.SetPosition(at);
}

// One entry from the stream's position: its images into icon when wanted,
// else skipped. Raises EReadError for damaged data.
void ReadOneEntry(TStream& stream, TAdvancedIcon* icon) {
  try {
    (void)ReadCompactString(stream);
  } catch (const EReadError&) {
    Refuse("a name runs past the end");
  }
  if (stream.Remaining() < 4) Refuse("an entry is cut short");
  const int32_t k = stream.ReadValue<int32_t>();
  if (k < 0) Refuse("a negative image count");
  // With one byte as the smallest record, 10 remaining bytes allow at most 10 images, so a count
  // of 11 is refused before any record is read.
  if (k > stream.Remaining() / kMinRecordSize) Refuse("an image count the data cannot hold");
  for (int32_t i = 0; i < k; ++i) {
    CheckRecord(stream);
    if (!icon) {
      TSubIcon::SkipRecord(stream);
      continue;
    }
    // The flag byte is only peeked: an empty record is still loaded so the stream moves past it,
    // but it is not added to the icon.
    const int64_t at = stream.Position();
    const bool empty = stream.ReadValue<uint8_t>() == 0;
    stream.SetPosition(at);
    auto image = std::make_unique<TSubIcon>();
    image->LoadFromStream(stream);
    if (!empty) icon->Images().Add(std::move(image));
  }
  // The eight trailing bytes of each entry are skipped unread.
  if (stream.Remaining() < 8) Refuse("an entry is cut short");
  stream.Seek(8, soCurrent);
}

}  // namespace

int32_t ReadIconCollectionHeader(TStream& stream, const char** refusal) {
  // Returning -1 lets each refusal share the count's return path; callers test for a negative
  // result.
  auto refuse = [refusal](const char* why) {
    if (refusal) *refusal = why;
    return -1;
  };
  try {
    if (!Magic(stream, "ICC0")) return refuse("no ICC0 signature");
    if (stream.Remaining() < 4 || stream.ReadValue<int32_t>() != 1) return refuse("a version other than 1");
    if (!Magic(stream, "ICON")) return refuse("no ICON signature");
    if (stream.Remaining() < 4) return refuse("the header is cut short");
    const int32_t count = stream.ReadValue<int32_t>();
    if (count < 0) return refuse("a negative entry count");
    if (count > stream.Remaining() / kMinCollectionEntrySize) return refuse("an entry count the data cannot hold");
    return count;
  } catch (const Exception&) {
    return refuse("the header is cut short");
  }
}

bool TIconCollectionReader::ReadEntry(const std::string& fileName, int32_t n, TAdvancedIcon& icon) {
  try {
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    return ReadEntry(file, n, icon);
  } catch (const Exception& e) {
    FLastRefusal = e.Message();
    icon.Clear();
    return false;
  }
}

bool TIconCollectionReader::ReadEntry(TStream& stream, int32_t n, TAdvancedIcon& icon) {
  // After entry 3 has been read, a request for entry 5 resumes at FPosition and parses entries 4
  // and 5, while a request for 2 starts again from the header.
  if (FLastEntry < 0 || FLastEntry >= n || FPosition > stream.Size()) return ReadCollectionIcon(stream, n, icon);
  return ReadNextCollectionIcon(stream, n, icon);
}

bool TIconCollectionReader::ReadCollectionIcon(TStream& stream, int32_t n, TAdvancedIcon& icon) {
  return Walk(stream, n, icon, /*fromStart=*/true);
}

bool TIconCollectionReader::ReadNextCollectionIcon(TStream& stream, int32_t n, TAdvancedIcon& icon) {
  // Without a remembered entry before n there is nothing to go on from.
  if (FLastEntry < 0 || FLastEntry >= n) return ReadCollectionIcon(stream, n, icon);
  return Walk(stream, n, icon, /*fromStart=*/false);
}

bool TIconCollectionReader::Walk(TStream& stream, int32_t n, TAdvancedIcon& icon, bool fromStart) {
  icon.Clear();
  FWalked = 0;
  FLastRefusal.clear();
  if (n < 0) {
    FLastRefusal = "a negative entry number";
    return false;
  }
  try {
    int32_t entry = 0;
    if (fromStart) {
      stream.SetPosition(0);
      const char* headerRefusal = nullptr;
      const int32_t count = ReadIconCollectionHeader(stream, &headerRefusal);
      if (count < 0) Refuse(headerRefusal);
      if (n >= count) Refuse("an entry past the count");
    } else {
      if (FPosition > stream.Size()) Refuse("a collection position past the end");
      stream.SetPosition(FPosition);
      entry = FLastEntry + 1;
    }
    for (; entry <= n; ++entry) {
      // Entries before n are parsed without an icon, so their records are still checked but their
      // images are skipped.
      ReadOneEntry(stream, entry == n ? &icon : nullptr);
      ++FWalked;
    }
    FPosition = stream.Position();
    FLastEntry = n;
    return true;
  } catch (const Exception& e) {
    FLastRefusal = RefusalOf(e);
    // The icon is cleared so that a failed walk never leaves partial images in it.
    icon.Clear();
    Reset();
    return false;
  }
}
