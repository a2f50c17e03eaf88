// DICOM reading against DCMTK in the same process, on the same files, and
// against pydicom with numpy in a child Python:
// - lossless JPEG (first-order prediction) of 512 x 512 16-bit and 2048 x 2048
//   12-bit pictures: our read against DCMTK's load and decompression to native
//   samples (goal: at most 1.0 x);
// - 12-bit lossy JPEG (extended process) and lossless JPEG-LS of a 512 x 512
//   12-bit CT slice: our read against DCMTK's decompression (goal 1.0 x); the
//   JPEG also in 200 rounds of 5 reads that alternate the two sides, one ratio
//   a round;
//   DCMTK's JPEG-LS codec runs in bench_dicom_dcmtk_peer, a process of its
//   own (its CharLS and the system's clash), timed there by the wall clock;
// - a windowed 16-bit CT slice of 512 x 512 (rescale and window elements):
//   our read to its 8-bit picture against DCMTK's DicomImage with the window
//   and its 8-bit output (goal: at most 1.0 x) and against pydicom's read and
//   numpy's windowing, timed inside Python (goal: at most 0.5 x).
// The files are made by DCMTK's own encoder and written once to a temporary
// folder; both sides read them from there (the page cache holds them).
// Prints ours / peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/special/dicom/dicom_reader.h"
#include "least_time_reporter.h"
#include "platform/rtl/streams.h"

namespace {

std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qv_bench_dicom_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// A smooth picture with some texture, like an anatomical slice.
std::vector<Uint16> Samples(int size, int bits) {
  std::vector<Uint16> v(size_t(size) * size_t(size));
  const int top = (1 << bits) - 1;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int dx = x - size / 2, dy = y - size / 2;
      const int r2 = (dx * dx + dy * dy) * 64 / (size * size / 16 + 1);
      int s = top / 2 + top / 3 - r2 * top / 4096 + ((x * 7 + y * 13) & 31);
      v[size_t(y) * size_t(size) + size_t(x)] = Uint16(s < 0 ? 0 : s > top ? top : s);
    }
  return v;
}

enum TCoding { cdNative, cdLossless, cdJpeg12 };

// Writes a CT image of size x size samples of the given bits: native
// little-endian with a rescale and a window, or coded by DCMTK's encoders.
std::string MakeFile(const std::string& name, int size, int bits, TCoding coding) {
  const std::string path = (Folder() / name).string();
  DJEncoderRegistration::registerCodecs();
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.1");
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_Rows, Uint16(size));
  ds->putAndInsertUint16(DCM_Columns, Uint16(size));
  ds->putAndInsertUint16(DCM_BitsAllocated, 16);
  ds->putAndInsertUint16(DCM_BitsStored, Uint16(bits));
  ds->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1));
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  if (coding == cdNative) {
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    ds->putAndInsertString(DCM_WindowCenter, "40");
    ds->putAndInsertString(DCM_WindowWidth, "400");
  }
  const std::vector<Uint16> v = Samples(size, bits);
  ds->putAndInsertUint16Array(DCM_PixelData, v.data(), Uint32(v.size()));
  E_TransferSyntax ts = EXS_LittleEndianExplicit;
  OFCondition coded = EC_Normal;
  if (coding == cdLossless) {
    DJ_RPLossless params(1, 0);
    ts = EXS_JPEGProcess14SV1;
    coded = ds->chooseRepresentation(ts, &params);
  } else if (coding == cdJpeg12) {
    DJ_RPLossy params(90);
    ts = EXS_JPEGProcess2_4;
    coded = ds->chooseRepresentation(ts, &params);
  }
  if (coded.bad()) std::fprintf(stderr, "DCMTK did not encode %s\n", name.c_str());
  ff.saveFile(path.c_str(), ts);
  return path;
}

const std::string& Lossless512() {
  static const std::string p = MakeFile("ll512.dcm", 512, 16, cdLossless);
  return p;
}
const std::string& Lossless2048() {
  static const std::string p = MakeFile("ll2048.dcm", 2048, 12, cdLossless);
  return p;
}
const std::string& Jpeg12() {
  static const std::string p = MakeFile("j12.dcm", 512, 12, cdJpeg12);
  return p;
}
// DCMTK's JPEG-LS codec runs in the peer program beside this one.
std::string PeerProgram() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  return (std::filesystem::path(std::string(self, size_t(n))).parent_path() / "bench_dicom_dcmtk_peer").string();
}

const std::string& JpegLS() {
  static const std::string p = [] {
    const std::string source = MakeFile("jls_source.dcm", 512, 12, cdNative), out = (Folder() / "jls.dcm").string();
    if (std::system(("'" + PeerProgram() + "' encode '" + source + "' '" + out + "'").c_str()) != 0)
      std::fprintf(stderr, "DCMTK did not encode jls.dcm\n");
    return out;
  }();
  return p;
}

// Seconds per DCMTK decompression of the JPEG-LS file, one a repetition.
std::vector<double> JpegLSPeerSeconds(int repetitions) {
  std::vector<double> times;
  FILE* pipe = popen(("'" + PeerProgram() + "' decode '" + JpegLS() + "' " + std::to_string(repetitions)).c_str(), "r");
  if (pipe == nullptr) return times;
  char line[64];
  while (std::fgets(line, sizeof line, pipe) != nullptr) times.push_back(std::atof(line));
  pclose(pipe);
  return times;
}
const std::string& Ct512() {
  static const std::string p = MakeFile("ct512.dcm", 512, 12, cdNative);
  return p;
}

// Both sides read the file from the page cache: ours through a file stream,
// as the input/output component hands a file to the reader.
bool ReadOursOnce(const std::string& path, int size) {
  TFileStream s(path, fmOpenRead | fmShareDenyNone);
  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  ReadDICOMStream(s, params, &bitmap, false, progress);
  benchmark::DoNotOptimize(bitmap.ScanLine(0));
  return !abort && bitmap.Width() == size;
}

void ReadOurs(benchmark::State& state, const std::string& path, int size) {
  for (auto _ : state)
    if (!ReadOursOnce(path, size)) state.SkipWithError("the file did not read");
}

bool DecompressDcmtkOnce(const std::string& path) {
  DcmFileFormat ff;
  if (ff.loadFile(path.c_str()).bad() ||
      ff.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
    return false;
  const Uint16* px = nullptr;
  ff.getDataset()->findAndGetUint16Array(DCM_PixelData, px);
  benchmark::DoNotOptimize(px);
  return true;
}

void DecompressDcmtk(benchmark::State& state, const std::string& path) {
  DJDecoderRegistration::registerCodecs();
  for (auto _ : state)
    if (!DecompressDcmtkOnce(path)) state.SkipWithError("DCMTK did not read");
}

// The 12-bit JPEG read by both sides in alternating rounds of `reads` reads
// each (which side goes first alternates too), so that each ratio compares
// times taken under the same load; the wall clock and the thread's CPU time.
struct TPairedRatios {
  std::vector<double> wall, cpu;
};

TPairedRatios PairedJpeg12(int rounds, int reads) {
  DJDecoderRegistration::registerCodecs();
  auto cpuNow = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  auto time = [&](bool ours, double& wall, double& cpu) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuNow();
    for (int i = 0; i < reads; ++i)
      if (!(ours ? ReadOursOnce(Jpeg12(), 512) : DecompressDcmtkOnce(Jpeg12()))) return false;
    cpu = cpuNow() - cpuStart;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
  };
  TPairedRatios r;
  for (int round = 0; round < rounds; ++round) {
    double oursWall = 0, oursCpu = 0, peerWall = 0, peerCpu = 0;
    const bool oursFirst = round % 2 == 0;
    if (!time(oursFirst, oursFirst ? oursWall : peerWall, oursFirst ? oursCpu : peerCpu) ||
        !time(!oursFirst, oursFirst ? peerWall : oursWall, oursFirst ? peerCpu : oursCpu))
      return {};
    r.wall.push_back(oursWall / peerWall);
    r.cpu.push_back(oursCpu / peerCpu);
  }
  return r;
}

void BM_Lossless512Ours(benchmark::State& state) { ReadOurs(state, Lossless512(), 512); }
void BM_Lossless512Dcmtk(benchmark::State& state) { DecompressDcmtk(state, Lossless512()); }
void BM_Lossless2048Ours(benchmark::State& state) { ReadOurs(state, Lossless2048(), 2048); }
void BM_Lossless2048Dcmtk(benchmark::State& state) { DecompressDcmtk(state, Lossless2048()); }
void BM_Jpeg12Ours(benchmark::State& state) { ReadOurs(state, Jpeg12(), 512); }
void BM_Jpeg12Dcmtk(benchmark::State& state) { DecompressDcmtk(state, Jpeg12()); }
void BM_JpegLSOurs(benchmark::State& state) { ReadOurs(state, JpegLS(), 512); }
void BM_WindowedCtOurs(benchmark::State& state) { ReadOurs(state, Ct512(), 512); }

void BM_WindowedCtDcmtk(benchmark::State& state) {
  for (auto _ : state) {
    DicomImage image(Ct512().c_str());
    if (image.getStatus() != EIS_Normal) state.SkipWithError("DCMTK did not read");
    image.setWindow(0);  // the file's first window
    const void* out = image.getOutputData(8);
    benchmark::DoNotOptimize(out);
  }
}

// Seconds per read of the CT slice by pydicom with numpy's windowing, the
// least of 20 runs inside one Python process; 0 when Python or pydicom is
// missing.
double PydicomSeconds() {
  const std::string script = (Folder() / "peer.py").string();
  {
    std::ofstream py(script);
    py << "import sys, time\n"
          "import numpy as np, pydicom\n"
          "best = 1e9\n"
          "for _ in range(20):\n"
          "    t = time.perf_counter()\n"
          "    ds = pydicom.dcmread(sys.argv[1])\n"
          "    hu = ds.pixel_array.astype(np.float64) * float(ds.RescaleSlope) + float(ds.RescaleIntercept)\n"
          "    c, w = float(ds.WindowCenter), float(ds.WindowWidth)\n"
          "    out = np.clip((hu - (c - 0.5)) / (w - 1) + 0.5, 0, 1) * 255\n"
          "    out = out.astype(np.uint8)\n"
          "    best = min(best, time.perf_counter() - t)\n"
          "print(best)\n";
  }
  FILE* pipe = popen(("/usr/bin/python3 '" + script + "' '" + Ct512() + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return got ? std::atof(line) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using TBench = void (*)(benchmark::State&);
  const std::pair<const char*, TBench> benches[] = {
      {"Lossless512Ours", BM_Lossless512Ours},   {"Lossless512Dcmtk", BM_Lossless512Dcmtk},
      {"Lossless2048Ours", BM_Lossless2048Ours}, {"Lossless2048Dcmtk", BM_Lossless2048Dcmtk},
      {"Jpeg12Ours", BM_Jpeg12Ours},             {"Jpeg12Dcmtk", BM_Jpeg12Dcmtk},
      {"JpegLSOurs", BM_JpegLSOurs},
      {"WindowedCtOurs", BM_WindowedCtOurs},     {"WindowedCtDcmtk", BM_WindowedCtDcmtk}};
  for (const auto& [name, fn] : benches)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(7);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours / peer time (below 1 is faster): least times, then the median and range of the\n"
              "ratios of the repetitions taken in pairs\n");
  const std::vector<double> jpegLSPeer =
      reporter.Time("JpegLSOurs") > 0 ? JpegLSPeerSeconds(int(reporter.Times("JpegLSOurs").size())) : std::vector<double>{};
  for (const char* op : {"Lossless512", "Lossless2048", "Jpeg12", "JpegLS", "WindowedCt"}) {
    const bool ls = std::string(op) == "JpegLS";
    const std::vector<double> a = reporter.Times(std::string(op) + "Ours"),
                              b = ls ? jpegLSPeer : reporter.Times(std::string(op) + "Dcmtk");
    if (a.empty() || b.empty()) continue;
    const double ours = *std::min_element(a.begin(), a.end()), peer = *std::min_element(b.begin(), b.end());
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) ratios.push_back(a[i] / b[i]);
    std::sort(ratios.begin(), ratios.end());
    std::printf("  %-13s / DCMTK    %.3f (goal 1.0); median %.3f, %.3f to %.3f\n", op, ours / peer,
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
  }
  // Paired rounds of the 12-bit JPEG read, when its timings were asked for.
  if (reporter.Time("Jpeg12Ours") > 0 && reporter.Time("Jpeg12Dcmtk") > 0) {
    TPairedRatios paired = PairedJpeg12(200, 5);
    if (!paired.wall.empty()) {
      std::sort(paired.wall.begin(), paired.wall.end());
      std::sort(paired.cpu.begin(), paired.cpu.end());
      const size_t n = paired.wall.size();
      std::printf("  %-13s / DCMTK    in %zu paired rounds of 5 reads: median %.3f, %.3f to %.3f; CPU time %.3f, "
                  "%.3f to %.3f\n",
                  "Jpeg12", n, paired.wall[n / 2], paired.wall.front(), paired.wall.back(), paired.cpu[n / 2],
                  paired.cpu.front(), paired.cpu.back());
    }
  }
  const double py = PydicomSeconds(), ct = reporter.Time("WindowedCtOurs");
  if (py > 0 && ct > 0) std::printf("  %-13s / pydicom  %.3f (goal 0.5)\n", "WindowedCt", ct / py);
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
  benchmark::Shutdown();
  return 0;
}
