// In-place editing of text and memo objects (a one-line edit over a text, the
// rich text control over a memo), and copying objects between vector views.
#include <algorithm>
#include <cmath>

#include "imaging/core/ie_bitmap.h"
#include "imaging/extras/textedit/ie_edit.h"
#include "imaging/extras/textedit/text_control.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_picture.h"

// Moves the text and formats out of the record and leaves it empty. If there are no formats, the
// index is dropped and not moved.
TIEMemoText TakeMemoOfRecord(TIEVObject& record) {
  TIEMemoText memo;
  memo.Text = std::move(record.Text);
  // A moved-from string has unspecified contents, so it is cleared explicitly.
  record.Text.clear();
  // A memo may come without its index (streams allow it): its formats stay,
  // and LoadText puts every character at the first record.
  if (!record.CharFormats.empty()) {
    memo.CharFormatIndex = std::move(record.CharFormatIndex);
    for (const TIECharFormatBytes& b : record.CharFormats) memo.CharFormats.push_back(TextFormatFromBytes(b.data()));
  }
  record.CharFormatIndex.clear();
  record.CharFormats.clear();
  return memo;
}

// Reverses TakeMemoOfRecord: each format goes back into its byte form and the index is restored
// beside the formats.
void GiveMemoToRecord(TIEVObject& record, TIEMemoText&& memo) {
  record.Text = std::move(memo.Text);
  record.CharFormatIndex = std::move(memo.CharFormatIndex);
  record.CharFormats.clear();
  for (const TIETextFormat& f : memo.CharFormats) {
    TIECharFormatBytes b{};
    TextFormatToBytes(f, b.data());
    record.CharFormats.push_back(b);
  }
  // An index is only kept when there are formats for it to point at.
  if (record.CharFormats.empty()) record.CharFormatIndex.clear();
}

TNotifyEvent TImageLibVect::OnTextEditCursorMoved() const {
  // This yields an empty event until StartTextEditors has created the memo control.
  return FMemoEditor ? FMemoEditor->OnCursorMoved : TNotifyEvent();
}

void TImageLibVect::SetOnTextEditCursorMoved(TNotifyEvent handler) {
  // Without a memo control the handler is discarded.
  if (FMemoEditor) FMemoEditor->OnCursorMoved = std::move(handler);
}

void TImageLibVect::StartTextEditors() {
  // Both editors are created hidden. EditText, PlaceTextEditor and the key handlers dereference
  // them, so this must run first.
  FTextEditor = new TIEEdit(this);
  FTextEditor->SetVisible(false);
  FMemoEditor = new TIETextControl(this);
  FMemoEditor->SetVisible(false);
  FRubberPen.SetColor(clBlack);
  FRubberPen.SetWidth(1);
  FRubberPen.SetStyle(psSolid);
  FRubberPen.SetMode(pmNot);
}

// Only text and memo objects with a non-negative id are accepted. Any edit already running is
// ended before the id is switched, so only one object is edited at a time.
void TImageLibVect::EditText(int hobj) {
  TIEVObject* R = GetObjectRec(hobj);
  if (hobj < 0 || R == nullptr || (R->Kind != ievkText && R->Kind != ievkMemo)) return;
  if (IsTextEditing()) ResetEditing();
  FTextEditId = hobj;
  ActivateTextEdit();
}

void TImageLibVect::ActivateTextEdit() {
  TIEVObject* R = GetObjectRec(FTextEditId);
  // An object that is not marked editable, or is not text or memo, leaves FTextEditId at -1, so
  // the later placing and applying code sees no edit.
  if (R == nullptr || !R->TextEditable || (R->Kind != ievkText && R->Kind != ievkMemo)) {
    FTextEditId = -1;
    return;
  }
  if (R->Kind == ievkText) {
    FTextEditor->SetParent(this);
    FTextEditor->SetBorderStyle(bsNone);
    PlaceTextEditor();
    FTextEditor->OnKeyDown = [this](TObject* s, WORD& key, TShiftState shift) { TextEditKeyDown(s, key, shift); };
    // The change handler is detached while the stored text is loaded, so loading never runs the
    // auto-size code. ClearUndo then makes the loaded text the state that Escape's undo returns
    // to.
    FTextEditor->OnChange = nullptr;
    FTextEditor->SetText(R->Text);
    FTextEditor->ClearUndo();
    FTextEditor->OnChange = [this](TObject* s) { TextEditChange(s); };
    FTextEditor->Show();
    if (FTextEditor->CanFocus()) FTextEditor->SetFocus();
    if (OnActivateTextEdit) OnActivateTextEdit(this);
    if (OnTextEdit) OnTextEdit(this, FTextEditId, FTextEditor);
  } else {
    FMemoEditor->SetBackgroundBitmap(GetBackBufferBitmap());
    FMemoEditor->SetParent(this);
    PlaceTextEditor();
    FMemoEditor->OnKeyDown = [this](TObject* s, WORD& key, TShiftState shift) { MemoEditKeyDown(s, key, shift); };
    // The memo's text and formats move into the control and the record stays empty until
    // ApplyTextEdit hands them back through GiveMemoToRecord.
    FMemoEditor->LendMemo(TakeMemoOfRecord(*R));
    FMemoEditor->LoadText();
    FMemoEditor->Show();
    if (FMemoEditor->CanFocus()) FMemoEditor->SetFocus();
    FMemoEditor->Update();
    if (OnActivateTextEdit) OnActivateTextEdit(this);
    if (OnTextEdit) OnTextEdit(this, FTextEditId, FMemoEditor);
  }
  Update();
}

void TImageLibVect::PlaceTextEditor() {
  TIEVObject* R = GetObjectRec(FTextEditId);
  if (FTextEditId < 0 || R == nullptr) return;
  // Object corners become view pixels through the object's layer.
  const int x1 = static_cast<int>(ObjToViewX(R->X1, R->Layer)), y1 = static_cast<int>(ObjToViewY(R->Y1, R->Layer));
  const int x2 = static_cast<int>(ObjToViewX(R->X2, R->Layer)), y2 = static_cast<int>(ObjToViewY(R->Y2, R->Layer));
  // Zoom is a percentage, so 150 becomes a factor of 1.5.
  const double zy = Zoom() / 100.0;
  const std::string face = R->Font ? std::string(R->Font->lfFaceName) : std::string("Arial");
  if (R->Kind == ievkText) {
    // The size is kept at least one pixel, so an empty or inverted box still gets a usable editor.
    FTextEditor->SetBounds(x1, y1, std::max(x2 - x1, 1), std::max(y2 - y1, 1));
    FTextEditor->Font()->SetColor(R->PenColor);
    // A non-solid brush would not fill the box, so the editor shows the view background instead.
    FTextEditor->SetColor(R->BrushStyle != bsSolid ? Background() : R->BrushColor);
    // For example, lfHeight -12 at zoom 150 gives -18. With no font or a zero height, the box
    // height is used instead.
    const int h = R->Font && R->Font->lfHeight != 0 ? static_cast<int>(R->Font->lfHeight * zy) : y2 - y1;
    FTextEditor->Font()->SetHeight(h);
    FTextEditor->Font()->SetName(face);
    FTextEditor->Font()->SetStyle(GetObjFontStyles(FTextEditId));
  } else {
    // Memo bounds include both corners: x1 10 and x2 20 give a width of 11.
    FMemoEditor->SetBounds(x1, y1, std::max(x2 - x1 + 1, 1), std::max(y2 - y1 + 1, 1));
    FMemoEditor->SetMargins(R->MemoFrame[0], R->MemoFrame[1], R->MemoFrame[2], R->MemoFrame[3]);
    TFont* f = FMemoEditor->Font();
    f->SetName(face);
    f->SetStyle(GetObjFontStyles(FTextEditId));
    f->SetColor(R->PenColor);
    // Height 0 resolved as the memo painter resolves it; the control zooms it.
    f->SetHeight(ResolvedFontHeight(R->Font ? R->Font->lfHeight : 0));
    FMemoEditor->CharBackBrush()->SetColor(R->BrushColor);
    FMemoEditor->CharBackBrush()->SetStyle(static_cast<TBrushStyle>(R->MemoBackBrushStyle));
    FMemoEditor->SetDefaultAlignment(R->TextAlign);
    FMemoEditor->BoxBrush()->SetColor(R->BrushColor);
    FMemoEditor->BoxBrush()->SetStyle(static_cast<TBrushStyle>(R->BrushStyle));
    FMemoEditor->SetFixedFont(R->MemoFixedFont);
    FMemoEditor->SetAutoHeight(R->TextAutoSize);
    FMemoEditor->SetLineSpacing(R->MemoLineSpacing);
    FMemoEditor->BorderPen()->SetColor(R->MemoBorderColor);
    FMemoEditor->BorderPen()->SetStyle(static_cast<TPenStyle>(R->MemoBorderStyle));
    FMemoEditor->SetFixedLineHeight(R->MemoDefaultLineHeight);
    FMemoEditor->SetZoom(Zoom() / 100.0);
  }
}

void TImageLibVect::TextEditChange(TObject*) {
  TIEVObject* R = GetObjectRec(FTextEditId);
  // Only auto-sizing text objects follow their typed width.
  if (R == nullptr || !R->TextAutoSize) return;
  TCanvas* c = Canvas();
  if (c == nullptr) return;
  c->Font()->Assign(FTextEditor->Font());
  const int w = c->TextWidth(FTextEditor->Text());
  FTextEditor->SetWidth(w);
  const double zx = Zoom() / 100.0;
  // The width of an "M" is added as slack and the sum is converted to object units. For example, w
  // 100 and M 10 at zoom 200 set X2 to X1 plus 55.
  R->X2 = R->X1 + static_cast<int>((w + c->TextWidth("M")) / zx);
  Update();
}

void TImageLibVect::TextEditKeyDown(TObject*, WORD& key, TShiftState shift) {
  // The user handler runs first, so it can change key or set it to 0 before Enter or Escape is
  // acted on.
  if (OnTextKeyDown) OnTextKeyDown(FTextEditor, key, shift);
  if (key == VK_RETURN) {
    // Zeroing key stops the edit control from handling the key itself.
    key = 0;
    ResetEditing();
    DoVectorialChanged();
  } else if (key == VK_ESCAPE) {
    key = 0;
    // The undo returns to the text loaded in ActivateTextEdit before the edit ends.
    FTextEditor->Perform(WM_UNDO, 0, 0);
    ResetEditing();
  }
}

void TImageLibVect::MemoEditKeyDown(TObject*, WORD& key, TShiftState shift) {
  if (OnTextKeyDown) OnTextKeyDown(FMemoEditor, key, shift);
  // Only Escape ends a memo edit, and it does so without undo. Enter passes through to the
  // control.
  if (key == VK_ESCAPE) {
    key = 0;
    ResetEditing();
  }
}

void TImageLibVect::ApplyTextEdit() {
  TIEVObject* R = GetObjectRec(FTextEditId);
  if (FTextEditId < 0 || R == nullptr) return;
  // Zoom is clamped above zero so the divisions below cannot divide by zero.
  const double zx = std::max(Zoom(), 1e-9) / 100.0;
  if (R->Kind == ievkText) {
    R->Text = FTextEditor->Text();
    if (R->TextAutoSize && !FDestroying) {
      if (TCanvas* c = Canvas()) {
        c->Font()->Assign(FTextEditor->Font());
        // Unlike TextEditChange, no "M" slack is added here.
        R->X2 = R->X1 + static_cast<int>(c->TextWidth(R->Text) / zx);
      }
    }
    FTextEditor->OnChange = nullptr;
    FTextEditor->OnKeyDown = nullptr;
    FTextEditor->Hide();
  } else {
    // Formats are packed and the height is read before TakeMemo empties the control.
    FMemoEditor->PackFormats();
    // For example, a client height of 300 at zoom 150 sets Y2 to Y1 plus 200.
    if (R->TextAutoSize && !FDestroying) R->Y2 = R->Y1 + static_cast<int>(FMemoEditor->ClientHeight() / zx);
    GiveMemoToRecord(*R, FMemoEditor->TakeMemo());
    FMemoEditor->OnKeyDown = nullptr;
    FMemoEditor->SetBackgroundBitmap(nullptr);
    FMemoEditor->Hide();
  }
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  // While the view is being destroyed, focus is not taken back.
  if (!FDestroying && CanFocus()) SetFocus();
  DoVectorialChanged();
}

void TImageLibVect::DoEnter() {
  TImageLibView::DoEnter();
  TIEVObject* R = GetObjectRec(FTextEditId);
  if (FTextEditId >= 0 && R != nullptr) {
    // When the view gains focus, it passes focus on to whichever editor is visible for the current
    // object.
    if (R->Kind == ievkMemo && FMemoEditor->Visible() && FMemoEditor->CanFocus())
      FMemoEditor->SetFocus();
    else if (R->Kind == ievkText && FTextEditor->Visible() && FTextEditor->CanFocus())
      FTextEditor->SetFocus();
  }
  Invalidate();
}

// ---- copying ----

int TImageLibVect::CopyObjectTo(int id, TImageLibVect& destination) {
  TIEVObject* R = GetObjectRec(id);
  if (R == nullptr) return IEV_NO_OBJECT;
  int slot = -1;
  // A bitmap is copied only for bitmap objects or memos with a bitmap, and only when their slot
  // index is valid.
  if ((R->Kind == ievkBitmap || (R->Kind == ievkMemo && R->MemoHasBitmap)) && R->BitmapIndex >= 0) {
    if (TIEBitmap* b = GetBitmapAt(R->BitmapIndex)) {
      slot = destination.NewBitmapSlot();
      // The destination gets its own copy of the bitmap, with one user.
      destination.FBitmaps[static_cast<size_t>(slot)].Bitmap = TIEBitmap::CreateCopy(*b);
      destination.FBitmaps[static_cast<size_t>(slot)].Count = 1;
    }
  }
  // The record's slot number means nothing in the other view's table.
  const int32_t ownSlot = R->BitmapIndex;
  // The slot index is cleared while the record is added, so the copy never points into the wrong
  // table. It is then restored on the source.
  R->BitmapIndex = -1;
  const int nid = destination.AddObjectRec(*R);
  R->BitmapIndex = ownSlot;
  if (TIEVObject* N = destination.GetObjectRec(nid)) {
    if (slot >= 0) N->BitmapIndex = slot;
    if (R->UserDataLen > 0 && R->UserData != nullptr) {
      // User data is copied into the new record's own store and its pointer is moved there, so the
      // copy does not share the source's buffer.
      N->UserDataStore.assign(static_cast<uint8_t*>(R->UserData), static_cast<uint8_t*>(R->UserData) + R->UserDataLen);
      N->UserData = N->UserDataStore.data();
      N->UserDataLen = R->UserDataLen;
    }
  }
  destination.Update();
  // The result is the new id in the destination, or IEV_NO_OBJECT when the source id is unknown.
  return nid;
}

void TImageLibVect::CopyObjectsTo(TImageLibVect& destination) {
  // The list as it is now: copying onto this view itself grows it as it goes.
  const std::vector<int32_t> ids = FObjectIds;
  for (int32_t id : ids) CopyObjectTo(id, destination);
  destination.Update();
}

void TImageLibVect::Assign(TObject* source) {
  TImageLibView::Assign(source);
  // A null source clears all objects. A source that is not a vector view only gets the base class
  // assign.
  if (source == nullptr) {
    ResetEditing();
    RemoveAllObjects();
    return;
  }
  if (auto* other = dynamic_cast<TImageLibVect*>(source)) {
    // Self-assign must stop here, because RemoveAllObjects would otherwise erase the objects
    // before they could be copied.
    if (other == this) return;
    ResetEditing();
    RemoveAllObjects();
    other->CopyObjectsTo(*this);
    SetMeasureScale(other->MeasureScale());
    DoVectorialChanged();
    Update();
  }
}

void TImageLibVect::SetObjGripImage(TPicture* picture) {
  if (!FGripImage) FGripImage = std::make_unique<TPicture>();
  FGripImage->Assign(picture);
  if (TGraphic* g = FGripImage->Graphic(); g != nullptr && !g->Empty())
    GripSize = std::max(g->Width(), g->Height()) / 2;
}
