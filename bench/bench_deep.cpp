// Deep folder benchmark: TRAR::ExtractArchive against bsdtar -xf on archives of deeply nested
// folders (3,000 nested folder entries; 2,000 files alternating between two 2,000-deep folders).
// Each extraction runs in a process of its own, so wall time and peak memory are measured alike.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Qel_UNRARDLL_HANDLER.h"
#include "RarWriter.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs argv in a child process; its wall time and peak resident memory.
Figures Measure(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> store = args;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Figures f;
  int status = 0;
  struct rusage ru {};
  if (child < 0 || ::wait4(child, &status, 0, &ru) != child) return f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.peakKiB = ru.ru_maxrss;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// Trees deeper than the longest path the system names are removed by rm, which walks them folder
// by folder.
void RemoveTree(const fs::path& p) {
  const std::string cmd = "rm -rf '" + p.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", p.c_str());
}

std::string Chain(char c, int depth) {
  std::string s(1, c);
  s.reserve(static_cast<size_t>(depth) * 2);
  for (int i = 1; i < depth; ++i) (s += '/') += c;
  return s;
}

bool WriteNested(const fs::path& path, int depth) {
  rar::WriterOptions o;
  o.format = rar::Format::Rar5;
  rar::Writer w(path.string(), o);
  std::string name;
  for (int d = 1; d <= depth; ++d) {
    name += d == 1 ? "a" : "/a";
    if (!w.AddDirectory(name)) return false;
  }
  return w.Close();
}

bool WriteAlternating(const fs::path& path, int files, int depth) {
  rar::WriterOptions o;
  o.format = rar::Format::Rar5;
  rar::Writer w(path.string(), o);
  const std::string a = Chain('a', depth), b = Chain('b', depth);
  for (int i = 0; i < files; ++i)
    if (!w.AddFile((i % 2 ? b : a) + "/f" + std::to_string(i), std::to_string(i))) return false;
  return w.Close();
}

// The child's part: one extraction through the component, as the installer makes it.
int ExtractOurs(const char* archive, const char* dest) {
  TRAR rar(nullptr);
  rar.SetArchiveName(archive);
  rar.SetTargetDir(dest);
  bool failed = false;
  rar.OnError = [&failed](TObject*, int32_t) { failed = true; };
  return rar.ExtractArchive() && !failed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) return ExtractOurs(argv[2], argv[3]);
  if (std::system("bsdtar --version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bsdtar (libarchive-tools) is needed for the comparison\n");
    return 1;
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  const char* base = std::getenv("ZINDRA_BENCH_DIR");
  const fs::path work = fs::path(base ? base : fs::temp_directory_path().string()) / "zindra-bench-deep";
  RemoveTree(work);
  fs::create_directories(work);

  struct Case {
    const char* name;
    fs::path archive;
  };
  std::vector<Case> cases;
  std::printf("writing the test archives in %s ...\n", work.c_str());
  if (WriteNested(work / "nested.rar", 3000)) cases.push_back({"3,000 nested folder entries", work / "nested.rar"});
  if (WriteAlternating(work / "alternating.rar", 2000, 2000))
    cases.push_back({"2,000 files, two 2,000-deep folders", work / "alternating.rar"});

  std::printf("\n%-36s %8s %10s %10s %10s %7s %7s\n", "archive", "size", "TRAR", "bsdtar", "", "time", "memory");
  std::printf("%-36s %8s %10s %10s %10s %7s %7s\n", "", "(MB)", "s / MiB", "s / MiB", "", "ratio", "ratio");
  for (const Case& c : cases) {
    Figures ours{1e30, 0, true}, theirs{1e30, 0, true};
    // Best of three each, alternating; the first round also warms the page cache.
    for (int round = 0; round < 3; ++round) {
      RemoveTree(work / "out");
      fs::create_directories(work / "out");
      const Figures o = Measure({self, "--extract", c.archive.string(), (work / "out").string()});
      RemoveTree(work / "out");
      fs::create_directories(work / "out");
      const Figures b = Measure({"/usr/bin/bsdtar", "-xf", c.archive.string(), "-C", (work / "out").string()});
      if (o.seconds < ours.seconds) ours = Figures{o.seconds, o.peakKiB, ours.ok && o.ok};
      if (b.seconds < theirs.seconds) theirs = Figures{b.seconds, b.peakKiB, theirs.ok && b.ok};
      ours.ok = ours.ok && o.ok;
      theirs.ok = theirs.ok && b.ok;
    }
    const double mb = static_cast<double>(fs::file_size(c.archive)) / 1e6;
    std::printf("%-36s %8.1f %5.2f/%4ld %5.2f/%4ld %10s %7.2f %7.2f%s%s\n", c.name, mb, ours.seconds,
                ours.peakKiB / 1024, theirs.seconds, theirs.peakKiB / 1024, "", ours.seconds / theirs.seconds,
                static_cast<double>(ours.peakKiB) / static_cast<double>(theirs.peakKiB),
                ours.ok ? "" : "  (TRAR reported errors)", theirs.ok ? "" : "  (bsdtar failed)");
    std::fflush(stdout);
  }
  std::printf(
      "\ngoal: time ratio and memory ratio (TRAR / bsdtar) at most 2.0 for the 3,000-deep case;\n"
      "wall time and peak resident memory of a process each, best of 3 runs.\n");
  RemoveTree(work);
  return 0;
}
