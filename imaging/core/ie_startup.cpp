/*
 * Holds the imaging library's process-wide settings and runs its start-up and shutdown as a table
 * of numbered steps, kept in one lazily built state that a mutex guards. Other units put routines
 * into step slots with SetLibraryStartupStep. LibraryStaticInit fills the empty core slots with
 * this file's routines, runs each step not yet run in enum order, and counts nested calls.
 * LibraryStaticDone undoes one call, and on the last it runs the shutdown routines of the steps
 * that ran, in a fixed reverse list. The core count is asked of the system once and cached in an
 * atomic.
 */
#include "imaging/core/ie_startup.h"

#include <array>
#include <cmath>
#include <atomic>
#include <mutex>
#include <vector>

#include "imaging/core/ie_canvas.h"
#include "imaging/core/ie_memory.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_version.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/core/ie_word_table.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/rounding.h"
#include "platform/win/system_info.h"

int IEGrayWeightRed = 21;
int IEGrayWeightGreen = 71;
int IEGrayWeightBlue = 8;
uint8_t IEDialogBackground = 0;
uint8_t IEWindowsVersion = 10;
bool IEWideAPI = true;
uint8_t IEPreviewZoomFilter = 9;
int64_t MemoryLimitOverride = -1;
bool AllowFileFallback = true;
bool AllowSegments = true;
bool IEFileTestSwitch = false;
uint8_t InterpolationTable[256] = {};

namespace {

// -1 means not yet asked; InitUtilityGlobals sets it back so the next GetProcessorCoreCount asks
// again.
std::atomic<int32_t> gCoreCount{-1};

// count is the number of unmatched LibraryStaticInit calls; ran marks steps whose init finished or
// which had none, so a retry after an exception skips them and shutdown calls done only for them.
struct StartupState {
  std::mutex lock;
  std::string lockName;
  int count = 0;
  std::array<std::function<void()>, iessStepCount> init;
  std::array<std::function<void()>, iessStepCount> done;
  std::array<bool, iessStepCount> ran{};
};

// Built on first call, so other units can install steps from their static constructors whatever
// the order in which files are initialised.
StartupState& State() {
  static StartupState state;
  return state;
}

// The table rises from 0 at i = 0 (cos 0 = 1) through 64 near i = 127 to 128 at i = 255 (cos pi =
// -1).
void FillInterpolationTable() {
  for (int i = 0; i < 256; ++i)
    InterpolationTable[i] = static_cast<uint8_t>(Round(64 - std::cos(i * M_PI / 255) * 64));
}

// The one place that asks the system for its processor count.
int32_t QuerySystemCoreCount();

}  // namespace

void InitGrayWeights() {
  IEGrayWeightRed = 21;
  IEGrayWeightGreen = 71;
  IEGrayWeightBlue = 8;
  IEDialogBackground = 0;
}

void InitUtilityGlobals() {
  gCoreCount = -1;
  IEWindowsVersion = GetWindowsVersionCode();
  // Wide calls are used only for a version code above 2.
  IEWideAPI = IEWindowsVersion > 2;
  IEPreviewZoomFilter = 9;
  MemoryLimitOverride = -1;
  AllowFileFallback = true;
  AllowSegments = true;
  IEFileTestSwitch = false;
  // Pictures whose files tell no resolution get 300 DPI, with or without a view.
  gDefaultDPIX = 300;
  gDefaultDPIY = 300;
  FillInterpolationTable();
  FillWordTables();
}

// With largest 1000000 the hook answers true for 1000001 bytes and false for 1000000.
void CapLibraryAllocations(int64_t largest) {
  AllowFileFallback = largest <= 0;
  AllowSegments = largest <= 0;
  if (largest <= 0) IEAllocationFaultHook = nullptr;
  else IEAllocationFaultHook = [largest](int64_t size) { return size > largest; };
}

std::unique_ptr<TFont>& IEDialogFont() {
  static std::unique_ptr<TFont> font;
  return font;
}

void DoneUtilityGlobals() {
  ClearWordTables();
  IEDialogFont().reset();
}

bool IsVistaOrLater() { return IEWindowsVersion >= 7; }

// Two threads may both ask the system at once; both store the same value.
int32_t GetProcessorCoreCount() {
  int32_t n = gCoreCount.load();
  if (n != -1) return n;
  n = QuerySystemCoreCount();
  // A system answer of 0 cores is raised to 1.
  if (n < 1) n = 1;
  gCoreCount = n;
  return n;
}

namespace {
// Cores, not logical processors: a hyper-threaded core runs one worker.
int32_t QuerySystemCoreCount() {
  DWORD length = 0;
  // The first call only asks for the length and must fail with ERROR_INSUFFICIENT_BUFFER; any
  // other outcome, a zero length or one above 1 << 24 bytes, gives 1.
  if (GetLogicalProcessorInformation(nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      length == 0 || length > (1u << 24))
    return 1;
  // The extra record covers a length that is not a whole number of records; length is then set to
  // the vector's byte size so the second call knows the room.
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  length = static_cast<DWORD>(records.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!GetLogicalProcessorInformation(records.data(), &length)) return 1;
  int32_t cores = 0;
  for (size_t i = 0; i < length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i)
    if (records[i].Relationship == RelationProcessorCore) ++cores;
  return cores;
}
}  // namespace

// An installed init keeps LibraryStaticInit from putting the core's default into that slot.
void SetLibraryStartupStep(TIEStartupStep step, std::function<void()> init, std::function<void()> done) {
  StartupState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.init[step] = std::move(init);
  s.done[step] = std::move(done);
}

void LibraryStaticInit() {
  StartupState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Any other name means no start-up is active, whether fresh or ended by LibraryStaticDone, so
  // counting restarts.
  if (s.lockName != "STATICINIT") {
    s.lockName = "STATICINIT";
    s.count = 0;
  }
  // Only the first of nested calls runs steps; if a step raised, the count stays 0 and the next
  // call retries the steps not yet run.
  if (s.count == 0) {
    if (!s.init[iessGdiPlus]) s.init[iessGdiPlus] = ResetGdiPlusState;
    if (!s.init[iessGrayWeights]) s.init[iessGrayWeights] = InitGrayWeights;
    if (!s.init[iessUtilityGlobals]) {
      s.init[iessUtilityGlobals] = InitUtilityGlobals;
      s.done[iessUtilityGlobals] = DoneUtilityGlobals;
    }
    if (!s.init[iessImageProcUnit]) {
      s.init[iessImageProcUnit] = InitImageProcUnit;
      s.done[iessImageProcUnit] = DoneImageProcUnit;
    }
    for (int i = 0; i < iessStepCount; ++i) {
      if (s.ran[i]) continue;
      if (s.init[i]) s.init[i]();  // an exception leaves here, the count unchanged
      s.ran[i] = true;
    }
  }
  ++s.count;
}

void LibraryStaticDone() {
  StartupState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.lockName != "STATICINIT" || s.count <= 0) return;
  if (--s.count > 0) return;
  // Reverse order of start-up; the codec's release sits between the vector
  // unit and the utility globals because it has no start-up step of its own.
  static constexpr TIEStartupStep kOrder[] = {
      iessPresetImages, iessTextMemoFormat, iessCCITTTrees, iessViewGlobals, iessImageProcUnit,
      iessImageIO,      iessVectUnit,       iessJ2000Codec, iessUtilityGlobals, iessGrayWeights,
      iessGdiPlus};
  for (TIEStartupStep step : kOrder) {
    if (!s.ran[step]) continue;
    // The flag is cleared before done runs, so a step's shutdown runs at most once per start-up.
    s.ran[step] = false;
    if (s.done[step]) s.done[step]();
  }
  // The next LibraryStaticInit then starts a new count and runs every step again.
  s.lockName.clear();
}

int LibraryStartupCount() {
  StartupState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.count;
}
