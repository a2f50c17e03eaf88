#pragma once
// Streams that misbehave on purpose, for the filter tests: one that takes only
// so many bytes (a full disk), one that claims more data than it gives, and
// one that gives fewer bytes a read than asked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/rtl/streams.h"

namespace qvtest {

// Takes the first limit bytes written, then refuses.
class TFullDiskStream : public TMemoryStream {
public:
  explicit TFullDiskStream(int64_t limit) : FLeft(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, FLeft);
    FLeft -= n;
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }

private:
  int64_t FLeft;
};

// Holds data but reports claimedSize as its size, as a file that shrank
// after it was opened: reads past the data come back short.
class TShrunkStream : public TCustomMemoryStream {
public:
  TShrunkStream(const std::vector<uint8_t>& data, int64_t claimedSize) : FData(data), FClaimed(claimedSize) {
    SetPointer(FData.data(), int64_t(FData.size()));
  }
  int64_t Size() override { return FClaimed; }

private:
  std::vector<uint8_t> FData;
  int64_t FClaimed;
};

// Gives at most most bytes a read, as a pipe or a stream whose bytes are
// still coming gives them: fewer than asked is no end, none is. It is no
// stream in memory to a reader that looks for one.
class TShortReadStream : public TStream {
public:
  TShortReadStream(std::vector<uint8_t> data, int64_t most) : FData(std::move(data)), FMost(most) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min({count, FMost, Size() - FPosition});
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPosition, size_t(n));
    FPosition += n;
    ++FReads;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    FPosition = std::max<int64_t>(base + offset, 0);
    return FPosition;
  }
  int64_t Size() override { return int64_t(FData.size()); }
  // Reads that gave bytes.
  int64_t Reads() const { return FReads; }

private:
  std::vector<uint8_t> FData;
  int64_t FMost;
  int64_t FPosition = 0;
  int64_t FReads = 0;
};

}  // namespace qvtest
