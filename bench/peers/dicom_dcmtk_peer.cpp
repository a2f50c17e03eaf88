// DCMTK's JPEG-LS codec in a process of its own, for bench_dicom_reader:
// DCMTK's JPEG-LS module carries its own CharLS, whose C functions share
// their names with the system CharLS our reader links, so the two cannot
// share a process.
//   dicom_dcmtk_peer encode IN OUT   writes IN as lossless JPEG-LS to OUT
//   dicom_dcmtk_peer decode FILE N   prints the seconds per decompression of
//                                    FILE to native samples, N repetitions,
//                                    one line each
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Decompress(const char* path) {
  DcmFileFormat ff;
  if (ff.loadFile(path).bad() || ff.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
    return false;
  const Uint16* px = nullptr;
  ff.getDataset()->findAndGetUint16Array(DCM_PixelData, px);
  return px != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (std::strcmp(argv[1], "encode") == 0) {
    DJLSEncoderRegistration::registerCodecs();
    DcmFileFormat ff;
    if (ff.loadFile(argv[2]).bad() || ff.getDataset()->chooseRepresentation(EXS_JPEGLSLossless, nullptr).bad())
      return 1;
    return ff.saveFile(argv[3], EXS_JPEGLSLossless).good() ? 0 : 1;
  }
  DJLSDecoderRegistration::registerCodecs();
  const int repetitions = std::atoi(argv[3]);
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    double seconds = 0;
    do {
      if (!Decompress(argv[2])) return 1;
      ++n;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.2);
    std::printf("%.9f\n", seconds / n);
  }
  return 0;
}
