// Archive library layer: where extraction writes. Every file operation of the extraction goes
// through OutputFiles, relative to a folder descriptor and never following a link; the disk is
// the one real implementation, and a fuzz target puts a tree in memory in its place.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "UnRAR.h"

namespace rar {

// Each operation answers as the POSIX call it stands for: a descriptor, a count or 0 on success,
// -1 with errno set on failure. Descriptors are the implementation's own. Write is called on a
// writer thread, at the same time as the other operations but never on a descriptor they use.
class OutputFiles {
 public:
  virtual ~OutputFiles() = default;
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
OutputFiles& DiskOutput();

// Benchmarks only: from now on every write to the real file system takes at least
// size / bytesPerSecond seconds, as on a slow stick or network folder (0 turns it off).
void SetDiskWriteThrottle(double bytesPerSecond);

// Tests only: told the longest time of each slice of waiting for the writer thread before the
// slice, and zero once the wait is over.
void SetWaitSliceObserver(void (*observer)(std::chrono::microseconds bound));

}  // namespace rar

// Extraction of the handle's entries goes to Output from now on (the disk when null). Output
// must outlive the handle.
void RARSetOutputFiles(RARHandle hArcData, rar::OutputFiles* Output);

// Called on the caller's thread while the extraction waits for its writes to reach the disk (no
// free block to fill, or the end of an entry), after every slice of at most 10 ms of waiting, so
// that the caller can let pending messages run. It must not call back into the handle.
using IDLEPROC = void (*)();
void RARSetIdleProc(RARHandle hArcData, IDLEPROC IdleProc);
