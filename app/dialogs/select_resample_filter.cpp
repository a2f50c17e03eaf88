/*
 * Builds the resample-filter chooser in code and runs it modally through SelectResampleFilter.
 * That function selects the given index, hooks the caller's click callback, places the form, and
 * records it in gOpen for OpenResampleFilterChooser while ShowModal runs. Clicks in the list pass
 * the item index to OnFilterClick, and a double click closes the form as OK. The close query stops
 * an OK close while nothing is selected in a non-empty list, and the result is the selected index
 * on OK, else -1.
 */
#include "app/dialogs/select_resample_filter.h"

#include <vector>

#include "base/form_texts.h"
#include "base/ui_helpers.h"
#include "base/ui_windows.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/ui_paint.h"

namespace {
// Points at the stack form only while ShowModal runs. It is cleared on a normal return and when an
// exception passes, so it never outlives the form.
TfmSelectRF* gOpen = nullptr;

// The position in this array is the item index that callers pass in and get back.
const char* const kFilterNames[10] = {"None",     "Triangle", "Hermite", "Bell",   "BSpline",
                                      "Lanczos3", "Mitchell", "Nearest", "Linear", "Auto"};
}  // namespace

TfmSelectRF::TfmSelectRF(TComponent* owner) : TForm(owner) {
  SetName("fmSelectRF");
  SetCaption("Select Resample Filter ");
  SetBorderStyle(bsDialog);
  SetClientWidth(196);
  SetClientHeight(232);
  Label1 = new TLabel(this);
  Label1->SetParent(this);
  Label1->SetBounds(8, 8, 180, 13);
  Label1->SetCaption("Resample filters");
  ListBox = new TListBox(this);
  ListBox->SetParent(this);
  ListBox->SetBounds(8, 26, 180, 164);
  for (const char* name : kFilterNames) ListBox->Items()->Add(name);
  ListBox->OnClick = [this](TObject* s) { ListBoxClick(s); };
  ListBox->OnDblClick = [this](TObject* s) { ListBoxDblClick(s); };
  btOk = new TButton(this);
  btOk->SetParent(this);
  btOk->SetBounds(24, 200, 75, 25);
  btOk->SetCaption("OK");
  btOk->SetDefault(true);
  btOk->SetModalResult(mrOk);
  btCancel = new TButton(this);
  btCancel->SetParent(this);
  btCancel->SetBounds(108, 200, 75, 25);
  btCancel->SetCaption("Cancel");
  btCancel->SetCancel(true);
  btCancel->SetModalResult(mrCancel);
  OnCloseQuery = [this](TObject* s, bool& can) { FormCloseQuery(s, can); };
}

void TfmSelectRF::ListBoxClick(TObject*) {
  // Passes on whatever ItemIndex reports, without checking it.
  if (OnFilterClick) OnFilterClick(ListBox->ItemIndex());
}

// Closing through the modal result still runs FormCloseQuery, as OK does.
void TfmSelectRF::ListBoxDblClick(TObject*) { SetModalResult(mrOk); }

void TfmSelectRF::FormCloseQuery(TObject*, bool& canClose) {
  // Only an OK close is checked, so other results always close. An empty list lets OK through, so
  // the dialog can still close.
  if (ModalResult() == mrOk && ListBox->ItemIndex() < 0 && ListBox->Count() > 0) {
    MessageBox(Handle(), "List item not selected", Caption().c_str(), MB_OK | MB_ICONWARNING);
    canClose = false;
  }
}

TfmSelectRF* OpenResampleFilterChooser() { return gOpen; }

namespace {
// Left of the pointer where the command was given with the mouse. From the
// keyboard the pointer may rest anywhere (in a corner of the screen, on the
// menu bar): the chooser then opens by the window, left of the button that
// opens it too. It is kept inside the screen where it opens: the primary
// one's edges, or the work area of a screen beside it.
void PlaceChooser(TfmSelectRF& form, TControl* button) {
  TPoint at = Mouse->CursorPos();
  bool byPointer = true;
  TCustomForm* window = button ? GetParentForm(button) : nullptr;
  if (window && window->Visible() && button->Visible() &&
      !PtInRect(window->ClientRect(), window->ScreenToClient(at))) {
    // The button's centre in screen coordinates stands in for the pointer.
    at = button->ClientToScreen(Point(button->Width() / 2, button->Height() / 2));
    byPointer = false;
  }
  TRect screen = ScreenBesideThePrimary(at);
  // With an empty rectangle, the pointer case uses the general placement helper, and the button
  // case falls back to the primary screen's rectangle.
  if (screen.right <= screen.left) {
    if (byPointer) {
      PlaceFormLeftOfCursor(&form);
      return;
    }
    screen = Screen->PrimaryRect();
  }
  // The position is worked out relative to the screen's top-left corner and shifted back when the
  // form is placed.
  const TPoint p = FormPositionLeftOfCursor(Point(at.x - screen.left, at.y - screen.top), form.Width(), form.Height(),
                                            TSize{screen.right - screen.left, screen.bottom - screen.top});
  form.SetBounds(screen.left + p.x, screen.top + p.y, form.Width(), form.Height());
}
}  // namespace

int SelectResampleFilter(int index, std::function<void(int)> onClick, TControl* button) {
  InitializeUI();
  TfmSelectRF form(Application);
  TranslateForm(&form);
  form.ListBox->SetItemIndex(index);
  form.OnFilterClick = std::move(onClick);
  PlaceChooser(form, button);
  // It is set before ShowModal, so code running inside the modal loop can find the form.
  gOpen = &form;
  TModalResult result = mrCancel;
  try {
    result = form.ShowModal();
  } catch (...) {
    gOpen = nullptr;
    throw;
  }
  gOpen = nullptr;
  // ItemIndex is read after ShowModal returns, while the form still exists.
  return result == mrOk ? form.ListBox->ItemIndex() : -1;
}
