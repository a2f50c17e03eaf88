// Writes the hostile seeds of the fuzz targets of the input/output metadata:
// zlib data (a preset dictionary, a stream cut short), IPTC lists (items and
// Photoshop resources longer than their block), XMP markers without their
// packet's end, annotation blocks whose records claim more than is there, and
// JPEG marker segments of impossible lengths. Run with QV_WRITE_FUZZ_SEEDS
// set to fuzz/corpus; otherwise checks that they are committed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "imaging/io/imaging_annot.h"
#include "imaging/io/jpeg_markers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Deflated(const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  Bytes out(size);
  compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
  out.resize(size);
  return out;
}

Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// An annotation block of one line, as our writer makes it.
Bytes LineAnnotation() {
  TIEImagingAnnot annot;
  TIEImagingObject& line = annot.Add();
  line.SetMarkType(3);
  line.Points = {{1, 2}, {30, 40}};
  return SaveImagingAnnot(annot);
}

std::vector<qvtest::TFuzzSeed> Seeds() {
  std::vector<qvtest::TFuzzSeed> seeds;
  // zlib: the first byte steers the target's read sizes.
  const Bytes text = Deflated(std::string(3000, 'q') + "the end");
  seeds.push_back({"zlib_streams", "cut_short.z", Cat({{7}, Bytes(text.begin(), text.begin() + long(text.size() / 2))})});
  // 0x78BB: a header that asks for a preset dictionary (its id follows).
  seeds.push_back({"zlib_streams", "preset_dictionary.z", Cat({{3, 0x78, 0xBB, 0x12, 0x34, 0x56, 0x78}, text})});
  // IPTC: an item that claims 32,767 bytes of 3, one in the extended form
  // claiming 4 GB, and a Photoshop resource longer than its block.
  seeds.push_back({"iptc_info", "item_past_end.iptc", {0x1C, 0x02, 0x78, 0x7F, 0xFF, 'a', 'b', 'c'}});
  seeds.push_back({"iptc_info", "extended_length.iptc",
                   {0x1C, 0x02, 0x05, 0x00, 0x02, 'o', 'k', 0x1C, 0x02, 0x78, 0x80, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}});
  seeds.push_back({"iptc_info", "resource_past_end.8bim",
                   Cat({Text("Photoshop 3.0"), {0}, Text("8BIM"), {0x04, 0x04, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF},
                        {0x1C, 0x02, 0x78, 0x00, 0x02, 'h', 'i'}})});
  // XMP: the namespace and a packet that never ends, and one with no packet.
  seeds.push_back({"xmp_marker", "unterminated.xmp",
                   Cat({Text("http://ns.adobe.com/xap/1.0/"), {0},
                        Text("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>")})});
  seeds.push_back({"xmp_marker", "namespace_only.xmp", Cat({Text("http://ns.adobe.com/xap/1.0/"), {0}})});
  // Annotations: a good line, then records whose sizes reach past the block.
  const Bytes line = LineAnnotation();
  seeds.push_back({"imaging_annot", "line.wang", line});
  seeds.push_back({"imaging_annot", "unknown_record_past_end.wang", Cat({line, LE32(9), LE32(0xFFFFFFF0), {1, 2, 3}})});
  seeds.push_back({"imaging_annot", "named_block_past_end.wang",
                   Cat({LE32(0), LE32(1), LE32(6), LE32(12), Text("OiAnoDat"), LE32(0x7FFFFFFF), {0, 0, 0, 0, 5}})});
  seeds.push_back({"imaging_annot", "attributes_cut.wang", Cat({LE32(0), LE32(1), LE32(5), LE32(164), LE32(3)})});
  // JPEG markers: a segment length below 2, an APP13 longer than the file,
  // and an APP1 that claims the XMP namespace and ends inside it.
  seeds.push_back({"imaging_jpeg_filter", "marker_length_one.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9}});
  seeds.push_back({"imaging_jpeg_filter", "app13_past_end.jpg",
                   Cat({{0xFF, 0xD8, 0xFF, 0xED, 0xFF, 0xF0}, Text("Photoshop 3.0"), {0}, Text("8BIM"), {0x04, 0x04}})});
  seeds.push_back({"imaging_jpeg_filter", "xmp_cut.jpg",
                   Cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x30}, Text("http://ns.adobe.com/xap/1.0/"), {0},
                        Text("<?xpacket begin"), {0xFF, 0xD9}})});
  return seeds;
}

TEST(FuzzSeeds, InputOutputMetadataSeedsWrittenWhenAskedAndPresent) { qvtest::WriteOrCheckFuzzSeeds(Seeds()); }

}  // namespace
