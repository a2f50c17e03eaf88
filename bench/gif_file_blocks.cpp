// A GIF of many small blocks (a million one-byte comments before a 1 x 1
// frame, 5 MB) opened from its file against the same bytes read from memory,
// by the library (TImageLibIO::LoadFile against LoadStream) and by the GIF
// picture (TGIFImage::LoadFromFile against LoadFromStream). The file's reads
// come a buffer at a time, so its side costs what the memory side does plus
// the reads of 5 MB; before, each block took four reads and three seeks of its
// own (13-28 s). Prints file / memory beside the goal. Beside them, the save
// of a GIF of 100,000 one-pixel frames against ten saves of one of 10,000:
// each frame looked at every frame's colour table (30,000 took 7 s to save).
// And: the last frame of 400 frames behind 100 one-byte comments each, read by
// the library, against its twin of the same comments behind 4 frames (every
// frame read copied all the stream's comments: 16.5 s, where 400 frames behind
// one comment each took 15 ms); 500,000 comments
// each between two unknown extensions loaded by the picture against a million
// comments in a row (an object each: 1.5 s against 0.12 s); a million
// application blocks saved to a file against the same saved to memory (a
// system call or more a block: seven million for 17 MB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "least_time_reporter.h"
#include "pictures/gif/gif_image.h"
#include "platform/rtl/streams.h"
#include "scratch_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& ManyComments() {
  static const Bytes gif = [] {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    g.reserve(g.size() + 5000000 + 16);
    for (int i = 0; i < 1000000; ++i) g.insert(g.end(), {0x21, 0xFE, 1, uint8_t('a' + i % 26), 0});
    // A 1 x 1 frame: code size 2; clear, index 1, end, at 3 bits.
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return g;
  }();
  return gif;
}

const std::string& ManyCommentsFile() {
  static const std::string name = [] {
    const std::string n = (benchscratch::ScratchFolder("gif_file_blocks") / "comments.gif").string();
    SaveBytesToFile(n, ManyComments().data(), int64_t(ManyComments().size()));
    return n;
  }();
  return name;
}

// A GIF of one-pixel frames, each with a graphic control block.
Bytes ManyFrames(int count) {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int i = 0; i < count; ++i)
    g.insert(g.end(), {0x21, 0xF9, 4, 8, 1, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
  g.push_back(0x3B);
  return g;
}

// One-pixel frames, each behind `comments` one-byte comments: 400 frames
// behind 100 each, or 4 behind 10,000.
const Bytes& CommentedFrames(int frames) {
  static Bytes gifs[2];
  Bytes& g = gifs[frames > 4 ? 1 : 0];
  const int comments = 40000 / frames;
  if (g.empty()) {
    g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < frames; ++i) {
      for (int k = 0; k < comments; ++k) g.insert(g.end(), {0x21, 0xFE, 1, uint8_t('a' + k % 26), 0});
      g.insert(g.end(), {0x21, 0xF9, 4, 4, 1, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
    }
    g.push_back(0x3B);
  }
  return g;
}

// 500,000 one-byte comments, each between two extensions of a kind the picture skips.
const Bytes& CommentsBetweenUnknown() {
  static const Bytes gif = [] {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x21, 0x77, 0};
    for (int i = 0; i < 500000; ++i) g.insert(g.end(), {0x21, 0xFE, 1, uint8_t('a' + i % 26), 0, 0x21, 0x77, 0});
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return g;
  }();
  return gif;
}

// A million application blocks of one data byte before a 1 x 1 frame (17 MB).
const Bytes& ManyApplicationBlocks() {
  static const Bytes gif = [] {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < 1000000; ++i)
      g.insert(g.end(), {0x21, 0xFF, 11, 'Q', 'U', 'O', 'R', 'V', 'A', 'N', 'E', '1', '.', '0', 1, 7, 0});
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return g;
  }();
  return gif;
}

void Check(bool read, benchmark::State& state) {
  if (!read) state.SkipWithError("the GIF was not read");
}

void BM_LibraryFile(benchmark::State& state) {
  for (auto _ : state) {
    TIEBitmap bitmap;
    auto io = TImageLibIO::CreateForBitmap(&bitmap);
    io->LoadFile(ManyCommentsFile());
    Check(!io->Aborting() && bitmap.Width() == 1, state);
  }
}

void BM_LibraryMemory(benchmark::State& state) {
  for (auto _ : state) {
    TIEBitmap bitmap;
    auto io = TImageLibIO::CreateForBitmap(&bitmap);
    TCustomMemoryStream held(ManyComments().data(), int64_t(ManyComments().size()));
    io->LoadStream(held);
    Check(!io->Aborting() && bitmap.Width() == 1, state);
  }
}

void BM_PictureFile(benchmark::State& state) {
  for (auto _ : state) {
    TGIFImage image;
    image.LoadFromFile(ManyCommentsFile());
    Check(image.Frames().Count() == 1, state);
  }
}

void BM_PictureMemory(benchmark::State& state) {
  for (auto _ : state) {
    TGIFImage image;
    TCustomMemoryStream held(ManyComments().data(), int64_t(ManyComments().size()));
    image.LoadFromStream(held);
    Check(image.Frames().Count() == 1, state);
  }
}

void BM_LastFrame(benchmark::State& state, int frames) {
  const Bytes& gif = CommentedFrames(frames);
  for (auto _ : state) {
    TIEBitmap bitmap;
    auto io = TImageLibIO::CreateForBitmap(&bitmap);
    io->Params().GifImageIndex = frames - 1;
    TCustomMemoryStream held(gif.data(), int64_t(gif.size()));
    io->LoadStream(held);
    Check(!io->Aborting() && io->Params().GifComments.Count() == 40000, state);
  }
}

void BM_PictureBetweenUnknown(benchmark::State& state) {
  for (auto _ : state) {
    TGIFImage image;
    TCustomMemoryStream held(CommentsBetweenUnknown().data(), int64_t(CommentsBetweenUnknown().size()));
    image.LoadFromStream(held);
    Check(image.Frames().Count() == 1, state);
  }
}

// The application blocks saved to a file, or to memory.
void BM_SaveApplicationBlocks(benchmark::State& state, bool toFile) {
  TGIFImage image;
  TCustomMemoryStream held(ManyApplicationBlocks().data(), int64_t(ManyApplicationBlocks().size()));
  image.LoadFromStream(held);
  const std::string name = (benchscratch::ScratchFolder("gif_file_blocks") / "saved.gif").string();
  for (auto _ : state) {
    if (toFile) {
      image.SaveToFile(name);
    } else {
      TMemoryStream out;
      image.SaveToStream(out);
      Check(out.Size() == int64_t(ManyApplicationBlocks().size()), state);
    }
  }
}

// Saves of a picture of `frames` frames, as many as make 100,000 frames saved in all.
void BM_SaveFrames(benchmark::State& state, int frames) {
  const Bytes bytes = ManyFrames(frames);
  TGIFImage image;
  TCustomMemoryStream held(bytes.data(), int64_t(bytes.size()));
  image.LoadFromStream(held);
  for (auto _ : state) {
    for (int k = 0; k < 100000 / frames; ++k) {
      TMemoryStream out;
      image.SaveToStream(out);
      Check(out.Size() == int64_t(bytes.size()), state);
    }
  }
}

void PrintRatio(const TLeastTimeReporter& r, const char* what, const char* file, const char* memory) {
  const double f = r.Time(file), m = r.Time(memory);
  if (f > 0 && m > 0)
    std::printf("%s: from its file %.3f s / from memory %.3f s = %.2f (goal 1.5 or less)\n", what, f, m, f / m);
}

}  // namespace

int main(int argc, char** argv) {
  if (FormatDescriptors().empty()) InstallFormatDescriptors(FormatFilterList());
  if (FileFormatCount() == 0) InitImageIO();
  RegisterFormatFilters();
  // One run each: the file's side took up to half a minute before.
  using TBench = void (*)(benchmark::State&);
  const std::pair<const char*, TBench> loads[] = {{"LibraryFile", BM_LibraryFile},
                                                  {"LibraryMemory", BM_LibraryMemory},
                                                  {"PictureFile", BM_PictureFile},
                                                  {"PictureMemory", BM_PictureMemory}};
  for (const auto& [name, fn] : loads)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
  for (const int frames : {10000, 100000})
    benchmark::RegisterBenchmark(("SaveFrames/" + std::to_string(frames)).c_str(),
                                 [frames](benchmark::State& state) { BM_SaveFrames(state, frames); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
  for (const int frames : {400, 4})
    benchmark::RegisterBenchmark(("LastFrame/" + std::to_string(frames)).c_str(),
                                 [frames](benchmark::State& state) { BM_LastFrame(state, frames); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
  benchmark::RegisterBenchmark("PictureBetweenUnknown", BM_PictureBetweenUnknown)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  for (const bool toFile : {true, false})
    benchmark::RegisterBenchmark(toFile ? "SaveApplicationBlocks/file" : "SaveApplicationBlocks/memory",
                                 [toFile](benchmark::State& state) { BM_SaveApplicationBlocks(state, toFile); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter, "TImageLibIO::LoadFile of a million comments", "LibraryFile", "LibraryMemory");
  PrintRatio(reporter, "TGIFImage::LoadFromFile of a million comments", "PictureFile", "PictureMemory");
  const double many = reporter.Time("SaveFrames/100000"), few = reporter.Time("SaveFrames/10000");
  if (many > 0 && few > 0)
    std::printf("TGIFImage::SaveToStream of 100,000 frames %.3f s / ten of 10,000 frames %.3f s = %.2f (goal 1.5 or less)\n",
                many, few, many / few);
  const auto ratio = [&](const char* what, const char* a, const char* b, const char* goal) {
    const double x = reporter.Time(a), y = reporter.Time(b);
    if (x > 0 && y > 0) std::printf("%s %.3f s / %.3f s = %.2f (goal %s)\n", what, x, y, x / y, goal);
  };
  ratio("TImageLibIO: the last of 400 frames behind 100 comments each / of 4 frames behind 10,000 each",
        "LastFrame/400", "LastFrame/4", "2 or less");
  ratio("TGIFImage::LoadFromStream of 500,000 comments between unknown extensions / a million in a row",
        "PictureBetweenUnknown", "PictureMemory", "2 or less");
  ratio("TGIFImage: a million application blocks saved to a file / to memory", "SaveApplicationBlocks/file",
        "SaveApplicationBlocks/memory", "1.5 or less");
  benchmark::Shutdown();
  return 0;
}
