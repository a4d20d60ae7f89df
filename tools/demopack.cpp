// Builds the demo package's archives: a main archive (RAR 5) with a few hundred files, a run file
// and one entry of several MiB, and an add-on archive (RAR 4) of themes. The content is made up
// deterministically, so every build produces the same archives; --tree also writes the files
// themselves, for tests that compare an installation with them.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "RarWriter.h"

namespace {

struct DemoFile {
  std::string name;
  std::string data;
  uint32_t mode = 0644;
};

// A small xorshift generator: reproducible filler that does not compress to nothing.
struct Filler {
  uint64_t state;
  explicit Filler(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint8_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint8_t>(state >> 24);
  }
  std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(Next());
    return s;
  }
};

std::vector<DemoFile> MainFiles() {
  std::vector<DemoFile> files;
  files.push_back({"readme.txt",
                   "Zindra Demo Suite 1.0\n\nThank you for installing the demo suite.\n"
                   "The folder holds the application, its data and the add-on themes.\n"});
  files.push_back({"bin/demo-suite",
                   "#!/bin/sh\necho 'Zindra Demo Suite 1.0: nothing to do, but it is installed.'\n", 0755});
  files.push_back({"docs/license.txt", "Use it, share it, change it.\n"});
  Filler fill(1);
  for (int i = 0; i < 240; ++i) {
    const std::string group = "data/set" + std::to_string(i / 40);
    files.push_back({group + "/record" + std::to_string(i) + ".dat", fill.Bytes(512 + (i * 997) % 12000)});
  }
  for (int i = 0; i < 60; ++i)
    files.push_back({"docs/pages/page" + std::to_string(i) + ".txt",
                     std::string(200 + i * 31, static_cast<char>('a' + i % 26)) + "\n"});
  files.push_back({"media/intro.bin", fill.Bytes(6u << 20)});
  files.push_back({"media/music.bin", fill.Bytes(3u << 20)});
  return files;
}

std::vector<DemoFile> AddOnFiles() {
  std::vector<DemoFile> files;
  Filler fill(2);
  for (int i = 0; i < 50; ++i)
    files.push_back({"themes/theme" + std::to_string(i) + ".theme", fill.Bytes(2048 + i * 113)});
  files.push_back({"themes/overview.txt", "Fifty themes for the demo suite.\n"});
  return files;
}

bool WriteArchive(const std::string& path, rar::Format format, const std::vector<DemoFile>& files,
                  const std::string& comment) {
  std::filesystem::remove(path);
  rar::WriterOptions options;
  options.format = format;
  options.comment = comment;
  rar::Writer w(path, options);
  for (const DemoFile& f : files) {
    rar::EntryAttributes a;
    a.mode = f.mode;
    if (!w.AddFile(f.name, f.data, a)) {
      std::cerr << "demopack: " << path << ": " << w.Error() << "\n";
      return false;
    }
  }
  if (!w.Close()) {
    std::cerr << "demopack: " << path << ": " << w.Error() << "\n";
    return false;
  }
  return true;
}

void WriteTree(const std::filesystem::path& root, const std::vector<DemoFile>& files) {
  for (const DemoFile& f : files) {
    const std::filesystem::path p = root / f.name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << f.data;
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(f.mode));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: zindra-demopack OUTDIR [--tree DIR]\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const auto mainFiles = MainFiles();
  const auto addOnFiles = AddOnFiles();
  if (!WriteArchive((out / "main.rar").string(), rar::Format::Rar5, mainFiles, "Zindra Demo Suite 1.0") ||
      !WriteArchive((out / "addon.rar").string(), rar::Format::Rar4, addOnFiles, "Zindra Demo Suite themes"))
    return 1;
  if (argc >= 4 && std::string(argv[2]) == "--tree") {
    WriteTree(argv[3], mainFiles);
    WriteTree(argv[3], addOnFiles);
  }
  return 0;
}
