// Whole-run figures of an installation through the real windows and handlers: wall and CPU time
// against the archive layer alone and against bsdtar on the same archives, memory above the idle
// level, the largest gap between two ticks of the scrolling text's 30 ms timer and, with every
// write slowed down, how long a click on the abort label waits before the stop request is set.
//
// Cases, named on the command line (all of them when none is named):
//   64      1 GiB in 64 entries of 16 MiB: RAR 5 main archive and RAR 4 add-on
//   5000    1 GiB in 5,000 entries (RAR 5)
//   50000   200 MB in 50,000 entries of 4 KiB (RAR 5)
//   slow    the 5,000-entry package with every write slowed to 20 MB/s (one round, about a minute)
// --rounds N: best of N rounds per case (3 unless told). ZINDRA_BENCH_DIR puts the packages and
// the destinations elsewhere (a tmpfs takes the disk out); ZINDRA_BENCH_GAPS=1 lists long gaps.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Controls.h"
#include "Forms.h"
#include "Main_F.h"
#include "RarOutput.h"
#include "RarWriter.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSlowDisk = 20e6;   // bytes per second of the slowed writes
constexpr double kClickEvery = 1.5;  // seconds between two abort clicks of the slow case

struct Package {
  std::string label;
  std::vector<std::string> archives;  // main archive, then the add-on when there is one
  uint64_t bytes = 0;
  fs::path dir;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void MakeLargeEntries(const std::string& path, rar::Format format, int entries, uint64_t entrySize) {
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

// The settings of every case: the current entry shown and the colours cycling, the most the
// handlers do per entry and per block.
void WriteSettings(const Package& p) {
  const uint64_t megabytes = std::max<uint64_t>(1, p.bytes >> 20);
  std::string ini = "[General]\nRarName=" + fs::path(p.archives.front()).filename().string() + "\n";
  if (p.archives.size() > 1) ini += "ADDONRAR=" + fs::path(p.archives[1]).filename().string() + "\n";
  ini += "HDSpace=" + std::to_string(megabytes) +
         "\nOPENEXPLORER=0\nSHOWCURRENTFILE=1\nScrollText=benchmark\n[Optional]\nColorCycle=1\n";
  std::ofstream(p.dir / "install.ini") << ini;
}

Package LargeEntriesPackage(const fs::path& root) {
  Package p{"1 GiB in 64 entries of 16 MiB (RAR 5 + RAR 4, stored)", {}, 1ull << 30, root / "pkg64"};
  fs::create_directories(p.dir);
  p.archives = {(p.dir / "main.rar").string(), (p.dir / "addon.rar").string()};
  // 896 MiB in 56 entries in the main archive, 128 MiB in 8 entries in the add-on.
  MakeLargeEntries(p.archives[0], rar::Format::Rar5, 56, 16u << 20);
  MakeLargeEntries(p.archives[1], rar::Format::Rar4, 8, 16u << 20);
  WriteSettings(p);
  return p;
}

// Entries of one size, a hundred to a folder.
Package ManyEntriesPackage(const fs::path& root, const std::string& label, int entries, uint64_t entrySize) {
  Package p{label, {}, entrySize * static_cast<uint64_t>(entries), root / ("pkg" + std::to_string(entries))};
  fs::create_directories(p.dir);
  p.archives = {(p.dir / "main.rar").string()};
  std::vector<std::pair<std::string, uint64_t>> list;
  list.reserve(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i)
    list.emplace_back("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin", entrySize);
  if (!bench::WriteStored(p.archives[0], list)) std::exit(1);
  WriteSettings(p);
  return p;
}

struct InstallerRun {
  bench::Timing time;
  double worstGapMs = 0;
  size_t ticks = 0;
  long idleKb = 0, peakAboveKb = 0;
  std::vector<double> clickMs;  // abort clicks: from the click to the stop request being set
};

// One installation as the user runs it: the main window behind the modal progress window, the
// start label clicked. With clicks on, a second thread clicks the abort label now and then, as a
// user's pointer would at any moment; each click is timed until the stop request is set, and is
// then taken back so that the run goes on.
InstallerRun RunInstaller(const Package& p, const fs::path& dest, bool clicks) {
  InstallerRun r;
  Application->SetExeName((p.dir / "zindra-installer").string());
  CreateInstallerWindows();
  fs::remove_all(dest);
  fs::create_directories(dest);
  Install->FDestDir = dest.string();
  // What the install button leaves on the main window while the progress window is up.
  Install->Show();
  Install->ScrollText1->Hide();
  Install->ScrollText1->SetScrollDirection(TScrollDirection::sdStatic);
  Install->Install_Notes->Hide();
  std::vector<Clock::time_point> ticks;
  ticks.reserve(1 << 16);
  Install->ScrollText1->OnStep = [&](TObject*) { ticks.push_back(Clock::now()); };

  bool running = false;
  const TNotifyEvent abort = Progress->Abort_Button->OnClick;
  Progress->Abort_Button->OnClick = [&](TObject* s) {
    abort(s);
    if (!running) return;
    Install->RAR->SetStop(false);
    Progress->SetModalResult(mrNone);
    Browse->FCancelled = false;
  };
  std::atomic<bool> clicking{false};
  std::thread clicker;
  auto click = [&](Clock::time_point at) {
    if (!running) return;
    QWidget* w = Progress->Abort_Button->Widget();
    const QPointF inside(w->width() / 2.0, w->height() / 2.0), global = w->mapToGlobal(inside);
    QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The stop request is set first thing by the abort handler, so the release's return is
    // the moment it was set, give or take the handler's few other steps.
    const bool stopBefore = Install->RAR->Stop();
    QApplication::sendEvent(w, &release);
    if (!stopBefore) r.clickMs.push_back(Ms(Clock::now() - at));
  };

  Application->ProcessMessages();
  r.idleKb = bench::StatusKb("VmRSS:");
  bench::ResetPeak();
  Clock::time_point t0, t1;
  double cpu0 = 0;
  QTimer::singleShot(0, [&] {
    ticks.clear();
    running = true;
    cpu0 = bench::CpuSelf();
    t0 = Clock::now();
    if (clicks) {
      clicking = true;
      clicker = std::thread([&, t0] {
        for (int i = 1; clicking; ++i) {
          const auto due =
              t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kClickEvery * i));
          while (clicking && Clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (!clicking) break;
          const Clock::time_point at = Clock::now();
          QMetaObject::invokeMethod(
              qApp, [&click, at] { click(at); }, Qt::QueuedConnection);
        }
      });
    }
    Progress->Start_Button->PerformClick();
    t1 = Clock::now();
    r.time.cpu = bench::CpuSelf() - cpu0;
    running = false;
    clicking = false;
  });
  Progress->ShowModal();
  if (clicker.joinable()) clicker.join();
  // Clicks posted at the very end find the run over and do nothing.
  Application->ProcessMessages();
  r.peakAboveKb = bench::StatusKb("VmHWM:") - r.idleKb;
  r.time.wall = std::chrono::duration<double>(t1 - t0).count();
  r.time.ok = !Install->RunIncomplete();
  r.ticks = ticks.size();
  std::vector<Clock::time_point> edges = ticks;
  edges.insert(edges.begin(), t0);
  edges.push_back(t1);
  for (size_t i = 1; i < edges.size(); ++i) {
    const double g = Ms(edges[i] - edges[i - 1]);
    r.worstGapMs = std::max(r.worstGapMs, g);
    if (std::getenv("ZINDRA_BENCH_GAPS") && g > 45)
      std::printf("  gap %.1f ms at %.3f s\n", g, Ms(edges[i] - t0) / 1000);
  }
  DestroyInstallerWindows();
  return r;
}

void PrintTiming(const char* what, const bench::Timing& t, uint64_t bytes) {
  std::printf("  %-28s %6.2f s wall  %6.2f s CPU  %6.0f MB/s%s\n", what, t.wall, t.cpu,
              static_cast<double>(bytes) / 1e6 / t.wall, t.ok ? "" : "  (errors)");
}

void Measure(const Package& p, const fs::path& root, int rounds) {
  const bool haveBsdtar = std::system("command -v bsdtar >/dev/null") == 0;
  bench::Timing installer, alone, bsdtar;
  double worstGapMs = 0;
  long peakAboveKb = 0, idleKb = 0;
  for (int round = 0; round < rounds; ++round) {
    if (haveBsdtar) bsdtar.Best(bench::RunBsdtar(p.archives, (root / "bsdtar").string()));
    alone.Best(bench::ExtractAlone(p.archives, (root / "alone").string()));
    const InstallerRun r = RunInstaller(p, root / "dest", false);
    installer.Best(r.time);
    worstGapMs = std::max(worstGapMs, r.worstGapMs);
    peakAboveKb = std::max(peakAboveKb, r.peakAboveKb);
    idleKb = r.idleKb;
    std::printf("  round %d: installer %.2f s (%zu timer ticks), extractor alone %.2f s, bsdtar %.2f s\n", round + 1,
                r.time.wall, r.ticks, alone.wall, bsdtar.wall);
  }
  for (const char* d : {"bsdtar", "alone", "dest"}) fs::remove_all(root / d);
  std::printf("\nwhole installation of %s, best of %d (load %s)\n", p.label.c_str(), rounds,
              bench::LoadAverage().c_str());
  PrintTiming("installer (real windows)", installer, p.bytes);
  PrintTiming("extractor alone", alone, p.bytes);
  if (haveBsdtar) PrintTiming("bsdtar -xf", bsdtar, p.bytes);
  std::printf("  installer / extractor alone  %.2f   (goal <= 1.1)\n", installer.wall / alone.wall);
  if (haveBsdtar)
    std::printf("  installer / bsdtar           %.2f   (goal <= 0.6)\n", installer.wall / bsdtar.wall);
  else
    std::printf("  bsdtar not installed: no comparison\n");
  std::printf("  idle RSS %.1f MB, peak above idle %.1f MB   (goal <= 20 MB)\n", idleKb / 1024.0, peakAboveKb / 1024.0);
  std::printf("  largest gap between timer ticks %.1f ms   (goal < 40 ms)\n\n", worstGapMs);
  std::fflush(stdout);
}

void MeasureSlowDisk(const Package& p, const fs::path& root) {
  rar::SetDiskWriteThrottle(kSlowDisk);
  const InstallerRun r = RunInstaller(p, root / "dest", true);
  rar::SetDiskWriteThrottle(0);
  fs::remove_all(root / "dest");
  std::printf("\nslow disk: %s, every write at %.0f MB/s (load %s)\n", p.label.c_str(), kSlowDisk / 1e6,
              bench::LoadAverage().c_str());
  PrintTiming("installer (real windows)", r.time, p.bytes);
  std::printf("  largest gap between timer ticks %.1f ms   (goal < 40 ms), %zu ticks\n", r.worstGapMs, r.ticks);
  if (r.clickMs.empty()) {
    std::printf("  no abort click was handled during the run\n");
  } else {
    std::printf("  abort click to stop request, %zu clicks: worst %.1f ms, median %.1f ms   (goal < 50 ms)\n",
                r.clickMs.size(), *std::max_element(r.clickMs.begin(), r.clickMs.end()), [v = r.clickMs]() mutable {
                  std::sort(v.begin(), v.end());
                  return v[v.size() / 2];
                }());
  }
  std::printf("  peak above idle %.1f MB   (goal <= 20 MB)\n\n", r.peakAboveKb / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  TApplication::Initialize(argc, argv);
  std::vector<std::string> chosen;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "64" || a == "5000" || a == "50000" || a == "slow")
      chosen.push_back(a);
    else {
      std::fprintf(stderr, "usage: %s [64] [5000] [50000] [slow] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  if (chosen.empty()) chosen = {"64", "5000", "50000", "slow"};
  auto wants = [&](const char* name) { return std::find(chosen.begin(), chosen.end(), name) != chosen.end(); };

  const char* where = std::getenv("ZINDRA_BENCH_DIR");
  const fs::path root = (where ? fs::path(where) : fs::temp_directory_path()) / "zindra-bench-install";
  fs::remove_all(root);
  fs::create_directories(root);
  std::printf("packages and destinations in %s\n\n", root.c_str());

  if (wants("64")) {
    const Package p = LargeEntriesPackage(root);
    Measure(p, root, rounds);
    fs::remove_all(p.dir);
  }
  if (wants("5000") || wants("slow")) {
    const Package p = ManyEntriesPackage(root, "1 GiB in 5,000 entries (RAR 5, stored)", 5000, (1ull << 30) / 5000);
    if (wants("5000")) Measure(p, root, rounds);
    if (wants("slow")) MeasureSlowDisk(p, root);
    fs::remove_all(p.dir);
  }
  if (wants("50000")) {
    const Package p = ManyEntriesPackage(root, "200 MB in 50,000 entries of 4 KiB (RAR 5, stored)", 50000, 4096);
    Measure(p, root, rounds);
    fs::remove_all(p.dir);
  }
  fs::remove_all(root);
  TApplication::Finalize();
  return 0;
}
