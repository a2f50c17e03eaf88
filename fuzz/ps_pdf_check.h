#pragma once
// Structure checks of written PostScript and PDF documents, shared by the
// writer tests and the writers' fuzz target: each cross-reference offset
// points at its object, each stream's /Length is its data, and each DSC
// %%BeginData count reaches its %%EndData.
#include <cstdlib>
#include <string>

namespace qvtest {

// From an object's start: the position of its stream data ("stream\n" seen
// outside literal strings) or npos, and its /Length value or -1. Strings are
// skipped with their escapes and nested parentheses, so a title that reads
// "/Length 9" or "stream" is text, as a PDF reader takes it.
inline size_t PDFObjectStream(const std::string& pdf, size_t p, long long& length) {
  length = -1;
  int depth = 0;
  for (; p < pdf.size(); ++p) {
    const char c = pdf[p];
    if (depth > 0) {
      if (c == '\\') ++p;
      else if (c == '(') ++depth;
      else if (c == ')') --depth;
      continue;
    }
    if (c == '(') {
      depth = 1;
    } else if (pdf.compare(p, 8, "/Length ") == 0) {
      length = std::strtoll(pdf.c_str() + p + 8, nullptr, 10);
    } else if (pdf.compare(p, 7, "stream\n") == 0) {
      return p + 7;
    } else if (pdf.compare(p, 6, "endobj") == 0) {
      return std::string::npos;
    }
  }
  return std::string::npos;
}

// Empty when the PDF holds together, else what is wrong.
inline std::string CheckPDFStructure(const std::string& pdf) {
  const size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) return "no startxref";
  const size_t xref = std::strtoull(pdf.c_str() + sx + 10, nullptr, 10);
  if (xref >= pdf.size() || pdf.compare(xref, 5, "xref\n") != 0) return "startxref does not point at xref";
  size_t p = xref + 5;
  char* end = nullptr;
  std::strtoul(pdf.c_str() + p, &end, 10);  // first object: 0
  const size_t count = std::strtoul(end, &end, 10);
  p = size_t(end - pdf.c_str()) + 1;
  p += 20;  // the free entry
  for (size_t n = 1; n < count; ++n, p += 20) {
    if (p + 20 > pdf.size()) return "cross-reference table cut short";
    const size_t offset = std::strtoull(pdf.c_str() + p, nullptr, 10);
    const std::string head = std::to_string(n) + " 0 obj";
    if (offset >= pdf.size() || pdf.compare(offset, head.size(), head) != 0) return "entry " + std::to_string(n) + " misses its object";
    // Each object's stream, found from its own start: keys inside strings or
    // inside another object's stream data are not keys.
    long long length = -1;
    const size_t data = PDFObjectStream(pdf, offset + head.size(), length);
    if (data == std::string::npos) continue;
    if (length < 0) return "a stream without its /Length";
    if (pdf.compare(data + size_t(length), 10, "\nendstream") != 0) return "a /Length that is not its stream's";
  }
  return "";
}

// Empty when every %%BeginData count is right, else what is wrong. DSC
// comments start a line, and the data a count covers is skipped whole, so
// the same bytes inside a title or the picture's data are not comments.
inline std::string CheckDSCDataCounts(const std::string& ps) {
  const std::string key = "\r\n%%BeginData:";
  for (size_t s = ps.find(key); s != std::string::npos; s = ps.find(key, s + 1)) {
    const size_t count = std::strtoull(ps.c_str() + s + key.size(), nullptr, 10);
    const size_t lineEnd = ps.find("\r\n", s + 2);
    if (lineEnd == std::string::npos) return "a %%BeginData line without its end";
    if (ps.compare(lineEnd + 2 + count, 9, "%%EndData") != 0) return "a %%BeginData count that misses %%EndData";
    s = lineEnd + 2 + count;
  }
  return "";
}

}  // namespace qvtest
