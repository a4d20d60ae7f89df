// OS services layer, the disk behind an extraction's file operations.
#include "DestinationFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace Os {

namespace {

std::atomic<double> gThrottle{0};

class Disk final : public DestinationFiles {
 public:
  int OpenRoot(const std::string& root) override {
    const std::string path = root.empty() ? std::string(".") : root;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') {
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
      }
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  int OpenFolder(int at, const std::string& name) override {
    int fd;
    do fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
  }
  int MakeFolder(int at, const std::string& name) override { return ::mkdirat(at, name.c_str(), 0777); }
  int CreateFile(int at, const std::string& name, mode_t mode) override {
    return ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  int OpenFile(int at, const std::string& name) override {
    return ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    const double rate = gThrottle.load(std::memory_order_relaxed);
    if (rate > 0) std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(size) / rate));
    return ::write(fd, data, size);
  }
  ssize_t Read(int fd, void* data, size_t size) override { return ::read(fd, data, size); }
  int Close(int fd) override { return ::close(fd); }
  int SetModified(int fd, int64_t sec, uint32_t nsec) override {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(sec);
    ts[1].tv_nsec = static_cast<long>(nsec);
    return ::futimens(fd, ts);
  }
  int Rename(int at, const std::string& from, const std::string& to) override {
    return ::renameat(at, from.c_str(), at, to.c_str());
  }
  int Remove(int at, const std::string& name) override { return ::unlinkat(at, name.c_str(), 0); }
  int MakeSymlink(const std::string& target, int at, const std::string& name) override {
    return ::symlinkat(target.c_str(), at, name.c_str());
  }
  int MakeHardLink(int fromAt, const std::string& from, int at, const std::string& name) override {
    return ::linkat(fromAt, from.c_str(), at, name.c_str(), 0);
  }
  int Mode(int at, const std::string& name, mode_t& mode) override {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    mode = st.st_mode;
    return 0;
  }
  int List(int at, std::vector<std::string>& names) override {
    names.clear();
    const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return -1;
    }
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return 0;
  }
};

}  // namespace

DestinationFiles& DiskDestination() {
  static Disk disk;
  return disk;
}

void SetDiskWriteThrottle(double bytesPerSecond) {
  gThrottle.store(bytesPerSecond > 0 ? bytesPerSecond : 0, std::memory_order_relaxed);
}

}  // namespace Os
