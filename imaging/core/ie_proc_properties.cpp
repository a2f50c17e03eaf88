// The processing component's published settings in the framework's property
// stream: each is written only where it differs from its stored default, in
// the framework's own value kinds (identifiers for enumerations and component
// references, member names for sets), and read back under the same names.
#include <iterator>

#include "imaging/core/ie_proc.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/filer.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// Turns a resolved component into a picture link; when it is unset or gives null, the
// AttachedTImage reference read from a stream is dropped.
std::function<std::unique_ptr<TIEPictureLink>(TComponent* holder)> IEPictureLinkFor;

namespace {

// Indexed by TMsgLanguage value, so the order must follow the enumeration; the static_assert
// checks only that the count reaches msUser.
constexpr const char* kLanguageNames[] = {
    "msSystem",   "msEnglish", "msItalian", "msGerman",  "msSpanish",  "msFrench",   "msPortuguese",
    "msGreek",    "msRussian", "msDutch",   "msSwedish", "msPolish",   "msJapanese", "msCzech",
    "msFinnish",  "msFarsi",   "msChinese", "msChineseTraditional",     "msDanish",   "msTurkish",
    "msKorean",   "msHungarian", "msArabic", "msSerbian", "msUser",
};
static_assert(std::size(kLanguageNames) == msUser + 1);

// Index i names set member E(i), in both WriteSet and ReadSet.
constexpr const char* kPreviewsParamsNames[] = {"prppShowResetButton", "prppHardReset"};
constexpr const char* kFontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

// Every malformed or unknown value ends the read with EReadError.
[[noreturn]] void InvalidValue() { throw EReadError("Invalid property value"); }

void WriteIdent(TWriter* w, const std::string& name) {
  w->WriteValue(vaIdent);
  w->WriteStr(name);
}

std::string ReadIdent(TReader* r) {
  // Any value kind other than an identifier throws before the string is read.
  if (r->ReadValue() != vaIdent) InvalidValue();
  return r->ReadStr();
}

// The index of name in names (without regard to case), else an invalid value.
template <size_t N> int IndexOfName(const char* const (&names)[N], const std::string& name) {
  // Worked: "MSENGLISH" gives 1; a name not in the list throws.
  for (size_t i = 0; i < N; ++i)
    if (SameText(names[i], name)) return int(i);
  InvalidValue();
}

// Member names in index order, ended by an empty string: {fsBold, fsUnderline} writes "fsBold",
// "fsUnderline", "".
template <class E, size_t N> void WriteSet(TWriter* w, const TSet<E>& set, const char* const (&names)[N]) {
  w->WriteValue(vaSet);
  for (size_t i = 0; i < N; ++i)
    if (set.Contains(E(i))) w->WriteStr(names[i]);
  w->WriteStr("");
}

template <class E, size_t N> TSet<E> ReadSet(TReader* r, const char* const (&names)[N]) {
  if (r->ReadValue() != vaSet) InvalidValue();
  TSet<E> set;
  // Starts from an empty set and stops at the empty string, so members not named are left out; a
  // repeated name is harmless and an unknown one throws.
  for (std::string name = r->ReadStr(); !name.empty(); name = r->ReadStr()) set.Include(E(IndexOfName(names, name)));
  return set;
}

// The component a stream names: the owner itself or one of its components.
TComponent* ResolveReference(TComponent* self, const std::string& name) {
  // Nothing resolves without an owner or a name; the owner's own name is matched without regard to
  // case before its components are searched, and a name found nowhere gives null.
  TComponent* owner = self->Owner();
  if (!owner || name.empty()) return nullptr;
  if (SameText(owner->Name(), name)) return owner;
  return owner->FindComponent(name);
}

}  // namespace

void TImageLibProc::DefineProperties(TFiler* filer) {
  TComponent::DefineProperties(filer);
  // A freshly made TFont supplies the defaults the preview font is compared with; each font part
  // is written only where it differs, and reading changes FPreviewFont in place.
  const TFont defaultFont;
  TFont& font = *FPreviewFont;

  // The name is taken now, so the writer writes the attached component's name as it was when
  // properties were defined; an empty name means nothing is written.
  const std::string viewName = FViewComponent ? FViewComponent->Name() : std::string();
  filer->DefineProperty(
      "AttachedImageLib",
      [this](TReader* r) {
        TComponent* found = ResolveReference(this, ReadIdent(r));
        // Only a TIEViewLink is attached; any other component, or none, leaves the setting as it
        // was.
        if (auto* view = dynamic_cast<TIEViewLink*>(found)) SetAttachedImageLib(view);
      },
      [viewName](TWriter* w) { WriteIdent(w, viewName); }, !viewName.empty());
  filer->DefineProperty(
      "AutoUndo", [this](TReader* r) { SetAutoUndo(r->ReadBoolean()); },
      [this](TWriter* w) { w->WriteBoolean(AutoUndo()); }, !AutoUndo());
  filer->DefineProperty(
      "Background", [this](TReader* r) { SetBackground(uint32_t(r->ReadInteger())); },
      [this](TWriter* w) { w->WriteInteger(int32_t(Background())); }, Background() != 0);
  filer->DefineProperty(
      "MsgLanguage", [this](TReader* r) { SetMsgLanguage(TMsgLanguage(IndexOfName(kLanguageNames, ReadIdent(r)))); },
      [this](TWriter* w) { WriteIdent(w, kLanguageNames[FMsgLanguage]); }, FMsgLanguage != msSystem);
  filer->DefineProperty(
      "PreviewsParams",
      [this](TReader* r) { PreviewsParams = ReadSet<TPRPreviewsParamsItems>(r, kPreviewsParamsNames); },
      [this](TWriter* w) { WriteSet(w, PreviewsParams, kPreviewsParamsNames); }, !PreviewsParams.Empty());
  filer->DefineProperty(
      "PreviewFont.Charset", [&font](TReader* r) { font.SetCharset(TFontCharset(r->ReadInteger())); },
      [&font](TWriter* w) { w->WriteInteger(int32_t(font.Charset())); }, font.Charset() != defaultFont.Charset());
  filer->DefineProperty(
      "PreviewFont.Color", [&font](TReader* r) { font.SetColor(TColor(r->ReadInteger())); },
      [&font](TWriter* w) { w->WriteInteger(int32_t(font.Color())); }, font.Color() != defaultFont.Color());
  filer->DefineProperty(
      "PreviewFont.Height", [&font](TReader* r) { font.SetHeight(r->ReadInteger()); },
      [&font](TWriter* w) { w->WriteInteger(int32_t(font.Height())); }, font.Height() != defaultFont.Height());
  filer->DefineProperty(
      "PreviewFont.Name", [&font](TReader* r) { font.SetName(r->ReadString()); },
      [&font](TWriter* w) { w->WriteString(font.Name()); }, font.Name() != defaultFont.Name());
  filer->DefineProperty(
      "PreviewFont.Style", [&font](TReader* r) { font.SetStyle(ReadSet<TFontStyle>(r, kFontStyleNames)); },
      [&font](TWriter* w) { WriteSet(w, font.Style(), kFontStyleNames); }, !(font.Style() == defaultFont.Style()));
  filer->DefineProperty(
      "PreviewFontEnabled", [this](TReader* r) { SetPreviewFontEnabled(r->ReadBoolean()); },
      [this](TWriter* w) { w->WriteBoolean(PreviewFontEnabled()); }, PreviewFontEnabled());

  const std::string pictureName = FPictureComponent ? FPictureComponent->Name() : std::string();
  filer->DefineProperty(
      "AttachedTImage",
      [this](TReader* r) {
        TComponent* found = ResolveReference(this, ReadIdent(r));
        // The hook's link is attached only when the name resolves and the hook exists and gives a
        // link.
        std::unique_ptr<TIEPictureLink> link = found && IEPictureLinkFor ? IEPictureLinkFor(found) : nullptr;
        if (link) SetAttachedPicture(std::move(link));
      },
      [pictureName](TWriter* w) { WriteIdent(w, pictureName); }, !pictureName.empty());
  filer->DefineProperty(
      "UndoLimit", [this](TReader* r) { SetUndoLimit(r->ReadInteger()); },
      [this](TWriter* w) { w->WriteInteger(UndoLimit()); }, UndoLimit() != 1);
  filer->DefineProperty(
      "AutoConvertFormat", [this](TReader* r) { SetAutoConvertFormat(r->ReadBoolean()); },
      [this](TWriter* w) { w->WriteBoolean(AutoConvertFormat()); }, !AutoConvertFormat());
  // Read only in effect: a stream that holds it is read and the value dropped.
  filer->DefineProperty(
      "ImageLibVersion", [](TReader* r) { r->SkipValue(); }, nullptr, false);
}
