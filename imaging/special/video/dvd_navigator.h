#pragma once
// A DVD-Video disc, VIDEO_TS folder or disc image: libdvdnav opens and checks
// it and counts its titles and chapters; libdvdread reads the title sets'
// tables and sectors. Each title is played as the frame reader's source: the
// cells of its program chains, in order and first angle only, laid end to
// end as one MPEG program stream. Its duration, chapters and the places it
// can be entered at come from the same tables: a title is not read through
// before it plays. Included by the files of this folder alone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/special/video/video_frames.h"

// Watches the reads of titles' sectors, on the reading thread: called as a
// read of count sectors starts (done false) and once it is over (done true).
// Null, the default: no one watches. Set it while no graph plays a disc.
using TIEDVDReadWatch = void (*)(uint32_t count, bool done);
void SetIEDVDReadWatch(TIEDVDReadWatch watch);

// Where "default" finds a disc: the platform's DVD drive.
inline constexpr const char* kDefaultDVDDrive = "/dev/dvd";

class TIEDVDNavigator {
public:
  TIEDVDNavigator();
  ~TIEDVDNavigator();
  TIEDVDNavigator(const TIEDVDNavigator&) = delete;
  TIEDVDNavigator& operator=(const TIEDVDNavigator&) = delete;

  // Opens the disc at path (a VIDEO_TS folder or the folder holding one, an
  // image, a device). Null when it opens; else why not (kept for the
  // program's life), and the navigator stays closed.
  const char* Open(const std::string& path);
  void Close();
  bool IsOpen() const;

  int TitleCount() const;
  // Chapters of a title (from 1); 0 for a title not on the disc.
  int ChapterCount(int title) const;
  // The time (100-ns units from the title's start) each chapter of the title
  // starts at, as the disc's program and cell tables give it; empty for a
  // title that does not play. The frame there depends on the rate of the
  // title's pictures, which the tables do not give (see the layout).
  std::vector<int64_t> ChapterTimes(int title) const;
  // The title's display rate, duration and where its cells and video units
  // lie, from the disc's tables alone (nothing of the title is read).
  const TIEProgramStreamLayout& TitleLayout(int title) const;
  // The title's stream, opened afresh at each call; why is set when the
  // title cannot be played (its tables are damaged or it is not there).
  TIEByteStreamOpener TitleStream(int title, const char*& why) const;

private:
  struct TExtent {
    uint32_t First = 0;  // sector in the title set's VOB file
    uint32_t Count = 0;
  };
  struct TTitle {
    int TitleSet = 0;
    std::vector<TExtent> Extents;
    TIEProgramStreamLayout Layout;
    std::vector<int64_t> ChapterTimes;
    const char* Broken = nullptr;   // why the title does not play
  };
  struct TState;
  // Open without the trial in a child process.
  const char* OpenHere(const std::string& path);
  // The titles' cells and chapters from the title sets' tables.
  void ReadTitles();

  std::unique_ptr<TState> FState;
  std::vector<TTitle> FTitles;
};
