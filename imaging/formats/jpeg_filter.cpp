#include "imaging/formats/jpeg_filter.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "base/jpeg_segments.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_icc.h"
#include "imaging/core/ie_orientation.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/formats/tiff/exif_io.h"
#include "imaging/io/data_bound.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/xmp_packet.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "imaging/io/format_descriptor.h"

namespace {

constexpr size_t kJpegBufferSize = 65536;

// The codec's error record, with what the reader needs to leave it: the flag
// to set and the place to jump back to. No C++ object with a destructor lives
// between the setjmp and the codec calls it guards.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  // The record whose abort flag an error sets.
  TProgressRecord* ErrorFlag = nullptr;
  jmp_buf jump;
  int warnings = 0;
  int lastWarning = 0;
  int firstWarning = 0;
};

// The reasons libjpeg's messages map to: a few kinds of damage a reader tells
// apart, each naming the rule that fired whatever the codec's wording. The
// message code itself goes beside the reason (TIECodecMessage).
constexpr const char* kJpegNoSOI = "no start of image";
constexpr const char* kJpegMarkers = "a marker missing, repeated or out of place";
constexpr const char* kJpegMarkerLength = "a marker's length does not fit its data";
constexpr const char* kJpegFrame = "a frame header no picture has";
// A sound file of the extended process, but of samples the 8-bit codec this
// program links cannot decode: a kind of JPEG, not damage, and said so.
constexpr const char* kJpeg12Bit = "a 12-bit JPEG, which is not read";
constexpr const char* kJpegTables = "a Huffman or quantisation table missing or damaged";
constexpr const char* kJpegScan = "a scan's components or progression damaged";
constexpr const char* kJpegCoding = "a coding process the codec does not take";
constexpr const char* kJpegDataEnds = "the data ends early";
constexpr const char* kJpegWriterRefused = "the codec refused the picture or its settings";
// A container's JPEG whose frame claims more than the place it stands for,
// where the container gave no words of its own.
constexpr const char* kJpegFrameBeyondPlace = "a JPEG frame larger than the place its container gives it";
// A caller reading the first rows of a frame only (one strip of a page's
// frame) would have every row of a progressive one decoded first.
constexpr const char* kJpegScansBeyondRows = "a progressive JPEG frame taller than the rows read of it";

const char* JpegReadReason(int code) {
  switch (code) {
    case JERR_NO_SOI: return kJpegNoSOI;
    case JERR_SOI_DUPLICATE: case JERR_SOF_DUPLICATE: case JERR_SOF_NO_SOS: case JERR_SOS_NO_SOF:
    case JERR_EOI_EXPECTED: case JERR_UNKNOWN_MARKER: case JERR_NO_IMAGE: case JERR_MISMATCHED_QUANT_TABLE:
      return kJpegMarkers;
    case JERR_BAD_LENGTH: return kJpegMarkerLength;
    case JERR_BAD_PRECISION: case JERR_BAD_COMPONENT_ID: case JERR_COMPONENT_COUNT: case JERR_EMPTY_IMAGE:
    case JERR_IMAGE_TOO_BIG: case JERR_WIDTH_OVERFLOW: case JERR_BAD_SAMPLING: case JERR_BAD_MCU_SIZE:
    case JERR_BAD_J_COLORSPACE: case JERR_CONVERSION_NOTIMPL:
      return kJpegFrame;
    case JERR_BAD_HUFF_TABLE: case JERR_NO_HUFF_TABLE: case JERR_NO_QUANT_TABLE: case JERR_DQT_INDEX:
    case JERR_DHT_INDEX: case JERR_DAC_INDEX: case JERR_DAC_VALUE: case JERR_HUFF_CLEN_OVERFLOW:
    case JERR_HUFF_MISSING_CODE: case JERR_BAD_DCT_COEF:
      return kJpegTables;
    case JERR_BAD_PROGRESSION: case JERR_BAD_PROG_SCRIPT: case JERR_BAD_SCAN_SCRIPT: case JERR_MISSING_DATA:
      return kJpegScan;
    case JERR_NOT_COMPILED: case JERR_ARITH_NOTIMPL: case JERR_SOF_UNSUPPORTED: case JERR_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL: case JERR_CCIR601_NOTIMPL:
      return kJpegCoding;
    case JERR_INPUT_EMPTY: case JERR_INPUT_EOF: case JERR_FILE_READ: return kJpegDataEnds;
    case JERR_OUT_OF_MEMORY: case JERR_BAD_ALLOC_CHUNK: case JERR_VIRTUAL_BUG: case JERR_TOO_LITTLE_DATA:
      return kRefusedNoMemory;
    default: return kRefusedByCodec;
  }
}

// The codec's message as it would print it, with its code.
TIECodecMessage JpegCodecMessage(j_common_ptr cinfo) {
  TIECodecMessage m;
  m.Library = "libjpeg";
  m.Code = cinfo->err->msg_code;
  char text[JMSG_LENGTH_MAX] = {};
  cinfo->err->format_message(cinfo, text);
  m.Text = text;
  return m;
}

// Whether the codec stopped on a frame of 12-bit samples, which a 12-bit
// build of the same codec decodes.
bool TwelveBitFrame(j_common_ptr cinfo) {
  return cinfo->err->msg_code == JERR_BAD_PRECISION && cinfo->err->msg_parm.i[0] == 12;
}

// Refuses with the reason the codec's message maps to. Everything made here
// ends before the caller's longjmp; nothing may leave as an exception.
void RefuseByJpegCodec(j_common_ptr cinfo, TProgressRecord& progress, bool writing) {
  const int code = cinfo->err->msg_code;
  const char* reason = writing ? (code == JERR_OUT_OF_MEMORY ? kRefusedNoMemory : kJpegWriterRefused)
                               : TwelveBitFrame(cinfo) ? kJpeg12Bit : JpegReadReason(code);
  try {
    progress.RefuseByCodec(reason, JpegCodecMessage(cinfo));
  } catch (...) {
    progress.Refuse(reason);
  }
}

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (err->ErrorFlag) RefuseByJpegCodec(cinfo, *err->ErrorFlag, false);
  longjmp(err->jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (level == -1) {
    const int code = cinfo->err->msg_code;
    ++err->warnings;
    // A later JFIF revision than 1.x is no damage: the picture reads whole.
    if (err->firstWarning == 0 && code != JWRN_JFIF_MAJOR) err->firstWarning = code;
    err->lastWarning = code;
  }
}

void JpegOutputMessage(j_common_ptr) {}

// The codec's standard error record with the filter's own exits; errorExit
// differs between reading and writing only in the reason it gives.
jpeg_error_mgr* NewJpegErrorManager(JpegErrorManager& err, void (*errorExit)(j_common_ptr),
                                    TProgressRecord& progress) {
  jpeg_error_mgr* pub = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = JpegEmitMessage;
  err.pub.output_message = JpegOutputMessage;
  err.ErrorFlag = &progress;
  return pub;
}

struct JpegStreamSource {
  jpeg_source_mgr pub;
  TStream* stream = nullptr;
  TProgressRecord* progress = nullptr;
  bool startOfFile = true;
  // A stream held in memory is handed to the codec whole, where it lies, from
  // directStart on (directBytes of it): its bytes are not copied into the
  // buffer, and the stream's position moves only when the read ends.
  bool direct = false;
  int64_t directStart = 0, directBytes = 0;
  JOCTET buffer[kJpegBufferSize];
};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<JpegStreamSource*>(cinfo->src)->startOfFile = true; }

boolean FillJpegInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
  int64_t got = 0;
  try {
    // What a stream in memory held was handed over at once: it has no more.
    if (!src->direct) got = src->stream->Read(src->buffer, int64_t(kJpegBufferSize));
  } catch (...) {
    got = 0;
  }
  if (got <= 0) {
    // Nothing at all is an error (a stream in memory had bytes when it was
    // handed over); an early end becomes an EOI and a warning.
    if (src->startOfFile && !src->direct && src->progress) src->progress->Refuse(kRefusedStreamFailed);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = size_t(got);
  src->startOfFile = false;
  return TRUE;
}

void SkipJpegInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
  if (count <= 0) return;
  while (size_t(count) > src->pub.bytes_in_buffer) {
    count -= long(src->pub.bytes_in_buffer);
    FillJpegInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// The stream classes whose bytes are their memory as it lies. A class derived
// from one may read otherwise (hold back data, or claim a size it does not
// hold): it is read through the buffer.
TCustomMemoryStream* HeldInMemory(TStream& stream) {
  const std::type_info& t = typeid(stream);
  if (t != typeid(TCustomMemoryStream) && t != typeid(TMemoryStream) && t != typeid(TIEMemStream)) return nullptr;
  auto* memory = static_cast<TCustomMemoryStream*>(&stream);
  return memory->Memory() ? memory : nullptr;
}

void SetJpegStreamSource(j_decompress_ptr cinfo, JpegStreamSource& src, TStream& stream) {
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillJpegInputBuffer;
  src.pub.skip_input_data = SkipJpegInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
  src.stream = &stream;
  src.direct = false;
  if (TCustomMemoryStream* memory = HeldInMemory(stream)) {
    src.directStart = memory->Position();
    src.directBytes = std::max<int64_t>(0, memory->Size() - src.directStart);
    if (src.directBytes > 0) {
      src.direct = true;
      src.pub.next_input_byte = memory->Memory() + src.directStart;
      src.pub.bytes_in_buffer = size_t(src.directBytes);
    }
  }
  cinfo->src = &src.pub;
}

// The stream's position after the read: right after the bytes the codec used.
// The codec reads ahead (a stream in memory it has whole): what it did not use
// is given back.
void GiveBackUnused(JpegStreamSource& src, TStream& stream) {
  const int64_t unused = int64_t(src.pub.bytes_in_buffer);
  if (src.direct)
    stream.SetPosition(src.directStart + src.directBytes - unused);
  else if (unused > 0)
    stream.Seek(-unused, soCurrent);
}

// Values outside the three leave the codec's own default.
void SetDctMethod(J_DCT_METHOD& method, TIOJpegDctMethod wanted) {
  switch (wanted) {
    case jdmAccurateInteger: method = JDCT_ISLOW; break;
    case jdmFastInteger: method = JDCT_IFAST; break;
    case jdmFloatingPoint: method = JDCT_FLOAT; break;
  }
}

// Everything the guarded part of a read needs, made before its setjmp.
struct TJpegRead {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  JpegStreamSource source;
  std::vector<uint8_t> row;
  TIEBitmap* bitmap = nullptr;
  TIOParamsVals* params = nullptr;
  TProgressRecord* progress = nullptr;
  bool native = false, invertCMYK = false, rawYCbCr = false, paramsOnly = false;
  TJpegReadOptions::TUnmarked unmarked = TJpegReadOptions::umGuess;
  // The picture's own scans hold data enough for its frame (see JpegDataCanFill).
  bool dataFills = true;
  int linesToRead = -1;
  int maxFrameWidth = 0, maxFrameHeight = 0;  // the container's place; 0: none
  const char* frameBoundReason = nullptr;
  int rows = 0;
  bool rgbStored = false;
  bool headerRead = false;  // the header and the frame parameters are in
  bool readAll = false;     // every row decoded, the decompression still to finish
  bool finished = false;
  // Rows go through the picture's profile (or the default one) when the
  // library's reader colour management is on.
  bool colorManaged = false;
  TIERowProfiles profiles;
  TIEBitmapFormat format = ie24RGB;  // the bitmap's, picked once the output space is known
  // The codec is made and not yet destroyed. An exception that leaves the
  // read early (a progress handler's, an allocation's) passes EndJpegRead by:
  // the codec's memory is freed here then.
  bool created = false;
  // The APPn and COM segments of the header as they came (KeepJpegSegment),
  // and the one being read.
  TIEMarkerList markers;
  std::vector<uint8_t> segment;
  // Looks at the abort flag between the codec's rows of blocks (see
  // JpegStopMonitor), and whether it left the read so.
  jpeg_progress_mgr monitor{};
  bool stopped = false;

  TJpegRead() = default;
  TJpegRead(const TJpegRead&) = delete;
  TJpegRead& operator=(const TJpegRead&) = delete;
  ~TJpegRead() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// The codec calls it before each row of blocks it takes in, in every scan a
// progressive picture gathers inside jpeg_start_decompress (seconds of a
// large one, its whole coefficient buffer held), and before each row it puts
// out. A read aborted meanwhile (a paste given up) leaves there through the
// error exit's jump, as a codec error does: nothing may be thrown through the
// codec, and no object with a destructor lives between the jump's setjmp
// (RowsGuarded) and here.
void JpegStopMonitor(j_common_ptr cinfo) {
  auto* r = static_cast<TJpegRead*>(cinfo->client_data);
  if (!r->progress->Aborted()) return;
  r->stopped = true;
  longjmp(r->err.jump, 1);
}

void SwapRedBlue(uint8_t* row, int width) {
  for (int x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}

// The stored colour space into the frame's parameters and the space the codec
// puts out; false for a space this reader cannot show.
bool PlanJpegColorSpace(TJpegRead& r) {
  j_decompress_ptr cinfo = &r.cinfo;
  TIOParamsVals& params = *r.params;
  if (cinfo->num_components == 3 && !cinfo->saw_JFIF_marker && !cinfo->saw_Adobe_marker &&
      r.unmarked != TJpegReadOptions::umGuess)
    cinfo->jpeg_color_space = r.unmarked == TJpegReadOptions::umRGB ? JCS_RGB : JCS_YCbCr;
  cinfo->out_color_space = cinfo->jpeg_color_space;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE: params.JpegColorSpace = jcsGrey, params.SamplesPerPixel = 1; break;
    case JCS_RGB:
      params.JpegColorSpace = jcsRGB, params.SamplesPerPixel = 3;
      r.rgbStored = true;
      break;
    case JCS_YCbCr:
      params.JpegColorSpace = jcsYCbCr, params.SamplesPerPixel = 3;
      cinfo->out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK: params.JpegColorSpace = jcsCMYK, params.SamplesPerPixel = 4; break;
    case JCS_YCCK:
      params.JpegColorSpace = jcsYCCK, params.SamplesPerPixel = 4;
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:
      // Two components, or more than four: nothing this reader can show.
      r.progress->Refuse("a colour space that is not shown");
      return false;
  }
  if (r.rawYCbCr) cinfo->out_color_space = JCS_YCbCr;
  return true;
}

// The scale the codec decodes at: the chosen one, or for jscAuto the smallest
// that still covers the size asked for in Width and Height.
int JpegScaleDenominator(const TIOParamsVals& params, const jpeg_decompress_struct& cinfo) {
  switch (params.JpegScale) {
    case jscAuto:
      if (params.Width > 0 && params.Height > 0) {
        for (int n = 3; n >= 0; --n)
          if (int64_t(cinfo.image_width >> n) >= params.Width && int64_t(cinfo.image_height >> n) >= params.Height)
            return 1 << n;
      }
      return 1;
    case jscHalf: return 2;
    case jscQuarter: return 4;
    case jscEighth: return 8;
    default: return 1;
  }
}

// The JFIF density as DPI (per centimetre turned into per inch).
void SetJpegDensity(const jpeg_decompress_struct& cinfo, TIOParamsVals& params) {
  if (cinfo.density_unit == 0 || cinfo.density_unit == 1) {
    params.SetDpiX(cinfo.X_density);
    params.SetDpiY(cinfo.Y_density);
  } else if (cinfo.density_unit == 2) {
    params.SetDpiX(int(cinfo.X_density * 2.54));
    params.SetDpiY(int(cinfo.Y_density * 2.54));
  }
}

// Density, progressive flag, stored size and scale into the frame's parameters.
void SetJpegFrameParams(TJpegRead& r) {
  j_decompress_ptr cinfo = &r.cinfo;
  TIOParamsVals& params = *r.params;
  SetDctMethod(cinfo->dct_method, params.JpegDctMethod);
  SetJpegDensity(*cinfo, params);
  params.FreePalette();
  params.JpegProgressive = jpeg_has_multiple_scans(cinfo) != 0;
  params.StoredWidth = int32_t(cinfo->image_width);
  params.StoredHeight = int32_t(cinfo->image_height);
  const int denom = JpegScaleDenominator(params, *cinfo);
  cinfo->scale_num = 1;
  cinfo->scale_denom = unsigned(denom);
  params.JpegScaleUsed = denom;
}

// The next byte of the codec's input. The source never suspends: an early
// end gives an EOI (FillJpegInputBuffer).
int NextSourceByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0) src->fill_input_buffer(cinfo);
  --src->bytes_in_buffer;
  return *src->next_input_byte++;
}

// The segment's payload into r.segment and the read's marker list; false
// when memory is short. Nothing here leaves through the codec's jump.
bool ReadSegmentPayload(j_decompress_ptr cinfo, TJpegRead& r, size_t length) {
  try {
    r.segment.resize(length);
  } catch (...) {
    return false;
  }
  jpeg_source_mgr* src = cinfo->src;
  for (size_t at = 0; at < length;) {
    if (src->bytes_in_buffer == 0) src->fill_input_buffer(cinfo);
    const size_t n = std::min(length - at, src->bytes_in_buffer);
    std::memcpy(r.segment.data() + at, src->next_input_byte, n);
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
    at += n;
  }
  try {
    r.markers.AddMarker(cinfo->unread_marker, r.segment.data(), int64_t(length));
  } catch (...) {
    return false;
  }
  return true;
}

// What the codec's own reader takes from a JFIF APP0 and an Adobe APP14: the
// colour space it picks rests on them.
void TakeJfifAndAdobe(j_decompress_ptr cinfo, const uint8_t* d, size_t n) {
  if (cinfo->unread_marker == JPEG_APP0 && n >= 14 && std::memcmp(d, "JFIF", 5) == 0) {
    cinfo->saw_JFIF_marker = TRUE;
    cinfo->JFIF_major_version = d[5];
    cinfo->JFIF_minor_version = d[6];
    cinfo->density_unit = d[7];
    cinfo->X_density = ReadBE16(d + 8);
    cinfo->Y_density = ReadBE16(d + 10);
    if (cinfo->JFIF_major_version != 1) WARNMS2(cinfo, JWRN_JFIF_MAJOR, d[5], d[6]);
  } else if (cinfo->unread_marker == JPEG_APP0 + 14 && n >= 12 && std::memcmp(d, "Adobe", 5) == 0) {
    cinfo->saw_Adobe_marker = TRUE;
    cinfo->Adobe_transform = d[11];
  }
}

// Every APPn and COM segment, kept whole in the read's own list as it comes.
// The codec's own keeping (jpeg_save_markers) appends each to its list by
// walking the list from its head: a picture of a million empty comments
// would take minutes. A length below 2 keeps and passes over nothing, as the
// codec's own reader does.
boolean KeepJpegSegment(j_decompress_ptr cinfo) {
  auto* r = static_cast<TJpegRead*>(cinfo->client_data);
  const int high = NextSourceByte(cinfo);
  const int length = ((high << 8) | NextSourceByte(cinfo)) - 2;
  if (length < 0) return TRUE;
  if (!ReadSegmentPayload(cinfo, *r, size_t(length))) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  TakeJfifAndAdobe(cinfo, r->segment.data(), size_t(length));
  return TRUE;
}

// Tables (from an abbreviated stream's companion) and the picture's header.
bool ReadJpegHeader(TJpegRead& r, TStream* tables, TStream& stream) {
  j_decompress_ptr cinfo = &r.cinfo;
  if (tables && tables != &stream && !r.paramsOnly) {
    SetJpegStreamSource(cinfo, r.source, *tables);
    jpeg_read_header(cinfo, FALSE);
  }
  SetJpegStreamSource(cinfo, r.source, stream);
  if (r.progress->Aborted()) return false;
  r.markers.Clear();
  cinfo->client_data = &r;
  jpeg_set_marker_processor(cinfo, JPEG_COM, KeepJpegSegment);
  for (int m = 0; m < 16; ++m) jpeg_set_marker_processor(cinfo, JPEG_APP0 + m, KeepJpegSegment);
  jpeg_read_header(cinfo, TRUE);
  return !r.progress->Aborted();
}

// Whether the frame lies within the place its container gives it. A side may
// run on to the end of its last MCU: the codec's buffers hold whole MCUs, and
// a writer that codes that padding as rows or columns of the frame costs no
// more than one that does not.
bool FrameFitsPlace(const TJpegRead& r) {
  const jpeg_decompress_struct& c = r.cinfo;
  const auto within = [](int64_t side, int64_t place, int64_t mcu) {
    return place <= 0 || side <= (place + mcu - 1) / mcu * mcu;
  };
  return within(c.image_width, r.maxFrameWidth, int64_t(std::max(1, c.max_h_samp_factor)) * DCTSIZE) &&
         within(c.image_height, r.maxFrameHeight, int64_t(std::max(1, c.max_v_samp_factor)) * DCTSIZE);
}

// Starts the decompression and allocates the bitmap in the format the output
// space maps to.
bool StartJpegRows(TJpegRead& r) {
  j_decompress_ptr cinfo = &r.cinfo;
  TProgressRecord& progress = *r.progress;
  // A container's small place is not filled from a frame claiming more: the
  // claim alone would size the codec's buffers and the bitmap.
  if (!FrameFitsPlace(r)) {
    progress.Refuse(r.frameBoundReason ? r.frameBoundReason : kJpegFrameBeyondPlace);
    return false;
  }
  // Its every scan is held and decoded before the first row comes out: read
  // once a strip, a page's frame would cost the page as many times.
  const int64_t mcuRows = int64_t(std::max(1, cinfo->max_v_samp_factor)) * DCTSIZE;
  if (r.linesToRead >= 0 && jpeg_has_multiple_scans(cinfo) &&
      int64_t(cinfo->image_height) > (int64_t(r.linesToRead) + mcuRows - 1) / mcuRows * mcuRows) {
    progress.Refuse(kJpegScansBeyondRows);
    return false;
  }
  // Before the codec sizes its buffers (a progressive picture's coefficients
  // are held whole): a few bytes claiming a huge picture are refused.
  if (!r.dataFills) return progress.Refuse(kRefusedUnfilled), false;
  // Only from here on, under RowsGuarded's jump, does the monitor leave.
  r.monitor.progress_monitor = JpegStopMonitor;
  cinfo->client_data = &r;
  cinfo->progress = &r.monitor;
  jpeg_start_decompress(cinfo);
  if (progress.Aborted()) return false;
  const int w = int(cinfo->output_width), h = int(cinfo->output_height);
  r.params->Width = w;
  r.params->Height = h;
  const J_COLOR_SPACE out = cinfo->out_color_space;
  r.format = ie24RGB;
  if (r.native) {
    if (out == JCS_GRAYSCALE) r.format = ie8g;
    else if (out == JCS_CMYK) r.format = ieCMYK;
  }
  if (!r.bitmap->Allocate(w, h, r.format)) return progress.Refuse(kRefusedNoMemory), false;
  r.row.resize(size_t(w) * 4 + 16);  // std::vector never throws across the codec: the size is small
  return true;
}

// One decoded row into the bitmap: grey spread to three channels, CMYK
// inverted or converted, colour through the profiles, or red and blue swapped.
int ReadJpegRow(TJpegRead& r, uint8_t* dest, int w) {
  const J_COLOR_SPACE out = r.cinfo.out_color_space;
  const TIEBitmapFormat format = r.format;
  JSAMPROW target = dest;
  const bool colour = out == JCS_RGB || out == JCS_EXT_BGR;
  const bool viaBuffer = (out == JCS_GRAYSCALE && format != ie8g) || (out == JCS_CMYK && format != ieCMYK) ||
                         (colour && r.colorManaged);
  if (viaBuffer) target = r.row.data();
  const int got = int(jpeg_read_scanlines(&r.cinfo, &target, 1));
  if (out == JCS_GRAYSCALE && format != ie8g) {
    for (int x = 0; x < w; ++x) dest[3 * x] = dest[3 * x + 1] = dest[3 * x + 2] = r.row[size_t(x)];
  } else if (out == JCS_CMYK) {
    uint8_t* px = format == ieCMYK ? dest : r.row.data();
    if (r.invertCMYK)
      for (int i = 0; i < 4 * w; ++i) px[i] = uint8_t(255 - px[i]);
    if (format != ieCMYK) ConvertRowColorSpace(r.row.data(), kIccInvCMYK, dest, &r.profiles, w, kIccBGR);
  } else if (colour && r.colorManaged) {
    ConvertRowColorSpace(r.row.data(), r.rgbStored ? kIccRGB : kIccBGR, dest, &r.profiles, w, kIccBGR);
  } else if (r.rgbStored && (out == JCS_RGB || out == JCS_YCbCr)) {
    SwapRedBlue(dest, w);
  }
  return got;
}

void ReadJpegRows(TJpegRead& r) {
  j_decompress_ptr cinfo = &r.cinfo;
  TProgressRecord& progress = *r.progress;
  const int w = int(cinfo->output_width), h = int(cinfo->output_height);
  const int lines = r.linesToRead < 0 ? h : r.linesToRead;
  int last = -1;
  // A stream that ends early goes on as the codec goes on after the EOI it
  // was given, with warnings counted: a cut progressive picture has all its
  // scans read before the first row, and shows what they hold, as djpeg does.
  while (int(cinfo->output_scanline) < h && r.rows < lines && !progress.Aborted()) {
    const int got = ReadJpegRow(r, r.bitmap->ScanLine(int(cinfo->output_scanline)), w);
    r.rows += got;
    progress.Counter += got;
    if (progress.ProgressEvent && h > 0) {
      const int per = int(int64_t(r.rows) * 100 / h);
      if (per != last) {
        last = per;
        progress.Report(per);
      }
    }
  }
  if (r.rows < lines) progress.Refuse(kRefusedRowsCut);
  r.readAll = !progress.Aborted() && int(cinfo->output_scanline) >= h;
}

// The guarded header: tables, the picture's header with its markers saved,
// colour space and frame parameters. False after a codec error or a refusal.
// The functions it calls run under its setjmp and hold only plain values.
bool HeaderGuarded(TJpegRead& r, TStream* tables, TStream& stream) {
  if (setjmp(r.err.jump)) return false;
  if (!ReadJpegHeader(r, tables, stream)) return false;
  r.params->SetImageCount(1);
  r.params->BitsPerSample = 8;
  if (!PlanJpegColorSpace(r)) return false;
  SetJpegFrameParams(r);
  r.headerRead = true;
  return true;
}

// The guarded rows, once the header is read and the profile taken.
bool RowsGuarded(TJpegRead& r) {
  if (setjmp(r.err.jump)) return false;
  if (!StartJpegRows(r)) return false;
  ReadJpegRows(r);
  return true;
}

// Finishing frees the codec's saved markers with the rest of the picture's
// memory: the caller takes them before.
bool FinishGuarded(TJpegRead& r) {
  if (setjmp(r.err.jump)) return false;
  jpeg_finish_decompress(&r.cinfo);
  r.finished = true;
  return true;
}

// The segments read into the parameters, but the first APP0: a save writes
// its own JFIF header.
void KeepMarkers(TJpegRead& r) {
  TIOParamsVals& params = *r.params;
  if (!params.JpegMarkers) params.JpegMarkers = std::make_unique<TIEMarkerList>();
  params.JpegMarkers->Assign(&r.markers);
  if (const int app0 = params.JpegMarkers->IndexOfType(JPEG_APP0); app0 >= 0) params.JpegMarkers->DeleteMarker(app0);
}

// A JFIF density of 1 by 1 says nothing: the EXIF resolution, when there is
// one, gives the DPI instead. It is held in dots per inch already.
void TakeExifResolution(TIOParamsVals& params, int32_t dpiX, int32_t dpiY) {
  const double x = params.ExifXResolution, y = params.ExifYResolution;
  // An EXIF block without a usable resolution leaves the DPI as the header gave them.
  if ((dpiX != 1 || dpiY != 1) || !(x >= 1 && y >= 1 && x < INT32_MAX && y < INT32_MAX)) {
    params.SetDpiX(dpiX);
    params.SetDpiY(dpiY);
    return;
  }
  params.SetDpiXFloat(x);
  params.SetDpiYFloat(y);
}

void ReadMetadataMarkers(TIOParamsVals& params, TIEBitmap* bitmap, bool decoded) {
  TIEMarkerList& list = *params.JpegMarkers;
  for (int i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != 0xED) continue;
    if (!params.IptcInfo) params.IptcInfo = std::make_unique<TIEIPTCInfoList>();
    if (params.IptcInfo->LoadFromBuffer(list.MarkerData(i), list.MarkerLength(i))) break;
  }
  {
    const int32_t dpiX = params.DpiX, dpiY = params.DpiY;
    for (int i = 0; i < list.Count(); ++i) {
      if (list.MarkerType(i) != 0xE1 || !ParseEXIFMarker(list.MarkerData(i), list.MarkerLength(i), params)) continue;
      TakeExifResolution(params, dpiX, dpiY);
      if (params.JpegApplyOrientation && decoded && bitmap && !bitmap->IsEmpty()) {
        ApplyExifOrientation(*bitmap, params.ExifOrientation);
        params.SetEXIFOrientation(1);
        params.Width = bitmap->Width();
        params.Height = bitmap->Height();
      }
      break;
    }
  }
  for (int i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != 0xE1) continue;
    if (FindXMPPacket(list.MarkerData(i), list.MarkerLength(i))) {
      ParseXMPMarker(list.MarkerData(i), list.MarkerLength(i), params);
      break;
    }
  }
}

bool ReadBytes(TStream& s, uint8_t* p, int64_t n) { return s.ReadFull(p, n) == n; }

// The "ICC_PROFILE" APP2 chunks of one file, joined in the order of their
// sequence numbers whatever the order they come in. A chunk too short for its
// header, or numbered 0 or past its count, is passed over; a missing chunk adds
// nothing; the set is complete once as many chunks as the last one's count
// have come.
class TJpegIccChunks {
public:
  // Takes one APP2 payload; true once the set is complete.
  bool Add(const uint8_t* data, size_t length) {
    if (length < 14 || std::memcmp(data, "ICC_PROFILE", 12) != 0) return false;
    const int s = data[12], c = data[13];
    if (s < 1 || s > c) return false;
    if (int(FSlots.size()) < c) FSlots.resize(size_t(c));
    FSlots[size_t(s - 1)].assign(data + 14, data + length);
    FExpected = c;
    return ++FRead >= FExpected;
  }

  // The joined profile into InputICC; nothing is loaded when it is empty.
  void LoadInto(TIOParamsVals& params) const {
    std::vector<uint8_t> profile;
    for (const auto& s : FSlots) profile.insert(profile.end(), s.begin(), s.end());
    if (profile.empty()) return;
    if (TIEICC* icc = params.GetInputICC()) icc->LoadFromBuffer(profile.data(), int64_t(profile.size()));
  }

private:
  std::vector<std::vector<uint8_t>> FSlots;
  int FExpected = -1, FRead = 0;
};

// The profile from the APP2 markers kept while the header was read: the file
// is not scanned a second time for it.
void TakeSavedIccProfile(const TIEMarkerList& markers, TIOParamsVals& params) {
  TJpegIccChunks chunks;
  for (int i = 0; i < markers.Count(); ++i)
    if (markers.MarkerType(i) == JPEG_APP0 + 2 &&
        chunks.Add(markers.MarkerData(i), size_t(markers.MarkerLength(i))))
      break;
  chunks.LoadInto(params);
}

// Whether the picture's own scans can fill its frame. A Huffman-coded scan
// codes every block of its components in a bit at least (kRatioJpegBlocks),
// so a frame its scans cannot fill is refused before the codec sizes its
// buffers and the bitmap is allocated. A sequential picture codes every
// component; a progressive one only those of its first scan for sure: it may
// code the luma alone (the codec reads the missing chroma as flat). Only the
// picture's own data counts, up to its EOI: what follows it in the stream (a
// sender going on, another file) never lets a picture through that it would
// refuse alone. Arithmetic coding codes a flat block in a small part of a
// bit, so no count of bytes tells a valid compact picture from a costly one:
// it is read as the codec reads it, at the cost of the picture it claims.
bool JpegDataCanFill(TJpegRead& r) {
  const jpeg_decompress_struct& cinfo = r.cinfo;
  if (cinfo.arith_code) return true;
  int64_t blocks = 0;
  const bool firstScan = cinfo.progressive_mode;
  for (int c = 0; c < (firstScan ? cinfo.comps_in_scan : cinfo.num_components); ++c) {
    const jpeg_component_info& component = firstScan ? *cinfo.cur_comp_info[c] : cinfo.comp_info[c];
    blocks += int64_t(component.width_in_blocks) * component.height_in_blocks;
  }
  // A caller reading the first rows of a frame only (one strip of a page's
  // frame) needs the data of those rows, whole rows of blocks.
  const int64_t height = cinfo.image_height, mcuRows = int64_t(std::max(1, cinfo.max_v_samp_factor)) * DCTSIZE;
  if (r.linesToRead >= 0 && r.linesToRead < height && height > 0)
    blocks = blocks * std::min(height, (r.linesToRead + mcuRows - 1) / mcuRows * mcuRows) / height;
  const int64_t enough = (blocks + kRatioJpegBlocks.Pixels - 1) / kRatioJpegBlocks.Pixels;
  // The header read stops at the first scan's data: the count starts with
  // what the codec holds of it, then reads on where the codec will (a stream
  // in memory it holds whole), and the stream goes back there.
  const JpegStreamSource& src = r.source;
  TStream* more = src.direct ? nullptr : src.stream;
  const int64_t here = more ? more->Position() : 0;
  const int64_t coded = JpegScanBytes(src.pub.next_input_byte, src.pub.bytes_in_buffer, more, enough);
  if (more) more->SetPosition(here);
  return DataCanDecodeTo(blocks, coded, kRatioJpegBlocks);
}

void MakeJpegRead(TJpegRead& r, TIEBitmap* bitmap, const TJpegReadOptions& options, TProgressRecord& progress,
                  TIOParamsVals& params) {
  r.bitmap = bitmap;
  r.params = &params;
  r.progress = &progress;
  r.native = options.NativeFormat;
  r.invertCMYK = options.InvertCMYK;
  r.rawYCbCr = options.RawYCbCr;
  r.unmarked = options.UnmarkedColour;
  r.paramsOnly = options.ParamsOnly || !bitmap;
  r.linesToRead = options.LinesToRead;
  r.maxFrameWidth = options.MaxFrameWidth;
  r.maxFrameHeight = options.MaxFrameHeight;
  r.frameBoundReason = options.FrameBoundReason;
  r.colorManaged = ReaderProfileManagement;
  r.source.progress = &progress;
  r.cinfo.err = NewJpegErrorManager(r.err, JpegErrorExit, progress);
}

// Creating the codec allocates, and running out of memory there leaves through
// the error exit: its jump is set before. A codec half made is destroyed as a
// whole one (destroying frees what its memory manager holds, nothing when it
// has none yet, the structure being zero before).
bool CreateDecompressGuarded(TJpegRead& r) {
  if (setjmp(r.err.jump)) return false;
  r.created = true;
  jpeg_create_decompress(&r.cinfo);
  return true;
}

// Finishes or abandons the decompression, gives the stream back what the codec
// read ahead and did not use, and frees the codec.
void EndJpegRead(TJpegRead& r, TStream& stream) {
  if (r.readAll && !FinishGuarded(r)) r.progress->Refuse(kRefusedByCodec);
  if (!r.finished) jpeg_abort_decompress(&r.cinfo);
  if (r.cinfo.src == &r.source.pub && r.source.stream == &stream) GiveBackUnused(r.source, stream);
  jpeg_destroy_decompress(&r.cinfo);
  r.created = false;
  r.params->JpegWarningCount = r.err.warnings;
  r.params->JpegLastWarning = r.err.lastWarning;
  r.params->JpegFirstWarning = r.err.firstWarning;
}

// With the EXIF thumbnail asked for, the metadata comes from the markers the
// header saved before any row is decoded; a thumbnail found there is the
// picture, the rows are never decoded and the stream goes back to where the
// read began (the JPEG may stand anywhere in it). Without one the read goes on
// from the same header, its density as the header gave it.
bool TakeExifThumbnail(TJpegRead& r, TStream& stream, int64_t begin) {
  TIOParamsVals& params = *r.params;
  KeepMarkers(r);
  ReadMetadataMarkers(params, r.bitmap, false);
  if (!params.ExifThumbnail || params.ExifThumbnail->IsEmpty()) {
    if (r.headerRead) SetJpegDensity(r.cinfo, params);
    return false;
  }
  if (r.headerRead) {
    params.Width = int32_t(r.cinfo.image_width);
    params.Height = int32_t(r.cinfo.image_height);
  }
  EndJpegRead(r, stream);
  FilterEdge(*r.progress, [&] {
    stream.SetPosition(begin);
    r.bitmap->Assign(params.ExifThumbnail.get());
  });
  return true;
}

}  // namespace

std::string JpegWarningText(int code) {
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  if (code <= 0 || code > err.last_jpeg_message) return {};
  std::string text = err.jpeg_message_table[code];
  // "Corrupt JPEG data: %u extraneous bytes before marker 0x%02x": the words
  // before the first value.
  const size_t value = text.find('%');
  if (value == std::string::npos) return text;
  const size_t colon = text.rfind(':', value);
  return text.substr(0, colon == std::string::npos ? value : colon);
}

int64_t FindJpegStart(TStream& stream, bool search) {
  const int64_t start = stream.Position();
  int64_t found = -1;
  uint8_t b[3];
  for (int64_t p = start; p < start + (search ? 150 : 1); ++p) {
    stream.SetPosition(p);
    if (!ReadBytes(stream, b, 3)) break;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
      found = p;
      break;
    }
  }
  stream.SetPosition(start);
  return found;
}

int64_t GetJpegStreamLength(TStream& stream) {
  const int64_t start = stream.Position();
  // Up to its EOI, or as far as the walk gets; bytes between segments are
  // passed over as decoders do.
  const TJpegWalk walk = WalkJpegSegments(stream, [](const TJpegSegment&) { return true; }, jsbSkip);
  stream.SetPosition(start);
  return walk.Offset;
}

void ReadJpegICCProfile(TStream& stream, TIOParamsVals& params) {
  const int64_t start = stream.Position();
  TJpegIccChunks chunks;
  try {
    // The profile's APP2 chunks come before the frame header.
    WalkJpegSegments(
        stream,
        [&](const TJpegSegment& s) {
          if (IsJpegFrameMarker(s.Marker) || s.Marker == jmEOI) return false;
          if (s.Marker != jmAPP2) return true;
          return !s.Cut() && !chunks.Add(s.Payload, s.PayloadSize);
        },
        jsbSkip);
  } catch (...) {
  }
  chunks.LoadInto(params);
  stream.SetPosition(start);
}

namespace {

// Where a read starts: FF D8 FF, searched for as FindJpegStart does; else an
// SOI standing right at the position whose next marker is damaged (its FF
// lost, as in a file whose APP14 marker byte was overwritten). The codec
// passes over bytes that are no marker with a warning, as djpeg reads such a
// file; an SOI is what makes the bytes a JPEG.
int64_t JpegStartToRead(TStream& stream) {
  const int64_t found = FindJpegStart(stream);
  if (found >= 0) return found;
  const int64_t at = stream.Position();
  uint8_t soi[2];
  const bool there = ReadBytes(stream, soi, 2) && soi[0] == 0xFF && soi[1] == 0xD8;
  stream.SetPosition(at);
  return there ? at : -1;
}

}  // namespace

int32_t ReadJpegStream(TStream& stream, TStream* tablesStream, TIEBitmap* bitmap, const TJpegReadOptions& options,
                       TProgressRecord& progress, TIOParamsVals& params) {
  const bool thumbnail = params.JpegUseExifThumbnail && bitmap;
  if (thumbnail) params.ExifThumbnail.reset();
  params.JpegWarningCount = 0;
  params.JpegLastWarning = 0;
  params.JpegFirstWarning = 0;
  int32_t rows = 0;
  FilterEdge(progress, [&] {
    const int64_t begin = stream.Position();
    const int64_t at = JpegStartToRead(stream);
    if (at < 0) return progress.Refuse(kJpegNoSOI);
    stream.SetPosition(at);
    auto r = std::make_unique<TJpegRead>();
    MakeJpegRead(*r, bitmap, options, progress, params);
    // The error exit has refused with the codec's message (out of memory).
    if (!CreateDecompressGuarded(*r)) return;
    // A guarded part that fails has refused through the codec's message or its own rule.
    bool ok = HeaderGuarded(*r, tablesStream, stream);
    if (!ok) progress.Refuse(kRefusedByCodec);
    if (thumbnail && TakeExifThumbnail(*r, stream, begin)) return;
    if (options.ReadICC) TakeSavedIccProfile(r->markers, params);
    if (r->colorManaged) r->profiles = {params.InputICC.get(), params.DefaultInputICC.get(), params.GetOutputICC()};
    if (ok && r->paramsOnly) {
      params.Width = int32_t(r->cinfo.image_width);
      params.Height = int32_t(r->cinfo.image_height);
    } else if (ok) {
      r->dataFills = JpegDataCanFill(*r);
      ok = RowsGuarded(*r);
    }
    // A read stopped from outside is no refusal of the data.
    if (!ok && !r->stopped) progress.Refuse(kRefusedByCodec);
    KeepMarkers(*r);
    // Pixels that went through the picture's profile no longer need it: it is
    // marked applied and its markers are not written again.
    if (options.ApplyICC && r->colorManaged && params.InputICC && params.InputICC->HasTransform()) {
      params.InputICC->FreeTransform();
      params.JpegMarkers->DeleteType(0xE2);
    }
    EndJpegRead(*r, stream);
    if (options.ReadMetadata) ReadMetadataMarkers(params, bitmap, !r->paramsOnly && r->rows > 0);
    rows = r->rows;
  });
  return rows;
}

namespace {

struct JpegStreamDestination {
  jpeg_destination_mgr pub;
  TStream* stream = nullptr;
  TProgressRecord* progress = nullptr;
  JOCTET buffer[kJpegBufferSize];
};

void DestWrite(JpegStreamDestination* d, size_t n) {
  int64_t put = 0;
  try {
    put = d->stream->Write(d->buffer, int64_t(n));
  } catch (...) {
    put = -1;
  }
  if (put != int64_t(n)) d->progress->Refuse(kRefusedWriteFailed);
}

void InitJpegDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kJpegBufferSize;
}

boolean EmptyJpegOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
  DestWrite(d, kJpegBufferSize);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kJpegBufferSize;
  return TRUE;
}

void TermJpegDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
  const size_t n = kJpegBufferSize - d->pub.free_in_buffer;
  if (n > 0) DestWrite(d, n);
}

void SetJpegStreamDest(j_compress_ptr cinfo, JpegStreamDestination& dest, TStream& stream, TProgressRecord& progress) {
  dest.pub.init_destination = InitJpegDestination;
  dest.pub.empty_output_buffer = EmptyJpegOutputBuffer;
  dest.pub.term_destination = TermJpegDestination;
  dest.stream = &stream;
  dest.progress = &progress;
  cinfo->dest = &dest.pub;
}

// Everything the guarded part of a write needs, made before its setjmp. An
// exception that leaves the write (a progress handler's) frees the codec here.
struct TJpegWrite {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  JpegStreamDestination dest;
  std::vector<uint8_t> row;
  bool created = false;  // the codec is made (or half made) and not yet destroyed

  TJpegWrite() = default;
  TJpegWrite(const TJpegWrite&) = delete;
  TJpegWrite& operator=(const TJpegWrite&) = delete;
  ~TJpegWrite() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

void WriteErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (err->ErrorFlag) RefuseByJpegCodec(cinfo, *err->ErrorFlag, true);
  longjmp(err->jump, 1);
}

// As CreateDecompressGuarded: the error exit's jump is set before the codec
// allocates.
bool CreateCompressGuarded(TJpegWrite& w) {
  if (setjmp(w.err.jump)) return false;
  w.created = true;
  jpeg_create_compress(&w.cinfo);
  return true;
}

bool EncodeGuarded(TJpegWrite& w, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  j_compress_ptr cinfo = &w.cinfo;
  if (setjmp(w.err.jump)) return false;
  const int width = bitmap.Width(), height = bitmap.Height();
  cinfo->image_width = JDIMENSION(width);
  cinfo->image_height = JDIMENSION(height);
  J_COLOR_SPACE space = JCS_RGB;
  bool cmyk = false;
  switch (params.JpegColorSpace) {
    case jcsGrey: space = JCS_GRAYSCALE; break;
    case jcsYCbCr: space = JCS_YCbCr; break;
    case jcsCMYK: space = JCS_CMYK, cmyk = true; break;
    case jcsYCCK: space = JCS_YCCK, cmyk = true; break;
    default: space = JCS_RGB; break;
  }
  cinfo->in_color_space = cmyk ? JCS_CMYK : (space == JCS_RGB ? JCS_RGB : JCS_EXT_BGR);
  cinfo->input_components = cmyk ? 4 : 3;
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, space);
  cinfo->density_unit = 1;
  cinfo->X_density = UINT16(params.DpiX != 0 ? params.DpiX : gDefaultDPIX);
  cinfo->Y_density = UINT16(params.DpiY != 0 ? params.DpiY : gDefaultDPIY);
  SetDctMethod(cinfo->dct_method, params.JpegDctMethod);
  cinfo->optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
  cinfo->smoothing_factor = params.JpegSmoothing;
  jpeg_set_quality(cinfo, params.JpegQuality, TRUE);
  if (space == JCS_YCbCr) {
    const int h[3] = {2, 2, 1}, v[3] = {1, 2, 1};
    if (params.JpegChromaSubsampling <= 2) {
      cinfo->comp_info[0].h_samp_factor = h[params.JpegChromaSubsampling];
      cinfo->comp_info[0].v_samp_factor = v[params.JpegChromaSubsampling];
      for (int c = 1; c < 3; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
    }
  }
  if (space == JCS_CMYK) cinfo->write_JFIF_header = TRUE;
  if (params.JpegProgressive) jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);
  if (TIEICC* icc = params.GetInputICC(); icc && icc->IsValid() && !icc->Applied()) AddJpegICCMarkers(params);
  if (params.JpegMarkers) {
    TIEMarkerList& list = *params.JpegMarkers;
    list.Sort();
    for (int i = 0; i < list.Count(); ++i) {
      if (list.MarkerType(i) == 0xEE) continue;  // the codec writes its own Adobe marker
      // A block no segment can hold (a long XMP packet or IPTC list) would make
      // the codec refuse the whole picture: it stays out, the rest is written.
      if (list.MarkerLength(i) > kMaxJpegMarkerPayload) continue;
      jpeg_write_marker(cinfo, list.MarkerType(i), list.MarkerData(i), unsigned(list.MarkerLength(i)));
    }
  }
  int last = -1;
  while (int(cinfo->next_scanline) < height && !progress.Aborted()) {
    const int y = int(cinfo->next_scanline);
    JSAMPROW src = bitmap.ScanLine(y);
    if (cmyk) {
      ConvertRowColorSpace(src, 1, w.row.data(), nullptr, width, 2);
      src = w.row.data();
    } else if (space == JCS_RGB) {
      std::memcpy(w.row.data(), src, size_t(width) * 3);
      SwapRedBlue(w.row.data(), width);
      src = w.row.data();
    }
    jpeg_write_scanlines(cinfo, &src, 1);
    ++progress.Counter;
    if (progress.ProgressEvent) {
      const int per = int(int64_t(y + 1) * 100 / height);
      if (per != last) {
        last = per;
        progress.Report(per);
      }
    }
  }
  if (!progress.Aborted()) jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

void AddJpegICCMarkers(TIOParamsVals& params) {
  if (!params.JpegMarkers) params.JpegMarkers = std::make_unique<TIEMarkerList>();
  params.JpegMarkers->DeleteType(0xE2);
  TIEICC* icc = params.GetInputICC();
  if (!icc) return;
  const std::vector<uint8_t>& raw = icc->Raw();
  const size_t n = (raw.size() + 31999) / 32000;
  if (n == 0 || n > 255) return;
  for (size_t i = 0; i < n; ++i) {
    const size_t take = std::min<size_t>(32000, raw.size() - i * 32000);
    std::vector<uint8_t> chunk = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(i + 1), uint8_t(n)};
    chunk.insert(chunk.end(), raw.begin() + long(i * 32000), raw.begin() + long(i * 32000 + take));
    params.JpegMarkers->AddMarker(0xE2, chunk.data(), int64_t(chunk.size()));
  }
}

namespace {

void WriteJpegBody(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return progress.Refuse(kRefusedEmptyPicture);
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &bitmap;
  if (bitmap.PixelFormat() != ie24RGB) {
    copy = TIEBitmap::CreateCopy(bitmap);
    copy->SetPixelFormat(ie24RGB);
    src = copy.get();
  }
  auto w = std::make_unique<TJpegWrite>();
  w->row.resize(size_t(src->Width()) * 4 + 16);
  w->cinfo.err = NewJpegErrorManager(w->err, WriteErrorExit, progress);
  // A codec error has refused with its message (WriteErrorExit); the codec is
  // destroyed with w, also when an exception leaves the write.
  if (!CreateCompressGuarded(*w)) return;
  // Creating the codec clears its fields, the destination among them.
  SetJpegStreamDest(&w->cinfo, w->dest, stream, progress);
  EncodeGuarded(*w, *src, params, progress);
}

}  // namespace

void WriteJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  FilterEdge(progress, [&] { WriteJpegBody(stream, bitmap, params, progress); });
}

// ---- the format ----

namespace {

void ReadJpegFormat(TIEFormatReadArgs& a) {
  // A load takes the colour profile and the metadata and converts to the
  // working format; a parameters-only read decodes no pixels.
  TJpegReadOptions options;
  options.NativeFormat = a.Params.NativePixelFormat;
  options.ParamsOnly = a.ParamsOnly;
  ReadJpegStream(a.Stream, nullptr, a.ParamsOnly ? nullptr : a.Bitmap, options, a.Progress, a.Params);
}

void WriteJpegFormat(TIEFormatWriteArgs& a) { WriteJpegStream(a.Stream, a.Bitmap, a.Params, a.Progress); }

// A JPEG may follow a little junk: the start of image is searched for.
bool ProbeJpeg(TStream& stream) { return FindJpegStart(stream, true) >= 0; }

}  // namespace

TIEFormatDescriptor JPEGFormat() {
  return {
      .FileType = ioJPEG,
      .FullName = "JPEG Bitmap",
      .Suffixes = "JPG;JPEG;JPE;JIF",
      .Access = ieaReadWrite,
      .DialogPage = iedpJPEG,
      .Probe = ProbeJpeg,
      .ProbeOrder = kLateProbeOrder,
      .Read = ReadJpegFormat,
      .ReadsParams = true,
      .Write = WriteJpegFormat,
      .FileReadBuffer = 65536,
      .SaveOptions = {iesConvert24, iesJpegMarkers},
      .SaveOpenFailure = ieofClearAndNotify,
      .SaveOrder = 10,
      .SaveSuffixes = "JPG;JPEG;JPE;JIF",
      .StreamTag = "JFIF",
      .StreamHeaderRead = iehrOptional,
  };
}
