// Files the library opens by name are read ahead: a reader's small steps cost
// no system call each, and what a file gives is what its bytes give from
// memory, and from a pipe given by name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/format_detect.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "io_test_support.h"
#include "system_call_count.h"
#include "test_support.h"

namespace {

class LoadFileReadAhead : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFormatFilters();
    qvtest::EnsureImageIO();
  }
  qvtest::FilterSlotsScope slots;
};

// What a load gave: enough to tell two loads apart.
struct TLoaded {
  bool aborting = false;
  std::string refusal;
  int width = 0, height = 0, format = 0, fileType = 0, images = 0;
  std::vector<uint8_t> rows, alpha;
  bool operator==(const TLoaded&) const = default;
};

void PrintTo(const TLoaded& l, std::ostream* out) {
  uint32_t sum = 0;
  for (uint8_t b : l.rows) sum = sum * 31 + b;
  for (uint8_t b : l.alpha) sum = sum * 31 + b;
  *out << (l.aborting ? "refused (" + l.refusal + ")" : "read") << ", " << l.width << " x " << l.height << ", format "
       << l.format << ", file type " << l.fileType << ", " << l.images << " images, pixels summed to " << sum;
}

TLoaded Take(TImageLibIO& io, TIEBitmap& bitmap) {
  TLoaded l;
  l.aborting = io.Aborting();
  l.refusal = io.LastRefusal().Reason ? io.LastRefusal().Reason : "";
  if (l.aborting) return l;
  l.width = bitmap.Width();
  l.height = bitmap.Height();
  l.format = int(bitmap.PixelFormat());
  l.fileType = int(io.Params().FileType);
  l.images = io.Params().ImageCount;
  // The rows' pixels (not the padding that rounds a row up).
  const int64_t bits = int64_t(bitmap.Width()) * bitmap.BitCount();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(bitmap.ScanLine(y));
    l.rows.insert(l.rows.end(), row, row + bits / 8);
    if (bits % 8) l.rows.push_back(uint8_t(row[bits / 8] >> (8 - bits % 8)));
  }
  if (bitmap.HasAlphaChannel())
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) l.alpha.push_back(bitmap.GetAlpha(x, y));
  return l;
}

TLoaded LoadNamed(const std::string& name, TImageFileType type) {
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  try {
    io->LoadFileAsType(name, type);
  } catch (const std::exception&) {
    io->SetAborting(true);
  }
  return Take(*io, bitmap);
}

TLoaded LoadHeld(const std::vector<uint8_t>& bytes, TImageFileType type) {
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  TCustomMemoryStream held(bytes.data(), int64_t(bytes.size()));
  try {
    io->LoadStreamAsType(held, type);
  } catch (const std::exception&) {
    io->SetAborting(true);
  }
  return Take(*io, bitmap);
}

// Writes bytes into a named pipe as a program does, for as long as the
// object lives: the pipe is held open to be read from the start (a pipe that
// no one holds open drops what was written into it), the writer writes from a
// thread of its own and closes its end when done, which the reader takes for
// the end of the data.
class TPipeWriter {
public:
  TPipeWriter(const std::string& fifo, const std::vector<uint8_t>& bytes)
      : FKeeper(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    const int out = FKeeper < 0 ? -1 : ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(out, 0);
    if (out < 0) return;
    FWriter = std::thread([out, &bytes] {
      // A reader that stops early leaves the rest unwritten, without a signal.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(out);
    });
  }
  ~TPipeWriter() {
    if (FKeeper >= 0) ::close(FKeeper);
    if (FWriter.joinable()) FWriter.join();
  }
  TPipeWriter(const TPipeWriter&) = delete;
  TPipeWriter& operator=(const TPipeWriter&) = delete;

private:
  int FKeeper;
  std::thread FWriter;
};

TLoaded LoadPiped(const std::string& fifo, const std::vector<uint8_t>& bytes, TImageFileType type) {
  TPipeWriter writer(fifo, bytes);
  return LoadNamed(fifo, type);
}

// The files of every kind the tests keep: the fixtures and the fuzz targets' seeds.
std::vector<std::filesystem::path> KeptFiles() {
  std::vector<std::filesystem::path> files;
  for (const std::string& root : {std::string(QV_FIXTURES_DIR), std::string(QV_SOURCE_DIR) + "/fuzz/corpus"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// A GIF of 30,000 one-byte comments before its frame (150 KB), opened by name:
// its reads and seeks come by its size (four reads and three seeks a comment
// before: 270,000 calls), and it gives what its bytes give from memory.
TEST_F(LoadFileReadAhead, AGifOfManySmallBlocksOpenedByNameCostsSystemCallsByItsSize) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int i = 0; i < 30000; ++i) gif.insert(gif.end(), {0x21, 0xFE, 1, uint8_t('a' + i % 26), 0});
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  qvtest::TempDir dir;
  const std::string name = dir.File("comments.gif");
  qvtest::WriteFileBytes(name, gif);
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  TSystemCalls made;
  {
    TCountSystemCalls calls;
    io->LoadFile(name);
    made = calls.Made();
  }
  const int64_t bound = 2 * (int64_t(gif.size()) / THandleStream::kReadAheadBytes + 1) + 8;
  EXPECT_LE(made.reads, bound);
  EXPECT_LE(made.seeks, bound);
  const TLoaded fromFile = Take(*io, bitmap);
  EXPECT_FALSE(fromFile.aborting) << fromFile.refusal;
  EXPECT_EQ(fromFile.width, 1);
  EXPECT_EQ(io->Params().GifComments.Count(), 30000);
  EXPECT_EQ(fromFile, LoadHeld(gif, ioGIF));
}

// Every file the tests keep that the library takes for a picture (the
// fixtures and the fuzz targets' seeds: whole, cut and damaged files of every
// kind), read by its name, from memory and through a named pipe: the same
// picture, or the same refusal with the same reason.
TEST_F(LoadFileReadAhead, EveryKeptFileReadsFromItsFileAsFromMemoryAndFromAPipe) {
  qvtest::TempDir dir;
  int compared = 0;
  for (const std::filesystem::path& file : KeptFiles()) {
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(file.string());
    if (bytes.empty() || bytes.size() > (8 << 20)) continue;
    TCustomMemoryStream probe(bytes.data(), int64_t(bytes.size()));
    const TImageFileType type = DetectStreamFileType(probe);
    if (type == ioUnknown) continue;
    SCOPED_TRACE(file.string() + " as type " + std::to_string(type));
    // The pipe is named as the file, suffix and all: some readers tell a
    // camera by it.
    const std::string fifo = dir.File(std::to_string(compared) + "-" + file.filename().string());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const TLoaded named = LoadNamed(file.string(), type);
    EXPECT_EQ(named, LoadHeld(bytes, type)) << "read from memory";
    EXPECT_EQ(named, LoadPiped(fifo, bytes, type)) << "read through a pipe";
    ++compared;
  }
  EXPECT_GE(compared, 100);
}

// A named pipe given to the loads that find the format first (by content,
// then read the picture) is read once, by the load: its bytes come only once,
// so a look at its content first left the load with the rest (or, with no
// writer yet, waited for one for good).
TEST_F(LoadFileReadAhead, ALoadThatFindsTheFormatFirstReadsAPipeOnce) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  qvtest::TempDir dir;
  const std::string fifo = dir.File("pipe.gif");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const TLoaded held = LoadHeld(gif, ioGIF);
  ASSERT_FALSE(held.aborting) << held.refusal;
  for (const bool paramsOnly : {false, true}) {
    SCOPED_TRACE(paramsOnly ? "ReadParamsFromFile" : "LoadFileDetected");
    TPipeWriter writer(fifo, gif);
    TIEBitmap bitmap;
    auto io = TImageLibIO::CreateForBitmap(&bitmap);
    if (paramsOnly) {
      EXPECT_EQ(io->ReadParamsFromFile(fifo), ioGIF);
      EXPECT_EQ(io->Params().Width, 1);
    } else {
      io->LoadFileDetected(fifo);
      EXPECT_EQ(Take(*io, bitmap), held);
    }
  }
}
