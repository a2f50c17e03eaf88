#pragma once
// The TIFF reader: header, chain of directories and tags; one image of it (a
// page, a sub-image or a single tile) decoded into a bitmap with an optional
// alpha mask; the TIFF, EXIF and GPS fields and the metadata blocks into the
// parameter set. Also the content probes of format detection.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ie_filters.h"

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIFFDirectoryContext;
struct TProgressRecord;
struct TTIFFVars;

// Reads the image TiffImageIndex (sub-image TiffSubIndex, tile TiffTileIndex)
// of the TIFF at the position (offsets from there when fromPosition is set,
// else from 0). bitmap may be nil with paramsOnly. header points to the 8
// header bytes when the caller has read them, else nil. pageCount receives the
// directories of the main chain. Never raises: a bad file sets the abort flag
// with a reason and keeps the rows decoded.
void ReadTIFFStream(TIEBitmap* bitmap, TStream& stream, int& pageCount, TIOParamsVals& params,
                    TProgressRecord& progress, bool paramsOnly, TIEMaskOut& alphaMask, bool fromPosition,
                    bool noAlpha, bool exifThumbnail, bool exifBlock, const uint8_t* header);

// The probes restore the position and never raise.
bool IsTIFFStream(TStream& stream);
bool IsRawTIFFStream(TStream& stream);
bool IsHDPhotoStream(TStream& stream);

// GPS version bytes as "2.2.0.0".
std::string GPSVersionToText(const std::vector<uint8_t>& bytes);
// The EXIF user comment (tag 37510): its 8-byte code and the text after it.
void DecodeEXIFUserComment(const TIFFDirectoryContext& context, TIOParamsVals& params);

// The value field's bytes as text (counts 1 to 4; 0 or above 1,048,575 give
// nothing), ending before the first NUL with stopAtNul.
std::string GetTIFFTagInlineString(const TIFFDirectoryContext& context, int tag, bool stopAtNul);

// The metadata blocks of a directory into the parameters: IPTC (33723; the
// list cleared when absent), XMP (700, BYTE or UNDEFINED; cleared first),
// imaging annotations (32932), the input ICC profile (34675) and the maker
// note (37500, read in the file's byte order; the handler cleared first).
void ReadTIFFIPTC(const TIFFDirectoryContext& context, TIOParamsVals& params);
void ReadTIFFXMP(const TIFFDirectoryContext& context, TIOParamsVals& params);
void ReadTIFFAnnotations(const TIFFDirectoryContext& context, TIOParamsVals& params);
void ReadTIFFICCProfile(const TIFFDirectoryContext& context, TIOParamsVals& params);
void ReadTIFFMakerNote(const TIFFDirectoryContext& context, TIOParamsVals& params);

// Tags of the main directory into the image's record. BitsPerSample is false
// when the samples differ in depth; the colour map and transfer function take
// 2^BitsPerSample entries (read BitsPerSample first).
bool ReadTIFFBitsPerSample(const TIFFDirectoryContext& context, TTIFFVars& vars);
void ReadTIFFColorMap(const TIFFDirectoryContext& context, TTIFFVars& vars);
void ReadTIFFExtraSamples(const TIFFDirectoryContext& context, TTIFFVars& vars);
void ReadTIFFTransferFunction(const TIFFDirectoryContext& context, TTIFFVars& vars);

// The pixels of the image the record describes, into the bitmap the reader
// allocated: its strips (chunky or separate planes), its tiles (tileIndex -1
// for all, else that one tile; without tile offsets the strip arrays stand for
// them) or, for old-style JPEG, the interchange data and strips (these
// allocate the bitmap themselves; exifThumbnail reads a thumbnail page that
// may give no size). Bad data sets the abort flag with a reason; the rows
// decoded stay.
void ReadTIFFStrips(TTIFFVars& vars, TIEBitmap& bitmap, const TIFFDirectoryContext& main, TProgressRecord& progress);
void ReadTIFFTiles(TTIFFVars& vars, TIEBitmap& bitmap, const TIFFDirectoryContext& main, TProgressRecord& progress,
                   int tileIndex);
void ReadTIFFJpegImage(TTIFFVars& vars, TIEBitmap& bitmap, const TIFFDirectoryContext& main, TProgressRecord& progress,
                       bool exifThumbnail);
