// Extraction benchmark: TRAR::ExtractArchive (checking every checksum, with a data handler that
// pumps pending events as the installer's does) against bsdtar -xf on the same archives.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Forms.h"
#include "Qel_UNRARDLL_HANDLER.h"

namespace fs = std::filesystem;
using bench::Quote;
using bench::WriteStored;

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  std::string name;
  std::vector<std::string> volumes;  // the archive, or the volume set in order
  uint64_t bytes;                    // unpacked bytes per extraction
  int repeat;                        // extractions per timed run
};

double TimeOurs(const Case& c, const fs::path& out, bool& ok) {
  TRAR rar(nullptr);
  rar.SetArchiveName(c.volumes.front());
  rar.SetTargetDir(out.string());
  rar.OnProcessData = [](TObject*, unsigned char*, int32_t, int32_t) {
    Application->ProcessMessages();
    return 1;
  };
  rar.OnError = [&ok](TObject*, int32_t e) {
    std::fprintf(stderr, "  extractor error %d\n", e);
    ok = false;
  };
  const auto t0 = Clock::now();
  for (int i = 0; i < c.repeat; ++i) ok = rar.ExtractArchive() && ok;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double TimeBsdtar(const Case& c, const fs::path& out, bool& ok) {
  std::string cmd;
  if (c.volumes.size() == 1) {
    cmd = "bsdtar -xf " + Quote(c.volumes.front()) + " -C " + Quote(out.string());
  } else {
    // bsdtar takes one file: a volume set is joined on its input.
    cmd = "cat";
    for (const std::string& v : c.volumes) cmd += " " + Quote(v);
    cmd += " | bsdtar -xf - -C " + Quote(out.string());
  }
  const auto t0 = Clock::now();
  for (int i = 0; i < c.repeat; ++i) ok = std::system(cmd.c_str()) == 0 && ok;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Measure(const Case& c, const fs::path& work) {
  const fs::path out = work / "out";
  double ours = 1e30, theirs = 1e30;
  bool okOurs = true, okTheirs = true;
  // Alternate the two, best of three each; the first round also warms the page cache.
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(out);
    fs::create_directories(out);
    ours = std::min(ours, TimeOurs(c, out, okOurs));
    fs::remove_all(out);
    fs::create_directories(out);
    theirs = std::min(theirs, TimeBsdtar(c, out, okTheirs));
  }
  fs::remove_all(out);
  const double mb = static_cast<double>(c.bytes) * c.repeat / 1e6;
  std::printf("%-34s %9.1f MB/s %9.1f MB/s %8.2f%s%s\n", c.name.c_str(), mb / ours, mb / theirs, ours / theirs,
              okOurs ? "" : "  (TRAR reported errors)", okTheirs ? "" : "  (bsdtar failed)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication::Initialize(argc, argv);
  if (std::system("bsdtar --version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bsdtar (libarchive-tools) is needed for the comparison\n");
    return 1;
  }
  const char* base = std::getenv("ZINDRA_BENCH_DIR");
  const fs::path work = fs::path(base ? base : fs::temp_directory_path().string()) / "zindra-bench-extract";
  fs::remove_all(work);
  fs::create_directories(work);

  std::vector<Case> cases;
  const uint64_t gib = 1ull << 30;
  std::printf("writing the 1 GiB test archives in %s ...\n", work.c_str());
  if (WriteStored((work / "one.rar").string(), {{"one.bin", gib}}))
    cases.push_back({"1 GiB, 1 stored entry", {(work / "one.rar").string()}, gib, 1});
  {
    std::vector<std::pair<std::string, uint64_t>> many;
    const int n = 5000;
    for (int i = 0; i < n; ++i)
      many.emplace_back("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin", gib / n);
    if (WriteStored((work / "many.rar").string(), many))
      cases.push_back({"1 GiB, 5000 stored entries", {(work / "many.rar").string()}, gib / n * n, 1});
  }
  const fs::path rar = fs::path(ZINDRA_SHARED_DIR) / "fixtures" / "rar";
  auto fixture = [&](const char* label, std::vector<std::string> files, uint64_t bytes, int repeat) {
    for (std::string& f : files) {
      f = (rar / f).string();
      if (!fs::exists(f)) return;
    }
    cases.push_back({label, files, bytes, repeat});
  };
  fixture("RAR4 best, 1 MiB random + odt", {"test_read_format_rar_binary_data.rar"}, 1048576 + 32618, 20);
  fixture("RAR4 normal, 6 entries", {"test_read_format_rar_compress_normal.rar"}, 40242, 50);
  fixture("RAR5 compressed, 8 entries", {"test_read_format_rar5_win32.rar"}, 25776, 50);
  fixture("RAR5 solid, 7 entries", {"test_read_format_rar5_solid.rar"}, 25776, 50);
  {
    std::vector<std::string> parts;
    for (int i = 1; i <= 8; ++i)
      parts.push_back("test_read_format_rar5_multiarchive.part0" + std::to_string(i) + ".rar");
    fixture("RAR5 8 volumes, filters", parts, 144608 + 365672, 20);
  }
  if (cases.size() < 3) std::printf("(shared fixtures not found: compressed cases left out)\n");

  std::printf("\n%-34s %14s %14s %8s\n", "archive", "TRAR", "bsdtar -xf", "ratio");
  std::printf("%-34s %14s %14s %8s\n", "", "", "", "(time)");
  for (const Case& c : cases) Measure(c, work);
  std::printf("\nratio = TRAR wall time / bsdtar wall time (1.0 or less: no slower); best of 3 runs each.\n");

  fs::remove_all(work);
  TApplication::Finalize();
  return 0;
}
