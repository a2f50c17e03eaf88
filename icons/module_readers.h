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

// What the group reads of one file may take, in directory bytes: a
// directory's head and the entries its count names, each of which makes an
// image. The file's size pays for the reads, so that groups laid over one
// block of entries make no more images than one directory filling the file
// could name. A writer that merges identical groups points them all at one
// directory, though, which a small library then has read a thousand times: a
// read of a directory read before (shared, not copied) is paid from a fixed
// allowance first, but for its entries that name an image an entry before
// them names, which the file pays. An icon lists each of its images once, or
// now and then one twice; a directory of which half the entries or more name
// an image again is no icon's, and reads of it again get no allowance, so
// groups over one block of entries naming one image still pay the file for
// every entry.
class TGroupDirectoryCharges {
public:
  // About 75,000 images of shared directories beyond what the file pays for.
  static constexpr int64_t kSharedAllowance = int64_t{1} << 20;
  explicit TGroupDirectoryCharges(int64_t fileBytes) : FFileBytes(fileBytes) {}
  // Charges a read of bytes of a directory, of which up to allowed may be
  // paid from the allowance (SharedReadAllowance of a directory a group read
  // before, 0 for a first read). False, and nothing charged, when the read
  // would pass what is left.
  bool Charge(int64_t bytes, int64_t allowed);

private:
  int64_t FFileBytes;
  int64_t FAllowance = kSharedAllowance;
};

// The bytes of a group directory (its head and entries, bytes long) that a
// read of it again may pay from the allowance: all but the entries that name
// an image id an entry before them names, none when those are half the
// entries or more.
int64_t SharedReadAllowance(const uint8_t* directory, int64_t bytes);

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
  // resource holds them. The resource must lie in the file. Groups that lie
  // over one block share one copy of it; each read is charged, with the
  // entries it names, as TGroupDirectoryCharges says ("Resources exceed the
  // file" past it).
  std::shared_ptr<const std::vector<uint8_t>> GroupDirectory(const TNEResourceEntry& entry);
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
  // Directory bytes all group reads may take together.
  TGroupDirectoryCharges FCharges{0};
  // The directories read, by their place, and what a read of each again may
  // pay from the allowance.
  struct TReadDirectory {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int64_t allowed = 0;
  };
  std::map<std::pair<int64_t, int64_t>, TReadDirectory> FDirectories;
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
  std::unique_ptr<TICL16Icon> ReadGroup(size_t index);
  std::unique_ptr<TNEResourceFile> FFile;
};

class T16BitReaderC : public TICLReaderC {
public:
  explicit T16BitReaderC(const std::string& fileName);
  // As T16BitReader's.
  T16BitReaderC(TStream& stream, const std::string& baseName);
  bool ReadLibrary() override;

private:
  std::unique_ptr<TICL16Cursor> ReadGroup(size_t index);
  std::unique_ptr<TNEResourceFile> FFile;
};

class T32BitReader : public TICLReader {
public:
  using TICLReader::TICLReader;
  ~T32BitReader() override;
  // Through TPEResourceModule; entries renamed from an "ICL" name list (type 301).
  bool ReadLibrary() override;
  // Through the module loader: the icon groups of the file loaded as data
  // (their directories charged to the file's size as ReadPEIconGroups charges
  // them, a group past it listed without images).
  bool ReadNames() override;

private:
  HMODULE FModule = nullptr;
};

// Through the module loader, as T32BitReader::ReadNames; the groups'
// directories are charged to the file's size as ReadPEIconGroups charges
// them (a cursor group past it is not listed).
class T32BitReaderC : public TICLReaderC {
public:
  using TICLReaderC::TICLReaderC;
  ~T32BitReaderC() override;
  bool ReadLibrary() override;

private:
  HMODULE FModule = nullptr;
};

// Appends every icon group (type "14") of a resource module, in resource order,
// under its own name. The groups' directories (their heads and the entries
// their counts name) are charged as TGroupDirectoryCharges says, to budget
// and the allowance: a module read from a file passes the file's size. The
// module holds a copy of a directory for each group that names it, so
// directories of the same bytes count as one read before. A group past the
// charges is listed without images.
void ReadPEIconGroups(const TResourceModule& module, TIconList& into, int64_t budget = INT64_MAX);

// The decimal text of an integer resource id, or the name itself.
std::string ResourceIdText(const char* idOrName);
