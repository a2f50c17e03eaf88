/*
 * Keeps one process-wide table of dialog words, a UTF-8 string for each language and word slot,
 * behind one mutex, and hands the words out as wide strings. SetLanguageWord writes a slot.
 * GetLanguageWord reads one: it resolves msSystem through the thread locale, and for any other
 * language it falls back to the English row. The filler installed with SetWordTableFiller runs
 * when FillWordTables is called, and only then does the table get its words.
 */
#include "imaging/core/ie_word_table.h"

#include <array>
#include <mutex>

#include "platform/win/locale.h"

namespace {

// Words is row-major: the slot of (language, word) is language * kIEWordCount + word.
struct TWordTable {
  std::mutex Lock;
  std::array<std::string, size_t(kIELanguageCount) * kIEWordCount> Words;
  std::function<void()> Filler;
};

// A function-local static, built on first use; C++ makes that first construction thread-safe.
TWordTable& Table() {
  static TWordTable table;
  return table;
}

std::wstring Widen(const std::string& text) {
  // UTF-8 to code points; a broken sequence gives U+FFFD for its lead byte.
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes: 0 for 0xxxxxxx, 1 for 110xxxxx, 2 for
    // 1110xxxx, 3 for 11110xxx, and -1 for anything else. For example, C3 A9 has extra 1 and cp
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // Every continuation byte must lie inside the string. A sequence cut off at the end gives
    // U+FFFD, and decoding resumes at the next byte.
    bool ok = extra >= 0 && i + size_t(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + size_t(k)]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += size_t(extra) + 1;
  }
  return out;
}

// No range check and no lock here; each caller checks the indices and holds Table().Lock.
const std::string& Word(TMsgLanguage language, int word) {
  return Table().Words[size_t(language) * kIEWordCount + size_t(word)];
}

}  // namespace

void SetLanguageWord(TMsgLanguage language, int word, const std::string& text) {
  if (language >= kIELanguageCount || word < 0 || word >= kIEWordCount) return;
  std::lock_guard<std::mutex> guard(Table().Lock);
  Table().Words[size_t(language) * kIEWordCount + size_t(word)] = text;
}

void SetLanguageWordFromResource(TMsgLanguage language, int word, const std::string& text) {
  SetLanguageWord(language, word, text);
}

TMsgLanguage LanguageOfLocale(uint32_t lcid) {
  const LANGID id = LANGIDFROMLCID(lcid);
  switch (PRIMARYLANGID(id)) {
    case 0x01: return msArabic;
    case 0x04: {
      // Taiwan reads the traditional row, the mainland the simplified one;
      // the rows were not made for the other Chinese locales (Hong Kong,
      // Macau, Singapore), which get no word rather than a guess.
      const WORD sub = SUBLANGID(id);
      return sub == SUBLANG_CHINESE_TRADITIONAL ? msChineseTraditional
             : sub == SUBLANG_CHINESE_SIMPLIFIED ? msChinese
                                                 : msSystem;
    }
    case 0x05: return msCzech;
    case 0x06: return msDanish;
    case 0x07: return msGerman;
    case 0x08: return msGreek;
    case 0x0A: return msSpanish;
    case 0x0B: return msFinnish;
    case 0x0C: return msFrench;
    case 0x0E: return msHungarian;
    case 0x10: return msItalian;
    case 0x11: return msJapanese;
    case 0x12: return msKorean;
    case 0x13: return msDutch;
    case 0x15: return msPolish;
    case 0x16: return msPortuguese;
    case 0x19: return msRussian;
    case 0x1A: return msSerbian;
    case 0x1D: return msSwedish;
    case 0x1F: return msTurkish;
    case 0x29: return msFarsi;
    // Any primary language not listed, English included, reads the English row.
    default: return msEnglish;
  }
}

std::wstring GetLanguageWord(int word, TMsgLanguage language) {
  if (word < 0 || word >= kIEWordCount || language >= kIELanguageCount) return {};
  std::lock_guard<std::mutex> guard(Table().Lock);
  // msSystem is resolved again on every call. An empty slot in the locale's row stays empty, and
  // so does a Chinese locale mapped to msSystem.
  if (language == msSystem) {
    const TMsgLanguage row = LanguageOfLocale(GetThreadLocale());
    return row == msSystem ? std::wstring() : Widen(Word(row, word));
  }
  const std::string& text = Word(language, word);
  // For example, if the Italian slot of word 5 is empty, the English word 5 is returned; if that
  // slot is empty too, the result is empty.
  return Widen(text.empty() ? Word(msEnglish, word) : text);
}

void FillWordTables() {
  // The filler is copied under the lock but run outside it. A filler that calls SetLanguageWord
  // would otherwise deadlock on the non-recursive mutex.
  std::function<void()> filler;
  {
    std::lock_guard<std::mutex> guard(Table().Lock);
    filler = Table().Filler;
  }
  if (filler) filler();
}

void SetWordTableFiller(std::function<void()> filler) {
  std::lock_guard<std::mutex> guard(Table().Lock);
  Table().Filler = std::move(filler);
}

void ClearWordTables() {
  std::lock_guard<std::mutex> guard(Table().Lock);
  // The installed filler is kept, so a later FillWordTables can refill the rows.
  for (std::string& w : Table().Words) w.clear();
}
