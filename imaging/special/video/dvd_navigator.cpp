#include "imaging/special/video/dvd_navigator.h"

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "imaging/io/filter_edge.h"
#include "platform/rtl/child_process.h"
#include "imaging/special/video/ffmpeg_input.h"

namespace {

constexpr int kSector = 2048;
// Sectors read at a time: enough for the demuxer's buffer in one call.
constexpr uint32_t kCacheSectors = 32;

std::atomic<TIEDVDReadWatch> gReadWatch{nullptr};

// The last error libdvdnav or libdvdread reported, for a refusal's words.
void KeepError(void* priv, int level, const char* format, va_list args) {
  if (priv == nullptr || level != 0 /* DVDNAV_LOGGER_LEVEL_ERROR, DVD_LOGGER_LEVEL_ERROR */) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  *static_cast<std::string*>(priv) = text;
}
void NavLog(void* priv, dvdnav_logger_level_t level, const char* format, va_list args) {
  KeepError(priv, level == DVDNAV_LOGGER_LEVEL_ERROR ? 0 : 1, format, args);
}
void ReadLog(void* priv, dvd_logger_level_t level, const char* format, va_list args) {
  KeepError(priv, level == DVD_LOGGER_LEVEL_ERROR ? 0 : 1, format, args);
}
const dvdnav_logger_cb kNavLogger = {NavLog};
const dvd_logger_cb kReadLogger = {ReadLog};

using TDvdReader = std::shared_ptr<dvd_reader_t>;

struct TIfoCloser {
  void operator()(ifo_handle_t* h) const {
    if (h != nullptr) ifoClose(h);
  }
};
using TIfo = std::unique_ptr<ifo_handle_t, TIfoCloser>;

// A title's cells as one run of bytes. Sectors are read a few dozen at a
// time, never past the cell they lie in.
class TDVDTitleStream : public TIEByteStream {
public:
  struct TRun {
    uint32_t First, Count;
    int64_t At;  // sectors of the stream before this run
  };
  TDVDTitleStream(TDvdReader dvd, dvd_file_t* file, std::vector<TRun> runs, int64_t sectors)
      : FDvd(std::move(dvd)), FFile(file), FRuns(std::move(runs)), FSectors(sectors), FCache(kCacheSectors * kSector) {}
  ~TDVDTitleStream() override { DVDCloseFile(FFile); }

  int Read(uint8_t* buffer, int size) override {
    int done = 0;
    while (done < size && FPos < Size()) {
      const int64_t sector = FPos / kSector;
      if (sector < FCacheAt || sector >= FCacheAt + FCacheCount) {
        // As many sectors as the read wants, up to the cache: a navigation
        // pack costs one sector, not the cache's worth.
        const int64_t want = (std::min<int64_t>(FPos + (size - done), Size()) + kSector - 1) / kSector - sector;
        if (!Fill(sector, want)) return done > 0 ? done : -1;
      }
      const int64_t from = FPos - FCacheAt * kSector;
      const int64_t have = FCacheCount * kSector - from;
      const int n = int(std::min<int64_t>(have, size - done));
      std::memcpy(buffer + done, FCache.data() + from, size_t(n));
      done += n;
      FPos += n;
    }
    return done;
  }
  bool SeekTo(int64_t offset) override {
    if (offset < 0 || offset > Size()) return false;
    FPos = offset;
    return true;
  }
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return FSectors * kSector; }

private:
  bool Fill(int64_t sector, int64_t want) {
    // The run holding the sector: the last one starting at or before it.
    auto it = std::upper_bound(FRuns.begin(), FRuns.end(), sector, [](int64_t s, const TRun& r) { return s < r.At; });
    if (it == FRuns.begin()) return false;
    --it;
    const int64_t into = sector - it->At;
    const uint32_t count =
        uint32_t(std::min<int64_t>(std::clamp<int64_t>(want, 1, kCacheSectors), int64_t(it->Count) - into));
    if (count == 0) return false;
    const TIEDVDReadWatch watch = gReadWatch.load();
    if (watch != nullptr) watch(count, false);
    const ssize_t read = DVDReadBlocks(FFile, int(it->First + into), count, FCache.data());
    if (watch != nullptr) watch(count, true);
    if (read != ssize_t(count)) return false;
    FCacheAt = sector;
    FCacheCount = count;
    return true;
  }

  TDvdReader FDvd;  // outlives the file read through it
  dvd_file_t* FFile;
  std::vector<TRun> FRuns;
  int64_t FSectors;
  int64_t FPos = 0;
  std::vector<uint8_t> FCache;
  int64_t FCacheAt = 0;
  int64_t FCacheCount = 0;
};

int64_t Bcd(uint8_t v) { return int64_t(v >> 4) * 10 + (v & 15); }

// A table's time: hours, minutes and seconds in binary-coded decimal, then
// the frames (the frame byte's low six bits) at the rate of its two high
// bits (1: 25 a second, 3: 30000 / 1001). That rate is the display's: a
// film title's pictures come at another (see TIEProgramStreamLayout).
int64_t TimeSeconds(const dvd_time_t& t) { return Bcd(t.hour) * 3600 + Bcd(t.minute) * 60 + Bcd(t.second); }
int64_t TimeDuration(const dvd_time_t& t, uint32_t rate, uint32_t scale) {
  return TimeSeconds(t) * 10000000 + Bcd(t.frame_u & 0x3F) * 10000000 * scale / rate;
}

// The title set's video units' first sectors, ascending; empty when the
// set has no address map.
std::vector<uint32_t> UnitSectors(const ifo_handle_t* vts) {
  std::vector<uint32_t> units;
  const vobu_admap_t* map = vts->vts_vobu_admap;
  if (map == nullptr || map->vobu_start_sectors == nullptr || map->last_byte < 3) return units;
  // As the table's reader counts them: the bytes after the header, four each.
  const size_t count = (size_t(map->last_byte) + 1 - 4) / 4;
  units.assign(map->vobu_start_sectors, map->vobu_start_sectors + count);
  std::sort(units.begin(), units.end());
  return units;
}

// The cells of a title's chapters, in the order the chapters first name their
// program chains, as extents of the title set's VOB sectors, with the
// title's layout (the tables' frame rate, duration, each cell's start time and
// video units) and each chapter's start time, all from the tables; why they
// do not play, or null.
template <typename TExtents>
const char* GatherTitleCells(const ttu_t& parts, const ifo_handle_t* vts, int64_t blocks, TExtents& extents,
                             TIEProgramStreamLayout& layout, std::vector<int64_t>& chapterTimes) {
  // The frame rate: the first program chain's, else the title set's video standard.
  const pgc_t* first = nullptr;
  for (int p = 0; p < parts.nr_of_ptts && first == nullptr; ++p) {
    const int pgcn = parts.ptt[p].pgcn;
    if (pgcn >= 1 && pgcn <= vts->vts_pgcit->nr_of_pgci_srp && vts->vts_pgcit->pgci_srp != nullptr)
      first = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
  }
  int rateCode = first != nullptr ? first->playback_time.frame_u >> 6 : 0;
  if (rateCode != 1 && rateCode != 3 && vts->vtsi_mat != nullptr)
    rateCode = vts->vtsi_mat->vts_video_attr.video_format == 1 ? 1 : 3;
  layout.Rate = rateCode == 1 ? 25 : 30000;
  layout.Scale = rateCode == 1 ? 1 : 1001;
  const std::vector<uint32_t> units = UnitSectors(vts);

  struct TCellStart {
    int64_t sector, time;
  };
  // Each program chain with where its cells start in the stream.
  std::map<int, std::vector<TCellStart>> cellStarts;
  int64_t sectors = 0, time = 0;
  for (int p = 0; p < parts.nr_of_ptts; ++p) {
    const int pgcn = parts.ptt[p].pgcn;
    if (cellStarts.count(pgcn) != 0) continue;
    if (pgcn < 1 || pgcn > vts->vts_pgcit->nr_of_pgci_srp || vts->vts_pgcit->pgci_srp == nullptr ||
        vts->vts_pgcit->pgci_srp[pgcn - 1].pgc == nullptr)
      return "a chapter names no program chain";
    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
    if (pgc->nr_of_cells > 0 && pgc->cell_playback == nullptr) return "a program chain's cells do not read";
    layout.Duration += TimeDuration(pgc->playback_time, layout.Rate, layout.Scale);
    std::vector<TCellStart>& starts = cellStarts[pgcn];
    for (int c = 0; c < pgc->nr_of_cells; ++c) {
      const cell_playback_t& cell = pgc->cell_playback[c];
      // Of an angle block only the first angle plays.
      if (cell.block_type == BLOCK_TYPE_ANGLE_BLOCK && cell.block_mode != BLOCK_MODE_FIRST_CELL &&
          cell.block_mode != BLOCK_MODE_NOT_IN_BLOCK) {
        starts.push_back(starts.empty() ? TCellStart{sectors, time} : starts.back());
        continue;
      }
      if (cell.last_sector < cell.first_sector || int64_t(cell.last_sector) >= blocks)
        return "a cell lies outside the title set's video";
      starts.push_back({sectors, time});
      const uint32_t count = cell.last_sector - cell.first_sector + 1;
      extents.push_back({cell.first_sector, count});
      // The cell's video units as bytes of the stream, its own start first.
      TIEProgramStreamLayout::TCell laid;
      laid.FirstTime = time;
      laid.Units.push_back(sectors * kSector);
      for (auto u = std::upper_bound(units.begin(), units.end(), cell.first_sector);
           u != units.end() && *u <= cell.last_sector; ++u)
        laid.Units.push_back((sectors + (*u - cell.first_sector)) * kSector);
      layout.Cells.push_back(std::move(laid));
      sectors += count;
      time += TimeDuration(cell.playback_time, layout.Rate, layout.Scale);
    }
  }
  for (int p = 0; p < parts.nr_of_ptts; ++p) {
    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[parts.ptt[p].pgcn - 1].pgc;
    const int pgn = parts.ptt[p].pgn;
    if (pgn < 1 || pgn > pgc->nr_of_programs || pgc->program_map == nullptr) return "a chapter names no program";
    const int cell = pgc->program_map[pgn - 1];
    const std::vector<TCellStart>& starts = cellStarts[parts.ptt[p].pgcn];
    if (cell < 1 || cell > int(starts.size())) return "a program names no cell";
    chapterTimes.push_back(starts[size_t(cell - 1)].time);
  }
  if (sectors == 0) return "the title has no video";
  if (time == 0) return "the title's tables give it no playing time";
  // Program chains whose own time says nothing: their cells' times.
  if (layout.Duration <= 0) layout.Duration = time;
  return nullptr;
}

}  // namespace

void SetIEDVDReadWatch(TIEDVDReadWatch watch) { gReadWatch.store(watch); }

struct TIEDVDNavigator::TState {
  std::string LastError;
  dvdnav_t* Nav = nullptr;
  TDvdReader Dvd;
};

TIEDVDNavigator::TIEDVDNavigator() : FState(std::make_unique<TState>()) {}

TIEDVDNavigator::~TIEDVDNavigator() { Close(); }

bool TIEDVDNavigator::IsOpen() const { return FState->Nav != nullptr; }

void TIEDVDNavigator::Close() {
  if (FState->Nav != nullptr) dvdnav_close(FState->Nav);
  FState->Nav = nullptr;
  FState->Dvd.reset();
  FTitles.clear();
}

const char* TIEDVDNavigator::Open(const std::string& path) {
  Close();
  std::error_code ec;
  if (path.empty()) return "no DVD path";
  if (!std::filesystem::exists(path, ec))
    return path == kDefaultDVDDrive ? "no DVD drive (/dev/dvd does not exist)"
                                    : "the DVD path does not exist";
  // libdvdread frees some tables twice when they are cut short (an IFO and
  // its backup both damaged): the disc is first opened, its tables read and
  // closed again in a child process, and one that ends it is refused.
  // The trial answers true whether the disc opens or not (the open here
  // then gives the reason): only a child ended by a fault, or by a
  // sanitizer's exit, fails it.
  const TChildResult trial = RunInChildProcess([&path] {
    TIEDVDNavigator probe;
    if (probe.OpenHere(path) == nullptr) {
      for (int t = 1; t <= probe.TitleCount(); ++t) {
        probe.ChapterCount(t);
      }
    }
    probe.Close();
    return true;
  });
  if (trial == crCrashed || trial == crFailed) return "the disc's tables are damaged";
  return OpenHere(path);
}

const char* TIEDVDNavigator::OpenHere(const std::string& path) {
  FState->LastError.clear();
  dvdnav_t* nav = nullptr;
  if (dvdnav_open2(&nav, &FState->LastError, &kNavLogger, path.c_str()) != DVDNAV_STATUS_OK || nav == nullptr) {
    if (FState->LastError.empty()) return "not a DVD-Video disc";
    return KeptRefusalText("not a DVD-Video disc (" + FState->LastError + ")");
  }
  FState->Nav = nav;
  int32_t titles = 0;
  if (dvdnav_get_number_of_titles(nav, &titles) != DVDNAV_STATUS_OK || titles <= 0) {
    Close();
    return "the disc has no titles";
  }
  // A reader of its own for the titles' tables and sectors: the streams it
  // opens live on the decode thread, apart from the navigator.
  dvd_reader_t* dvd = DVDOpen2(nullptr, &kReadLogger, path.c_str());
  if (dvd == nullptr) {
    Close();
    return "the disc's files do not open";
  }
  FState->Dvd = TDvdReader(dvd, DVDClose);
  FTitles.assign(size_t(titles), TTitle{});
  ReadTitles();
  return nullptr;
}

int TIEDVDNavigator::TitleCount() const { return int(FTitles.size()); }

int TIEDVDNavigator::ChapterCount(int title) const {
  if (!IsOpen() || title < 1 || title > TitleCount()) return 0;
  int32_t parts = 0;
  if (dvdnav_get_number_of_parts(FState->Nav, title, &parts) != DVDNAV_STATUS_OK) return 0;
  return std::max(parts, 0);
}

std::vector<int64_t> TIEDVDNavigator::ChapterTimes(int title) const {
  if (!IsOpen() || title < 1 || title > TitleCount()) return {};
  return FTitles[size_t(title - 1)].ChapterTimes;
}

const TIEProgramStreamLayout& TIEDVDNavigator::TitleLayout(int title) const {
  static const TIEProgramStreamLayout none;
  if (!IsOpen() || title < 1 || title > TitleCount()) return none;
  return FTitles[size_t(title - 1)].Layout;
}

TIEByteStreamOpener TIEDVDNavigator::TitleStream(int title, const char*& why) const {
  why = nullptr;
  if (!IsOpen() || title < 1 || title > TitleCount()) {
    why = "no such title on the disc";
    return {};
  }
  const TTitle& t = FTitles[size_t(title - 1)];
  if (t.Broken != nullptr) {
    why = t.Broken;
    return {};
  }
  std::vector<TDVDTitleStream::TRun> runs;
  int64_t sectors = 0;
  for (const TExtent& e : t.Extents) {
    runs.push_back({e.First, e.Count, sectors});
    sectors += e.Count;
  }
  TDvdReader dvd = FState->Dvd;
  const int set = t.TitleSet;
  return [dvd, set, runs, sectors](const char*& failed) -> std::unique_ptr<TIEByteStream> {
    dvd_file_t* file = DVDOpenFile(dvd.get(), set, DVD_READ_TITLE_VOBS);
    if (file == nullptr) {
      failed = "the title's video files do not open";
      return nullptr;
    }
    return std::make_unique<TDVDTitleStream>(dvd, file, runs, sectors);
  };
}

void TIEDVDNavigator::ReadTitles() {
  dvd_reader_t* dvd = FState->Dvd.get();
  TIfo vmg(ifoOpen(dvd, 0));
  if (!vmg || vmg->tt_srpt == nullptr || vmg->vmgi_mat == nullptr) {
    for (TTitle& t : FTitles) t.Broken = "the disc's title table does not read";
    return;
  }
  std::map<int, TIfo> sets;
  std::map<int, int64_t> setSectors;
  for (size_t i = 0; i < FTitles.size(); ++i) {
    TTitle& title = FTitles[i];
    if (i >= vmg->tt_srpt->nr_of_srpts || vmg->tt_srpt->title == nullptr) {
      title.Broken = "the title is not in the disc's title table";
      continue;
    }
    const title_info_t& info = vmg->tt_srpt->title[i];
    const int set = info.title_set_nr;
    if (set < 1 || set > vmg->vmgi_mat->vmg_nr_of_title_sets) {
      title.Broken = "the title names no title set of the disc";
      continue;
    }
    if (sets.find(set) == sets.end()) {
      sets[set] = TIfo(ifoOpen(dvd, set));
      int64_t blocks = -1;
      if (dvd_file_t* vob = DVDOpenFile(dvd, set, DVD_READ_TITLE_VOBS)) {
        blocks = DVDFileSize(vob);
        DVDCloseFile(vob);
      }
      setSectors[set] = blocks;
    }
    ifo_handle_t* vts = sets[set].get();
    const int64_t blocks = setSectors[set];
    if (vts == nullptr || vts->vts_ptt_srpt == nullptr || vts->vts_pgcit == nullptr || vts->vts_ptt_srpt->title == nullptr) {
      title.Broken = "the title set's tables do not read";
      continue;
    }
    if (blocks <= 0) {
      title.Broken = "the title set has no video files";
      continue;
    }
    if (info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) {
      title.Broken = "the title is not in its title set's table";
      continue;
    }
    const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
    if (parts.nr_of_ptts == 0 || parts.ptt == nullptr) {
      title.Broken = "the title has no chapters";
      continue;
    }
    title.TitleSet = set;
    const char* broken = GatherTitleCells(parts, vts, blocks, title.Extents, title.Layout, title.ChapterTimes);
    if (broken != nullptr) {
      title.Broken = broken;
      title.Extents.clear();
      title.Layout = TIEProgramStreamLayout{};
      title.ChapterTimes.clear();
    }
  }
}
