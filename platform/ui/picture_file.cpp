#include "platform/ui/picture_file.h"

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/safe_save.h"

namespace {

// What a PNG write hands libpng, and what comes back when it stops: the
// stream's own words for a write the system refused ("... No space left on
// device"), else libpng's reason. Nothing of libpng's goes to the standard
// error, where it would stand apart from the message that names the file.
struct TPngTarget {
  TStream* stream = nullptr;
  std::string streamFailure;
  std::string pngFailure;
};

void PngError(png_structp png, png_const_charp message) {
  auto* target = static_cast<TPngTarget*>(png_get_error_ptr(png));
  try {
    if (target->pngFailure.empty()) target->pngFailure = message ? message : "";
  } catch (...) {
  }
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// No C++ exception may cross libpng: a refused write becomes a libpng error.
void PngWrite(png_structp png, png_bytep data, size_t length) {
  auto* target = static_cast<TPngTarget*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    target->stream->WriteBuffer(data, static_cast<int64_t>(length));
    ok = true;
  } catch (const Exception& e) {
    try {
      target->streamFailure = e.Message();
    } catch (...) {
    }
  } catch (...) {
  }
  if (!ok) png_error(png, "Write Error");
}

void PngFlush(png_structp) {}

// libpng reports errors through longjmp; the writer stays in C for that, with
// nothing here that a jump would have to destroy.
bool WriteRows(TPngTarget* target, int width, int height, const std::vector<std::vector<uint8_t>>* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, target, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, target, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : *rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void SavePicturePng(TBitmap* bitmap, const std::string& fileName) {
  if (!bitmap || bitmap->Empty()) throw EInvalidGraphic("The picture is empty");
  TBitmap copy;
  copy.Assign(bitmap);
  copy.SetPixelFormat(pf24bit);
  int w = copy.Width(), h = copy.Height();
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w) * 3));
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(copy.ScanLine(y));
    uint8_t* d = rows[y].data();
    for (int x = 0; x < w; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  // The file is made beside its target and takes its place only whole; its
  // errors name the file and why it cannot be made (a pipe that nobody reads).
  SaveFileThrough(fileName, [&](TStream& stream) {
    TPngTarget target;
    target.stream = &stream;
    if (WriteRows(&target, w, h, &rows)) return;
    if (!target.streamFailure.empty()) throw EWriteError(target.streamFailure);
    throw EWriteError("Cannot write file \"" + fileName + "\"." +
                      (target.pngFailure.empty() ? std::string() : " " + target.pngFailure));
  });
}
