/*
 * Adapts the PSD filter to view layers. Reading turns each PSD layer record into a TIELayer
 * appended to a list. Writing builds records from that list and hands them, with the merged
 * picture, to the PSD writer. RegisterPSDViewLayers installs both functions into the shared filter
 * table.
 */
#include "imaging/views/psd_view_layers.h"

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/psd_filter.h"
#include "imaging/io/ie_filters.h"
#include "imaging/views/image_view_layer.h"
#include "platform/rtl/lists.h"

void ReadPSDViewLayers(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TList* layers, bool loadLayers,
                       TProgressRecord& progress) {
  TPSDLayerList records;
  // Layer records are requested only when a list will receive them.
  ReadPSDStream(stream, bitmap, params, layers ? &records : nullptr, loadLayers, progress);
  if (!layers) return;
  for (TPSDLayerRecord& r : records) {
    // Ownership of the record's bitmap passes to the new layer through release.
    auto* layer = new TIELayer(nullptr, true, r.Owned.release());
    layer->PosX = r.PosX, layer->PosY = r.PosY;
    layer->Transparency = r.Transparency;
    layer->Visible = r.Visible;
    layer->Cropped = r.Cropped;
    layer->IsMask = r.IsMask;
    layer->Name = r.Name;
    layers->Add(layer);
  }
}

void WritePSDViewLayers(TStream& stream, TIOParamsVals& params, TProgressRecord& progress, TList* layers,
                        TIEBitmap* bitmap) {
  TPSDLayerList records;
  // A null list writes no layer records.
  for (int i = 0; layers && i < layers->Count(); ++i) {
    const auto* layer = static_cast<const TIELayer*>(layers->Get(i));
    TPSDLayerRecord r;
    r.Bitmap = layer->Bitmap();
    r.PosX = layer->PosX, r.PosY = layer->PosY;
    r.Transparency = layer->Transparency;
    r.Visible = layer->Visible;
    r.Cropped = layer->Cropped;
    r.IsMask = layer->IsMask;
    r.Name = layer->Name;
    r.DisplayWidth = layer->GetDisplayWidth(), r.DisplayHeight = layer->GetDisplayHeight();
    r.ResampleFilter = layer->ResampleFilter, r.UseResampleFilter = layer->UseResampleFilter;
    records.push_back(std::move(r));
  }
  // The merged picture of a view's layers is in the first layer's pixel
  // format, so a grey, 16-bit or 1-bit document is written as one.
  TIEBitmap merged;
  TIEBitmap* first = records.empty() ? nullptr : records.front().Bitmap;
  // Only a non-empty merged picture whose format differs from a non-empty first layer is
  // converted, and into a local copy, so the caller's bitmap stays unchanged.
  if (bitmap && !bitmap->IsEmpty() && first && !first->IsEmpty() && first->PixelFormat() != bitmap->PixelFormat()) {
    merged.Assign(bitmap);
    merged.SetPixelFormat(first->PixelFormat());
    bitmap = &merged;
  }
  WritePSDStream(stream, params, progress, &records, bitmap);
}

void RegisterPSDViewLayers() {
  IEFilters().ReadPSDStream = ReadPSDViewLayers;
  IEFilters().WritePSDStream = WritePSDViewLayers;
}
