#pragma once
// The block model of a GIF file: the colour tables, the header with the logical
// screen, the frames with their extensions, and the lists that own them. Every
// block knows the TGIFImage it belongs to and reports warnings to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pictures/gif/gif_errors.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;
class TGIFExtension;
class TGIFGraphicControlExtension;
class TMetafile;

// A frame of more pixels than this is refused rather than allocated.
inline constexpr int64_t kGIFMaxFramePixels = int64_t{1} << 27;

// The rows of an interlaced frame of the given height in the order its codes
// give them (every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
// from 1): the row of the k-th, and the place of row y in that order.
int GIFInterlacedRow(int k, int height);
int GIFInterlacedRank(int y, int height);

// A colour table of at most 256 entries of red, green, blue.
class TGIFColorMap : public TPersistent {
public:
  void Assign(TPersistent* source) override;

  virtual void ReportWarning(int severity, const std::string& message) = 0;
  // Pair i is (pixels using index i, i) over every frame this table colours.
  virtual void CountColorUse(std::vector<std::pair<int64_t, int>>& pairs) = 0;
  virtual void RemapPixels(const uint8_t* table) = 0;
  virtual bool SortByUse();
  virtual void NotifyChanged() = 0;

  void Reset();
  void Reserve(int n);
  int IndexBits() const;
  int AppendColor(uint32_t color);
  int FindOrAppendColor(uint32_t color);
  int FindColor(uint32_t color) const;
  void RemoveEntry(int index);
  uint32_t ColorAt(int index);
  void CopyFromPalette(HPALETTE palette);
  void CopyFromColorTable(const RGBQUAD* colors, int count);
  void CopyFromDeviceColors(HDC dc);
  // A new palette (the caller owns it), or none for an empty table.
  HPALETTE MakePalette() const;
  void ReadEntries(TStream& stream, int n);
  void WriteEntries(TStream& stream) const;

  int EntryCount() const { return FEntryCount; }
  int EntryCapacity() const { return FEntryCapacity; }
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value) { FSorted = value; }
  const uint8_t* Entries() const { return FEntries.data(); }
  // The entry as a colour 0x00BBGGRR; no check.
  uint32_t RawColor(int index) const {
    const uint8_t* e = &FEntries[static_cast<size_t>(index) * 3];
    return e[0] | (e[1] << 8) | (e[2] << 16);
  }

protected:
  // Indices whose colour must survive a sort even when no pixel uses them.
  virtual void MarkReservedIndices(std::vector<std::pair<int64_t, int>>& pairs) {}

  std::vector<uint8_t> FEntries;
  int FEntryCount = 0;
  int FEntryCapacity = 0;
  bool FSorted = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
  explicit TGIFGlobalColorMap(TGIFHeader* owner) : FHeader(owner) {}
  void ReportWarning(int severity, const std::string& message) override;
  void CountColorUse(std::vector<std::pair<int64_t, int>>& pairs) override;
  void RemapPixels(const uint8_t* table) override;
  bool SortByUse() override;
  void NotifyChanged() override;

protected:
  void MarkReservedIndices(std::vector<std::pair<int64_t, int>>& pairs) override;

private:
  TGIFHeader* FHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
  explicit TGIFLocalColorMap(TGIFSubImage* owner) : FFrame(owner) {}
  void ReportWarning(int severity, const std::string& message) override;
  void CountColorUse(std::vector<std::pair<int64_t, int>>& pairs) override;
  void RemapPixels(const uint8_t* table) override;
  void NotifyChanged() override;

protected:
  void MarkReservedIndices(std::vector<std::pair<int64_t, int>>& pairs) override;

private:
  TGIFSubImage* FFrame;
};

// A block of the GIF file.
class TGIFItem : public TPersistent {
public:
  explicit TGIFItem(TGIFImage* image) : FImage(image) {}
  // 1 for "87a", 2 for "89a".
  virtual int NeededVersion() { return 1; }
  virtual void ReportWarning(int severity, const std::string& message);
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  void SaveToFile(const std::string& fileName);
  void LoadFromFile(const std::string& fileName);
  TGIFImage* Image() const { return FImage; }
  void SetImage(TGIFImage* image) { FImage = image; }

protected:
  TGIFImage* FImage;
};

// An owning list of blocks.
class TGIFList : public TPersistent {
public:
  explicit TGIFList(TGIFImage* image) : FImage(image) {}
  ~TGIFList() override { ClearItems(); }
  virtual void ReportWarning(int severity, const std::string& message);
  virtual void SaveToStream(TStream& stream);

  TGIFItem* ItemAt(int index) const;
  int GetItemCount() const { return static_cast<int>(FItems.size()); }
  int AppendItem(std::unique_ptr<TGIFItem> item);
  void InsertItem(int index, std::unique_ptr<TGIFItem> item);
  void DeleteItem(int index);
  // Takes the item out of the list; the caller owns it then.
  std::unique_ptr<TGIFItem> RemoveItem(TGIFItem* item);
  void ClearItems();
  int IndexOf(const TGIFItem* item) const;
  TGIFImage* Image() const { return FImage; }
  // Moves the list and its items to another image (a load finished elsewhere).
  void SetImage(TGIFImage* image);

protected:
  std::vector<std::unique_ptr<TGIFItem>> FItems;
  TGIFImage* FImage;
};

class TGIFImageList : public TGIFList {
public:
  using TGIFList::TGIFList;
  TGIFSubImage* GetFrame(int index) const;
  TGIFSubImage* operator[](int index) const { return GetFrame(index); }
  int Count() const { return GetItemCount(); }
  void LoadFromStream(TStream& stream, TGIFImage* owner);
};

class TGIFExtensionList : public TGIFList {
public:
  TGIFExtensionList(TGIFImage* image, TGIFSubImage* frame) : TGIFList(image), FFrame(frame) {}
  TGIFExtension* GetExtensionAt(int index) const;
  int Count() const { return GetItemCount(); }
  void LoadFromStream(TStream& stream, TGIFSubImage* owner);

private:
  TGIFSubImage* FFrame;
};

// The logical screen descriptor as stored.
struct TGIFScreenBlock {
  uint16_t LogicalWidth = 0;
  uint16_t LogicalHeight = 0;
  uint8_t Flags = 0;
  uint8_t BackgroundEntry = 0;
  uint8_t PixelAspect = 0;
};

class TGIFHeader : public TGIFItem {
public:
  explicit TGIFHeader(TGIFImage* image);
  void Assign(TPersistent* source) override;
  int NeededVersion() override;
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  void Reset();
  uint32_t BackgroundColor();
  int IndexBits() const { return FGlobalMap->IndexBits(); }
  int ResolutionBits() const { return IndexBits() - 1; }

  TGIFScreenBlock ScreenBlock;
  TGIFGlobalColorMap& GlobalMap() { return *FGlobalMap; }

private:
  std::unique_ptr<TGIFGlobalColorMap> FGlobalMap;
};

// The image descriptor as stored.
struct TGIFImageBlock {
  uint8_t SeparatorByte = 0x2C;
  uint16_t ImageLeft = 0;
  uint16_t ImageTop = 0;
  uint16_t ImageWidth = 0;
  uint16_t ImageHeight = 0;
  uint8_t Flags = 0;
};

// What a frame whose codes stopped short is drawn from: the rows from its top
// that the codes gave and the pixels of the row they stopped in (for an
// interlaced frame whose codes went past its top row, whose rows lie apart,
// every row down to the last the codes reached, the fill between, and no
// more), and one pixel of the fill,
// each with a mask where it has transparent pixels.
struct TGIFHeldRendering {
  struct Piece {
    std::unique_ptr<TBitmap> bitmap;
    HBITMAP mask = nullptr;
  };
  TGIFHeldRendering() = default;
  TGIFHeldRendering(const TGIFHeldRendering&) = delete;
  TGIFHeldRendering& operator=(const TGIFHeldRendering&) = delete;
  ~TGIFHeldRendering();
  Piece rows, tail, fill;
};

// One frame: an image block and the extensions before it.
//
// A frame read from a file holds the pixels its codes gave. When they fill it,
// or at least half of it, its pixels are width x height bytes, rows top-down
// (the rest take the fill); when they stop shorter, it keeps only those (in
// the order the codes gave them), and every pixel past them reads as the fill
// value: the transparent index of a transparent frame, else 0. Such a frame
// costs, loaded and drawn, what its codes filled, however large it claims to
// be; Pixels() and RowAddress() lay it out whole on first use.
class TGIFSubImage : public TGIFItem {
public:
  explicit TGIFSubImage(TGIFImage* image);
  ~TGIFSubImage() override;

  // Model (gif_blocks.cpp).
  void Reset();
  bool IsEmpty() const;
  int BoundValue(int which) const;
  void SetBoundValue(int which, int value);
  void PlaceFrame(int left, int top, int width, int height);
  TRect FrameRect() const;
  void AllocatePixels();
  void EnsurePixels();
  void ReleasePixels();
  // Lays a frame that holds only part of its pixels out whole.
  void MakeWhole();
  uint8_t* RowAddress(int y);
  uint8_t PixelAt(int x, int y);
  // Row y as it reads, without laying the frame out: its own bytes, or
  // scratch (width bytes) filled with them and the fill.
  const uint8_t* ReadRow(int y, uint8_t* scratch) const;
  // Whether any pixel reads as the index.
  bool UsesIndex(uint8_t index) const;
  // Adds the count of pixels of each index to counts[index].
  void CountIndices(int64_t counts[256]) const;
  // Replaces each pixel value p by table[p].
  void RemapIndices(const uint8_t* table);
  TGIFColorMap& EffectiveColorMap();
  bool IsInterlaced() const { return (ImageBlock.Flags & 0x40) != 0; }
  void SetInterlaced(bool value);
  int IndexBits() const { return FLocalMap->IndexBits(); }
  int ResolutionBits() const { return IndexBits() - 1; }
  int NeededVersion() override;
  HPALETTE FramePalette();
  void ReplacePalette(HPALETTE palette);
  bool EnsureMask();
  void DropRendering();
  void CreateEmptyBitmap();
  bool HasRendering() const { return FRenderedBitmap != nullptr; }
  void DropMask();
  int Left() const { return ImageBlock.ImageLeft; }
  int Top() const { return ImageBlock.ImageTop; }
  int Width() const { return ImageBlock.ImageWidth; }
  int Height() const { return ImageBlock.ImageHeight; }
  // The transparent index of the control extension (0 without one).
  int TransparentIndex() const;

  // Reading and writing (gif_reader.cpp, gif_writer.cpp).
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // The extensions, the image descriptor and the local table, up to the pixel
  // data; false when no image descriptor follows the extensions.
  bool LoadBlocks(TStream& stream);
  void DecodePixels(TStream& stream);
  void EncodePixels(TStream& stream);
  void UpdateImageFlags();

  // Conversion, rendering and drawing (gif_frame.cpp).
  // Renders what drawing the frame needs: the whole frame, or the pieces of
  // one that holds only part of its pixels.
  void PrepareDrawing();
  void Assign(TPersistent* source) override;
  void SetFromBitmap(TBitmap* bitmap, TBitmap* mask, int transparentIndex);
  void ApplyTransparencyMask(TBitmap* mask, int transparentIndex);
  TBitmap* GetRendering();
  void DrawFrame(TCanvas* canvas, const TRect& rect, bool tiled, bool masked);
  void StretchDrawFrame(TCanvas* canvas, const TRect& rect, bool tiled, bool masked);
  TRect ScaleFrameRect(const TRect& rect);

  // Optimisation (gif_optimize.cpp).
  void TrimTransparentBorder();
  void MergeWithPrevious(TGIFSubImage* previous);

  TGIFImageBlock ImageBlock;
  TGIFExtensionList& ExtensionBlocks() { return *FExtensions; }
  TGIFLocalColorMap& LocalMap() { return *FLocalMap; }
  // The pixels laid out whole (see MakeWhole).
  uint8_t* Pixels() {
    MakeWhole();
    return FPixels.empty() ? nullptr : FPixels.data();
  }
  // The bytes of Pixels(): width x height once the frame has pixels.
  size_t PixelBytes() const { return FPartial ? size_t(Width()) * size_t(Height()) : FPixels.size(); }
  // The pixels the frame holds in memory: all of them, or those its codes gave.
  size_t HeldPixelBytes() const { return FPixels.size(); }
  bool IsTransparent() const { return FIsTransparent; }
  void SetIsTransparent(bool value) { FIsTransparent = value; }
  TGIFGraphicControlExtension* ControlExtension() const { return FControlExtension; }
  void SetControlExtension(TGIFGraphicControlExtension* value) { FControlExtension = value; }
  HBITMAP TransparencyMask() const { return FTransparencyMask; }
  bool MaskPending() const { return FMaskPending; }

protected:
  void AssignTo(TPersistent* dest) override;

private:
  void AssignFromFrame(TGIFSubImage* source);
  void AssignFromBitmap(TBitmap* bitmap);
  void AssignFromGraphic(TGraphic* graphic);
  void ImportBitmap(TBitmap* bitmap, bool reportProgress);
  bool ApplyAppendedColorMask(TBitmap* mask);
  void ApplyMetafileMask(TMetafile* metafile);
  // Renders h rows of w indices, row i at row(i): plainly with the frame's
  // palette, or dithered when the image dithers; with a mask of the
  // transparent index's pixels into *mask when one is asked for and any is.
  using TRowSource = std::function<const uint8_t*(int)>;
  std::unique_ptr<TBitmap> RenderRows(int w, int h, const TRowSource& row, HBITMAP* mask);
  std::unique_ptr<TBitmap> RenderPlain(int w, int h, const TRowSource& row, HBITMAP* mask);
  std::unique_ptr<TBitmap> RenderDithered(int w, int h, const TRowSource& row, HBITMAP* mask);
  // Runs render between the progress reports of a rendering; false when it was aborted.
  bool Rendering(const std::function<void()>& render);
  void RenderHeld();
  void DrawHeld(TCanvas* canvas, const TRect& rect, bool masked);

  std::unique_ptr<TBitmap> FRenderedBitmap;
  HBITMAP FTransparencyMask = nullptr;
  bool FMaskPending = true;
  HPALETTE FPaletteCache = nullptr;
  std::unique_ptr<TGIFHeldRendering> FHeldRendering;
  std::vector<uint8_t> FPixels;
  // FPixels holds only the pixels the codes gave, in their order; the others read as FFill.
  bool FPartial = false;
  uint8_t FFill = 0;
  std::unique_ptr<TGIFLocalColorMap> FLocalMap;
  std::unique_ptr<TGIFExtensionList> FExtensions;
  bool FIsTransparent = false;
  TGIFGraphicControlExtension* FControlExtension = nullptr;
};

class TGIFTrailer : public TGIFItem {
public:
  using TGIFItem::TGIFItem;
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
};

// Reads exactly count bytes or raises "Premature end of data".
void ReadExact(TStream& stream, void* buffer, int64_t count, const char* what);
// One byte, or 0 when none can be read; the second form tells which.
uint8_t ReadByteValue(TStream& stream);
bool ReadByteValue(TStream& stream, uint8_t& value);
void WriteByteValue(TStream& stream, uint8_t value);
