// Command-line writer of stored RAR archives: builds an archive from files and folder trees, for
// the demo package and for trying the extractor by hand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "RarWriter.h"

namespace fs = std::filesystem;

namespace {

// Prints the option summary to standard error; callers exit with 2 after a usage error and with 0
// after -h or --help.
void Usage() {
  std::cerr << "usage: zindra-rarwriter [options] ARCHIVE PATH...\n"
               "  Adds each PATH (a file, or a folder with everything below it) as a stored entry\n"
               "  named by its path relative to the base folder; PATH '.' adds the whole base folder.\n"
               "options:\n"
               "  -4 | -5            archive format (default 5)\n"
               "  -C DIR             base folder the PATHs are relative to (default: current folder)\n"
               "  -v BYTES           split into volumes of at most BYTES (k/m/g suffixes allowed);\n"
               "                     name ARCHIVE name.part1.rar for name.partN.rar volumes\n"
               "  --old-naming       volumes named name.rar, name.r00, name.r01 ...\n"
               "  -c TEXT            archive comment\n"
               "  --comment-file F   archive comment read from file F\n"
               "  --mtime SECONDS    give every entry this modification time (reproducible archives)\n";
}

// Parses a decimal byte count with at most one k, m or g suffix in either case, each a power of
// 1024: "4m" gives 4 × 1048576 = 4194304. It returns false for any other trailing text, for text
// with no leading digits, and for a result of zero, so "-v 0" is refused instead of meaning one
// file.
bool ParseSize(const std::string& s, uint64_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str()) return false;
  uint64_t mult = 1;
  const std::string suffix = end;
  if (suffix == "k" || suffix == "K")
    mult = 1024;
  else if (suffix == "m" || suffix == "M")
    mult = 1024 * 1024;
  else if (suffix == "g" || suffix == "G")
    mult = 1024ull * 1024 * 1024;
  else if (!suffix.empty())
    return false;
  out = v * mult;
  return out > 0;
}

// Converts the time from the filesystem clock through the system clock to whole seconds since the
// Unix epoch, and returns 0 when the time cannot be read.
int64_t MTimeOf(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Reads the permissions of the path itself, so a link is not followed, and masks them to the
// twelve mode bits. It returns 0644 when the status cannot be read.
uint32_t ModeOf(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return ec ? 0644u : static_cast<uint32_t>(st.permissions()) & 07777u;
}

}  // namespace

int main(int argc, char** argv) {
  rar::WriterOptions opt;
  fs::path base = ".";
  bool fixedTime = false;
  int64_t mtime = 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Returns the value after the current option and moves i past it. When the value is missing it
    // prints usage and exits with 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-4")
      opt.format = rar::Format::Rar4;
    else if (a == "-5")
      opt.format = rar::Format::Rar5;
    else if (a == "-C")
      base = next();
    else if (a == "-v") {
      if (!ParseSize(next(), opt.volumeSize)) {
        Usage();
        return 2;
      }
    } else if (a == "--old-naming")
      opt.oldNaming = true;
    else if (a == "-c")
      opt.comment = next();
    else if (a == "--comment-file") {
      std::ifstream f(next(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      // A file that failed to open leaves f in a failed state, so the run stops with status 1 and
      // no comment is set.
      if (!f) {
        std::cerr << "zindra-rarwriter: cannot read the comment file\n";
        return 1;
      }
      opt.comment = ss.str();
    } else if (a == "--mtime") {
      fixedTime = true;
      // The value is read as decimal seconds, and text without leading digits gives 0.
      mtime = std::strtoll(next().c_str(), nullptr, 10);
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      Usage();
      return 2;
    } else {
      args.push_back(a);
    }
  }
  // The first positional argument names the archive and the rest are paths, so at least two are
  // needed.
  if (args.size() < 2) {
    Usage();
    return 2;
  }

  // Entries in a stable order: each folder before what it holds, names sorted.
  std::vector<fs::path> entries;
  for (size_t i = 1; i < args.size(); ++i) {
    const fs::path rel = fs::path(args[i]).lexically_normal();
    const fs::path full = base / rel;
    std::error_code ec;
    // symlink_status checks the link itself, so a dangling link still counts as present.
    if (!fs::exists(fs::symlink_status(full, ec))) {
      std::cerr << "zindra-rarwriter: " << full.string() << " not found\n";
      return 1;
    }
    // A PATH of "." adds no entry for the base folder itself, but the walk below still adds
    // everything it holds.
    if (rel != "." && rel != "") entries.push_back(rel);
    // Only a real folder is walked, because a link to a folder is added as a link. The walk stops
    // quietly at its first error, keeping the entries already found.
    if (fs::is_directory(fs::symlink_status(full))) {
      for (auto it = fs::recursive_directory_iterator(full, ec); it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (ec) break;
        // Each walked path is made relative to base, so names in the archive never carry the -C
        // folder.
        entries.push_back(it->path().lexically_relative(base).lexically_normal());
      }
    }
  }
  // Comparing paths element by element puts "a" before "a/b", so each folder precedes its
  // contents. unique then drops a path reached twice, for example when both "a" and "a/b" are
  // given.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

  rar::Writer w(args[0], opt);
  for (const fs::path& rel : entries) {
    const fs::path full = base / rel;
    const std::string name = rel.generic_string();
    rar::EntryAttributes a;
    a.mode = ModeOf(full);
    a.mtime = fixedTime ? mtime : MTimeOf(full);
    const fs::file_status st = fs::symlink_status(full);
    bool ok = true;
    // Links are tested first because st describes the link, not its target; the stored target is
    // the link's own text, unresolved.
    if (fs::is_symlink(st)) {
      ok = w.AddSymlink(name, fs::read_symlink(full).string(), a);
    } else if (fs::is_directory(st)) {
      ok = w.AddDirectory(name, a);
    } else if (fs::is_regular_file(st)) {
      // The file is streamed in buffers instead of being read whole. The callback reads
      // sequentially and ignores the offset, because the header has fill called in order.
      std::ifstream in(full, std::ios::binary);
      const uint64_t size = fs::file_size(full);
      ok = in && w.AddStream(
                     name, size,
                     [&in](uint8_t* buf, size_t n, uint64_t) {
                       in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
                     },
                     a);
      // A short read leaves the stream not good, so a file that shrank after file_size was taken
      // fails here even when AddStream returned true.
      ok = ok && in.good();
    } else {
      // Other kinds, such as fifos, sockets and devices, are reported and skipped with ok still
      // true.
      std::cerr << "zindra-rarwriter: skipping " << full.string() << " (not a file, folder or link)\n";
    }
    if (!ok) {
      // An empty writer error means the failure came from reading the file.
      std::cerr << "zindra-rarwriter: " << name << ": " << (w.Error().empty() ? "read error" : w.Error()) << "\n";
      return 1;
    }
  }
  // Close writes the end block and, per the header, also reports any earlier failure.
  if (!w.Close()) {
    std::cerr << "zindra-rarwriter: " << w.Error() << "\n";
    return 1;
  }
  return 0;
}
