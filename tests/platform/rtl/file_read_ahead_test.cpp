// A file opened to be read is read ahead: a reader's small steps cost no
// system call each, and every step reads what a plain read of the file reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "hang_limit.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "system_call_count.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// A reader's steps over a stream and, beside it, over a memory stream of the
// bytes it must read: every answer the same. The steps are those a reader of
// small blocks takes (a byte, a look back, a few bytes, a block skipped), with
// now and then a seek back past what it just read and a skip far on.
class TWalk {
public:
  TWalk(TStream& file, const std::vector<uint8_t>& bytes) : FFile(file), FModel(bytes.data(), int64_t(bytes.size())) {}

  // Small steps until the stream stands at or past stop.
  void To(int64_t stop) {
    while (FModel.Position() < stop) {
      ++FSteps;
      Same(1);
      ASSERT_EQ(FFile.Position(), FModel.Position());
      ASSERT_EQ(FFile.Seek(-1, soCurrent), FModel.Seek(-1, soCurrent));
      Same(2);
      const int64_t block = FSteps * 7 % 200;
      if (FSteps % 3 == 0) {
        ASSERT_EQ(FFile.Seek(block, soCurrent), FModel.Seek(block, soCurrent));
      } else {
        Same(block);
      }
      if (FSteps % 97 == 0) {
        ASSERT_EQ(FFile.Seek(-(block + 300), soCurrent), FModel.Seek(-(block + 300), soCurrent));
      }
      if (FSteps % 499 == 0) {
        ++FJumps;
        ASSERT_EQ(FFile.Seek(70000, soCurrent), FModel.Seek(70000, soCurrent));
      }
      if (FSteps % 1000 == 0) {
        ASSERT_EQ(FFile.Size(), FModel.Size());
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // The ends: the last bytes, past the end, before the start, back to it.
  void Ends() {
    ASSERT_EQ(FFile.Seek(-4, soEnd), FModel.Seek(-4, soEnd));
    Same(8);
    ASSERT_EQ(FFile.Seek(10, soEnd), FModel.Seek(10, soEnd));
    Same(1);
    const int64_t here = FFile.Position();
    EXPECT_EQ(FFile.Seek(-1, soBeginning), -1) << "as the system refuses it";
    EXPECT_EQ(FFile.Position(), here);
    ASSERT_EQ(FFile.Seek(0, soBeginning), FModel.Seek(0, soBeginning));
    Same(3);
    FJumps += 2;
  }

  void Same(int64_t count) {
    std::vector<uint8_t> a(size_t(count) + 1, 0xAA), b(size_t(count) + 1, 0xAA);
    ASSERT_EQ(FFile.Read(a.data(), count), FModel.Read(b.data(), count)) << "at " << FModel.Position();
    ASSERT_EQ(a, b) << "at " << FModel.Position();
  }

  int64_t Jumps() const { return FJumps; }
  TCustomMemoryStream& Model() { return FModel; }

private:
  TStream& FFile;
  TCustomMemoryStream FModel;
  int64_t FSteps = 0;
  int64_t FJumps = 0;
};

// The calls reading `bytes` a buffer at a time may take, with two for each
// jump out of what was read ahead.
int64_t CallsFor(int64_t bytes, int64_t jumps) { return 2 * (bytes / THandleStream::kReadAheadBytes + 1) + 2 * jumps + 4; }

void AppendTo(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(name.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

}  // namespace

// Files read in small steps, seeking back and on, as they stand and as they
// change while open (one grows, one is replaced, one is written as it is
// read): every answer is the one a plain read of the file gives, and the
// system calls come by the buffer, not by the step.
TEST(FileReadAhead, SmallStepsCostSystemCallsByTheBufferAndReadWhatTheFileHolds) {
  qvtest::TempDir dir;
  const std::string name = dir.File("walked.bin");
  int64_t bytesRead = 0, jumps = 0;
  TCountSystemCalls calls;
  {
    SCOPED_TRACE("a file as it stands");
    const std::vector<uint8_t> bytes = Pattern(1 << 20, 1);
    qvtest::WriteFileBytes(name, bytes);
    TFileStream file(name, fmOpenRead | fmShareDenyWrite);
    TWalk walk(file, bytes);
    walk.To(int64_t(bytes.size()));
    walk.Ends();
    bytesRead += int64_t(bytes.size());
    jumps += walk.Jumps();
  }
  {
    SCOPED_TRACE("a file that grows while open");
    std::vector<uint8_t> bytes = Pattern(100000, 2);
    qvtest::WriteFileBytes(name, bytes);
    TFileStream file(name, fmOpenRead | fmShareDenyNone);
    {
      TWalk walk(file, bytes);
      walk.To(int64_t(bytes.size()));
      EXPECT_EQ(file.Size(), 100000);
      uint8_t b = 0;
      EXPECT_EQ(file.Read(&b, 1), 0);
    }
    const std::vector<uint8_t> more = Pattern(50000, 3);
    AppendTo(name, more);
    bytes.insert(bytes.end(), more.begin(), more.end());
    file.SetPosition(100000);
    EXPECT_EQ(file.Size(), 150000) << "at its old end, the file's new size";
    TWalk walk(file, bytes);
    walk.Model().SetPosition(100000);
    walk.To(150000);
    bytesRead += 150000;
    jumps += walk.Jumps() + 2;
  }
  {
    SCOPED_TRACE("a file replaced while open");
    const std::vector<uint8_t> bytes = Pattern(200000, 4);
    qvtest::WriteFileBytes(name, bytes);
    TFileStream file(name, fmOpenRead | fmShareDenyNone);
    TWalk walk(file, bytes);
    walk.To(30000);
    qvtest::WriteFileBytes(dir.File("other.bin"), Pattern(7000, 5));
    std::filesystem::rename(dir.File("other.bin"), name);
    walk.To(200000);
    walk.Ends();
    bytesRead += 200000;
    jumps += walk.Jumps();
  }
  {
    SCOPED_TRACE("a file opened to be read and written");
    std::vector<uint8_t> bytes = Pattern(300000, 6);
    qvtest::WriteFileBytes(name, bytes);
    TFileStream file(name, fmOpenReadWrite | fmShareExclusive);
    {
      TWalk walk(file, bytes);
      walk.To(2000);
      ASSERT_EQ(file.Position(), walk.Model().Position());
    }
    const int64_t at = file.Position();
    const std::vector<uint8_t> written = Pattern(10, 7);
    file.WriteBuffer(written.data(), 10);
    EXPECT_EQ(file.Position(), at + 10);
    std::copy(written.begin(), written.end(), bytes.begin() + at);
    TWalk walk(file, bytes);
    walk.Model().SetPosition(at + 10);
    walk.To(250000);
    walk.Ends();
    file.SetSize(3000);
    EXPECT_EQ(file.Size(), 3000);
    bytes.resize(3000);
    file.SetPosition(0);
    std::vector<uint8_t> back(4000);
    EXPECT_EQ(file.Read(back.data(), 4000), 3000);
    back.resize(3000);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(qvtest::ReadFileBytes(name), bytes);
    bytesRead += 300000;
    jumps += walk.Jumps() + 4;
  }
  const TSystemCalls made = calls.Made();
  EXPECT_LE(made.reads, CallsFor(bytesRead, jumps)) << "reads for " << bytesRead << " bytes, " << jumps << " jumps";
  EXPECT_LE(made.seeks, CallsFor(bytesRead, jumps)) << "seeks for " << bytesRead << " bytes, " << jumps << " jumps";
}

// A pipe given by name (a named pipe, or /dev/fd/N of a shell's process
// substitution) can be read once and neither seeks nor tells its size: it is
// read whole on first use, then read and sought as the bytes it gave; with no
// program to write into it, it opens at once and, after a moment's wait for
// one, reads as empty; a writer that comes in that moment is read. A device
// is read as it always was.
TEST(FileReadAhead, APipeGivenByNameOpensAtOnceAndIsReadWholeOnce) {
  qvtest::TempDir dir;
  const std::string fifo = dir.File("p");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    SCOPED_TRACE("no writer");
    const pid_t child = ::fork();
    if (child == 0) {
      int status = 1;
      try {
        TFileStream file(fifo, fmOpenRead | fmShareDenyNone);
        uint8_t b = 0;
        status = file.Size() == 0 && file.Read(&b, 1) == 0 ? 0 : 2;
      } catch (...) {
        status = 3;
      }
      ::_exit(status);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(qvtest::WaitChildWithinHangLimit(child), 0) << "-1: it waited for a writer";
  }
  const std::vector<uint8_t> bytes = Pattern(300000, 8);
  auto writeAll = [&bytes](int out) {
    return std::thread([out, &bytes] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(out);
    });
  };
  {
    SCOPED_TRACE("a writer that comes after the reader");
    TFileStream file(fifo, fmOpenRead | fmShareDenyNone);
    // The writer opens the pipe while the reader waits for one (well within
    // the wait); before, the reader found the pipe ended and read nothing.
    std::thread late([&writeAll, &fifo] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (out >= 0) writeAll(out).join();
    });
    EXPECT_EQ(file.Size(), int64_t(bytes.size()));
    std::vector<uint8_t> got(bytes.size() + 1);
    EXPECT_EQ(file.Read(got.data(), int64_t(got.size())), int64_t(bytes.size()));
    got.resize(bytes.size());
    EXPECT_EQ(got, bytes);
    late.join();
  }
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "a named pipe" : "/dev/fd/N of a pipe");
    int ends[2] = {-1, -1};
    std::string name = fifo;
    if (named) {
      // Open for writing before the reader, as a writer waiting for it is.
      ends[1] = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    } else {
      ASSERT_EQ(::pipe(ends), 0);
      name = "/dev/fd/" + std::to_string(ends[0]);
    }
    ASSERT_GE(ends[1], 0);
    std::thread writer = writeAll(ends[1]);
    {
      TFileStream file(name, fmOpenRead | fmShareDenyNone);
      EXPECT_EQ(file.Size(), int64_t(bytes.size()));
      TWalk walk(file, bytes);
      walk.To(int64_t(bytes.size()));
      walk.Ends();
      std::vector<uint8_t> again(bytes.size());
      file.SetPosition(0);
      EXPECT_EQ(file.Read(again.data(), int64_t(again.size())), int64_t(bytes.size()));
      EXPECT_EQ(again, bytes);
    }
    writer.join();
    if (!named) ::close(ends[0]);
  }
  {
    SCOPED_TRACE("a device");
    TFileStream zeros("/dev/zero", fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(zeros.Size(), 0);
    std::vector<uint8_t> got(100, 7);
    EXPECT_EQ(zeros.Read(got.data(), 100), 100);
    EXPECT_EQ(got, std::vector<uint8_t>(100, 0));
  }
}

namespace {

// A file stream that takes at most largest bytes of a pipe (the program's take
// THandleStream::kLargestPipe, a gigabyte).
class TLimitedPipeStream : public TFileStream {
public:
  TLimitedPipeStream(const std::string& name, int64_t largest) : TFileStream(name, fmOpenRead | fmShareDenyNone) {
    FLargestPipe = largest;
  }
};

// A writer of count zero bytes into a pipe (-1: without end, as cat /dev/zero),
// a process of its own, which a reader that stops ends; its read end is given
// by name (/dev/fd/N), as a shell's process substitution gives it.
struct TZeroWriter {
  explicit TZeroWriter(int64_t count) {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) return;
    child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      static const uint8_t zeros[65536] = {};
      for (int64_t left = count; left != 0;) {
        const size_t step = left < 0 ? sizeof zeros : size_t(std::min<int64_t>(left, sizeof zeros));
        const ssize_t n = ::write(ends[1], zeros, step);
        if (n <= 0) ::_exit(1);
        if (left > 0) left -= n;
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    readEnd = ends[0];
  }
  ~TZeroWriter() {
    if (readEnd >= 0) ::close(readEnd);
    if (child > 0) qvtest::WaitChildWithinHangLimit(child);
  }
  std::string Name() const { return "/dev/fd/" + std::to_string(readEnd); }
  pid_t child = -1;
  int readEnd = -1;
};

}  // namespace

// A pipe read whole is taken up to its limit and refused past it, each buffer
// twice the last and none past the limit, so what its reads allocate in all
// stays within a few times the limit. It grew to the limit and a byte, which
// the vector doubled, so a pipe past a gigabyte's limit (cat /dev/zero into a
// named pipe) held 2 GB before it was refused. Limits of a power of two and
// of none, with writers of the limit, a byte more and without end.
TEST(FileReadAhead, APipePastItsLimitIsRefusedWithoutTakingTwiceTheLimit) {
  for (const int64_t largest : {int64_t(1) << 20, int64_t(3) << 20}) {
    for (const int64_t written : {largest, largest + 1, int64_t(-1)}) {
      SCOPED_TRACE("a limit of " + std::to_string(largest) + " bytes, " + std::to_string(written) + " written");
      TZeroWriter writer(written);
      ASSERT_GT(writer.child, 0);
      TAllocationCount allocated;
      int64_t size = -1;
      std::string refusal;
      {
        TCountAllocations counting(allocated);
        try {
          TLimitedPipeStream file(writer.Name(), largest);
          size = file.Size();
        } catch (const EReadError& e) {
          refusal = e.what();
        }
      }
      if (written == largest) {
        EXPECT_EQ(size, largest) << refusal;
      } else {
        EXPECT_EQ(size, -1) << "taken whole past its limit";
        const std::string says = "A pipe that gives more than " + std::to_string(largest >> 20) + " MB";
        EXPECT_NE(refusal.find(says), std::string::npos) << refusal;
      }
      if (!QV_TEST_ADDRESS_SANITIZED) {
        EXPECT_LE(allocated.largest, largest) << "a buffer past the limit";
        EXPECT_LE(allocated.bytes, 3 * largest) << "what the reads allocated in all";
      }
    }
  }
}

namespace {

// The process's resident memory and its peak, in bytes, as /proc tells them.
int64_t StatusBytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, std::strlen(field)) == 0) kb = std::atoll(line + std::strlen(field));
  std::fclose(status);
  return kb < 0 ? -1 : kb * 1024;
}

// Sets the peak back to what is resident now; false where the system cannot.
bool ResetResidentPeak() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (!refs) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

}  // namespace

// A pipe read whole just under its limit holds its bytes once at most: the
// room it grows into is not written before the pipe's bytes come into it,
// and no copy to the byte is made at the end. It peaked at twice the limit,
// the room zero-filled and then copied to its size (514 MB for a pipe of
// 256 MB less a byte under a limit of 256 MB), as here. Measured by the
// process's peak of resident memory, which the sanitizers' allocators keep
// apart; the C library may keep up to 32 MB of the smaller buffers the read
// grew through, as other tests before it left its heap.
TEST(FileReadAhead, APipeReadWholeJustUnderItsLimitHoldsItsBytesOnce) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator holds memory its own way";
  constexpr int64_t kLargest = int64_t(256) << 20;
  TZeroWriter writer(kLargest - 1);
  ASSERT_GT(writer.child, 0);
  if (!ResetResidentPeak()) GTEST_SKIP() << "the system keeps no resettable peak of resident memory";
  const int64_t before = StatusBytes("VmRSS:");
  int64_t size = -1, peak = -1;
  {
    TLimitedPipeStream file(writer.Name(), kLargest);
    size = file.Size();
    peak = StatusBytes("VmHWM:");
  }
  EXPECT_EQ(size, kLargest - 1);
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, kLargest * 5 / 4) << "peak " << peak << ", resident before " << before;
}
