// OS services layer: starting programs detached, for POSIX systems.
#include "Shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Os {

namespace {

bool IsExecutableFile(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

}  // namespace

bool IsNativeProgram(const std::string& Path) {
  // Not blocking, so a pipe in the file's place cannot hold the caller; it is refused below.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char magic[4] = {};
  const bool native = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, magic, 4) == 4 && magic[0] == 0x7F &&
                      magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
  ::close(fd);
  return native && ::access(Path.c_str(), X_OK) == 0;
}

std::string FindProgram(const std::string& Name) {
  if (Name.empty()) return {};
  if (Name.find('/') != std::string::npos) return IsExecutableFile(Name) ? Name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // Empty and relative elements would name the current folder, where anyone may have put a
    // program of that name (a downloaded package's folder); only absolute folders are searched.
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + Name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

bool StartDetached(const std::string& Program, const std::vector<std::string>& Args) {
  // Everything the child needs is prepared before fork: after it only exec and _exit run.
  std::vector<std::string> argvStore;
  argvStore.push_back(Program);
  argvStore.insert(argvStore.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A pipe with close-on-exec tells the parent whether exec succeeded.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    // The intermediate child leaves at once, so the program is adopted by init and never
    // becomes a zombie of the installer.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(argv[0], argv.data());
      const char failed = 1;
      (void)!::write(fds[1], &failed, 1);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  char failed = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

void ShellOpen(const std::string& Path) {
  // An execute bit is common on files made on Unix hosts and says nothing of what they are: only
  // a native program is started itself; scripts and documents go to the opener like anything else.
  if (IsNativeProgram(Path)) {
    StartDetached(Path, {});
    return;
  }
  const std::string opener = FindProgram("xdg-open");
  if (!opener.empty()) StartDetached(opener, {Path});
}

void ImportRegistryFile(const std::string& Path) {
  const std::string editor = FindProgram("regedit");
  if (!editor.empty()) StartDetached(editor, {"/s", Path});
}

std::string ShortPathName(const std::string& Path) { return Path; }

}  // namespace Os
