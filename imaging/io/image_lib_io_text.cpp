// TImageLibIO.SaveFileAsText: the picture as a source-code byte array, as
// hexadecimal lines of a C initialiser, as Base64, or as a picture of characters.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_utils.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_target_file.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& s, uint8_t b) {
  s += kHex[b >> 4];
  s += kHex[b & 15];
}

// An identifier every compiler takes: the file's base name with each
// character that is not a letter, digit or "_" made "_", and "_" in front of
// a leading digit.
std::string TextIdentifier(const std::string& fileName) {
  std::string id = ExtractFileName(fileName);
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  if (id.empty() || std::isdigit(static_cast<unsigned char>(id[0]))) id.insert(id.begin(), '_');
  return id;
}

// Text going to the target file in blocks: a large picture's text is never
// held whole, nor copied as it grows.
class TTextOut {
public:
  explicit TTextOut(TStream& target) : FTarget(target) { FBlock.reserve(kBlock + 256); }
  ~TTextOut() = default;
  void Put(const char* p, size_t n) {
    FBlock.append(p, n);
    if (FBlock.size() >= kBlock) Flush();
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Flush() {
    FTarget.WriteBuffer(FBlock.data(), int64_t(FBlock.size()));
    FBlock.clear();
  }

private:
  static constexpr size_t kBlock = 65536;
  TStream& FTarget;
  std::string FBlock;
};

// Hexadecimal bytes, each as prefix + two digits + ",", in lines that break
// once they pass 70 characters; the last byte goes on with no comma.
void HexBytes(TTextOut& out, const uint8_t* data, size_t size, const char* prefix, const char* indent) {
  std::string line;
  for (size_t i = 0; i + 1 < size; ++i) {
    line += prefix;
    AppendHex(line, data[i]);
    line += ',';
    if (line.size() > 70) {
      out.Put(indent + line + "\n");
      line.clear();
    }
  }
  std::string last = indent + line + prefix;
  AppendHex(last, data[size - 1]);
  out.Put(last);
}

// Form 0: a constant byte array of the bytes.
void ByteArrayText(TTextOut& out, const std::string& id, const uint8_t* data, size_t size) {
  const std::string sizeName = id + "_Size";
  out.Put("const\n  " + sizeName + " = " + std::to_string(size) + ";\n  " + id + " : array [0.." + sizeName +
          "-1] of byte = (\n");
  HexBytes(out, data, size, "$", "    ");
  out.Put(");\n");
}

// Form 1: hexadecimal lines that go between the braces of a C initialiser.
void HexLinesText(TTextOut& out, const uint8_t* data, size_t size) {
  out.Put("// Size=" + std::to_string(size) + "\n");
  HexBytes(out, data, size, "0x", "");
  out.Put("\n");
}

// Form 3: one character per pixel, W the darkest, space the lightest.
std::string CharacterPicture(TIEBitmap& bitmap) {
  static const char kShades[] = "W@#*+:.,  ";
  std::string out;
  out.reserve(size_t(bitmap.Width() + 1) * size_t(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 3) {
      const int grey = (p[2] * IEGrayWeightRed + p[1] * IEGrayWeightGreen + p[0] * IEGrayWeightBlue) / 100;
      const int index = std::clamp(int(std::trunc(grey / 255.0 * 9)), 0, 9);
      out += kShades[index];
    }
    out += '\n';
  }
  return out;
}

// A picture's bytes turned into Base64 lines as a writer puts them, each
// block of lines going straight to the target stream: the picture is never
// held whole. The first lines' bytes stay here until the end, since writers
// fill in sizes and offsets of their headers last (their text, whole lines,
// has one length whatever the bytes, so it is written again in its place);
// the last bytes wait for the next ones until they make whole lines. A writer
// that goes back further than that marks the text lost, and the caller writes
// the picture to memory instead.
class TBase64TextStream : public TStream {
public:
  explicit TBase64TextStream(TStream& target) : FTarget(target) {}
  // A writer that reads back what it wrote is given the memory stream instead.
  int64_t Read(void*, int64_t) override {
    FLost = true;
    return 0;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t at = FPosition, left = count;
    if (at < kHeadBytes) {
      const int64_t n = std::min(left, kHeadBytes - at);
      if (FHead.size() < size_t(at + n)) FHead.resize(size_t(at + n));
      std::memcpy(FHead.data() + at, p, size_t(n));
      at += n, p += n, left -= n;
    }
    if (left > 0 && at < FEmitted) FLost = true;
    if (left > 0 && !FLost) {
      const size_t offset = size_t(at - FEmitted), end = offset + size_t(left);
      if (FPending.size() < end) FPending.resize(std::max(end, size_t(kBlockBytes + kLineBytes)));
      // Bytes skipped by a seek past the end read as zeros.
      if (offset > FPendingSize) std::memset(FPending.data() + FPendingSize, 0, offset - FPendingSize);
      std::memcpy(FPending.data() + offset, p, size_t(left));
      FPendingSize = std::max(FPendingSize, end);
      if (FPendingSize >= kBlockBytes) Emit(false);
    }
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize;
    FPosition = std::max<int64_t>(base + offset, 0);
    return FPosition;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t newSize) override {
    if (newSize != FSize) FLost = true;  // no picture writer sizes its stream ahead
  }
  // True when a writer went back to bytes whose text is out already.
  bool Lost() const { return FLost; }
  // The rest of the text, and the head's lines again in their place.
  void Finish() {
    if (FLost) return;
    FHead.resize(size_t(std::min(FSize, kHeadBytes)));
    if (FSize <= kHeadBytes) {
      Put(FHead.data(), FHead.size(), true);
      return;
    }
    Emit(true);
    FTarget.Seek(0, soBeginning);
    Put(FHead.data(), FHead.size(), false);
  }

private:
  static constexpr int kGroupsPerLine = 19;  // 76 characters
  static constexpr int64_t kLineBytes = 3 * kGroupsPerLine;
  static constexpr int64_t kHeadBytes = 1024 * kLineBytes;
  static constexpr size_t kBlockBytes = size_t(1) << 20;

  void Put(const uint8_t* data, size_t size, bool last) {
    if (FText.size() < Base64TextSize(size, kGroupsPerLine)) FText.resize(Base64TextSize(size, kGroupsPerLine));
    FTarget.WriteBuffer(FText.data(), int64_t(EncodeBase64Lines(data, size, FText.data(), kGroupsPerLine, last)));
  }
  // Whole lines of the pending bytes (all of them at the end), after the head's text.
  void Emit(bool last) {
    if (FEmitted == kHeadBytes) {
      // The head's text as it stands now, to hold its place until Finish.
      FHead.resize(size_t(kHeadBytes));
      Put(FHead.data(), FHead.size(), false);
    }
    const size_t whole = last ? FPendingSize : FPendingSize / size_t(kLineBytes) * size_t(kLineBytes);
    Put(FPending.data(), whole, last);
    std::memmove(FPending.data(), FPending.data() + whole, FPendingSize - whole);
    FPendingSize -= whole;
    FEmitted += int64_t(whole);
  }

  TStream& FTarget;
  std::vector<uint8_t> FHead;
  std::vector<uint8_t> FPending;  // bytes from FEmitted on, FPendingSize of them
  size_t FPendingSize = 0;
  std::vector<char> FText;
  int64_t FPosition = 0, FSize = 0, FEmitted = kHeadBytes;
  bool FLost = false;
};

std::unique_ptr<TIETargetFile> TargetOrNone(const std::string& name) {
  try {
    return std::make_unique<TIETargetFile>(name);
  } catch (const Exception&) {
    return nullptr;
  }
}

// Writes the text through a file beside the target that takes its name only
// when the whole text is out: a failure leaves no half text file.
bool WriteTextFile(const std::string& name, const std::function<void(TTextOut&)>& write, TIERefusal& refusal) {
  std::unique_ptr<TIETargetFile> target;
  try {
    target = std::make_unique<TIETargetFile>(name);
  } catch (...) {
    refusal = TIERefusal{kRefusedCannotCreate, {}, {}};
    throw;
  }
  TTextOut out(target->Stream());
  write(out);
  out.Flush();
  if (target->Commit()) return true;
  refusal = target->Refusal();
  return false;
}

}  // namespace

void TImageLibIO::SaveFileAsText(const std::string& name, TImageFileType format, int form) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  // The picture is written into a stream that lives on this call's stack and
  // is read back before the call returns: handed to a worker it would be
  // written after it is gone. The text save runs here, in any mode.
  struct TSynchronousHere {
    bool& flag;
    const bool was;
    ~TSynchronousHere() { flag = was; }
  } synchronous{Asynchronous, std::exchange(Asynchronous, false)};
  auto succeeded = [&] {
    FAborting = false;
    FParams->FileName = name;
  };
  bool written = false;
  if (form == 3) {
    FAborting = true;
    if (!PrepareBitmap() || FIEBitmap->IsEmpty()) return Refuse(kRefusedNoBitmap);
    TIEBitmap* source = FIEBitmap;
    std::unique_ptr<TIEBitmap> copy;
    if (FIEBitmap->PixelFormat() != ie24RGB) {
      // The caller's picture stays as it is: a copy is made 24-bit.
      copy = std::make_unique<TIEBitmap>();
      if (!copy->Allocate(FIEBitmap->Width(), FIEBitmap->Height(), ie24RGB)) return Refuse(kRefusedNotConverted);
      ConvertBitmapPixels(*FIEBitmap, *copy);
      source = copy.get();
    }
    const std::string text = CharacterPicture(*source);
    written = WriteTextFile(name, [&](TTextOut& out) { out.Put(text); }, FLastRefusal);
  } else {
    if (form < 0 || form > 2) return Refuse("a text form other than 0 to 3");
    // Base64 goes to the file as the writer goes; a folder that takes no file
    // is said by the path through memory below, after the picture.
    std::unique_ptr<TIETargetFile> target = form == 2 ? TargetOrNone(name) : nullptr;
    if (target) {
      TBase64TextStream text(target->Stream());
      SaveStream(text, format);
      if (!text.Lost()) {
        // Nothing saved means nothing to write: no text of a byte never read.
        if (FAborting || text.Size() == 0) return Refuse(kRefusedNoWriter);
        text.Finish();
        if (!target->Commit()) return RefuseReplacement(*target);
        return succeeded();
      }
      // The writer went back over text already written: the picture goes to memory.
      target.reset();
      ClearRefusal();
    }
    TMemoryStream picture;
    SaveStream(picture, format);
    const size_t size = size_t(picture.Size());
    // Nothing saved means nothing to write: no text of a byte never read.
    if (FAborting || size == 0) return Refuse(kRefusedNoWriter);
    const auto* data = static_cast<const uint8_t*>(picture.Memory());
    const std::string id = TextIdentifier(name);
    written = WriteTextFile(name, [&](TTextOut& out) {
      switch (form) {
        case 0: ByteArrayText(out, id, data, size); break;
        case 1: HexLinesText(out, data, size); break;
        default:
          picture.SetPosition(0);
          WriteStreamAsBase64(picture, [&out](const char* p, size_t n) { out.Put(p, n); }, 76);
          break;
      }
    }, FLastRefusal);
  }
  if (!written) return Refuse(kRefusedNotReplaced);
  succeeded();
}
