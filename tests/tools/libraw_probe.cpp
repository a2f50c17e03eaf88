// LibRaw as an oracle of the camera raw tests: opens a file, unpacks it and
// prints what the tests compare, one "name value..." line each:
//   camera MAKE MODEL        sizes RAWW RAWH W H TOP LEFT
//   filters HEX  colors N    maximum M  black B
//   white 64 values (the 8 x 8 white sample, row by row)
//   curve 65536 values       (only with -curve)
//   flip F                   (how LibRaw turns the picture for showing)
// and writes the visible samples to OUT as little-endian 16-bit values, one
// per photosite from a Bayer sensor or four per cell otherwise. With -image
// OUT holds LibRaw's picture as its raw2image places the samples (the
// diagonal sensors set straight), four values per cell, and a line
//   image HEIGHT WIDTH
// gives its size.
#include <libraw/libraw.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: libraw_probe FILE OUT [-curve] [-image]\n");
    return 2;
  }
  auto raw = std::make_unique<LibRaw>();
  if (int rc = raw->open_file(argv[1]); rc != LIBRAW_SUCCESS) {
    std::printf("open %s\n", libraw_strerror(rc));
    return 1;
  }
  if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) {
    std::printf("unpack %s\n", libraw_strerror(rc));
    return 1;
  }
  const libraw_data_t& d = raw->imgdata;
  const libraw_image_sizes_t& z = d.sizes;
  std::printf("camera %s %s\n", d.idata.make, d.idata.model);
  std::printf("sizes %d %d %d %d %d %d\n", z.raw_width, z.raw_height, z.width, z.height, z.top_margin,
              z.left_margin);
  std::printf("filters %08x\ncolors %d\nmaximum %u\nblack %u\n", d.idata.filters, d.idata.colors, d.color.maximum,
              d.color.black);
  std::printf("white");
  for (const auto& row : d.color.white)
    for (unsigned short v : row) std::printf(" %u", v);
  std::printf("\n");
  bool curve = false, image = false;
  for (int i = 3; i < argc; ++i) {
    curve = curve || std::strcmp(argv[i], "-curve") == 0;
    image = image || std::strcmp(argv[i], "-image") == 0;
  }
  std::printf("flip %d\n", z.flip);
  if (curve) {
    std::printf("curve");
    for (unsigned short v : d.color.curve) std::printf(" %u", v);
    std::printf("\n");
  }
  std::vector<unsigned short> out;
  const libraw_rawdata_t& r = d.rawdata;
  if (image) {
    if (int rc = raw->raw2image(); rc != LIBRAW_SUCCESS) {
      std::printf("raw2image %s\n", libraw_strerror(rc));
      return 1;
    }
    std::printf("image %d %d\n", z.iheight, z.iwidth);
    for (size_t i = 0; i < size_t(z.iheight) * z.iwidth; ++i)
      for (int c = 0; c < 4; ++c) out.push_back(d.image[i][c]);
  }
  for (int row = 0; row < z.height && !image; ++row)
    for (int col = 0; col < z.width; ++col) {
      const size_t at = size_t(row + z.top_margin) * z.raw_width + size_t(col + z.left_margin);
      if (r.raw_image != nullptr) {
        out.push_back(r.raw_image[size_t(row + z.top_margin) * (z.raw_pitch / 2) + size_t(col + z.left_margin)]);
      } else if (r.color4_image != nullptr) {
        for (int c = 0; c < 4; ++c) out.push_back(r.color4_image[at][c]);
      } else if (r.color3_image != nullptr) {
        for (int c = 0; c < 3; ++c) out.push_back(r.color3_image[at][c]);
        out.push_back(0);
      }
    }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) return 1;
  for (unsigned short v : out) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
  }
  std::fclose(f);
  return 0;
}
