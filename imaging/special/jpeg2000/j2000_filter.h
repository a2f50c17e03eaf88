#pragma once
#include <cstdint>
#include <vector>

#include "imaging/io/format_descriptor.h"

// The imaging library's JPEG 2000 filter: JP2 files and bare code streams
// read into and written from a TIEBitmap through OpenJPEG, over the picture
// classes' OpenJPEG glue (pictures/jpeg2000).
class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TProgressRecord;
namespace jp2 {
struct TAreaBound;
}

// One component the writer creates: its place and grid step on the reference
// grid, its size, precision and sign.
struct IEJP2K_ComponentParams {
  int32_t Left = 0, Top = 0;
  int32_t HorizontalStep = 1, VerticalStep = 1;
  int32_t Width = 0, Height = 0;
  int32_t Precision = 8;
  int32_t Signed = 0;
};
using IEJP2K_ComponentParamsList = std::vector<IEJP2K_ComponentParams>;

// Three big-endian words 12, "jP  ", 0x0D0A870A at the position (kept).
bool IsJP2Stream(TStream& stream);
// The SOC and SIZ markers (FF4F FF51) at the position (kept).
bool IsJ2KStream(TStream& stream);
// Reads the rest of the stream as one picture into an ie24RGB (or, for 1-bit
// grey, ie1g) bitmap; failures set the abort flag with a reason. A container
// gives the area its picture may take in within (none: the budgets alone).
void ReadJ2000Stream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool paramsOnly,
                     TProgressRecord& progress, const jp2::TAreaBound* within = nullptr);
// codeStream: 0 a JP2 file, 1 a bare code stream. Nothing is written unless
// the whole encode succeeds.
void WriteJ2000Stream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, int codeStream,
                      TProgressRecord& progress);
// The YCbCr tables are built on first use; the codec keeps no other state.
void InitJ2000Codec();
void DoneJ2000Codec();

// The JP2 and J2K formats for the input/output component.
TIEFormatDescriptor JP2Format();
TIEFormatDescriptor J2KFormat();
