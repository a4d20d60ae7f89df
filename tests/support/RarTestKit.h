// Test support for the archive tests: shared fixtures, file helpers, folder snapshots and small
// archives made with the project's own writer.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RarContainer.h"
#include "RarWriter.h"

namespace rartest {

namespace fs = std::filesystem;

// Path of a shared fixture (below fixtures/), or empty when the shared folder is absent.
inline std::string Fixture(const std::string& rel) {
  const fs::path p = fs::path(ZINDRA_SHARED_DIR) / "fixtures" / rel;
  return fs::exists(p) ? p.string() : std::string();
}

#define RAR_REQUIRE_FIXTURE(var, rel)            \
  const std::string var = rartest::Fixture(rel); \
  if (var.empty()) GTEST_SKIP() << "shared fixture " << (rel) << " is not available (../shared absent)"

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline uint32_t Crc(const std::string& s) {
  return rar::Crc32(0, s.data(), s.size());
}

// Deterministic bytes that do not repeat within a block.
inline std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// What a folder holds, by relative path: "d" for a folder, "l:<target>" for a link,
// "f:<size>:<crc>" for a file.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "d";
    } else {
      const std::string data = ReadAll(it->path().string());
      std::ostringstream s;
      s << "f:" << data.size() << ":" << std::hex << Crc(data);
      out[rel] = s.str();
    }
  }
  return out;
}

inline std::string FileEntry(const std::string& data) {
  std::ostringstream s;
  s << "f:" << data.size() << ":" << std::hex << Crc(data);
  return s.str();
}

inline std::string FileEntry(uint64_t size, uint32_t crc) {
  std::ostringstream s;
  s << "f:" << size << ":" << std::hex << crc;
  return s.str();
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

struct Item {
  enum Kind { File, Dir, Link, HardLink } kind = File;
  std::string name;
  std::string data;  // content, or the link target
  rar::EntryAttributes attrs{};
};

inline Item F(const std::string& name, const std::string& data, rar::EntryAttributes a = {}) {
  return Item{Item::File, name, data, a};
}
inline Item D(const std::string& name) {
  return Item{Item::Dir, name, {}, rar::EntryAttributes{0755}};
}
inline Item L(const std::string& name, const std::string& target) {
  return Item{Item::Link, name, target, rar::EntryAttributes{0777}};
}
inline Item H(const std::string& name, const std::string& target) {
  return Item{Item::HardLink, name, target, {}};
}

// Writes an archive (or volume set) and returns its volumes.
inline std::vector<std::string> MakeArchive(const std::string& path, const rar::WriterOptions& opt,
                                            const std::vector<Item>& items) {
  rar::Writer w(path, opt);
  for (const Item& i : items) {
    bool ok = false;
    switch (i.kind) {
      case Item::File:
        ok = w.AddFile(i.name, i.data, i.attrs);
        break;
      case Item::Dir:
        ok = w.AddDirectory(i.name, i.attrs);
        break;
      case Item::Link:
        ok = w.AddSymlink(i.name, i.data, i.attrs);
        break;
      case Item::HardLink:
        ok = w.AddHardLink(i.name, i.data, i.attrs);
        break;
    }
    EXPECT_TRUE(ok) << i.name << ": " << w.Error();
  }
  EXPECT_TRUE(w.Close()) << w.Error();
  return w.Volumes();
}

inline rar::WriterOptions Opts(rar::Format f) {
  rar::WriterOptions o;
  o.format = f;
  return o;
}

inline const char* FormatName(rar::Format f) {
  return f == rar::Format::Rar4 ? "Rar4" : "Rar5";
}

// Offset of the first occurrence of needle in the file; npos when absent.
inline size_t Find(const std::string& path, const std::string& needle) {
  return ReadAll(path).find(needle);
}

inline void FlipByte(const std::string& path, size_t at) {
  std::string d = ReadAll(path);
  d.at(at) = static_cast<char>(d.at(at) ^ 0x20);
  WriteAll(path, d);
}

}  // namespace rartest
