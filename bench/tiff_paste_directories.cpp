// TIFFs of many directories pasted from another program, sent in 64 KB
// pieces with their size announced, against the same bytes held on the
// clipboard and pasted: the paste finds where the file ends from its
// directories as the bytes come, and that must cost about what the bytes
// are, not each directory's arrays, JPEG stream or entry table read again
// for every directory. Time (least of the repetitions) as a ratio paste /
// held, and the paste's peak memory above what was resident before against
// the held paste's and the file's bytes (the pieces are kept as they come).
//
// The files (about 1 MB each): 30,000 old-style JPEG directories naming one
// JPEG stream that runs to the file's end; the same with each directory's
// stream starting at the directory itself; 8,000 directories whose entry
// tables (43,000 entries each) lie over one another, each starting 64 bytes
// after the one before; 3,000 directories naming the same two strip arrays
// of 40,000 strips. Each file's first page is a small picture; a file of that
// page alone shows what a paste from pieces costs beyond the held one
// whatever the file (a thread, the pieces kept, the reads of a stream whose
// bytes are still coming), taken off the others' time for a second ratio.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program_start.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc.h"
#include "imaging/io/image_lib_io.h"
#include "least_time_reporter.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "proc_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) { Write16(&b[at], uint16_t(v), true); }
void Put32(Bytes& b, size_t at, uint32_t v) { Write32(&b[at], v, true); }

// Appends a little-endian directory of (tag, type, count, value) entries;
// returns where it starts. A SHORT value stands in the entry's first bytes.
uint32_t Directory(Bytes& b, const std::vector<std::array<uint32_t, 4>>& entries) {
  const uint32_t at = uint32_t(b.size());
  b.resize(b.size() + 2 + 12 * entries.size() + 4);
  Put16(b, at, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [tag, type, count, value] = entries[i];
    const size_t e = at + 2 + 12 * i;
    Put16(b, e, tag), Put16(b, e + 2, type), Put32(b, e + 4, count);
    if (type == 3) Put16(b, e + 8, value);
    else Put32(b, e + 8, value);
  }
  return at;
}
void Link(Bytes& b, uint32_t directory, uint32_t next) { Put32(b, directory + 2 + 12 * size_t(Read16(&b[directory], true)), next); }

// A 64 x 64 gray page, its directory at 8 and its strip after it; returns
// where the directory is.
uint32_t GrayPage(Bytes& b) {
  b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint32_t page = Directory(b, {{256, 3, 1, 64}, {257, 3, 1, 64}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                      {273, 4, 1, 0}, {277, 3, 1, 1}, {278, 3, 1, 64}, {279, 4, 1, 64 * 64}});
  Put32(b, page + 2 + 12 * 5 + 8, uint32_t(b.size()));
  for (int i = 0; i < 64 * 64; ++i) b.push_back(uint8_t(i * 7));
  return page;
}

// The library's JPEG of a 64 x 48 picture.
Bytes SmallJpeg() {
  TIEBitmap picture(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) picture.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 4), uint8_t(y * 5), 90));
  TMemoryStream jpeg;
  TImageLibIO::CreateForBitmap(&picture)->SaveStream(jpeg, ioJPEG);
  const auto* p = static_cast<const uint8_t*>(jpeg.Memory());
  return Bytes(p, p + jpeg.Size());
}

// An old-style JPEG page and then pages more of old-style JPEG directories,
// each naming as its stream the first of them (shared) or itself: either
// stream runs through the directories to the first page's JPEG at the end.
Bytes OldStyleJpegPages(int pages, bool shared) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0, 8, 0, 8, 0};
  const uint32_t first = Directory(b, {{256, 3, 1, 64}, {257, 3, 1, 48}, {258, 3, 3, 8}, {259, 3, 1, 6},
                                       {262, 3, 1, 2}, {277, 3, 1, 3}, {278, 3, 1, 48}, {513, 4, 1, 0}});
  Put32(b, 4, first);
  std::vector<uint32_t> more;
  uint32_t last = first;
  for (int i = 0; i < pages; ++i) {
    more.push_back(Directory(b, {{259, 3, 1, 6}, {513, 4, 1, 0}}));
    Link(b, last, more.back());
    last = more.back();
  }
  const uint32_t jpeg = uint32_t(b.size());
  const Bytes stream = SmallJpeg();
  b.insert(b.end(), stream.begin(), stream.end());
  Put32(b, first + 2 + 12 * 7 + 8, jpeg);
  for (const uint32_t d : more) Put32(b, d + 2 + 12 + 8, shared ? more.front() : d);
  return b;
}

// The gray page, then directories stride bytes apart whose tables each hold
// entries entries, lying over the directories after them.
Bytes OverlappingDirectories(int directories, uint32_t stride, uint32_t entries) {
  Bytes b;
  const uint32_t page = GrayPage(b);
  const uint32_t base = uint32_t(b.size());
  b.resize(b.size() + 2 + 12 * size_t(entries) + stride * size_t(directories), 0);
  for (int i = 0; i < directories; ++i) {
    const uint32_t at = base + stride * uint32_t(i);
    Put16(b, at, entries);
    Put32(b, at + 2 + 12 * size_t(entries), i + 1 < directories ? at + stride : 0);
  }
  Link(b, page, base);
  return b;
}

// The gray page, then directories naming the same two strip arrays.
Bytes DirectoriesOverStripArrays(int directories, uint32_t strips) {
  Bytes b;
  const uint32_t page = GrayPage(b);
  const uint32_t starts = uint32_t(b.size());
  for (uint32_t i = 0; i < strips; ++i) b.insert(b.end(), {8, 0, 0, 0});
  const uint32_t lengths = uint32_t(b.size());
  for (uint32_t i = 0; i < strips; ++i) b.insert(b.end(), {1, 0, 0, 0});
  uint32_t last = page;
  for (int i = 0; i < directories; ++i) {
    const uint32_t d = Directory(b, {{273, 4, strips, starts}, {279, 4, strips, lengths}});
    Link(b, last, d);
    last = d;
  }
  return b;
}

struct TFile {
  const char* Name;
  Bytes Data;
};
std::vector<TFile>& Files() {
  static std::vector<TFile> files = {
      {"one 64 x 64 page (the paste's own cost)", [] {
         Bytes b;
         GrayPage(b);
         return b;
       }()},
      {"old-style JPEG pages naming one stream", OldStyleJpegPages(30000, true)},
      {"old-style JPEG pages each naming its own", OldStyleJpegPages(30000, false)},
      {"directories laid over one another", OverlappingDirectories(8000, 64, 43000)},
      {"directories naming the same strip arrays", DirectoriesOverStripArrays(3000, 40000)}};
  return files;
}

const UINT& Format() {
  static const UINT format = RegisterClipboardFormat("image/tiff");
  return format;
}

// The bytes pasted, held on the clipboard or sent in 64 KB pieces with their
// size announced; false where no picture came.
bool PasteOnce(const Bytes& bytes, bool held) {
  if (held) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    SetClipboardData(Format(), h);
    CloseClipboard();
  } else if (!PromiseClipboardContents({{Format(), [&bytes](const TClipboardFetchRequest& request) -> HANDLE {
                                           request.Expect(bytes.size());
                                           constexpr size_t kPiece = size_t(64) << 10;
                                           for (size_t at = 0; at < bytes.size() && !*request.Enough; at += kPiece)
                                             request.Piece(&bytes[at], std::min(kPiece, bytes.size() - at));
                                           HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
                                           std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
                                           GlobalUnlock(h);
                                           return h;
                                         }}})) {
    return false;
  }
  TIEClipboardPicture picture;
  return picture.Choose() && picture.Read() && !picture.Picture().IsEmpty();
}

void BM_Paste(benchmark::State& state, const Bytes* bytes, bool held) {
  for (auto _ : state)
    if (!PasteOnce(*bytes, held)) state.SkipWithError("no picture pasted");
}

// Peak resident kilobytes above those resident before, of one paste, in a
// process of its own (forked): the heap this one grew for earlier pastes
// would hide it.
long PeakKb(const Bytes& bytes, bool held) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long before = StatusKb("VmRSS");
    PasteOnce(bytes, held);
    const long peak = StatusKb("VmHWM") - before;
    if (write(out[1], &peak, sizeof peak) != sizeof peak) _exit(1);
    _exit(0);
  }
  close(out[1]);
  long peak = -1;
  if (child < 0 || read(out[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(out[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  StartLibraries();
  for (const TFile& f : Files()) {
    std::printf("%s: %.2f MB\n", f.Name, double(f.Data.size()) / 1e6);
    for (const bool held : {true, false})
      benchmark::RegisterBenchmark((std::string(held ? "Held/" : "Pasted/") + f.Name).c_str(), BM_Paste, &f.Data, held)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(3);
  }
  TLeastTimeReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // What any paste from pieces adds, whatever the file: the one page's.
  const double fixed = reporter.Time(std::string("Pasted/") + Files()[0].Name) - reporter.Time(std::string("Held/") + Files()[0].Name);
  for (const TFile& f : Files()) {
    const double held = reporter.Time(std::string("Held/") + f.Name), pasted = reporter.Time(std::string("Pasted/") + f.Name);
    const long heldKb = PeakKb(f.Data, true), pastedKb = PeakKb(f.Data, false);
    const long fileKb = long(f.Data.size() / 1024);
    if (held > 0 && pasted > 0)
      std::printf("%s pasted from pieces / held: time %.2f (%.1f ms; %.1f ms), beyond the one page's %.1f ms: %.2f "
                  "(goal: 5 or less); peak memory / the held paste's and the file's bytes: %.2f (%ld KB; %ld KB and "
                  "%ld KB) (goal: 1 or less)\n",
                  f.Name, pasted / held, pasted * 1000, held * 1000, fixed * 1000, (pasted - fixed) / held,
                  double(pastedKb) / double(heldKb + fileKb), pastedKb, heldKb, fileKb);
  }
  benchmark::Shutdown();
  return 0;
}
