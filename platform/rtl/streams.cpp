#include "platform/rtl/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/safe_save.h"
#include "platform/rtl/sysutils.h"

namespace {

int64_t ClampedTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  switch (origin) {
    case soBeginning: return offset;
    case soCurrent: return position + offset;
    case soEnd: return size + offset;
  }
  return position;
}

}  // namespace

// ---- TStream ----

int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

int64_t TStream::ReadFull(void* buffer, int64_t count) {
  auto* to = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t got = Read(to + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && ReadFull(buffer, count) != count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError(WriteErrorText());
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

std::vector<uint8_t> TStream::ReadBytes(int64_t count) {
  // Never allocate more than the stream can still deliver.
  if (count < 0 || count > std::max<int64_t>(Remaining(), 0)) throw EReadError("Stream read error");
  // A stream may not know its size yet (a file still coming answers one far
  // beyond any): the bytes are taken a part at a time, each as large as
  // those read before, so that a count the data does not hold allocates no
  // more than about twice the bytes that are there.
  constexpr int64_t kFirstPart = int64_t(1) << 20;
  std::vector<uint8_t> bytes;
  for (int64_t got = 0; got < count;) {
    const int64_t part = std::min(count - got, std::max(got, kFirstPart));
    bytes.resize(static_cast<size_t>(got + part));
    ReadBuffer(bytes.data() + got, part);
    got += part;
  }
  return bytes;
}

// ---- TCustomMemoryStream ----

void TCustomMemoryStream::SetPointer(const void* data, int64_t size) {
  FMemory = static_cast<uint8_t*>(const_cast<void*>(data));
  FSize = size;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize || FPosition < 0) return 0;
  int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t) {
  // Memory borrowed through SetPointer is read-only.
  return 0;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = ClampedTarget(offset, origin, FPosition, FSize);
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) { stream.WriteBuffer(FMemory, FSize); }

void TCustomMemoryStream::SaveToFile(const std::string& fileName) { SaveBytesToFile(fileName, FMemory, FSize); }

// ---- TMemoryStream ----

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  if (newCapacity == FCapacity) return;
  if (newCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    return;
  }
  if (newCapacity < 0 || static_cast<uint64_t>(newCapacity) > SIZE_MAX) OutOfMemoryError();
  void* p = std::realloc(FMemory, static_cast<size_t>(newCapacity));
  if (!p) OutOfMemoryError();
  FMemory = static_cast<uint8_t*>(p);
  FCapacity = newCapacity;
}

void TMemoryStream::GrowCapacity(int64_t needed) {
  if (needed <= FCapacity) return;
  // Grow in 8 KB steps, and by at least a quarter, so byte-wise writers stay linear.
  int64_t want = std::max(needed, FCapacity + FCapacity / 4);
  SetCapacity((want + 0x1FFF) & ~int64_t(0x1FFF));
}

void TMemoryStream::Reserve(int64_t count) {
  if (count > FCapacity) SetCapacity(count);
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Stream size cannot be negative");
  int64_t oldPos = FPosition;
  GrowCapacity(newSize);
  // Grown bytes read as zeros, never as whatever the allocator left there.
  if (newSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(newSize - FSize));
  FSize = newSize;
  if (oldPos > newSize) FPosition = newSize;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0 || count > INT64_MAX - FPosition) return 0;
  int64_t end = FPosition + count;
  if (end > FSize) {
    GrowCapacity(end);
    // Only a gap left by a seek past the end is zeroed; the rest is written next.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t count = stream.Size();
  if (count < 0) throw EStreamError("Stream size cannot be negative");
  // The bytes are read over straight away: no zeroing first. The size is set
  // once they are in, so a failed read never shows unwritten memory.
  GrowCapacity(count);
  if (count != 0) stream.ReadBuffer(FMemory, count);
  FSize = count;
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// ---- THandleStream ----

int64_t THandleStream::ReadDescriptor(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void THandleStream::StartReadAhead() {
  struct stat st{};
  if (FHandle < 0 || ::fstat(FHandle, &st) != 0) return;
  const int flags = ::fcntl(FHandle, F_GETFL);
  if (S_ISREG(st.st_mode)) {
    FReadAhead = raBuffer;
    FAheadStart = ::lseek(FHandle, 0, SEEK_CUR);
    if (FAheadStart < 0) FReadAhead = raNone;
  } else if (S_ISFIFO(st.st_mode) && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
    FReadAhead = raWhole;
  }
}

bool THandleStream::FillAhead() {
  if (FAhead.empty()) FAhead.resize(static_cast<size_t>(kReadAheadBytes));
  ssize_t n;
  do {
    n = ::read(FHandle, FAhead.data(), FAhead.size());
  } while (n < 0 && errno == EINTR);
  FKnownSize = -1;
  if (n <= 0) return false;
  FAheadStart += FAheadFill;
  FAheadFill = n;
  FAheadAt = 0;
  return true;
}

void THandleStream::TakeWholePipe() {
  FWholeTaken = true;
  // A named pipe opened before its writer reads as ended at once: a writer
  // started beside us (the shell's "program pipe & producer > pipe") gets a
  // moment to come. What a writer that came writes is waited for as always.
  pollfd writer{FHandle, POLLIN, 0};
  while (::poll(&writer, 1, kPipeWriterWaitMs) < 0 && errno == EINTR) {
  }
  TAheadBytes all;
  size_t used = 0;
  const size_t largest = static_cast<size_t>(FLargestPipe);
  for (;;) {
    if (used == all.size()) {
      // Full at the limit: one byte more refuses the pipe. It is asked for
      // apart, as a buffer grown by that byte would double to twice the limit.
      if (used == largest) {
        uint8_t more = 0;
        ssize_t n;
        do {
          n = ::read(FHandle, &more, 1);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        throw EReadError("Cannot read file \"" + FFileName + "\". A pipe that gives more than " +
                         std::to_string(FLargestPipe >> 20) + " MB");
      }
      // Reserved to the byte: a vector grown past its room by resize alone
      // takes twice its size, whatever the limit. The room is not written
      // before the pipe's bytes are read into it.
      const size_t room = std::min(std::max<size_t>(2 * used, static_cast<size_t>(kReadAheadBytes)), largest);
      all.reserve(room);
      all.resize(room);
    }
    const ssize_t n = ::read(FHandle, all.data() + used, all.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  // The room past the data stays as it is: it was never written, so it holds
  // no memory, where a copy to the byte would hold the data twice meanwhile.
  all.resize(used);
  FAhead = std::move(all);
  FAheadStart = 0;
  FAheadFill = static_cast<int64_t>(used);
  FAheadAt = 0;
}

void THandleStream::DropReadAhead() {
  if (FReadAhead != raBuffer || FAheadFill == 0) return;
  const int64_t here = FAheadStart + FAheadAt;
  if (FAheadAt != FAheadFill) ::lseek(FHandle, static_cast<off_t>(here), SEEK_SET);
  FAheadStart = here;
  FAheadFill = 0;
  FAheadAt = 0;
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (FReadAhead == raNone) return ReadDescriptor(buffer, count);
  if (FReadAhead == raWhole && !FWholeTaken) TakeWholePipe();
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t held = FAheadFill - FAheadAt;
    if (held > 0) {
      const int64_t n = std::min(count - done, held);
      std::memcpy(out + done, FAhead.data() + FAheadAt, static_cast<size_t>(n));
      FAheadAt += n;
      done += n;
      continue;
    }
    // A whole pipe has nothing beyond what it holds (nor does a position past it).
    if (FReadAhead == raWhole) break;
    // What was read ahead is used up, so the descriptor stands at Position().
    if (count - done >= kReadAheadBytes) {
      const int64_t got = ReadDescriptor(out + done, count - done);
      FAheadStart += FAheadFill + got;
      FAheadFill = FAheadAt = 0;
      FKnownSize = -1;
      done += got;
      break;
    }
    if (!FillAhead()) break;
  }
  return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  DropReadAhead();
  FKnownSize = -1;
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FWriteErrno = n < 0 ? errno : 0;
      break;
    }
    done += n;
  }
  if (FReadAhead == raBuffer) FAheadStart += done;
  return done;
}

std::string THandleStream::WriteErrorText() const {
  if (FFileName.empty())
    return FWriteErrno != 0 ? std::string("Stream write error. ") + std::strerror(FWriteErrno) : "Stream write error";
  return CannotWriteFileText(FFileName, FWriteErrno);
}

std::string CannotWriteFileText(const std::string& fileName, int err) {
  std::string text = "Cannot write file \"" + fileName + "\".";
  if (err != 0) text += std::string(" ") + std::strerror(err);
  return text;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (FReadAhead == raNone) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
  }
  if (FReadAhead == raWhole && !FWholeTaken) TakeWholePipe();
  const int64_t here = FAheadStart + FAheadAt;
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? here : Size();
  int64_t target = 0;
  // As the system refuses a seek before the start (or past what an offset
  // holds): -1, the stream where it was.
  if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  if (FReadAhead == raWhole || (target >= FAheadStart && target <= FAheadStart + FAheadFill)) {
    FAheadAt = target - FAheadStart;
    return target;
  }
  const off_t r = ::lseek(FHandle, static_cast<off_t>(target), SEEK_SET);
  if (r < 0) return -1;
  FAheadStart = static_cast<int64_t>(r);
  FAheadFill = FAheadAt = 0;
  return FAheadStart;
}

int64_t THandleStream::Size() {
  if (FReadAhead == raNone) return TStream::Size();
  if (FReadAhead == raWhole) {
    if (!FWholeTaken) TakeWholePipe();
    return FAheadFill;
  }
  // Asked again after each read of the file, and at or past the size told
  // last (a reader waiting there for the file to grow sees it grow).
  if (FKnownSize < 0 || FAheadStart + FAheadAt >= FKnownSize) {
    struct stat st{};
    if (::fstat(FHandle, &st) != 0) return -1;
    FKnownSize = static_cast<int64_t>(st.st_size);
  }
  return FKnownSize;
}

void THandleStream::SetSize(int64_t newSize) {
  DropReadAhead();
  FKnownSize = -1;
  int64_t pos = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EStreamError("Stream size cannot be changed");
  if (pos > newSize) Seek(newSize, soBeginning);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : THandleStream(-1, fileName) {
  if ((mode & 0xFF00) == fmCreate) {
    FHandle = ::open(NativePath(fileName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  int access = mode & 3;
  const int reading = access == fmOpenWrite ? fmOpenWrite : access == fmOpenReadWrite ? fmOpenReadWrite : fmOpenRead;
  // A pipe opened to be read does not wait for a writer (see FileOpen).
  FHandle = FileOpen(fileName, static_cast<uint32_t>(reading));
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  struct stat st{};
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file \"" + fileName + "\". Is a directory");
  }
  // Share modes become advisory locks: exclusive writers against each other.
  int share = mode & 0xF0;
  if (share == fmShareExclusive || share == fmShareDenyWrite || share == fmShareDenyRead) {
    int op = (share == fmShareExclusive || access != fmOpenRead) ? LOCK_EX : LOCK_SH;
    if (::flock(FHandle, op | LOCK_NB) != 0) {
      ::close(FHandle);
      FHandle = -1;
      throw EFOpenError("Cannot open file \"" + fileName + "\". The file is in use by another process");
    }
  }
  if (reading != fmOpenWrite) StartReadAhead();
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- SaveBytesToFile ----

void SaveBytesToFile(const std::string& fileName, const void* data, int64_t size) {
  SaveFileThrough(fileName, [&](TStream& stream) { stream.WriteBuffer(data, size); });
}

// ---- TStringStream ----

int64_t TStringStream::Read(void* buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(FData.size());
  if (count <= 0 || FPosition >= size) return 0;
  int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || count > INT64_MAX - FPosition) return 0;
  size_t end = static_cast<size_t>(FPosition + count);
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = ClampedTarget(offset, origin, FPosition, static_cast<int64_t>(FData.size()));
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TStringStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Stream size cannot be negative");
  FData.resize(static_cast<size_t>(newSize));
  if (FPosition > newSize) FPosition = newSize;
}

std::string TStringStream::ReadString(int64_t count) {
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPosition);
  if (n <= 0) return {};
  std::string s = FData.substr(static_cast<size_t>(FPosition), static_cast<size_t>(n));
  FPosition += n;
  return s;
}
