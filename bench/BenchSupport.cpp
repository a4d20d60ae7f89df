// What the benchmarks share: archives, yardsticks, CPU time and memory figures.
#include "BenchSupport.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "RarWriter.h"
#include "UnRAR.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double Cpu(int who) {
  rusage r{};
  getrusage(who, &r);
  return Seconds(r.ru_utime) + Seconds(r.ru_stime);
}

void FreshFolder(const std::string& dest) {
  fs::remove_all(dest);
  fs::create_directories(dest);
}

}  // namespace

void Noise(uint8_t* buf, size_t n, uint64_t offset) {
  uint64_t x = offset * 0x9E3779B97F4A7C15ull + 0x1234567ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(buf + i, &x, 8);
  }
  for (; i < n; ++i) buf[i] = static_cast<uint8_t>(x >> (8 * (i & 7)));
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool WriteStored(const std::string& path, const std::vector<std::pair<std::string, uint64_t>>& entries) {
  rar::WriterOptions o;
  o.format = rar::Format::Rar5;
  rar::Writer w(path, o);
  uint64_t base = 0;
  for (const auto& [name, size] : entries) {
    if (!w.AddStream(name, size, [base](uint8_t* buf, size_t n, uint64_t off) { Noise(buf, n, base + off); })) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), w.Error().c_str());
      return false;
    }
    base += size;
  }
  return w.Close();
}

double CpuSelf() {
  return Cpu(RUSAGE_SELF);
}
double CpuChildren() {
  return Cpu(RUSAGE_CHILDREN);
}

Timing RunBsdtar(const std::vector<std::string>& archives, const std::string& dest) {
  FreshFolder(dest);
  Timing t;
  const double cpu0 = CpuChildren();
  const auto t0 = Clock::now();
  for (const std::string& a : archives) {
    const std::string cmd = "bsdtar -xf " + Quote(a) + " -C " + Quote(dest);
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bsdtar failed on %s\n", a.c_str());
      t.ok = false;
    }
  }
  t.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  t.cpu = CpuChildren() - cpu0;
  return t;
}

Timing ExtractAlone(const std::vector<std::string>& archives, const std::string& dest) {
  FreshFolder(dest);
  Timing t;
  const double cpu0 = CpuSelf();
  const auto t0 = Clock::now();
  for (const std::string& a : archives) {
    RAROpenArchiveData open{};
    open.ArcName = a.c_str();
    open.OpenMode = RAR_OM_EXTRACT;
    RARHandle h = RAROpenArchive(&open);
    if (!h || open.OpenResult != 0) {
      std::fprintf(stderr, "cannot open %s: %u\n", a.c_str(), open.OpenResult);
      if (h) RARCloseArchive(h);
      t.ok = false;
      continue;
    }
    RARHeaderData header{};
    int code;
    while ((code = RARReadHeader(h, &header)) == 0) {
      code = RARProcessFile(h, RAR_EXTRACT, dest.c_str(), nullptr);
      if (code != 0) break;
    }
    if (code != ERAR_END_ARCHIVE) {
      std::fprintf(stderr, "extracting %s: code %d\n", a.c_str(), code);
      t.ok = false;
    }
    RARCloseArchive(h);
  }
  t.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  t.cpu = CpuSelf() - cpu0;
  return t;
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", a, b, c);
  return text;
}

}  // namespace bench
