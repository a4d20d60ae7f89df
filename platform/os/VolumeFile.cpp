// OS services layer, reading archive volumes, for POSIX systems.
#include "VolumeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Os {

int OpenRegularFile(const std::string& Path, uint64_t& Size) {
  int f;
  // Not blocking, so that a pipe in the archive's place is refused below instead of waiting for
  // a writer for ever; on a regular file the flag changes nothing.
  do f = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (f < 0 && errno == EINTR);
  if (f < 0) return -1;
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(f);
    return -1;
  }
  Size = static_cast<uint64_t>(st.st_size);
  return f;
}

ptrdiff_t ReadFileAt(int Fd, void* Buf, size_t Count, uint64_t Offset) {
  ssize_t r;
  do r = ::pread(Fd, Buf, Count, static_cast<off_t>(Offset));
  while (r < 0 && errno == EINTR);
  return r;
}

bool FileIdentity(int Fd, std::pair<uint64_t, uint64_t>& Id) {
  struct stat st {};
  if (::fstat(Fd, &st) != 0) return false;
  Id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

void CloseFile(int Fd) {
  ::close(Fd);
}

}  // namespace Os
