#pragma once
// The registry's table of formats, in its search order (HD Photo last: its
// filter registers it where its codec is there, as it is in every build of
// this program; ".pnm" belongs to the portable anymaps, as netpbm names them).
// The descriptor list and the component's format registry are both checked
// against this one table.
#include <cstdint>
#include <string>

#include "imaging/io/io_types.h"

namespace qvtest {

struct TFormatTableRow {
  TImageFileType code;
  const char* name;
  const char* suffixes;  // ";" between them
  bool read, write;
  uint16_t page;  // the parameters dialog's page bit
};

inline constexpr TFormatTableRow kFormatTable[] = {
    {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, 8},
    {2, "CompuServe Bitmap", "GIF", true, true, 16},
    {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, 4},
    {4, "PaintBrush", "PCX", true, true, 64},
    {5, "Windows Bitmap", "BMP;DIB;RLE", true, true, 32},
    {21, "Raw Bitmap", "", true, true, 0},
    {6, "Windows Icon", "ICO", true, true, 0},
    {7, "Windows Cursor", "CUR", true, false, 0},
    {8, "Portable Network Graphics", "PNG", true, true, 128},
    {28, "DICOM Bitmap", "DCM;DIC;DICOM;V2", true, false, 0},
    {9, "Windows Metafile", "WMF", true, false, 0},
    {10, "Enhanced Windows Metafile", "EMF", true, false, 0},
    {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, 256},
    {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM;PNM", true, true, 0},
    {16, "Wireless Bitmap", "WBMP", true, true, 0},
    {13, "JPEG2000", "JP2", true, true, 512},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, 512},
    {17, "PostScript Level 2", "PS;EPS", false, true, 0},
    {18, "Adobe PDF", "PDF", false, true, 0},
    {19, "Multipage PCX", "DCX", true, true, 0},
    {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false, 0},
    {24, "Photoshop PSD", "PSD", true, true, 0},
    {25, "Vectorial objects", "IEV", true, true, 0},
    {26, "Layers", "LYR", true, true, 0},
    {27, "Layers and objects", "ALL", true, true, 0},
    {29, "Microsoft HD Photo", "WDP;HDP", true, true, 0},
};

// How many suffixes a row lists.
inline int SuffixCount(const char* suffixes) {
  const std::string s(suffixes);
  if (s.empty()) return 0;
  int n = 1;
  for (char c : s) n += c == ';';
  return n;
}

}  // namespace qvtest
