// The rich text control on the desktop back end (Qt offscreen): keys typed
// through Qt's events reach it, and its private format goes through the
// desktop's clipboard both ways.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>

#include "imaging/core/ie_startup.h"
#include "imaging/extras/extras_registration.h"
#include "imaging/extras/textedit/text_control.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/ui/forms.h"
#include "platform/ui/qt/qt_backend.h"

namespace {

// A dialog form on the desktop back end (Qt offscreen), keys sent to it
// through Qt's events.
class QtFormTest : public ::testing::Test {
protected:
  void StartForm(int width, int height) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto qt = MakeQtBackend();
    ASSERT_TRUE(qt);
    SetUIBackend(std::move(qt));
    InitializeUI();
    RegisterImagingExtras();
    RegisterTextMemoClipboardFormat();
    form = new TForm(Application);
    form->SetBorderStyle(bsDialog);
    form->SetClientWidth(width);
    form->SetClientHeight(height);
  }
  void TearDown() override {
    FinalizeUI();
    SetUIBackend(nullptr);
  }
  static void Settle() {
    for (int i = 0; i < 5; ++i) Application->ProcessMessages();
  }
  void Key(const std::string& key) {
    qtinput::Key(form->Handle(), key);
    Settle();
  }
  TForm* form = nullptr;
};

class QtMemoTest : public QtFormTest {
protected:
  void SetUp() override {
    StartForm(240, 120);
    control = new TIETextControl(form);
    control->SetParent(form);
    control->SetBounds(8, 8, 224, 104);
    control->Font()->SetName("DejaVu Sans");
    control->Font()->SetHeight(-14);
    form->Show();
    control->SetFocus();
    Settle();
  }
  TIETextControl* control = nullptr;
};

const QString kMemoMime = QStringLiteral("application/x-quorvane-IMAGELIB TEXTMEMO");

TEST_F(QtMemoTest, TypedKeysAndThePrivateFormatThroughTheDesktopClipboard) {
  for (const char* k : {"Shift+A", "Space", "B", "Return", "C"}) Key(k);
  ASSERT_EQ(control->Memo().Text, "A b\nc");
  // Bold on the first word, then copy everything.
  Key("Ctrl+Home");
  Key("Shift+Right");
  Key("Ctrl+B");
  Key("Ctrl+End");
  Key("Shift+Ctrl+Home");
  Key("Ctrl+C");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->text().toStdString(), "A b\r\nc");
  const QByteArray memo = data->data(kMemoMime);
  ASSERT_EQ(memo.size(), 5 * 281 + 1);
  EXPECT_EQ(static_cast<uint8_t>(memo[6 + 264]) & 1, 1);  // the first record is bold

  // Another program puts the same bytes back with other characters: the formats come in.
  QByteArray theirs = memo;
  theirs[0] = 'Z';
  auto* mime = new QMimeData;
  mime->setText(QStringLiteral("plain"));
  mime->setData(kMemoMime, theirs);
  QGuiApplication::clipboard()->setMimeData(mime);
  Key("Ctrl+End");
  Key("Ctrl+V");
  EXPECT_EQ(control->Memo().Text, "A b\ncZ b\nc");
  EXPECT_TRUE(control->GetCharFormat(5)->FontStyle & 1);
  EXPECT_FALSE(control->GetCharFormat(6)->FontStyle & 1);
}


// A memo object of the vector view edited in place on the desktop back end:
// the view lays the rich text control over the object, Qt's key events type
// into it, Esc hands the text back to the object, and a save keeps it.
class QtVectMemoTest : public QtFormTest {
protected:
  void SetUp() override {
    StartForm(420, 300);
    view = new TImageLibVect(form);
    view->SetParent(form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, 400, 280);
    view->SetCenter(false);
    view->SetScrollBars(ssNone);
    view->GetIEBitmap()->Allocate(380, 260, ie24RGB);
    view->GetIEBitmap()->Fill(0xFFFFFF);
    view->Update();
    form->Show();
    Settle();
  }
  TImageLibVect* view = nullptr;
};

TEST_F(QtVectMemoTest, KeysTypedIntoAnEditedMemoReachTheObject) {
  TIEVObject memo;
  memo.Kind = ievkMemo;
  memo.X1 = 20, memo.Y1 = 20, memo.X2 = 300, memo.Y2 = 160;
  memo.Text = "memo";
  LOGFONTA lf{};
  lf.lfHeight = -16;
  lf.lfWeight = 400;
  std::strncpy(lf.lfFaceName, "Liberation Sans", LF_FACESIZE - 1);
  memo.Font = std::make_unique<LOGFONTA>(lf);
  const int id = view->AddObjectRec(memo);
  view->EditText(id);
  Settle();
  ASSERT_TRUE(view->IsTextEditing());
  ASSERT_TRUE(view->MemoEditor()->Visible());
  for (const char* k : {"Ctrl+Home", "Shift+Q", "V", "Space", "Ctrl+End", "Return", "X"}) Key(k);
  EXPECT_EQ(view->MemoEditor()->Memo().Text, "Qv memo\nx");
  Key("Escape");
  EXPECT_FALSE(view->IsTextEditing());
  EXPECT_EQ(view->GetObjectRec(id)->Text, "Qv memo\nx");
  TMemoryStream stream;
  ASSERT_TRUE(view->SaveObjectsToStream(stream, IEV_ALL_OBJECTS));
  stream.SetPosition(0);
  TImageLibVect other(nullptr);
  ASSERT_TRUE(other.LoadObjectsFromStream(stream, false));
  EXPECT_EQ(other.GetObjectRec(other.GetObjFromIndex(0))->Text, "Qv memo\nx");
}

// The objects' private clipboard name is registered with the desktop once, apart
// from the memo's, and asking for it again gives the same format.
TEST_F(QtVectMemoTest, TheObjectsPrivateFormatIsOneDesktopFormat) {
  LibraryStaticInit();  // the library's start-up registers the name
  const UINT vect = VectClipboardFormat();
  ASSERT_NE(vect, 0u);
  EXPECT_NE(vect, TextMemoClipboardFormat());
  EXPECT_EQ(RegisterClipboardFormat("IMAGELIB VECT"), vect);
  char name[64] = {};
  ASSERT_GT(GetClipboardFormatName(vect, name, sizeof name), 0);
  EXPECT_STREQ(name, "IMAGELIB VECT");
  LibraryStaticDone();
}

}  // namespace
