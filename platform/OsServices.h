// OS services layer: the profile reader, paths, free space, directories, starting programs and
// character classes, for this OS. Only this layer calls POSIX file-system and process functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Reads a settings file in the INI form, once, on the first lookup. Section and key names
// match regardless of letter case; the first of repeated sections or keys wins; lines starting
// with ';' are comments; blanks around values are dropped, and a value in matching quotes loses
// them. Values are cut to 1023 characters, as the profile reader's 1024-character buffer does.
class TProfileReader {
 public:
  explicit TProfileReader(std::string FileName) : FFileName(std::move(FileName)) {}
  // The value of Key in Section, or Default when the file, section or key is missing.
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default);

  static constexpr size_t kMaxValue = 1023;

 private:
  void Load();
  std::string FFileName;
  bool FLoaded = false;
  // Lower-cased section -> lower-cased key -> value.
  std::map<std::string, std::map<std::string, std::string>> FSections;
};

namespace Os {

// A path from the settings may be written for Windows: a backslash stands for the separator.
std::string NativePath(const std::string& Path);
// The directory part of a path, with its trailing separator.
std::string ExtractFilePath(const std::string& Path);
bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);

}  // namespace Os
