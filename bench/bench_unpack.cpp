// Benchmark: RAR 1.5-4.x decoding throughput of our decoder against Debian's unar on the same
// archives, in one run, with the wall-time ratio and the peak resident memory of each side; then
// RAR 5: our decoder against libarchive's on the same packed data, and the peak memory of
// extracting copies of the RAR 5 archives that declare ever larger dictionaries.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/Rar5Patch.h"
#include "Rar5Unpack.h"
#include "RarContainer.h"
#include "RarDecoder.h"
#include "RarFilters.h"
#include "RarUnpack.h"
#include "UnRAR.h"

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

// RAR 5: the compressed entries of an archive, read into memory once so that both decoders are
// timed on decoding alone.
struct Rar5Entry {
  rar::DecodeRequest request;
  std::vector<uint8_t> packed;
};

std::vector<Rar5Entry> LoadRar5(const std::string& path) {
  std::vector<Rar5Entry> out;
  rar::Container c;
  if (c.Open(path) != rar::Status::Ok) return out;
  while (c.Next() == rar::Status::Ok) {
    const rar::Entry& e = c.Current();
    if (e.directory || e.method == 0 || e.encrypted || c.WalkParts() != rar::Status::Ok) continue;
    Rar5Entry r;
    r.request = rar::DecodeRequest::For(e, c.Info());
    uint8_t buf[65536];
    ptrdiff_t n;
    while ((n = c.ReadData(buf, sizeof buf)) > 0) r.packed.insert(r.packed.end(), buf, buf + n);
    out.push_back(std::move(r));
  }
  return out;
}

struct VectorSource : rar::PackedSource {
  explicit VectorSource(const std::vector<uint8_t>& v) : v_(v) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, v_.size() - pos_);
    std::memcpy(buf, v_.data() + pos_, k);
    pos_ += k;
    return static_cast<ptrdiff_t>(k);
  }
  const std::vector<uint8_t>& v_;
  size_t pos_ = 0;
};

RunResult DecodeRar5(rar::Decoder& d, const std::vector<Rar5Entry>& entries) {
  RunResult r;
  d.Reset();
  const auto t0 = std::chrono::steady_clock::now();
  for (const Rar5Entry& e : entries) {
    VectorSource src(e.packed);
    uint32_t crc = 0;
    const rar::UnpackResult res = d.Decode(
        e.request, src,
        [&](const uint8_t* p, size_t n) {
          crc = rar::Crc32(crc, p, n);
          r.bytes += n;
          return true;
        },
        nullptr);
    if (res != rar::UnpackResult::Ok || (e.request.hasCrc && crc != e.request.crc)) r.ok = false;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

// Extracts (tests) an archive through the library calls in a child process; returns the child's
// peak resident memory in KiB, or -1 when an entry failed.
long ExtractPeakKiB(const std::string& path) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    RAROpenArchiveData open{};
    open.ArcName = path.c_str();
    open.OpenMode = RAR_OM_EXTRACT;
    RARHandle h = RAROpenArchive(&open);
    if (!h) _exit(1);
    RARHeaderData hd{};
    int bad = 0;
    while (RARReadHeader(h, &hd) == ERAR_SUCCESS)
      if (RARProcessFile(h, RAR_TEST, nullptr, nullptr) != ERAR_SUCCESS) ++bad;
    RARCloseArchive(h);
    _exit(bad ? 1 : 0);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? u.ru_maxrss : -1;
}

void Rar5Section(const std::string& shared, int rounds, int& failures) {
  struct Archive {
    const char* name;
    size_t volumes;
  };
  const Archive archives[] = {
      {"rar/test_read_format_rar5_win32.rar", 1},
      {"rar/test_read_format_rar5_solid.rar", 1},
      {"rar/test_read_format_rar5_multiarchive.part01.rar", 8},  // filters, 8 volumes
      {"rar-legacy/rar5-blake.rar", 1},
      {"rar-legacy/rar5-quick-open.rar", 1},
  };
  std::printf("\nRAR 5 (best of %d rounds, decoding in memory; goal: ours no slower on any)\n", rounds);
  std::printf("%-52s %10s %9s %9s %9s %9s %7s\n", "archive", "unpacked", "ours ms", "ours MB/s", "libarc ms",
              "libarc MB/s", "ratio");
  auto ours = rar::NewRar5Decoder();
  auto theirs = rar::NewLibarchiveDecoder();
  for (const Archive& a : archives) {
    const std::string path = shared + "/fixtures/" + a.name;
    if (!std::filesystem::exists(path)) {
      std::printf("%-52s missing\n", a.name);
      continue;
    }
    const std::vector<Rar5Entry> entries = LoadRar5(path);
    RunResult best{true, 0, 1e9}, other{true, 0, 1e9};
    // Rounds alternate between the two, so neither gains from a warmer machine.
    for (int i = 0; i < rounds; ++i) {
      const RunResult r = DecodeRar5(*ours, entries);
      if (!r.ok) ++failures;
      if (r.seconds < best.seconds) best = r;
      const RunResult t = DecodeRar5(*theirs, entries);
      if (t.ok && t.seconds < other.seconds) other = t;
    }
    const double mb = double(best.bytes) / 1e6;
    std::printf("%-52s %10llu %9.3f %9.1f %9.3f %9.1f %7.3f\n", a.name, static_cast<unsigned long long>(best.bytes),
                best.seconds * 1e3, mb / best.seconds, other.seconds * 1e3, mb / other.seconds,
                best.seconds / other.seconds);
  }

  // Peak memory of extracting header-patched copies declaring larger dictionaries.
  std::printf(
      "\nRAR 5 peak memory of a whole extraction (child process) by declared dictionary; goal: within\n"
      "20 MB of the 32 MiB copy\n");
  std::printf("%-52s %10s %10s %10s %10s\n", "archive", "32 MiB", "128 MiB", "1 GiB", "4 GiB");
  const std::string dir = (std::filesystem::temp_directory_path() / "bench_unpack_rar5").string();
  for (const Archive& a : archives) {
    const std::string first = shared + "/fixtures/" + a.name;
    if (!std::filesystem::exists(first)) continue;
    std::printf("%-52s", a.name);
    long base = -1;
    for (const unsigned log2 : {8u, 10u, 13u, 15u}) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      std::string copy;
      for (size_t v = 0; v < a.volumes; ++v) {
        std::filesystem::path src = first;
        if (a.volumes > 1) {
          char part[32];
          std::snprintf(part, sizeof part, "part%02zu.rar", v + 1);
          const std::string n = src.filename().string();
          src = src.parent_path() / (n.substr(0, n.find("part")) + part);
        }
        std::vector<uint8_t> b = rartest::ReadFileBytes(src.string());
        rartest::PatchRar5Dictionary(b, log2);
        const std::string out = dir + "/" + src.filename().string();
        rartest::WriteFileBytes(out, b);
        if (v == 0) copy = out;
      }
      const long kib = ExtractPeakKiB(copy);
      if (kib < 0) ++failures;
      if (log2 == 8) base = kib;
      if (log2 == 8 || kib < 0 || base < 0) {
        std::printf(" %7.1f MB", kib / 1024.0);
      } else {
        std::printf(" %+7.1f MB", (kib - base) / 1024.0);
      }
    }
    std::printf("\n");
  }
  std::filesystem::remove_all(dir);
  std::printf("(the 32 MiB column is the child's peak; the others are the difference from it)\n");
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
  Rar5Section(shared, rounds, failures);
  if (failures) std::printf("DECODING FAILURES: %d\n", failures);
  return failures ? 1 : 0;
}
