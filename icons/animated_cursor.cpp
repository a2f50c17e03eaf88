/*
 * Holds an animated cursor as frames (cursor icons), steps that name a frame index each, and one
 * display rate per step, and reads and writes it as a RIFF ACON file. The edit methods keep steps
 * and rates in line. While the steps are the identity (step i shows frame i), they move or insert
 * the frames themselves so the identity holds. LoadFromStream parses into a temporary cursor,
 * completes its steps and header, and takes it over only when the data was accepted. SaveToStream
 * builds the whole RIFF in memory, filling chunk sizes by seeking back.
 * TAdvancedIcon::LoadFromAniFile instead scans the file's bytes for icon chunks.
 */
#include "icons/animated_cursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/graphics/icon_directory.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/byte_order.h"

namespace {

constexpr const char* kInvalidStreamFormat = "Invalid stream format";


// Exact four-byte match; SameIdNoCase below also lets "ICON" and "icon" match.
bool SameId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool SameIdNoCase(const uint8_t* p, const char* id) {
  for (int i = 0; i < 4; ++i)
    if (std::toupper(p[i]) != std::toupper(static_cast<unsigned char>(id[i]))) return false;
  return true;
}

// reserved 0, a count, type 1 (icon) or 2 (cursor).
bool LooksLikeDirectory(const uint8_t* p) {
  // Beyond the header checks, a directory of zero images does not count.
  const TIconDirHeader h = ParseIconDirHeader(p);
  return CheckIconDirHeader(h) == idrNone && h.idCount != 0;
}

// A zero-terminated text whose size counts the zero; size 0 is an empty text.
std::string InfoText(const uint8_t* p, uint32_t size) {
  if (size == 0) return {};
  const auto* c = reinterpret_cast<const char*>(p);
  // strnlen stops at the first zero or after size-1 bytes: size 6 holding "Hello\0" gives "Hello",
  // and without a zero the last byte is dropped.
  return std::string(c, strnlen(c, size - 1));
}

// Writes chunks into a memory stream and fills in their sizes at the end.
class TRiffWriter {
public:
  explicit TRiffWriter(TMemoryStream& out) : FOut(out) {}
  void Id(const char* id) { FOut.WriteBuffer(id, 4); }
  void Value(uint32_t v) { FOut.WriteBuffer(&v, 4); }
  // Opens a chunk: its identifier and room for the size.
  int64_t Open(const char* id) {
    Id(id);
    const int64_t at = FOut.Position();
    Value(0);
    return at;
  }
  // Fills the size (the data after the size field) and pads odd data to an even length.
  void Close(int64_t sizeAt) {
    const int64_t end = FOut.Position();
    // The size excludes the pad byte: 5 data bytes store 5 and are followed by one zero, written
    // after the size.
    const uint32_t size = static_cast<uint32_t>(end - sizeAt - 4);
    FOut.SetPosition(sizeAt);
    Value(size);
    FOut.SetPosition(end);
    if (size & 1) {
      const uint8_t zero = 0;
      FOut.WriteBuffer(&zero, 1);
    }
  }

private:
  TMemoryStream& FOut;
};

// The size counts the terminating zero: "Ann" stores size 4, while an empty text stores size 1
// plus a pad byte.
void WriteInfoText(TRiffWriter& w, TMemoryStream& out, const char* id, const std::string& text) {
  const int64_t at = w.Open(id);
  out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  const uint8_t zero = 0;
  out.WriteBuffer(&zero, 1);
  w.Close(at);
}

}  // namespace

// ---- Frames and steps ----

TAdvancedIcon* TAnimatedCursor::GetFrame(int index) { return FFrames.GetIconObject(index); }

// The step's value is the frame index; it is not range-checked here.
TAdvancedIcon* TAnimatedCursor::GetStepFrame(int step) { return GetFrame(FSteps[step]); }

TSubIcon* TAnimatedCursor::GetFrameImage(int index) {
  TAdvancedIcon* icon = GetFrame(index);
  // Null when the frame is missing or holds no images; only image 0 is used.
  return icon && icon->Count() > 0 ? icon->Images()[0] : nullptr;
}

TSubIcon* TAnimatedCursor::GetStepImage(int step) { return GetFrameImage(FSteps[step]); }

// Only when identity may the frames themselves be moved and reordered in place of the steps.
bool TAnimatedCursor::StepsAreIdentity() const {
  if (FSteps.Count() != FFrames.Count()) return false;
  for (int i = 0; i < FSteps.Count(); ++i)
    if (FSteps[i] != i) return false;
  return true;
}

void TAnimatedCursor::Clear() {
  Title.clear();
  Artist.clear();
  FSteps.Clear();
  FFrames.Clear();
  FRates.Clear();
}

// A null icon is ignored; an added frame gets its own step and the header's default rate.
void TAnimatedCursor::AddFrame(std::unique_ptr<TAdvancedIcon> icon, const std::string& name) {
  if (!icon) return;
  FFrames.AddIcon(name, std::move(icon));
  FSteps.Add(FFrames.Count() - 1);
  FRates.Add(Header.iDispRate);
}

// A negative index becomes 0, and an index past the steps appends. The new step takes the rate of
// the step now at that index.
void TAnimatedCursor::InsertStep(int index, std::unique_ptr<TAdvancedIcon> icon, const std::string& name) {
  if (!icon) return;
  if (index < 0) index = 0;
  if (index >= FSteps.Count()) {
    AddFrame(std::move(icon), name);
    return;
  }
  const int32_t rate = index < FRates.Count() ? FRates[index] : Header.iDispRate;
  // The frame goes in at the same index, so later frame numbers shift up. Example: steps [0,1,2]
  // with insert at 1 become [0,2,3], then [0,1,2,3].
  if (StepsAreIdentity()) {
    const std::string text = name.empty() ? "Icon " + std::to_string(FFrames.Count() + 1) : name;
    FFrames.InsertObject(index, text, icon.release());
    for (int i = 0; i < FSteps.Count(); ++i)
      if (FSteps[i] >= index) FSteps.Put(i, FSteps[i] + 1);
    FSteps.Insert(index, index);
  } else {
    // Outside identity the frame is appended and only the new step points to it.
    FFrames.AddIcon(name, std::move(icon));
    FSteps.Insert(index, FFrames.Count() - 1);
  }
  // The min keeps the insert valid when there are fewer rates than steps.
  FRates.Insert(std::min(index, FRates.Count()), rate);
}

// The step's frame is removed only when no other step still names it. With steps [0,1,1,2],
// deleting step 1 keeps frame 1.
void TAnimatedCursor::DeleteStep(int index) {
  if (index < 0 || index >= FSteps.Count()) return;
  const int frame = FSteps[index];
  FSteps.Delete(index);
  if (index < FRates.Count()) FRates.Delete(index);
  if (FSteps.IndexOf(frame) >= 0 || frame < 0 || frame >= FFrames.Count()) return;
  FFrames.Delete(frame);
  // Steps naming frames after the removed one move down by one.
  for (int i = 0; i < FSteps.Count(); ++i)
    if (FSteps[i] > frame) FSteps.Put(i, FSteps[i] - 1);
}

void TAnimatedCursor::MoveStep(int from, int to) {
  // Out-of-range or equal indices change nothing.
  if (from == to || from < 0 || to < 0 || from >= FSteps.Count() || to >= FSteps.Count()) return;
  auto moveIn = [](TListLongint& list, int a, int b) {
    // moveIn skips a list too short for either index, as the rate list may be.
    if (a >= list.Count() || b >= list.Count()) return;
    const int32_t v = list[a];
    list.Delete(a);
    list.Insert(b, v);
  };
  // Under identity the frame itself moves, so step i still shows frame i; otherwise only the step
  // entry moves. The rate follows in both cases.
  if (StepsAreIdentity()) {
    FFrames.Move(from, to);
  } else {
    moveIn(FSteps, from, to);
  }
  moveIn(FRates, from, to);
}

void TAnimatedCursor::ReverseSteps() {
  const int n = FSteps.Count();
  if (n < 2) return;
  if (StepsAreIdentity()) {
    // As in MoveStep: frames are swapped under identity, step entries otherwise, and the rates are
    // reversed alongside.
    for (int i = 0; i < n / 2; ++i) FFrames.Exchange(i, n - 1 - i);
  } else {
    for (int i = 0; i < n / 2; ++i) FSteps.Exchange(i, n - 1 - i);
  }
  for (int i = 0; i < FRates.Count() / 2; ++i) FRates.Exchange(i, FRates.Count() - 1 - i);
}

void TAnimatedCursor::AppendCursor(std::unique_ptr<TAnimatedCursor> other) {
  if (!other) return;
  const bool wasEmpty = FFrames.Count() == 0;
  // Frames are taken over in the order the other cursor's steps first show
  // them, so each step is numbered by where its frame landed here, not by its
  // old index plus our frame count.
  std::vector<int> landed(static_cast<size_t>(std::max(other->FFrames.Count(), 0)), -1);
  for (int s = 0; s < other->FSteps.Count(); ++s) {
    const int f = other->FSteps[s];
    // Frames named by no step of other are not taken over.
    if (f < 0 || f >= other->FFrames.Count()) continue;
    int& at = landed[static_cast<size_t>(f)];
    if (at < 0) {
      TAdvancedIcon* icon = other->FFrames.GetIconObject(f);
      if (!icon) continue;
      // An icon object already held here (the same pointer) is reused rather than added twice.
      for (int i = 0; i < FFrames.Count() && at < 0; ++i)
        if (FFrames.GetIconObject(i) == icon) at = i;
      if (at < 0) {
        // Ownership moves out of other, which is destroyed when this method returns. Example: with
        // 3 frames here and other's steps [1,0,1], frame 1 lands at 3 and frame 0 at 4, giving
        // steps [3,4,3].
        FFrames.AddIcon(other->FFrames[f], other->FFrames.ReleaseIcon(f));
        at = FFrames.Count() - 1;
      }
    }
    FSteps.Add(at);
    FRates.Add(s < other->FRates.Count() ? other->FRates[s] : Header.iDispRate);
  }
  // A cursor that was empty takes its header values from the appended frames.
  if (wasEmpty) UpdateHeader();
}

void TAnimatedCursor::AssignTo(TPersistent* dest) {
  auto* target = dynamic_cast<TAnimatedCursor*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  // Assigning to itself returns early, because Clear would empty the source.
  if (target == this) return;
  target->Clear();
  target->Header = Header;
  for (int i = 0; i < FFrames.Count(); ++i) {
    TAdvancedIcon* icon = FFrames.GetIconObject(i);
    // Each frame is copied deeply through Create, so the copy keeps the frame's class; a missing
    // frame becomes an empty cursor.
    std::unique_ptr<TAdvancedIcon> copy = icon ? icon->Create() : std::make_unique<TAdvancedCursor>();
    if (icon) copy->Assign(icon);
    target->FFrames.AddIcon(FFrames[i], std::move(copy));
  }
  target->FSteps.Assign(&FSteps);
  target->FRates.Assign(&FRates);
  target->Title = Title;
  target->Artist = Artist;
}

void TAnimatedCursor::UpdateHeader() {
  // 36 is the size of the ANI header. Attributes 3 set both the icon and sequence bits, and 1 sets
  // the icon bit alone. nSteps is left as it was when there are no steps.
  Header.cbSize = 36;
  Header.nFrames = FFrames.Count();
  if (FSteps.Count() > 0) Header.nSteps = FSteps.Count();
  Header.bfAttributes = FSteps.Count() > 0 ? 3 : 1;
  if (TSubIcon* first = FFrames.Count() > 0 ? GetFrameImage(0) : nullptr) {
    Header.iWidth = first->GetWidth();
    Header.iHeight = first->GetHeight();
    Header.iBitCount = first->GetBitsPerPixel();
    Header.nPlanes = 1;
  }
  if (FRates.Count() > 0) Header.iDispRate = FRates[0];
}

void TAnimatedCursor::CompleteSteps() {
  // Steps that name no frame are dropped with their rates.
  for (int i = FSteps.Count() - 1; i >= 0; --i)
    if (FSteps[i] < 0 || FSteps[i] >= FFrames.Count()) {
      FSteps.Delete(i);
      if (i < FRates.Count()) FRates.Delete(i);
    }
  // With no valid steps left, every frame gets one step in order.
  if (FSteps.Count() == 0) {
    for (int i = 0; i < FFrames.Count(); ++i) FSteps.Add(i);
    Header.bfAttributes |= kAniFlagSequence;
  }
  // One rate per step; missing ones are the default rate.
  while (FRates.Count() > FSteps.Count()) FRates.Delete(FRates.Count() - 1);
  while (FRates.Count() < FSteps.Count()) FRates.Add(Header.iDispRate);
}

// ---- Reading ----

void TAnimatedCursor::LoadFromStream(TStream& stream) {
  // Reading starts wherever the stream is positioned; note keeps only the first reason, while
  // refuse records its reason and throws.
  const int64_t start = stream.Position();
  std::string refusal;
  auto note = [&refusal](const char* why) {
    if (refusal.empty()) refusal = why;
  };
  auto refuse = [this](const char* why) {
    FLastRefusal = why;
    throw EInvalidGraphic(kInvalidStreamFormat);
  };
  uint8_t head[12];
  if (stream.ReadFull(head, 12) != 12 || !SameId(head, "RIFF") || !SameId(head + 8, "ACON"))
    refuse("no RIFF ACON head");
  // The RIFF size sits after the 4-byte "RIFF" and covers everything after itself.
  const int64_t riffSize = ReadLE32(head + 4);
  if (riffSize < kAniMinSize || riffSize > kAniMaxSize) refuse("a RIFF size outside what a cursor file has");
  // The size counts from after the size field; some writers counted the whole
  // file, which the end of the stream cuts back to what is there.
  const int64_t end = std::min(start + 8 + riffSize, stream.Size());
  // data holds the bytes after the 12-byte head, up to end.
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(end - start - 12, 0)));
  stream.SetPosition(start + 12);
  const int64_t got = stream.ReadFull(data.data(), static_cast<int64_t>(data.size()));
  data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  const size_t len = data.size();

  TAnimatedCursor loaded;
  // Parsing into a separate cursor leaves this one untouched if the data is refused; it starts
  // from this cursor's header as the default.
  loaded.Header = Header;
  bool haveHeader = false;
  int frameImages = 0;
  size_t p = 0;
  // Chunks of odd size may or may not be padded: a pad byte is zero, a chunk
  // identifier never starts with one.
  auto next = [&](size_t dataStart, uint32_t size) {
    // Example: a chunk of size 5 whose data starts at 20 ends at 25, and the next chunk starts at
    // 26 when byte 25 is zero.
    size_t q = dataStart + size;
    if ((size & 1) && q < len && data[q] == 0) ++q;
    return q;
  };
  while (p + 8 <= len) {
    const uint8_t* id = &data[p];
    const uint32_t size = ReadLE32(&data[p + 4]);
    const size_t dataStart = p + 8;
    const size_t avail = len - dataStart;
    // A list whose head is cut ends the scan; a list running past the data is read up to the end.
    if (SameIdNoCase(id, "LIST")) {
      if (size < 4 || avail < 4) {
        note("a list shorter than its type");
        break;
      }
      if (size > avail) note("a list runs past the end");
      const size_t listEnd = dataStart + std::min<size_t>(size, avail);
      if (SameId(&data[dataStart], "INFO")) {
        size_t q = dataStart + 4;
        while (q + 8 <= listEnd) {
          const uint32_t sub = ReadLE32(&data[q + 4]);
          const size_t textAt = q + 8;
          // A text is clamped to its list, and any subchunk other than INAM or IART is skipped.
          const uint32_t have = static_cast<uint32_t>(std::min<size_t>(sub, listEnd - textAt));
          if (SameId(&data[q], "INAM")) loaded.Title = InfoText(&data[textAt], have);
          else if (SameId(&data[q], "IART")) loaded.Artist = InfoText(&data[textAt], have);
          if (sub > listEnd - textAt) {
            note("a text runs past its list");
            break;
          }
          q = textAt + sub;
          if ((sub & 1) && q < listEnd && data[q] == 0) ++q;
        }
        p = next(dataStart, static_cast<uint32_t>(listEnd - dataStart));
      } else {
        // Stepping only over the list's type makes its subchunks, such as the icon chunks of
        // "fram", be read as top-level chunks.
        p = dataStart + 4;  // the chunks of other lists ("fram") are read as they come
      }
      continue;
    }
    const size_t have = std::min<size_t>(size, avail);
    if (SameIdNoCase(id, "anih")) {
      // An anih shorter than the header is ignored, and its raw bytes are copied as they are.
      if (have >= sizeof(TAniHeader)) {
        std::memcpy(&loaded.Header, &data[dataStart], sizeof(TAniHeader));
        haveHeader = true;
      }
    } else if (SameIdNoCase(id, "rate")) {
      loaded.FRates.Clear();
      // A later rate or seq chunk replaces an earlier one, and a trailing partial value is
      // dropped.
      for (size_t k = 0; k + 4 <= have; k += 4) loaded.FRates.Add(static_cast<int32_t>(ReadLE32(&data[dataStart + k])));
    } else if (SameIdNoCase(id, "seq ")) {
      loaded.FSteps.Clear();
      for (size_t k = 0; k + 4 <= have; k += 4) loaded.FSteps.Add(static_cast<int32_t>(ReadLE32(&data[dataStart + k])));
    } else if (SameIdNoCase(id, "icon")) {
      // A skipped icon chunk is noted but does not stop the scan.
      if (size <= 44 || size >= 500000) {
        note("an icon chunk of a size no cursor has");
      } else if (have != size) {
        note("an icon chunk runs past the end");
      } else if (!LooksLikeDirectory(&data[dataStart])) {
        note("an icon chunk without a directory");
      } else {
        TCustomMemoryStream chunk(&data[dataStart], size);
        auto cursor = std::make_unique<TAdvancedCursor>();
        cursor->ReadEmbeddedCursor(chunk);
        // frameImages counts the images read; a frame whose images could not be read is still
        // added, and empty.
        frameImages += cursor->Count();
        loaded.FFrames.AddIcon("", std::move(cursor));
      }
    }
    // The clamped bytes of a chunk cut by the end have already been used above.
    if (size > avail) {
      note("a chunk runs past the end");
      break;  // nothing more to read
    }
    p = next(dataStart, size);
  }
  // Without a whole header the cursor keeps the header it had (a new
  // cursor's defaults) when frames were found: they say the rest. With
  // neither, what was read is no cursor (a cut file, a first chunk whose id
  // or size is damaged, frames none of whose images could be read), and the
  // first rule that fired says why.
  if (!haveHeader) note("no anih header");
  // Accepted is a whole header or at least one image; refused data leaves this cursor as it was.
  if (!haveHeader && frameImages == 0) refuse(refusal.c_str());
  // Steps are completed before UpdateHeader, which derives nSteps and the attributes from them.
  loaded.CompleteSteps();
  loaded.UpdateHeader();
  TakeOver(loaded);
  // Even accepted data keeps the first skip reason; it is "" only when nothing was passed over.
  FLastRefusal = refusal;
  // Leaves the stream after the RIFF data, or at its end when the data was cut.
  stream.SetPosition(end);
}

void TAnimatedCursor::TakeOver(TAnimatedCursor& other) {
  Clear();
  Header = other.Header;
  Title = other.Title;
  Artist = other.Artist;
  // Frames are moved out of other, while steps and rates are copied.
  FFrames.TakeEntries(other.FFrames);
  FSteps.Assign(&other.FSteps);
  FRates.Assign(&other.FRates);
}

void TAnimatedCursor::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// ---- Writing ----

bool TAnimatedCursor::CompactForSave(TAniHeader& h) const {
  // The sequence bit is set only when the steps differ from the identity, since identity steps
  // need no seq chunk.
  const bool sequence = FSteps.Count() > 0 && !StepsAreIdentity();
  h.bfAttributes = kAniFlagIcon | (sequence ? kAniFlagSequence : 0);
  if (FRates.Count() == 0) return false;
  h.iDispRate = FRates[0];
  bool allEqual = true;
  for (int i = 1; i < FRates.Count(); ++i) allEqual = allEqual && FRates[i] == FRates[0];
  // True when the rates differ: [6,6,6] stores 6 in the header and gets no rate chunk, while [6,8]
  // needs one.
  return !allEqual;
}

void TAnimatedCursor::SaveToStream(TStream& stream) {
  // The header as written; the cursor in memory stays as it is.
  TAniHeader h = Header;
  h.cbSize = 36;
  h.nFrames = FFrames.Count();
  // With no steps, each frame counts as one step.
  h.nSteps = FSteps.Count() > 0 ? FSteps.Count() : FFrames.Count();
  if (TSubIcon* first = FFrames.Count() > 0 ? GetFrameImage(0) : nullptr) {
    h.iWidth = first->GetWidth();
    h.iHeight = first->GetHeight();
    h.iBitCount = first->GetBitsPerPixel();
    h.nPlanes = 1;
  }
  const bool writeRates = CompactForSave(h);

  // Building in memory lets Close seek back to the sizes; the target stream then gets the finished
  // bytes in one write.
  TMemoryStream out;
  TRiffWriter w(out);
  const int64_t riff = w.Open("RIFF");
  w.Id("ACON");
  // The header first: gdk-pixbuf refuses a file whose INFO list comes before it.
  const int64_t anih = w.Open("anih");
  out.WriteBuffer(&h, sizeof h);
  w.Close(anih);
  // When either text is set both are written, an empty one as a lone zero.
  if (!Title.empty() || !Artist.empty()) {
    const int64_t list = w.Open("LIST");
    w.Id("INFO");
    WriteInfoText(w, out, "INAM", Title);
    WriteInfoText(w, out, "IART", Artist);
    w.Close(list);
  }
  if (writeRates) {
    const int64_t rate = w.Open("rate");
    for (int i = 0; i < FRates.Count(); ++i) w.Value(static_cast<uint32_t>(FRates[i]));
    w.Close(rate);
  }
  if (h.bfAttributes & kAniFlagSequence) {
    const int64_t seq = w.Open("seq ");
    for (int i = 0; i < FSteps.Count(); ++i) w.Value(static_cast<uint32_t>(FSteps[i]));
    w.Close(seq);
  }
  const int64_t fram = w.Open("LIST");
  w.Id("fram");
  for (int i = 0; i < FFrames.Count(); ++i) {
    TMemoryStream cur;
    // Each frame is written as a CUR; a missing frame gives an empty icon chunk.
    if (TAdvancedIcon* icon = FFrames.GetIconObject(i)) icon->SaveCursorToStream(cur);
    const int64_t icon = w.Open("icon");
    out.WriteBuffer(cur.Memory(), cur.Size());
    w.Close(icon);
  }
  w.Close(fram);
  // Closed last, so its size covers "ACON" and every chunk.
  w.Close(riff);
  stream.WriteBuffer(out.Memory(), out.Size());
}

void TAnimatedCursor::SaveToFile(const std::string& fileName) {
  // The whole file is built in memory before the file is written.
  TMemoryStream data;
  SaveToStream(data);
  data.SaveToFile(fileName);
}

// ---- Scanning a file for its frames ----

bool TAdvancedIcon::LoadFromAniFile(const std::string& fileName, int frameLimit, TIconList* list) {
  // The result compares against this starting count, in the list or in this icon's images.
  const int startCount = list ? list->Count() : Count();
  auto count = [&] { return list ? list->Count() : Count(); };
  TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
  const int64_t fileLength = file.Size();
  // The whole file is read into memory; below 12 bytes there is no RIFF head to check.
  if (fileLength > kAniMaxSize || fileLength < 12) return false;
  std::vector<uint8_t> data(static_cast<size_t>(fileLength));
  if (file.ReadFull(data.data(), fileLength) != fileLength) return false;
  // A RIFF size larger than the file is refused.
  if (!SameId(data.data(), "RIFF") || ReadLE32(&data[4]) > static_cast<uint64_t>(fileLength)) return false;
  const size_t len = data.size();
  size_t p = 8;
  if (SameId(&data[8], "ACON")) {
    // the scan starts here
  } else if (SameId(&data[8], "anih") || SameId(&data[8], "rate") || SameId(&data[8], "seq ")) {
    // A form type left out by an old writer: the list starts at the first "ACON".
    size_t q = 13;
    while (q + 4 <= len && !SameId(&data[q], "ACON")) ++q;
    // No "ACON" anywhere means no cursor.
    if (q + 4 > len) return false;
    p = q;
  } else {
    return false;
  }
  // The data is scanned byte by byte for "ICON" in any case rather than walked chunk by chunk; a
  // match inside image data is then ruled out by the directory check.
  while (p + 4 <= len) {
    // The limit compares the total count, including entries present before the scan.
    if (frameLimit > 0 && count() >= frameLimit) break;
    if (!SameIdNoCase(&data[p], "ICON")) {
      ++p;
      continue;
    }
    if (p + 8 > len) break;
    const uint32_t size = ReadLE32(&data[p + 4]);
    const size_t dataStart = p + 8;
    // A rejected match skips only its 8-byte head, and the scan goes on from there.
    if (size == 0 || size >= static_cast<uint64_t>(fileLength) || dataStart + 6 > len ||
        !LooksLikeDirectory(&data[dataStart])) {
      p = dataStart;
      continue;
    }
    // A chunk running past the file is read up to the end of the file.
    const size_t have = std::min<size_t>(size, len - dataStart);
    TCustomMemoryStream chunk(&data[dataStart], static_cast<int64_t>(have));
    if (list) {
      auto icon = std::make_unique<TAdvancedIcon>();
      icon->ReadEmbeddedIcon(chunk);
      list->AddIcon("", std::move(icon));
    } else {
      // Without a list, every chunk's images are appended to this one icon.
      ReadEmbeddedIcon(chunk);
    }
    p = dataStart + have;
  }
  // True only when the scan added frames or images.
  return count() > startCount;
}
