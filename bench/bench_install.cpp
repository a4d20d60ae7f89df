// Whole-run figures of an installation: wall time of a 1 GiB package through the real progress
// handlers against bsdtar on the same archives, the installer's memory above its idle level, and
// the largest gap between two ticks of the scrolling text's 30 ms timer while extracting.
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Controls.h"
#include "Forms.h"
#include "Main_F.h"
#include "RarWriter.h"
#include "Startup.h"
#include "Unit2.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void MakeArchive(const std::string& path, rar::Format format, int entries, uint64_t entrySize) {
  rar::WriterOptions o;
  o.format = format;
  rar::Writer w(path, o);
  for (int i = 0; i < entries; ++i) {
    w.AddStream("data/part" + std::to_string(i) + ".bin", entrySize, [i](uint8_t* buf, size_t n, uint64_t off) {
      for (size_t k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>((off + k) * 2654435761u >> 13 ^ i);
    });
  }
  w.Close();
}

double RunBsdtar(const std::vector<std::string>& archives, const std::string& dest) {
  fs::remove_all(dest);
  fs::create_directories(dest);
  const auto t0 = Clock::now();
  for (const std::string& a : archives) {
    const std::string cmd = "bsdtar -xf '" + a + "' -C '" + dest + "'";
    if (std::system(cmd.c_str()) != 0) std::cerr << "bsdtar failed on " << a << "\n";
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  TApplication::Initialize(argc, argv);
  // ZINDRA_BENCH_DIR puts the package and the destination elsewhere (a tmpfs takes the disk out).
  const char* where = std::getenv("ZINDRA_BENCH_DIR");
  const fs::path root = (where ? fs::path(where) : fs::temp_directory_path()) / "zindra-bench-install";
  fs::remove_all(root);
  fs::create_directories(root / "pkg");
  const std::string mainRar = (root / "pkg/main.rar").string(), addOnRar = (root / "pkg/addon.rar").string();
  // 1 GiB: 896 MiB in 56 entries in the main archive, 128 MiB in 8 entries in the add-on.
  MakeArchive(mainRar, rar::Format::Rar5, 56, 16u << 20);
  MakeArchive(addOnRar, rar::Format::Rar4, 8, 16u << 20);
  std::ofstream(root / "pkg/install.ini") << "[General]\nRarName=main.rar\nADDONRAR=addon.rar\nHDSpace=1024\n"
                                              "OPENEXPLORER=0\nSHOWCURRENTFILE=1\nScrollText=benchmark\n"
                                              "[Optional]\nColorCycle=1\n";
  const bool haveBsdtar = std::system("command -v bsdtar >/dev/null") == 0;

  double bestInstaller = 1e9, bestBsdtar = 1e9, worstGapMs = 0;
  long idleKb = 0, peakAboveKb = 0;
  for (int round = 0; round < 2; ++round) {
    if (haveBsdtar) bestBsdtar = std::min(bestBsdtar, RunBsdtar({mainRar, addOnRar}, (root / "bsdtar").string()));

    Application->SetExeName((root / "pkg/zindra-installer").string());
    CreateInstallerWindows();
    const std::string dest = (root / "dest").string();
    fs::remove_all(dest);
    fs::create_directories(dest);
    Install->FDestDir = dest;
    std::vector<Clock::time_point> ticks;
    Install->ScrollText1->OnStep = [&](TObject*) { ticks.push_back(Clock::now()); };
    Application->ProcessMessages();
    idleKb = StatusKb("VmRSS:");
    ResetPeak();
    Clock::time_point t0, t1;
    QTimer::singleShot(0, [&] {
      ticks.clear();
      t0 = Clock::now();
      Progress->Start_Button->PerformClick();
      t1 = Clock::now();
    });
    Progress->ShowModal();
    const long peakKb = StatusKb("VmHWM:");
    bestInstaller = std::min(bestInstaller, std::chrono::duration<double>(t1 - t0).count());
    peakAboveKb = std::max(peakAboveKb, peakKb - idleKb);
    double gap = 0;
    for (size_t i = 1; i < ticks.size(); ++i)
      gap = std::max(gap, std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
    if (!ticks.empty()) {
      gap = std::max(gap, std::chrono::duration<double, std::milli>(ticks.front() - t0).count());
      gap = std::max(gap, std::chrono::duration<double, std::milli>(t1 - ticks.back()).count());
    }
    worstGapMs = std::max(worstGapMs, gap);
    if (std::getenv("ZINDRA_BENCH_GAPS"))
      for (size_t i = 1; i < ticks.size(); ++i) {
        const double g = std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count();
        if (g > 45)
          std::printf("  gap %.1f ms at %.3f s\n", g, std::chrono::duration<double>(ticks[i] - t0).count());
      }
    std::printf("round %d: installer %.2f s, %zu timer ticks during the run\n", round + 1,
                std::chrono::duration<double>(t1 - t0).count(), ticks.size());
    DestroyInstallerWindows();
  }
  const double mib = 1024.0;
  std::printf("\nwhole installation of a 1 GiB package (64 entries, RAR 5 + RAR 4, stored)\n");
  std::printf("  installer (real handlers)  %.2f s  %.0f MB/s\n", bestInstaller, mib / bestInstaller);
  if (haveBsdtar) {
    std::printf("  bsdtar -xf                 %.2f s  %.0f MB/s\n", bestBsdtar, mib / bestBsdtar);
    std::printf("  wall-time ratio            %.3f   (goal <= 1.05)\n", bestInstaller / bestBsdtar);
  } else {
    std::printf("  bsdtar not installed: no comparison\n");
  }
  std::printf("  idle RSS %.1f MB, peak above idle %.1f MB   (goal <= 20 MB)\n", idleKb / 1024.0, peakAboveKb / 1024.0);
  std::printf("  largest gap between timer ticks %.1f ms   (goal < 50 ms)\n", worstGapMs);
  fs::remove_all(root);
  TApplication::Finalize();
  return 0;
}
