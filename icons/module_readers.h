#pragma once
// Readers that take the icon or cursor groups out of executable-format files
// for the icon and cursor libraries: 16-bit NE files (ICL icon libraries among
// them) are parsed here; 32-bit PE files are read through the module loader of
// the platform (LoadLibraryEx as a data file) or through TPEResourceModule.
// Each reader fills a list of names, each with one icon or cursor; the library
// that runs the reader takes the icons over.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/exe_resource_tables.h"
#include "icons/advanced_icon.h"
#include "icons/icon_list.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/win/win_types.h"

// Where one message stands for several rules, the reason names the one that fired.
class EICLReadError : public ERefused<Exception> {
public:
  explicit EICLReadError(std::string message, const char* reason = nullptr) : ERefused(std::move(message), reason) {}
};

// An icon or cursor read from a 16-bit file, and its images.
class TICL16Icon : public TAdvancedIcon {
public:
  std::unique_ptr<TAdvancedIcon> Create() const override { return std::make_unique<TICL16Icon>(); }
  std::string Name;
};
class TICL16Cursor : public TAdvancedCursor {
public:
  std::unique_ptr<TAdvancedIcon> Create() const override { return std::make_unique<TICL16Cursor>(); }
  std::string Name;
};
class TICL16IconImage : public TSubIcon {
public:
  std::unique_ptr<TSubIcon> CreateCopy() const override;
};
class TICL16CursorImage : public TSubCursor {
public:
  std::unique_ptr<TSubIcon> CreateCopy() const override;
};

class TICLReader : public TObject {
public:
  explicit TICLReader(std::string fileName) : FFileName(std::move(fileName)) {}
  virtual bool ReadLibrary() = 0;
  virtual bool ReadNames() = 0;
  TIconList& Result() { return FResult; }
  const std::string& FileName() const { return FFileName; }
  // Why the last read refused the file, or else passed the first group or
  // image over; "" when it read everything.
  const std::string& LastRefusal() const { return FLastRefusal; }

protected:
  std::string FFileName;
  TIconList FResult;
  std::string FLastRefusal;
};

class TICLReaderC : public TObject {
public:
  explicit TICLReaderC(std::string fileName) : FFileName(std::move(fileName)) {}
  virtual bool ReadLibrary() = 0;
  TIconList& Result() { return FResult; }
  // As TICLReader::LastRefusal.
  const std::string& LastRefusal() const { return FLastRefusal; }

protected:
  std::string FLastRefusal;
  std::string FFileName;
  TIconList FResult;
};

// Groups whose directories are the same bytes (one place of a file, or one
// resource of a module that many groups name, as writers that merge identical
// groups make them) hold the images of that directory in common: it is read
// and its images made once, and each further group costs its own record and
// an icon sharing the first one's images (TAdvancedIcon::ShareImages), not a
// copy of them. Key tells directories apart; one of these serves one read of
// a library.
template <class Key>
class TSharedGroups {
public:
  // Gives icon the images of the directory at key: read(holder) fills a new
  // icon with them the first time the key is met (and may raise; the images
  // read before stay). Returns why the read passed images over, "" when it
  // read them all.
  template <class Read>
  const std::string& Share(const Key& key, TAdvancedIcon& icon, Read read) {
    auto found = FRead.find(key);
    if (found == FRead.end()) {
      TRead first;
      first.holder = std::make_unique<TAdvancedIcon>();
      try {
        read(*first.holder);
      } catch (const Exception& e) {
        first.refusal = RefusalOf(e);
      }
      found = FRead.emplace(key, std::move(first)).first;
    }
    icon.ShareImages(*found->second.holder);
    return found->second.refusal;
  }

private:
  struct TRead {
    std::unique_ptr<TAdvancedIcon> holder;
    std::string refusal;
  };
  std::map<Key, TRead> FRead;
};

// Where a group's directory lies in an NE file, as its table entry states it
// (its offset and length in units of the table's alignment).
using TNEGroupPlace = std::pair<uint16_t, uint16_t>;

// The parts of an NE file that both 16-bit readers use. Every offset and length
// taken from the file is checked against the file's size before it is used.
class TNEResourceFile {
public:
  // Opens the file (others may not write to it while it is read).
  explicit TNEResourceFile(const std::string& fileName);
  // Reads a stream that holds the whole file; the stream is not owned.
  TNEResourceFile(TStream& stream, std::string baseName);
  // Reads the headers and the blocks of the two resource types (type ids with
  // bit 15 set, compared on their low 8 bits when lowByteOnly). Raises
  // EICLReadError.
  void ReadTable(uint16_t imageType, uint16_t groupType, bool lowByteOnly);

  // The directory of a group resource (its offset and length scaled by the
  // alignment): its head and the entries its count names, as far as the
  // resource holds them. The resource must lie in the file. Each call reads
  // the directory anew (callers read a place once, TSharedGroups), and the
  // directories read are charged to the file's size: places laid over one
  // another cannot make more entries than the file holds ("Resources exceed
  // the file" past it), where those of a sound file never overlap.
  std::vector<uint8_t> GroupDirectory(const TNEResourceEntry& entry);
  // count bytes of an image resource from skip bytes in (to its end when
  // count is negative), shared with every image that names the same ones:
  // groups that name one image many times hold it once.
  std::shared_ptr<const TIconBits> ImageBits(const TNEResourceEntry& entry, int64_t skip, int64_t count = -1);
  // The resource's length, and its first count bytes.
  int64_t ResourceLength(const TNEResourceEntry& entry) const { return Place(entry).second; }
  std::vector<uint8_t> ResourceStart(const TNEResourceEntry& entry, int64_t count);
  // The first image resource of the id.
  const TNEResourceEntry* FindImage(uint16_t id) const;
  // The name of a group: the string its id points at when the id is not an
  // integer, else "base nnn" with the group's 1-based number.
  std::string GroupName(size_t index) const;
  const std::vector<TNEResourceEntry>& Groups() const { return FGroups; }
  const std::string& BaseName() const { return FBaseName; }

private:
  // Where a resource lies: its offset and length scaled by the alignment.
  std::pair<int64_t, int64_t> Place(const TNEResourceEntry& entry) const;
  std::vector<uint8_t> ReadAt(int64_t offset, int64_t count);
  uint16_t Read16At(int64_t offset);
  void ReadNameStrings(int64_t at);

  std::unique_ptr<TStream> FOwned;
  TStream& FFile;
  int64_t FFileSize = 0;
  uint16_t FAlignShift = 0;
  int64_t FNEOffset = 0;
  int64_t FResourceTable = 0;
  int64_t FNameTable = 0;
  std::vector<TNEResourceEntry> FImages;
  std::vector<TNEResourceEntry> FGroups;
  // Where in FImages the first image of each id stands.
  std::unordered_map<uint16_t, size_t> FImageIndex;
  // The resource name strings after the table, by their offset from the
  // table's start.
  std::vector<std::pair<uint16_t, std::string>> FNames;
  std::string FBaseName;
  // Directory bytes the reads of distinct places may still take.
  int64_t FDirectoryBytesLeft = 0;
  std::unique_ptr<TIconSpans> FImageBytes;
};

class T16BitReader : public TICLReader {
public:
  explicit T16BitReader(const std::string& fileName);
  // Reads a stream that holds the whole file (not owned); groups without a
  // name of their own are named after baseName.
  T16BitReader(TStream& stream, const std::string& baseName);
  bool ReadLibrary() override;
  bool ReadNames() override;

private:
  void ReadImages(const TNEResourceEntry& group, TAdvancedIcon& into);
  std::unique_ptr<TNEResourceFile> FFile;
};

class T16BitReaderC : public TICLReaderC {
public:
  explicit T16BitReaderC(const std::string& fileName);
  // As T16BitReader's.
  T16BitReaderC(TStream& stream, const std::string& baseName);
  bool ReadLibrary() override;

private:
  void ReadImages(const TNEResourceEntry& group, TAdvancedIcon& into);
  std::unique_ptr<TNEResourceFile> FFile;
};

class T32BitReader : public TICLReader {
public:
  using TICLReader::TICLReader;
  ~T32BitReader() override;
  // Through TPEResourceModule; entries renamed from an "ICL" name list (type 301).
  bool ReadLibrary() override;
  // Through the module loader: the icon groups of the file loaded as data,
  // groups naming one directory holding its images in common.
  bool ReadNames() override;

private:
  HMODULE FModule = nullptr;
};

// Through the module loader, as T32BitReader::ReadNames.
class T32BitReaderC : public TICLReaderC {
public:
  using TICLReaderC::TICLReaderC;
  ~T32BitReaderC() override;
  bool ReadLibrary() override;

private:
  HMODULE FModule = nullptr;
};

// The module loader's reader of executables notes here why a file it made a
// module of, with the resources read before a fault, left the rest unread;
// the readers above that load through it (LoadLibraryEx as a data file) take
// the reason as their LastRefusal. For the calling thread, during the load.
void NoteDataFileRefusal(const std::string& reason);

// Appends every icon group (type "14") of a resource module, in resource order,
// under its own name. Groups whose resources hold the same bytes (a PE module
// keeps one copy of bytes that several data entries name) hold the images of
// that directory in common. Each group is listed under a copy of its name: a
// name the module holds once for several groups (one name in many languages)
// is copied for each, and the copies after the first are charged to the
// file's size (16 times over, and a megabyte), so that a file naming one long
// name thousands of times cannot multiply it into a huge list; groups past
// that are left out. Returns why groups were left out, "" when none was.
std::string ReadPEIconGroups(const TResourceModule& module, TIconList& into, int64_t fileBytes = INT64_MAX);

// The decimal text of an integer resource id, or the name itself.
std::string ResourceIdText(const char* idOrName);
