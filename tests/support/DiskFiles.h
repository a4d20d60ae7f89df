// Test support: fakes of an extraction's destination built on the real disk. DiskPassThrough
// passes every operation on, so a fake overrides only what it watches.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "DestinationFiles.h"

namespace disktest {

class DiskPassThrough : public Os::DestinationFiles {
 public:
  int OpenRoot(const std::string& p) override { return disk_.OpenRoot(p); }
  int OpenFolder(int at, const std::string& n) override { return disk_.OpenFolder(at, n); }
  int MakeFolder(int at, const std::string& n) override { return disk_.MakeFolder(at, n); }
  int CreateFile(int at, const std::string& n, mode_t m) override { return disk_.CreateFile(at, n, m); }
  int OpenFile(int at, const std::string& n) override { return disk_.OpenFile(at, n); }
  ssize_t Write(int fd, const void* d, size_t n) override { return disk_.Write(fd, d, n); }
  ssize_t Read(int fd, void* d, size_t n) override { return disk_.Read(fd, d, n); }
  int Close(int fd) override { return disk_.Close(fd); }
  int SetModified(int fd, int64_t s, uint32_t ns) override { return disk_.SetModified(fd, s, ns); }
  int Rename(int at, const std::string& f, const std::string& to) override { return disk_.Rename(at, f, to); }
  int Remove(int at, const std::string& n) override { return disk_.Remove(at, n); }
  int MakeSymlink(const std::string& t, int at, const std::string& n) override { return disk_.MakeSymlink(t, at, n); }
  int MakeHardLink(int fa, const std::string& f, int at, const std::string& n) override {
    return disk_.MakeHardLink(fa, f, at, n);
  }
  int Mode(int at, const std::string& n, mode_t& m) override { return disk_.Mode(at, n, m); }
  int List(int at, std::vector<std::string>& names) override { return disk_.List(at, names); }

 protected:
  Os::DestinationFiles& disk_ = Os::DiskDestination();
};

// The disk, with the folder opens and the descriptors open at once counted.
class CountingFiles final : public DiskPassThrough {
 public:
  int OpenRoot(const std::string& p) override { return Count(disk_.OpenRoot(p)); }
  int OpenFolder(int at, const std::string& n) override {
    ++folderOpens;
    return Count(disk_.OpenFolder(at, n));
  }
  int CreateFile(int at, const std::string& n, mode_t m) override { return Count(disk_.CreateFile(at, n, m)); }
  int OpenFile(int at, const std::string& n) override { return Count(disk_.OpenFile(at, n)); }
  int Close(int fd) override {
    --open;
    return disk_.Close(fd);
  }

  long folderOpens = 0;
  int open = 0, mostOpen = 0;

 private:
  int Count(int fd) {
    if (fd >= 0) mostOpen = std::max(mostOpen, ++open);
    return fd;
  }
};

}  // namespace disktest
