#pragma once
// The held read of a picture of the kinds another program pastes (BMP, PNG,
// JPEG, GIF, TIFF) and its verdict, the pictures the tests of bytes after a
// picture craft, and where a picture's own structure ends: shared by those
// tests and the fuzz seeds they write.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/io_types.h"

namespace qvtest {

using TPictureBytes = std::vector<uint8_t>;

// What a held read gave: a picture (its size and a hash of its pixels and
// alpha) or a refusal and its reason.
struct TPictureVerdict {
  bool Read = false;
  std::string Reason;
  int Width = 0, Height = 0;
  uint64_t Pixels = 0;
  std::string Text() const;
  bool operator==(const TPictureVerdict&) const = default;
};

// How the bytes are held: in memory (read where they lie), or as a stream
// that gives a thousand bytes a read and is no memory to a reader.
enum TPictureHolding : uint8_t { phMemory, phPieces };

// The library's formats, registered once.
void EnsurePictureFormats();

// The read a paste of its kind makes of the bytes held whole: the format's
// reader, a BMP's alpha taken, a GIF's first frame without its frames counted.
TPictureVerdict HeldPictureRead(TImageFileType type, const TPictureBytes& bytes, TPictureHolding holding = phMemory);

// The picture with size bytes after it: zeros, or bytes of a fixed random run.
TPictureBytes FollowedBy(const TPictureBytes& picture, size_t size, bool random);

// Where the picture's own structure says it ends (a JPEG's EOI, a PNG's IEND,
// a GIF's trailer, a BMP's rows, a TIFF's directories and strips); -1 where
// it runs past its bytes (a cut picture, whose structure takes whatever
// follows it as its own, as every reader of its kind does).
int64_t PictureEnd(TImageFileType type, const TPictureBytes& bytes);

// Copies damaged inside the picture's own data, its structure left whole:
// bytes of its coded data changed, and its header claiming more than the data
// holds. Empty where the structure is not found.
std::vector<TPictureBytes> DamagedInside(TImageFileType type, const TPictureBytes& bytes);

// The crafted pictures of the faults: each claims more than its data fills.
struct TCraftedPicture {
  std::string Name;
  TImageFileType Type;
  TPictureBytes Bytes;
};
std::vector<TCraftedPicture> PicturesClaimingMore();

}  // namespace qvtest
