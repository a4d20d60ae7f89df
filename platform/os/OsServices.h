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
// Path with every link and ".." resolved (a part that does not exist yet is taken as written),
// when it lies inside Folder (resolved the same way) or is Folder itself; empty otherwise.
std::string PathInside(const std::string& Folder, const std::string& Path);
bool DirectoryExists(const std::string& Path);

// Bytes free on the volume that holds Path, as far as this user may use them (blocks reserved
// for the superuser do not count); -1 when the figure cannot be read.
int64_t DiskFreeBytes(const std::string& Path);
// True when this process can create a file in Dir: a probe file is made and removed again.
bool CanCreateFileIn(const std::string& Dir);
// Creates one directory level; false when it exists already or cannot be made.
bool CreateDir(const std::string& Path);
// The process's current directory; empty when it cannot be read.
std::string GetCurrentDir();
// The names of the folders in Dir, hidden ones ('.' first) left out, in no particular order;
// false when Dir cannot be read.
bool ListSubDirectories(const std::string& Dir, std::vector<std::string>& Names);

// One line of the mount table.
struct TMountEntry {
  std::string Dir;      // mount point
  std::string Type;     // file system type
  std::string Options;  // comma-separated mount options
};
// The mount table of this process (or another table file of the same form); empty when it
// cannot be read.
std::vector<TMountEntry> ReadMounts(const std::string& Table = "/proc/self/mounts");
// True for a volume a user can install to: writable and backed by storage, neither one of the
// kernel's pseudo file systems nor mounted in the system's runtime areas.
bool IsInstallVolume(const TMountEntry& Entry);
// The mount points of the install volumes that are folders, sorted, each once.
std::vector<std::string> InstallVolumes();
// The mount point of the volume that holds Path (symbolic links resolved); empty when no mount
// matches.
std::string MountPointOf(const std::string& Path);

}  // namespace Os
