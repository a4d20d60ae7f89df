// Benchmark: RAR 1.5-4.x decoding throughput of our decoder against Debian's unar on the same
// archives, in one run, with the wall-time ratio and the peak resident memory of each side.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RarContainer.h"
#include "RarFilters.h"
#include "RarUnpack.h"

namespace {

struct ContainerSource : rar::PackedSource {
  explicit ContainerSource(rar::Container& c) : c_(c) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override { return c_.ReadData(buf, n); }
  rar::Container& c_;
};

struct RunResult {
  bool ok = true;
  uint64_t bytes = 0;
  double seconds = 0;
};

// Decodes every compressed entry of an archive in order (solid entries continue the stream);
// the output is checksummed and dropped, as a test run of an extractor would.
RunResult DecodeArchive(const std::string& path) {
  RunResult r;
  const auto t0 = std::chrono::steady_clock::now();
  rar::Container c;
  if (c.Open(path) != rar::Status::Ok) return {false, 0, 0};
  rar::LegacyUnpacker unpacker;
  while (c.Next() == rar::Status::Ok) {
    const rar::Entry& e = c.Current();
    if (e.directory || e.method == 0 || e.encrypted) continue;
    if (c.WalkParts() != rar::Status::Ok) return {false, 0, 0};
    ContainerSource src(c);
    uint32_t crc = 0;
    const rar::UnpackResult res = unpacker.Unpack(e.unpackVersion, size_t(e.dictionarySize), e.solid, e.unpackedSize,
                                                  src, [&](const uint8_t* p, size_t n) {
                                                    crc = rar::Crc32(p, n, crc);
                                                    r.bytes += n;
                                                    return true;
                                                  });
    if (res != rar::UnpackResult::Ok || (e.hasCrc && crc != e.crc)) r.ok = false;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

// unar into a scratch folder of the temporary file system; returns wall seconds or -1.
double RunUnar(const std::string& path, const std::string& out_dir) {
  std::filesystem::remove_all(out_dir);
  std::filesystem::create_directories(out_dir);
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    if (!freopen("/dev/null", "w", stderr)) _exit(127);
    execlp("unar", "unar", "-q", "-D", "-f", "-o", out_dir.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

long PeakRssKiB(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shared = ZINDRA_SHARED_DIR;
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const char* const archives[] = {
      "rar/test_read_format_rar_multi_lzss_blocks.rar",  // 20 MB text, many LZ blocks, 4 MiB window
      "rar/test_read_format_rar_binary_data.rar",        // 1 MB random + ODT, "best" method
      "rar/test_read_format_rar_compress_best.rar",      // PPM blocks
      "rar-legacy/rar3-solid.rar",                       // solid set
      "rar-legacy/unicode.rar",                          // solid PPM set
  };
  const bool have_unar = std::system("command -v unar >/dev/null 2>&1") == 0;
  const std::string scratch = (std::filesystem::temp_directory_path() / "bench_unpack_unar").string();

  // unar's own start-up, measured on the smallest archive, so its decoding time can be told apart.
  double unar_startup = -1;
  if (have_unar) {
    for (int i = 0; i < rounds; ++i) {
      const double s = RunUnar(shared + "/fixtures/rar-legacy/rar3-solid.rar", scratch);
      if (s >= 0 && (unar_startup < 0 || s < unar_startup)) unar_startup = s;
    }
  }
  std::printf("%-48s %10s %9s %9s %9s %9s %7s %7s\n", "archive (best of rounds)", "unpacked", "ours ms", "ours MB/s",
              "unar ms", "unar MB/s", "ratio", "ratio*");
  int failures = 0;
  for (const char* name : archives) {
    const std::string path = shared + "/fixtures/" + name;
    if (!std::filesystem::exists(path)) {
      std::printf("%-48s missing\n", name);
      continue;
    }
    RunResult best{true, 0, 1e9};
    for (int i = 0; i < rounds; ++i) {
      const RunResult r = DecodeArchive(path);
      if (!r.ok) ++failures;
      if (r.seconds < best.seconds) best = r;
    }
    double unar_best = -1;
    if (have_unar) {
      for (int i = 0; i < rounds; ++i) {
        const double s = RunUnar(path, scratch);
        if (s >= 0 && (unar_best < 0 || s < unar_best)) unar_best = s;
      }
    }
    const double mb = double(best.bytes) / 1e6;
    std::printf("%-48s %10llu %9.2f %9.1f", name, static_cast<unsigned long long>(best.bytes), best.seconds * 1e3,
                mb / best.seconds);
    if (unar_best > 0) {
      const double net = unar_best - unar_startup;
      std::printf(" %9.2f %9.1f %7.3f", unar_best * 1e3, mb / unar_best, best.seconds / unar_best);
      if (net > 0.005) {
        std::printf(" %7.3f\n", best.seconds / net);
      } else {
        std::printf(" %7s\n", "-");
      }
    } else {
      std::printf(" %9s %9s %7s %7s\n", "-", "-", "-", "-");
    }
  }
  std::filesystem::remove_all(scratch);
  std::printf("peak RSS: ours %ld KiB (whole benchmark process), unar %ld KiB (largest run)\n", PeakRssKiB(RUSAGE_SELF),
              PeakRssKiB(RUSAGE_CHILDREN));
  std::printf(
      "ratio = our wall time / unar wall time (unar's includes its process start and file writes);\n"
      "ratio* = the same against unar less its start-up (%.0f ms), where that leaves over 5 ms\n",
      unar_startup * 1e3);
  if (failures) std::printf("DECODING FAILURES: %d\n", failures);
  return failures ? 1 : 0;
}
