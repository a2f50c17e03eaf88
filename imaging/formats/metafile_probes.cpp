/*
 * Recognises Windows and enhanced Windows metafiles from their leading bytes, and gives the
 * read-only registry entries that use these checks as probes. Each probe holds a PositionKeeper,
 * so the stream goes back to its starting position on every return. Reads go through ReadExactly,
 * so a stream too short for the fixed header answers false.
 */
#include "imaging/formats/metafile_probes.h"

#include <cstdint>

#include "platform/rtl/streams.h"
#include "platform/rtl/byte_order.h"

namespace {


// Reads exactly count bytes; false, with nothing read past the end, when the
// stream holds fewer.
bool ReadExactly(TStream& stream, uint8_t* buffer, int64_t count) {
  // Checking the bytes left first means a short stream costs no read; the equality test still
  // catches a ReadFull that stops early.
  if (stream.Size() - stream.Position() < count) return false;
  return stream.ReadFull(buffer, count) == count;
}

// Its destructor restores the position taken at construction, so every return path of a probe
// leaves the stream where it was.
struct PositionKeeper {
  TStream& stream;
  int64_t start;
  explicit PositionKeeper(TStream& s) : stream(s), start(s.Position()) {}
  ~PositionKeeper() { stream.SetPosition(start); }
};

}  // namespace

bool IsEMFStream(TStream& stream) {
  PositionKeeper keep(stream);
  uint8_t head[100];
  if (!ReadExactly(stream, head, sizeof(head))) return false;
  // Both values are little-endian 32-bit: the first four bytes must hold 1, and bytes 40 to 43
  // must hold the given constant.
  return ReadLE32(head) == 1 && ReadLE32(head + 40) == 0x464D4520;
}

bool IsWMFStream(TStream& stream) {
  PositionKeeper keep(stream);
  uint8_t head[20];
  if (!ReadExactly(stream, head, sizeof(head))) return false;
  // Twenty bytes must exist though only the first four are compared; when they hold 0x9AC6CDD7 the
  // 18-byte header checked below starts 22 bytes in, else at the start.
  stream.SetPosition(keep.start + (ReadLE32(head) == 0x9AC6CDD7 ? 22 : 0));
  uint8_t mh[18];
  if (!ReadExactly(stream, mh, sizeof(mh))) return false;
  // Words 0, 1 and 8 of that header, little-endian, must read 1, 9 and 0.
  return ReadLE16(mh) == 1 && ReadLE16(mh + 2) == 9 && ReadLE16(mh + 16) == 0;
}

TIEFormatDescriptor WMFFormat() {
  return {
      .FileType = ioWMF,
      .FullName = "Windows Metafile",
      .Suffixes = "WMF",
      .Access = ieaRead,
      .Probe = IsWMFStream,
      .ProbeOrder = 120,
      .Frame = ieffMetafile,
  };
}

TIEFormatDescriptor EMFFormat() {
  return {
      .FileType = ioEMF,
      .FullName = "Enhanced Windows Metafile",
      .Suffixes = "EMF",
      .Access = ieaRead,
      .Probe = IsEMFStream,
      .ProbeOrder = 130,
      .Frame = ieffMetafile,
  };
}
