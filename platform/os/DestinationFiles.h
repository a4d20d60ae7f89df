// OS services layer, where an extraction writes: every file operation below a folder descriptor,
// never following a link. The disk is the one real implementation; a test or fuzz target may put
// a tree in memory in its place.
#pragma once

// Modes are st_mode values, so the S_IS* tests come with this header.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Os {

// Each operation answers as the POSIX call it stands for: a descriptor, a count or 0 on success,
// -1 with errno set on failure. Descriptors are the implementation's own.
class DestinationFiles {
 public:
  virtual ~DestinationFiles() = default;
  // The destination folder; it is the caller's choice, so it may be reached through links, and
  // missing folders of it are created.
  virtual int OpenRoot(const std::string& path) = 0;
  // A folder below `at`: a link in its place is not followed (ELOOP or ENOTDIR).
  virtual int OpenFolder(int at, const std::string& name) = 0;
  virtual int MakeFolder(int at, const std::string& name) = 0;
  // A new file for writing; EEXIST when anything, a link included, has the name.
  virtual int CreateFile(int at, const std::string& name, mode_t mode) = 0;
  // An existing regular file for reading; a link in its place is not followed.
  virtual int OpenFile(int at, const std::string& name) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual ssize_t Read(int fd, void* data, size_t size) = 0;
  virtual int Close(int fd) = 0;
  virtual int SetModified(int fd, int64_t sec, uint32_t nsec) = 0;
  virtual int Rename(int at, const std::string& from, const std::string& to) = 0;
  // Removes a file or link (never a folder).
  virtual int Remove(int at, const std::string& name) = 0;
  virtual int MakeSymlink(const std::string& target, int at, const std::string& name) = 0;
  virtual int MakeHardLink(int fromAt, const std::string& from, int at, const std::string& name) = 0;
  // What the name is, without following a link: its mode (S_IFREG | permissions for a file).
  virtual int Mode(int at, const std::string& name, mode_t& mode) = 0;
  // The names in a folder, "." and ".." left out.
  virtual int List(int at, std::vector<std::string>& names) = 0;
};

// The real file system.
DestinationFiles& DiskDestination();

// Benchmarks only: from now on every write to the real file system takes at least
// size / bytesPerSecond seconds, as on a slow stick or network folder (0 turns it off).
void SetDiskWriteThrottle(double bytesPerSecond);

}  // namespace Os
