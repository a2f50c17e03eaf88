/*
 * Reads and writes the extension blocks a GIF frame carries: graphic control, plain text, comment,
 * application blocks, and runs of consecutive comments. ClassForNextBlock peeks at a label byte
 * (and, for application blocks, the size byte and identifier) and always puts the stream back
 * where it was. Create then builds the matching object, and that object's LoadFromStream consumes
 * the block, starting with ReadHead's check of the 0x21 introducer and label. Every SaveToStream
 * writes the same two-byte head before its own body. A graphic control extension ties itself to
 * its frame: it becomes the frame's control extension when the frame has none, and it keeps the
 * frame's transparency in step with bit 0 of its flags.
 */
#include "pictures/gif/gif_extensions.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "pictures/gif/gif_image.h"
#include "platform/rtl/byte_order.h"

namespace {

// The registries: labels to kinds, later entries first; application identifiers
// (8 bytes and 3 of authentication) to kinds.
struct TExtensionEntry {
  uint8_t label;
  TGIFExtensionKind kind;
};
struct TAppExtensionEntry {
  // Exactly 11 bytes with no terminating NUL, compared with memcmp over all 11.
  char id[11];
  TGIFExtensionKind kind;
};

using TExtensionList = std::vector<TExtensionEntry>;
using TAppExtensionList = std::vector<TAppExtensionEntry>;

const TExtensionList& ExtensionList() {
  static const TExtensionList list = {
      {TGIFTextExtension::kLabel, TGIFExtensionKind::Text},
      {TGIFGraphicControlExtension::kLabel, TGIFExtensionKind::GraphicControl},
      {TGIFCommentExtension::kLabel, TGIFExtensionKind::Comment},
      {TGIFApplicationExtension::kLabel, TGIFExtensionKind::Application}};
  return list;
}

const TAppExtensionList& AppExtensionList() {
  // Both identifiers map to NSLoop, so either block is read by TGIFAppExtNSLoop; loading then
  // overwrites the NETSCAPE2.0 default with the identifier actually read.
  static const TAppExtensionList list = {{{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, TGIFExtensionKind::NSLoop},
                                                      {{'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'}, TGIFExtensionKind::NSLoop}};
  return list;
}

TGIFExtensionKind FindLabel(uint8_t label) {
  const auto& list = ExtensionList();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->label == label) return it->kind;
  return TGIFExtensionKind::None;
}

TGIFExtensionKind FindApplication(const uint8_t* id) {
  const auto& list = AppExtensionList();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (std::memcmp(it->id, id, 11) == 0) return it->kind;
  // An identifier with no entry yields UnknownApp, whose sub-blocks are kept byte for byte.
  return TGIFExtensionKind::UnknownApp;
}

// An application block is told apart by its size byte and identifier.
TGIFExtensionKind ResolveExtensionClass(TStream& stream) {
  // Called with the stream just past the label. A size byte below 10 keeps the Application kind,
  // which Create has no case for, so it throws kUnknownExtension; for example a size of 3 ends
  // there.
  const int64_t start = stream.Position();
  uint8_t size = 0;
  TGIFExtensionKind kind = TGIFExtensionKind::Application;
  if (!ReadByteValue(stream, size)) {
    kind = TGIFExtensionKind::None;
  } else if (size == 11) {
    uint8_t id[11];
    // A short read of the 11 identifier bytes also leaves Application.
    kind = stream.ReadFull(id, 11) == 11 ? FindApplication(id) : TGIFExtensionKind::Application;
  } else if (size == 10) {
    uint8_t id[10];
    kind = stream.ReadFull(id, 10) == 10 ? TGIFExtensionKind::UnknownApp : TGIFExtensionKind::None;
  } else if (size > 11) {
    // Kept as the data of an unknown application and written back as it came.
    kind = TGIFExtensionKind::UnknownApp;
  }
  // Back to just past the label; ClassForNextBlock rewinds the rest.
  stream.SetPosition(start);
  return kind;
}

void ReadHead(TStream& stream, uint8_t label) {
  uint8_t head[2];
  // Throws on a short read, a first byte other than 0x21, or a label other than the expected one,
  // in that order.
  ReadExact(stream, head, 2, "an extension head runs past the end");
  if (head[0] != 0x21) throw GIFException(gifmsg::kInvalidIntroducer);
  if (head[1] != label) throw GIFException(gifmsg::kExtensionMismatch);
}


}  // namespace

// ---- TGIFExtension ----

TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame ? frame->Image() : nullptr), FFrame(frame) {}

void TGIFExtension::SaveToStream(TStream& stream) {
  // Subclasses call this first and then write their body right after the head.
  const uint8_t head[2] = {0x21, ExtensionLabel()};
  stream.WriteBuffer(head, 2);
}

void TGIFExtension::LoadFromStream(TStream& stream) { ReadHead(stream, ExtensionLabel()); }

TGIFExtensionKind TGIFExtension::ClassForNextBlock(TStream& stream) {
  // The byte at the position is taken as the label and looked up in ExtensionList; an empty stream
  // gives None.
  const int64_t start = stream.Position();
  uint8_t label = 0;
  TGIFExtensionKind kind = TGIFExtensionKind::None;
  if (ReadByteValue(stream, label)) {
    kind = FindLabel(label);
    // Only the application label needs the size byte and identifier to choose between UnknownApp
    // and NSLoop.
    if (kind == TGIFExtensionKind::Application) kind = ResolveExtensionClass(stream);
  }
  stream.SetPosition(start);
  return kind;
}

std::unique_ptr<TGIFExtension> TGIFExtension::Create(TGIFExtensionKind kind, TGIFSubImage* frame) {
  // None and Application fall to the default case and throw.
  switch (kind) {
    case TGIFExtensionKind::Text: return std::make_unique<TGIFTextExtension>(frame);
    case TGIFExtensionKind::GraphicControl: return std::make_unique<TGIFGraphicControlExtension>(frame);
    case TGIFExtensionKind::Comment: return std::make_unique<TGIFCommentExtension>(frame);
    case TGIFExtensionKind::UnknownApp: return std::make_unique<TGIFUnknownAppExtension>(frame);
    case TGIFExtensionKind::NSLoop: return std::make_unique<TGIFAppExtNSLoop>(frame);
    default: throw GIFException(gifmsg::kUnknownExtension);
  }
}

// ---- Graphic control ----

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame) {
  // Only the first control extension made for a frame is registered with it; later ones do not
  // replace it.
  if (FFrame && !FFrame->ControlExtension()) FFrame->SetControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  if (!FFrame) return;
  // Clears the frame's transparency whenever this block's flag is set, even when another extension
  // is the registered one.
  if (HasTransparency()) FFrame->SetIsTransparent(false);
  // Unregisters only itself, so the frame never keeps a pointer to a destroyed block.
  if (FFrame->ControlExtension() == this) FFrame->SetControlExtension(nullptr);
}

void TGIFGraphicControlExtension::SetTransparencyFlag(bool value) {
  if (FFrame) FFrame->SetIsTransparent(value);
  // Bit 0 of Flags is the transparency flag; the frame is updated first, then the flag.
  ControlBlock.Flags = static_cast<uint8_t>(value ? ControlBlock.Flags | 1 : ControlBlock.Flags & ~1);
}

void TGIFGraphicControlExtension::SetTransparentEntry(int index) {
  if (FFrame) {
    TGIFColorMap& map = FFrame->EffectiveColorMap();
    // An empty map skips the check. With 16 entries, index 20 warns and becomes 0.
    if (map.EntryCount() > 0 && index >= map.EntryCount()) {
      ReportWarning(1, gifmsg::kInvalidColorIndex);
      index = 0;
    }
  }
  // Without a frame only the clamp applies: 300 becomes 255 and -1 becomes 0.
  ControlBlock.TransparentIndex = static_cast<uint8_t>(std::clamp(index, 0, 255));
}

void TGIFGraphicControlExtension::SetDisposalMethod(int method) {
  // The disposal method occupies bits 2 to 4; 0xE3 keeps the other bits. Method 2 gives 8, and
  // method 9 gives 36 & 0x1C = 4, so it is stored as method 1.
  ControlBlock.Flags = static_cast<uint8_t>((ControlBlock.Flags & 0xE3) | ((method * 4) & 0x1C));
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  // Always the four field bytes a reader expects; a block read with another
  // size byte had its extra bytes skipped, so they are not written back.
  uint8_t b[6] = {4, ControlBlock.Flags, 0, 0, ControlBlock.TransparentIndex, 0};
  // The delay is stored little-endian.
  WriteLE16(b + 2, ControlBlock.DelayHundredths);
  stream.WriteBuffer(b, 6);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream) {
  ReadHead(stream, kLabel);
  uint8_t size = 0;
  // On every early return the fields keep whatever values they had before.
  if (!ReadByteValue(stream, size)) {
    ReportWarning(1, gifmsg::kPrematureEnd);
    return;
  }
  ControlBlock.BlockLen = size;
  // The block size says how many field bytes follow; we take the first four of
  // them and skip the rest, then the sub-blocks up to the terminator.
  uint8_t fields[4] = {};
  // A size of 0 reads nothing, so Flags, delay and index all become 0. A size of 2 fills only
  // Flags and the delay's low byte.
  const int want = std::min<int>(size, 4);
  const int64_t got = want > 0 ? stream.ReadFull(fields, want) : 0;
  if (got < want) {
    ReportWarning(1, gifmsg::kPrematureEnd);
    return;
  }
  // The skip is clamped to what remains, so an oversized block ends at the end of the stream
  // instead of seeking beyond it.
  if (size > 4) stream.Seek(std::min<int64_t>(size - 4, stream.Remaining()), soCurrent);
  ControlBlock.Flags = fields[0];
  // Little-endian delay from field bytes 1 and 2.
  ControlBlock.DelayHundredths = ReadLE16(fields + 1);
  ControlBlock.TransparentIndex = fields[3];
  // The terminator, and any sub-blocks a writer put before it.
  uint8_t n = 0;
  if (!ReadByteValue(stream, n)) {
    ReportWarning(1, gifmsg::kPrematureEnd);
  } else {
    ControlBlock.Terminator = 0;
    // Each nonzero byte is a sub-block length: that many bytes are skipped and the next length is
    // read, until a zero or the end of the stream.
    while (n != 0) {
      const int64_t skip = std::min<int64_t>(n, stream.Remaining());
      stream.Seek(skip, soCurrent);
      if (!ReadByteValue(stream, n)) break;
    }
  }
  // Only sets the frame's transparency; a block read without the flag never clears it.
  if (HasTransparency() && FFrame) FFrame->SetIsTransparent(true);
}

// ---- Text sub-blocks ----

void WriteTextBlocks(TStream& stream, const TStringList& lines) {
  // Each line goes out in chunks of at most 255 bytes, so a 600-byte line is written as 255, 255
  // and 90, and ReadTextBlocks reads it back as three lines. An empty line writes no sub-block at
  // all.
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string s = lines[i];
    for (size_t at = 0; at < s.size(); at += 255) {
      const size_t n = std::min<size_t>(255, s.size() - at);
      WriteByteValue(stream, static_cast<uint8_t>(n));
      stream.WriteBuffer(s.data() + at, static_cast<int64_t>(n));
    }
  }
  // A single zero ends the whole list.
  WriteByteValue(stream, 0);
}

void ReadTextBlocks(TStream& stream, TStringList& lines) {
  lines.Clear();
  uint8_t n = 0;
  // A missing terminator ends quietly, but a sub-block cut short throws from ReadExact.
  if (!ReadByteValue(stream, n)) return;
  while (n != 0) {
    std::string s(n, '\0');
    ReadExact(stream, s.data(), n, "a text sub-block runs past the end");
    lines.Add(s);
    if (!ReadByteValue(stream, n)) return;
  }
}

// ---- Plain text and comments ----

void TGIFTextExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  uint8_t b[13];
  // Always 12, whatever BlockSize was read.
  b[0] = 12;
  // Four little-endian grid fields at offsets 1, 3, 5 and 7, then four single bytes.
  WriteLE16(b + 1, TextBlock.GridLeft);
  WriteLE16(b + 3, TextBlock.GridTop);
  WriteLE16(b + 5, TextBlock.GridWidth);
  WriteLE16(b + 7, TextBlock.GridHeight);
  b[9] = TextBlock.CellWidth;
  b[10] = TextBlock.CellHeight;
  b[11] = TextBlock.TextForeground;
  b[12] = TextBlock.TextBackground;
  stream.WriteBuffer(b, 13);
  WriteTextBlocks(stream, TextLines);
}

void TGIFTextExtension::LoadFromStream(TStream& stream) {
  ReadHead(stream, kLabel);
  uint8_t b[13];
  // Reads 13 bytes in the size-12 layout whatever size byte b[0] holds.
  ReadExact(stream, b, 13, "a plain text block runs past the end");
  TextBlock.BlockSize = b[0];
  TextBlock.GridLeft = ReadLE16(b + 1);
  TextBlock.GridTop = ReadLE16(b + 3);
  TextBlock.GridWidth = ReadLE16(b + 5);
  TextBlock.GridHeight = ReadLE16(b + 7);
  TextBlock.CellWidth = b[9];
  TextBlock.CellHeight = b[10];
  TextBlock.TextForeground = b[11];
  TextBlock.TextBackground = b[12];
  ReadTextBlocks(stream, TextLines);
}

void TGIFCommentExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  WriteTextBlocks(stream, CommentLines);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream) {
  ReadHead(stream, kLabel);
  ReadTextBlocks(stream, CommentLines);
}

// ---- A run of comments ----

namespace {

// Whether the stream's next bytes introduce a comment extension; the stream
// stays where it was.
bool CommentFollows(TStream& stream) {
  // The introducer alone first: the trailer may be the last byte there is,
  // and a stream whose bytes are still coming would wait for a second one.
  // After an introducer the label must come, however few bytes a read gives.
  uint8_t head[2];
  if (stream.Read(head, 1) != 1) return false;
  // label holds the count of label bytes read (0 or 1) and is used both as the test and as part of
  // the rewind distance.
  const int64_t label = head[0] == 0x21 ? stream.ReadFull(head + 1, 1) : 0;
  // Rewinds 1 or 2 bytes, exactly what was read.
  stream.Seek(-(1 + label), soCurrent);
  return label == 1 && head[1] == TGIFCommentRun::kLabel;
}

}  // namespace

bool TGIFCommentRun::ReadNext(TStream& stream) {
  if (!CommentFollows(stream)) return false;
  // Steps over the introducer and label that CommentFollows confirmed.
  stream.Seek(2, soCurrent);
  // As ReadTextBlocks reads a comment's lines: sub-blocks up to a zero
  // length, or to the end of the stream (the zero is written back all the same).
  // A comment cut short is not one of the run: the comments before it stay whole.
  const size_t start = FBlocks.size();
  try {
    uint8_t n = 0;
    while (ReadByteValue(stream, n) && n != 0) {
      const size_t at = FBlocks.size();
      // Each sub-block is stored as its length byte followed by its data, just as in the file.
      FBlocks.resize(at + 1 + n);
      FBlocks[at] = static_cast<char>(n);
      ReadExact(stream, &FBlocks[at + 1], n, "a text sub-block runs past the end");
    }
    // The zero is appended even when the stream ended without one.
    FBlocks.push_back('\0');
  } catch (...) {
    // Trims back to the earlier comments and rethrows; FCount is not incremented.
    FBlocks.resize(start);
    throw;
  }
  ++FCount;
  return true;
}

void TGIFCommentRun::LoadFromStream(TStream& stream) {
  FBlocks.clear();
  FCount = 0;
  // What is no comment extension is refused as a single comment refuses it.
  if (!ReadNext(stream)) ReadHead(stream, kLabel);
  // Stops at the first block that is not a comment, leaving the stream at its introducer.
  while (ReadNext(stream)) {
  }
}

void TGIFCommentRun::SaveToStream(TStream& stream) {
  // In pieces of about the read-ahead's size: neither a write a comment nor
  // the whole run copied at once.
  std::string out;
  size_t at = 0;
  while (at < FBlocks.size()) {
    size_t end = at;
    while (end < FBlocks.size() && FBlocks[end] != 0) end += 1 + static_cast<uint8_t>(FBlocks[end]);
    out += '\x21';
    out += static_cast<char>(kLabel);
    // Copies from at through the comment's zero byte.
    out.append(FBlocks, at, end + 1 - at);
    at = end + 1;
    // Flushes once at least 64 KiB has gathered, and after the last comment. An empty run writes
    // nothing.
    if (out.size() >= 65536 || at >= FBlocks.size()) {
      stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
      out.clear();
    }
  }
}

void TGIFCommentRun::ForEachLine(const std::function<void(const char* text, size_t size)>& line) const {
  for (size_t at = 0; at < FBlocks.size();) {
    // Zero bytes mark the end of a comment: they are stepped over but not reported as lines.
    const size_t n = static_cast<uint8_t>(FBlocks[at]);
    if (n != 0) line(FBlocks.data() + at + 1, n);
    at += 1 + n;
  }
}

// ---- Application blocks ----

void TGIFApplicationExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  // Only unknown-application objects reproduce a size byte of 10 or above 11; every other object
  // writes 11.
  auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(this);
  if (BlockSize == 10 && unknown) {
    // Written back as read: ten bytes of identifier.
    WriteByteValue(stream, 10);
    stream.WriteBuffer(AppIdentifier.data(), 8);
    // Eight identifier bytes plus two authentication bytes, matching the size of 10.
    stream.WriteBuffer(AppAuthentication.data(), 2);
  } else if (BlockSize > 11 && unknown) {
    // The size byte as read, then the 11 named bytes and ExtraHeader after them.
    WriteByteValue(stream, BlockSize);
    stream.WriteBuffer(AppIdentifier.data(), 8);
    stream.WriteBuffer(AppAuthentication.data(), 3);
    stream.WriteBuffer(unknown->ExtraHeader.data(), static_cast<int64_t>(unknown->ExtraHeader.size()));
  } else {
    WriteByteValue(stream, 11);
    stream.WriteBuffer(AppIdentifier.data(), 8);
    stream.WriteBuffer(AppAuthentication.data(), 3);
  }
  WriteAppData(stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream) {
  ReadHead(stream, kLabel);
  const uint8_t size = ReadByteValue(stream);
  // Sizes below 10 are refused before anything is reset.
  if (size < 10) throw GIFException(gifmsg::kAppBlockSize);
  BlockSize = size;
  AppIdentifier.fill(0);
  AppAuthentication.fill(0);
  uint8_t id[11] = {};
  // A size of 10 reads 10 bytes, leaving the third authentication byte zero from id's initializer.
  ReadExact(stream, id, std::min<int>(size, 11), "an application block runs past the end");
  std::memcpy(AppIdentifier.data(), id, 8);
  std::memcpy(AppAuthentication.data(), id + 8, 3);
  if (size > 11) {
    std::vector<uint8_t> extra(size - 11);
    ReadExact(stream, extra.data(), static_cast<int64_t>(extra.size()), "an application block runs past the end");
    // Extra header bytes are consumed for every class but kept only by unknown-application
    // objects.
    if (auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(this)) unknown->ExtraHeader = std::move(extra);
  }
  ReadAppData(stream);
}

void TGIFUnknownAppExtension::ReadAppData(TStream& stream) {
  // Each nonzero length becomes one TGIFBlock. The end of the stream stops the loop quietly, while
  // a short sub-block throws.
  Blocks.clear();
  uint8_t n = 0;
  while (ReadByteValue(stream, n) && n != 0) {
    TGIFBlock block;
    block.BlockData.resize(n);
    ReadExact(stream, block.BlockData.data(), n, "an application sub-block runs past the end");
    Blocks.push_back(std::move(block));
  }
}

void TGIFUnknownAppExtension::WriteAppData(TStream& stream) {
  for (const TGIFBlock& b : Blocks) {
    // The length byte is the data size cast to uint8_t.
    WriteByteValue(stream, b.BlockLength());
    stream.WriteBuffer(b.BlockData.data(), static_cast<int64_t>(b.BlockData.size()));
  }
  WriteByteValue(stream, 0);
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
  // Defaults used when writing a newly made block; LoadFromStream overwrites them.
  std::memcpy(AppIdentifier.data(), "NETSCAPE", 8);
  std::memcpy(AppAuthentication.data(), "2.0", 3);
}

void TGIFAppExtNSLoop::WriteAppData(TStream& stream) {
  // Loop sub-block: length 3, id 1, then the loop count little-endian in bytes 2 and 3.
  uint8_t loop[4] = {3, 1, 0, 0};
  WriteLE16(loop + 2, LoopCount);
  stream.WriteBuffer(loop, 4);
  // The buffer sub-block (length 5, id 2, 32-bit little-endian) is written only when BufferBytes
  // is nonzero.
  if (BufferBytes != 0) {
    const uint8_t buf[6] = {5, 2, static_cast<uint8_t>(BufferBytes), static_cast<uint8_t>(BufferBytes >> 8),
                            static_cast<uint8_t>(BufferBytes >> 16), static_cast<uint8_t>(BufferBytes >> 24)};
    stream.WriteBuffer(buf, 6);
  }
  WriteByteValue(stream, 0);
}

void TGIFAppExtNSLoop::ReadAppData(TStream& stream) {
  uint8_t n = 0;
  while (ReadByteValue(stream, n) && n != 0) {
    std::vector<uint8_t> data(n);
    ReadExact(stream, data.data(), n, "an application sub-block runs past the end");
    // n is at least 1 here, so data[0] exists. The id is its low three bits, and ids other than 1
    // and 2 are read and ignored.
    const int id = data[0] & 7;
    if (id == 1) {
      if (n < 3) throw GIFException(gifmsg::kInvalidData, "a loop sub-block shorter than 3 bytes");
      LoopCount = ReadLE16(&data[1]);
    } else if (id == 2) {
      if (n < 5) throw GIFException(gifmsg::kInvalidData, "a buffer sub-block shorter than 5 bytes");
      BufferBytes = ReadLE32(&data[1]);
    }
  }
}

// Searches the frame's extension list by type, apart from the registered control extension; frame
// must not be null.
TGIFGraphicControlExtension* FindGraphicControlExtension(TGIFSubImage* frame) {
  TGIFExtensionList& list = frame->ExtensionBlocks();
  for (int i = 0; i < list.Count(); ++i)
    if (auto* g = dynamic_cast<TGIFGraphicControlExtension*>(list.GetExtensionAt(i))) return g;
  return nullptr;
}
