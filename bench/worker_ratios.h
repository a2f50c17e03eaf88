#pragma once
// Our banded work against one-thread Pillow and against libvips on its threads.
// Setting every core of ours against Pillow's one flatters us, so a program
// that does so prints two ratios: ours on ONE worker over Pillow, and ours on
// every core the process may use (its affinity mask, not the machine's count)
// over libvips on as many threads. libvips runs as its command line tool with
// VIPS_CONCURRENCY set to that count; its start-up is taken off by timing the
// same command on a 64 x 64 picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/core/ie_thread_pool.h"
#include "platform/rtl/row_bands.h"

namespace workerratios {

// The cores the process may use: what our workers and the peer's threads get.
inline int UsableCores() { return UsableProcessorCount(); }

// Makes every vips command started from here (directly or by a script) use as
// many threads as we have cores.
inline void VipsOnUsableCores() {
  setenv("VIPS_CONCURRENCY", std::to_string(UsableCores()).c_str(), 1);
}

// The number the python script `file` prints (0 when it fails); the script is removed.
inline double RunScript(const std::string& file) {
  double value = 0;
  if (FILE* p = popen(("/usr/bin/python3 " + file + " 2>/dev/null").c_str(), "r")) {
    if (std::fscanf(p, "%lf", &value) != 1) value = 0;
    pclose(p);
  }
  std::remove(file.c_str());
  return value;
}

// Writes `script` to `file` and runs it as RunScript does.
inline double RunPython(const std::string& file, const std::string& script) {
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  return RunScript(file);
}

// Least milliseconds of `runs` calls of op with every banded pass (the image
// workers and the row-band crew) held to one worker; the counts are restored.
template <class Op>
double OneWorkerMs(int runs, Op op) {
  double best = 1e300;
  RowBandProcessorOverride = IEWorkerCountOverride = 1;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    op();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  RowBandProcessorOverride = IEWorkerCountOverride = 0;
  return best;
}

// libvips's least time in milliseconds, of `runs`, for `vips resize` of the
// raw picture `rawFile` (w x h, red, green, blue and, with 4 channels, alpha)
// to dstW x dstH with `kernel`, less the same command's time on its top-left
// 64 x 64. 0 when vips or numpy is missing.
inline double VipsResizeMs(const std::string& rawFile, int w, int h, int dstW, int dstH, const char* kernel,
                           int channels = 3, int runs = 5) {
  VipsOnUsableCores();
  const std::string hs = std::to_string(dstW) + " / " + std::to_string(w);
  const std::string vs = std::to_string(dstH) + " / " + std::to_string(h);
  const std::string ext = channels == 4 ? ".pam" : ".ppm";
  return RunPython(
      "/tmp/qv_vips_resize_peer.py",
      "import numpy as np, subprocess, time, os\n"
      "a = np.fromfile('" + rawFile + "', np.uint8).reshape(" + std::to_string(h) + ", " + std::to_string(w) + ", " +
          std::to_string(channels) + ")\n"
          "made = ['/dev/shm/qv_vips_big" + ext + "', '/dev/shm/qv_vips_small" + ext + "',\n"
          "        '/dev/shm/qv_vips_big.v', '/dev/shm/qv_vips_small.v', '/dev/shm/qv_vips_out.v']\n"
          "def pnm(name, arr):\n"
          "    with open(name, 'wb') as f:\n"
          "        if arr.shape[2] == 3: f.write(b'P6 %d %d 255\\n' % (arr.shape[1], arr.shape[0]))\n"
          "        else: f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n'\n"
          "                      % (arr.shape[1], arr.shape[0]))\n"
          "        f.write(arr.tobytes())\n"
          "def best(name):\n"
          "    b = 1e9\n"
          "    for i in range(" + std::to_string(runs) + "):\n"
          "        t = time.perf_counter()\n"
          "        subprocess.run(['vips', 'resize', name, '/dev/shm/qv_vips_out.v', repr(" + hs +
          "), '--vscale', repr(" + vs + "), '--kernel', '" + kernel + "'], check=True)\n"
          "        b = min(b, time.perf_counter() - t)\n"
          "    return b\n"
          "try:\n"
          "    pnm(made[0], a); pnm(made[1], a[:64, :64].copy())\n"
          "    subprocess.run(['vips', 'copy', made[0], made[2]], check=True)\n"
          "    subprocess.run(['vips', 'copy', made[1], made[3]], check=True)\n"
          "    print((best(made[2]) - best(made[3])) * 1000)\n"
          "finally:\n"
          "    for n in made:\n"
          "        if os.path.exists(n): os.remove(n)\n");
}

// The counters of both like-with-like ratios, each beside its goal where the
// program has one (a goal of 0: none): ours on one worker over Pillow
// (goal_one_worker_vs_pillow) and ours on every usable core over libvips
// (goal_vs_vips). A peer time of 0 (peer missing) prints no ratio for it.
inline void SetWorkerRatios(benchmark::State& state, double allCoresMs, double oneWorkerMs, double pillowMs,
                            double vipsMs, double goalOneWorkerVsPillow = 0, double goalVsVips = 0) {
  state.counters["cores"] = UsableCores();
  state.counters["one_worker_ms"] = oneWorkerMs;
  if (pillowMs > 0) {
    state.counters["ratio_one_worker_vs_pillow"] = oneWorkerMs / pillowMs;
    if (goalOneWorkerVsPillow > 0) state.counters["goal_one_worker_vs_pillow"] = goalOneWorkerVsPillow;
  }
  state.counters["vips_ms"] = vipsMs;
  if (vipsMs > 0) {
    state.counters["ratio_vs_vips"] = allCoresMs / vipsMs;
    if (goalVsVips > 0) state.counters["goal_vs_vips"] = goalVsVips;
  }
}

}  // namespace workerratios
