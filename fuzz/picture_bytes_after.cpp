// Asks of any picture of the kinds another program pastes (BMP, PNG, JPEG,
// GIF, TIFF) what its held read promises: bytes after the picture's own end,
// as its structure tells it, never change its verdict, read with the same
// pixels or refused for the same reason. The first byte picks the kind and
// what follows the picture; the rest, up to that end, is the picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/ie_startup.h"
#include "tests/imaging/formats/bytes_after_picture_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Every input is read three times or more: a picture of tens of megapixels
  // (a GIF's screen of 4000 x 4000 round a frame of one row) took seconds a
  // read under the sanitizers, near the run's timeout.
  CapLibraryAllocations(32 << 20);
  MemoryLimitOverride = 32 << 20;
  static const TImageFileType kKinds[] = {ioBMP, ioPNG, ioJPEG, ioGIF, ioTIFF};
  const TImageFileType type = kKinds[data[0] % 5];
  qvtest::TPictureBytes picture(data + 1, data + size);
  const int64_t end = qvtest::PictureEnd(type, picture);
  if (end < 0) return 0;
  picture.resize(size_t(end));
  // A picture ended by a byte that starts nothing (a GIF's stray byte where a
  // block should stand) is cut once that byte is gone: its structure then runs
  // past its bytes, and what follows it is its own.
  if (qvtest::PictureEnd(type, picture) != end) return 0;
  const auto holding = (data[0] / 5) % 2 ? qvtest::phPieces : qvtest::phMemory;
  const qvtest::TPictureVerdict alone = qvtest::HeldPictureRead(type, picture, holding);
  // What follows: zeros, random bytes, or the picture again.
  qvtest::TPictureBytes followed = qvtest::FollowedBy(picture, 4096, (data[0] / 10) % 2 != 0);
  if ((data[0] / 20) % 2) followed.insert(followed.end(), picture.begin(), picture.end());
  if (!(qvtest::HeldPictureRead(type, followed, holding) == alone)) __builtin_trap();
  return 0;
}
