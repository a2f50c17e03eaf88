// The dialog word tables as the library's start-up fills them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/ie_word_table.h"
#include "imaging/extras/words/word_tables.h"
#include "platform/win/locale.h"
#include "platform/win/resources.h"
#include "support/test_support.h"

namespace {

// Writes each wchar_t as one code point in UTF-8, so that table words can be compared with narrow
// literals and resource strings. For example, é (0xE9) is below 0x800 and becomes 0xC3 0xA9.
std::string Utf8(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) {
    const uint32_t cp = uint32_t(c);
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
      out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    else
      out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)), out += char(0x80 | ((cp >> 6) & 0x3F)),
          out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

// Each test starts from freshly filled tables and ends with the thread locale reset and the tables
// cleared, so no test sees another's edits.
class WordTables : public ::testing::Test {
protected:
  void SetUp() override {
    // Clears before filling so that words an earlier test changed cannot survive into this fill.
    ClearWordTables();
    SetWordTableFiller(FillAllWordTables);
    FillWordTables();
  }
  void TearDown() override {
    // The msSystem test changes the thread locale, and the msSystem row reads it, so the locale is
    // reset before the next test.
    SetThreadLocale(0);
    ClearWordTables();
  }
};

// Every English slot must equal the string resource at kWordResourceBase + slot, and that resource
// must not be empty.
TEST_F(WordTables, EnglishRowEqualsTheStringResources) {
  for (int slot = 0; slot < kIEWordCount; ++slot) {
    const std::string resource = LoadStr(HInstance, kWordResourceBase + unsigned(slot));
    EXPECT_FALSE(resource.empty()) << slot;
    EXPECT_EQ(Utf8(GetLanguageWord(slot, msEnglish)), resource) << slot;
  }
  EXPECT_EQ(Utf8(GetLanguageWord(0, msEnglish)), "Preview");
  EXPECT_EQ(Utf8(GetLanguageWord(128, msEnglish)),
            "Automatically updates your preview with the changes you have selected");
  EXPECT_EQ(Utf8(GetLanguageWord(157, msEnglish)), "Thumbnails");
  // An 8-byte buffer holds 7 characters and the terminator, so slot 128's long sentence loads as
  // "Automat" with a count of 7. The id base + 200 loads nothing and returns 0.
  char buffer[8];
  EXPECT_EQ(LoadString(HInstance, kWordResourceBase + 128, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "Automat");
  EXPECT_EQ(LoadString(HInstance, kWordResourceBase + 200, buffer, sizeof buffer), 0);
}

TEST_F(WordTables, TheUserRowStaysEmpty) {
  // With English emptied, a word read for msUser is its own: empty.
  for (int slot = 0; slot < kIEWordCount; ++slot) SetLanguageWord(msEnglish, slot, "");
  // Every slot is checked, so a single fallback to another row would show up here.
  for (int slot = 0; slot < kIEWordCount; ++slot) EXPECT_EQ(GetLanguageWord(slot, msUser), L"") << slot;
}

TEST_F(WordTables, SampleWordsGapsAndRepeats) {
  struct Case {
    TMsgLanguage language;
    int slot;
    const char* word;
  };
  // Slots 0, 4, 153 and 157 give translated words. Italian slot 157 and the gap rows read the
  // English text.
  const Case cases[] = {
      {msItalian, 0, "Anteprima"},          {msGerman, 0, "Vorschau"},
      {msFrench, 0, "Prévisualisation"},    {msGreek, 0, "Προεπισκόπηση"},
      {msRussian, 0, "Просмотр"},           {msJapanese, 0, "プレビュー"},
      {msChinese, 0, "预览"},               {msChineseTraditional, 0, "預覽"},
      {msItalian, 4, "Annulla"},            {msGerman, 4, "Abbruch"},
      {msFrench, 4, "Annuler"},             {msGreek, 4, "Άκυρο"},
      {msRussian, 4, "Отмена"},             {msJapanese, 4, "キャンセル"},
      {msChinese, 4, "取消"},               {msChineseTraditional, 4, "取消"},
      {msItalian, 153, "Pagina %d di %d"},  {msGerman, 153, "Seite %d of %d"},
      {msFrench, 153, "Page %d sur %d"},    {msGreek, 153, "Σελίδα %d από %d"},
      {msRussian, 153, "страница %d из %d"}, {msJapanese, 153, "Page %d of %d"},
      {msFrench, 157, "Miniatures"},        {msGreek, 157, "Μικρογραφίες"},
      {msRussian, 157, "Эскизы"},           {msItalian, 157, "Thumbnails"},
      // Gaps read as English; Portuguese keeps the second of its two texts.
      {msGreek, 128, "Automatically updates your preview with the changes you have selected"},
      {msPolish, 123, "Rate"},              {msArabic, 157, "Thumbnails"},
      {msSerbian, 157, "Thumbnails"},       {msPortuguese, 152, "Selecionar um Dispositivo"},
  };
  // Prints the row and slot on failure, so a failing case can be found among the thirty.
  for (const Case& c : cases) EXPECT_EQ(Utf8(GetLanguageWord(c.slot, c.language)), c.word) << int(c.language) << " " << c.slot;
}

TEST_F(WordTables, TheSystemRowFollowsTheLocaleWithoutFallback) {
  SetThreadLocale(0x0407);  // German
  EXPECT_EQ(Utf8(GetLanguageWord(4, msSystem)), "Abbruch");
  SetThreadLocale(0x0409);  // English
  EXPECT_EQ(Utf8(GetLanguageWord(4, msSystem)), "Cancel");
  SetThreadLocale(0x0408);  // Greek: the gap stays a gap
  // Through msGreek, slot 128 reads the English sentence (see the previous test), but through
  // msSystem it stays empty.
  EXPECT_EQ(GetLanguageWord(128, msSystem), L"");
  SetThreadLocale(0x0404);  // Taiwan: the traditional row
  EXPECT_EQ(Utf8(GetLanguageWord(4, msSystem)), "取消");
  // 0x0C04 gets no row, even though 0x0404 maps to the traditional row.
  SetThreadLocale(0x0C04);  // Hong Kong: no row of its own, no word
  EXPECT_EQ(GetLanguageWord(4, msSystem), L"");
}

// Appends x as four little-endian bytes, for example 258 as 02 01 00 00.
void Put32(std::vector<uint8_t>& v, int32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
}

// Sends every word of rows 1 to 23 to words_oracle.py as records of (row, slot, byte length, UTF-8
// bytes). The test passes only if the script exits 0 and writes nothing.
TEST_F(WordTables, EveryWordEncodesInItsRowsCodePageAndKeepsItsPlaceholdersOracle) {
  // The test is skipped, not failed, when Python with its codecs module cannot be run.
  if (!qvtest::HavePython("codecs"))
    GTEST_SKIP() << "python3 is not available";
  std::vector<uint8_t> input;
  for (int row = 1; row <= 23; ++row)
    for (int slot = 0; slot < kIEWordCount; ++slot) {
      const std::string w = Utf8(GetLanguageWord(slot, TMsgLanguage(row)));
      Put32(input, row), Put32(input, slot), Put32(input, int32_t(w.size()));
      input.insert(input.end(), w.begin(), w.end());
    }
  std::vector<uint8_t> output;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/extras/words/words_oracle.py", input,
                                    output, &log),
            0)
      << log;
  EXPECT_EQ(std::string(output.begin(), output.end()), "");
}

}  // namespace

namespace {

// Sends the same records for rows 2 to 23 to spell_oracle.py, with an extra field placed before
// the length. That field is 1 when the word equals the English word in the same slot.
TEST_F(WordTables, HunspellKnowsEveryTranslatedWordButAFewTermsOracle) {
  if (!qvtest::HaveProgram("hunspell")) GTEST_SKIP() << "hunspell is not available";
  std::vector<uint8_t> input;
  for (int row = 2; row <= 23; ++row)
    for (int slot = 0; slot < kIEWordCount; ++slot) {
      const std::string w = Utf8(GetLanguageWord(slot, TMsgLanguage(row)));
      // Compares UTF-8 forms, so that the flag is set for a row whose word is the English word in
      // that slot.
      const bool english = w == Utf8(GetLanguageWord(slot, msEnglish));
      Put32(input, row), Put32(input, slot), Put32(input, english ? 1 : 0), Put32(input, int32_t(w.size()));
      input.insert(input.end(), w.begin(), w.end());
    }
  std::vector<uint8_t> output;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/extras/words/spell_oracle.py", input,
                                    output, &log),
            0)
      << log;
  // Any output fails the test, so the script must stay silent for a pass.
  EXPECT_EQ(std::string(output.begin(), output.end()), "");
}

}  // namespace
