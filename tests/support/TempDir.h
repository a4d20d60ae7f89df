// Test support: a scratch folder removed with its contents when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zindra-test-XXXXXX").string();
    Path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes a file below the folder (creating its folders) and returns its full path.
  std::string Write(const std::string& Name, const std::string& Content) const {
    const std::filesystem::path p = std::filesystem::path(Path) / Name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << Content;
    return p.string();
  }
  std::string operator/(const std::string& Name) const { return (std::filesystem::path(Path) / Name).string(); }

  std::string Path;
};
