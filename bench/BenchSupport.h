// What the benchmarks share: archives of made-up data, bsdtar and the bare extraction loop as
// yardsticks, CPU time and the process's memory figures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Incompressible bytes for position offset, quickly: the same bytes for the same offset.
void Noise(uint8_t* buf, size_t n, uint64_t offset);

// A name quoted for the shell.
std::string Quote(const std::string& s);

// A stored RAR 5 archive of the given entries (name, size), filled with Noise.
bool WriteStored(const std::string& path, const std::vector<std::pair<std::string, uint64_t>>& entries);

// Wall and CPU (user + system) seconds of one measured piece of work.
struct Timing {
  double wall = 0;
  double cpu = 0;
  bool ok = true;
  // Keeps the faster of two runs.
  void Best(const Timing& t) {
    if (wall == 0 || t.wall < wall) *this = t;
  }
};

// CPU seconds used so far by this process, or by its waited-for children.
double CpuSelf();
double CpuChildren();

// bsdtar -xf of each archive in turn into dest (emptied first); its CPU time is its own.
Timing RunBsdtar(const std::vector<std::string>& archives, const std::string& dest);

// The archive layer on its own: RAROpenArchive, then RARReadHeader and RARProcessFile for every
// entry, with no callback, into dest (emptied first).
Timing ExtractAlone(const std::vector<std::string>& archives, const std::string& dest);

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"), or -1.
long StatusKb(const char* field);
// Lowers the peak (VmHWM) to the current resident size.
void ResetPeak();

// The machine's load averages as uptime shows them.
std::string LoadAverage();

}  // namespace bench
