// OS services layer for POSIX systems.
#include "OsServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Cuts to at most n characters (UTF-8: a character is its lead byte and what continues it).
std::string CutValue(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return s.substr(0, i);
    ++chars;
  }
  return s;
}

}  // namespace

void TProfileReader::Load() {
  FLoaded = true;
  // Only a regular file is read: a pipe would wait for a writer for ever, a device may never end.
  struct stat st {};
  if (::stat(FFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return;
  std::string line;
  std::map<std::string, std::string>* section = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    }
    // A zero byte ends the line, as it ends a C string.
    if (const size_t z = line.find('\0'); z != std::string::npos) line.resize(z);
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      if (close == std::string::npos) continue;
      const std::string name = Lower(Trim(t.substr(1, close - 1)));
      // A repeated section adds nothing: the first one is the one read.
      if (FSections.count(name)) {
        section = nullptr;
        continue;
      }
      section = &FSections[name];
      continue;
    }
    if (!section) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Lower(Trim(t.substr(0, eq)));
    if (key.empty() || section->count(key)) continue;
    std::string value = Trim(t.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    (*section)[key] = CutValue(value, kMaxValue);
  }
}

std::string TProfileReader::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) {
  if (!FLoaded) Load();
  auto s = FSections.find(Lower(Section));
  if (s == FSections.end()) return CutValue(Default, kMaxValue);
  auto k = s->second.find(Lower(Key));
  if (k == s->second.end()) return CutValue(Default, kMaxValue);
  return k->second;
}

namespace Os {

std::string NativePath(const std::string& Path) {
  std::string p = Path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string ExtractFilePath(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

bool FileExists(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The path resolved as far as it exists, the rest appended component by component; ".." in the
// rest takes one back. Empty when nothing of it can be resolved.
std::string Resolve(const std::string& Path) {
  if (Path.empty()) return {};
  std::string head = Path;
  std::vector<std::string> rest;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (it->empty() || *it == ".") continue;
        if (*it == "..") {
          const size_t slash = out.rfind('/');
          out.erase(slash == 0 ? 1 : slash);
        } else {
          out += (out == "/" ? "" : "/") + *it;
        }
      }
      return out;
    }
    if (errno != ENOENT && errno != ENOTDIR) return {};
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) {
      rest.push_back(head);
      head = ".";
    } else {
      rest.push_back(head.substr(slash + 1));
      head = slash == 0 ? std::string("/") : head.substr(0, slash);
    }
    if (rest.size() > 4096) return {};
  }
}

}  // namespace

std::string PathInside(const std::string& Folder, const std::string& Path) {
  const std::string folder = Resolve(Folder);
  const std::string path = Resolve(Path);
  if (folder.empty() || path.empty()) return {};
  if (path == folder) return path;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path : std::string();
}

bool DirectoryExists(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t DiskFreeBytes(const std::string& Path) {
  if (Path.empty()) return -1;
  struct statvfs st {};
  if (::statvfs(Path.c_str(), &st) != 0) return -1;
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  const uint64_t blocks = st.f_bavail;
  // A volume too large for a signed 64-bit count still has room for anything.
  if (unit != 0 && blocks > static_cast<uint64_t>(INT64_MAX) / unit) return INT64_MAX;
  return static_cast<int64_t>(blocks * unit);
}

bool CanCreateFileIn(const std::string& Dir) {
  // Permission bits do not tell: a read-only mount, access lists or a full inode table refuse
  // what the bits allow, and the superuser passes bits that refuse. Only trying tells.
  const std::string base = (Dir.empty() || Dir.back() == '/' ? Dir : Dir + "/") + ".zindra-probe-" +
                           std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = base + std::to_string(attempt);
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool CreateDir(const std::string& Path) {
  return !Path.empty() && ::mkdir(Path.c_str(), 0777) == 0;
}

std::string GetCurrentDir() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool ListSubDirectories(const std::string& Dir, std::vector<std::string>& Names) {
  Names.clear();
  DIR* d = ::opendir(Dir.c_str());
  if (!d) return false;
  const std::string base = Dir.empty() || Dir.back() == '/' ? Dir : Dir + "/";
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    bool isDir = e->d_type == DT_DIR;
    // Links and file systems that do not report the kind need a look at the target.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) isDir = DirectoryExists(base + name);
    if (isDir) Names.push_back(name);
  }
  ::closedir(d);
  return true;
}

std::vector<TMountEntry> ReadMounts(const std::string& Table) {
  std::vector<TMountEntry> out;
  FILE* f = ::setmntent(Table.c_str(), "r");
  if (!f) return out;
  mntent ent{};
  char buf[4096];
  // getmntent_r decodes the octal escapes (\040 for a blank) of the table.
  while (::getmntent_r(f, &ent, buf, sizeof buf))
    out.push_back({ent.mnt_dir ? ent.mnt_dir : "", ent.mnt_type ? ent.mnt_type : "", ent.mnt_opts ? ent.mnt_opts : ""});
  ::endmntent(f);
  return out;
}

namespace {

bool HasOption(const std::string& Options, const std::string& Option) {
  size_t b = 0;
  while (b <= Options.size()) {
    size_t e = Options.find(',', b);
    if (e == std::string::npos) e = Options.size();
    if (Options.compare(b, e - b, Option) == 0 && e - b == Option.size()) return true;
    b = e + 1;
  }
  return false;
}

// True when Path is Dir or lies below it.
bool IsAtOrBelow(const std::string& Path, const std::string& Dir) {
  if (Dir == "/") return !Path.empty() && Path[0] == '/';
  return Path.compare(0, Dir.size(), Dir) == 0 && (Path.size() == Dir.size() || Path[Dir.size()] == '/');
}

}  // namespace

bool IsInstallVolume(const TMountEntry& Entry) {
  // Kernel interfaces and helper mounts: they hold no user files.
  static const std::set<std::string> kPseudo = {
      "proc",        "sysfs",           "devtmpfs",   "devpts",     "cgroup",    "cgroup2",  "securityfs", "debugfs",
      "tracefs",     "pstore",          "bpf",        "mqueue",     "hugetlbfs", "configfs", "fusectl",    "autofs",
      "binfmt_misc", "efivarfs",        "nsfs",       "rpc_pipefs", "selinuxfs", "rootfs",   "ramfs",      "squashfs",
      "fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs", "devfs",      "usbfs",     "nfsd",
  };
  // Layered and image file systems belong to containers and packaged applications; only the
  // root itself (a container's own root is one) is a place to install to.
  static const std::set<std::string> kLayered = {"overlay", "aufs", "fuse.squashfuse", "fuse-overlayfs",
                                                 "fuse.fuse-overlayfs"};
  if (Entry.Dir.empty() || Entry.Dir[0] != '/') return false;
  if (kPseudo.count(Entry.Type)) return false;
  if (kLayered.count(Entry.Type) && Entry.Dir != "/") return false;
  if (HasOption(Entry.Options, "ro")) return false;
  // Runtime areas of the system; removable media mounted below /run/media stay.
  for (const char* area : {"/proc", "/sys", "/dev"})
    if (IsAtOrBelow(Entry.Dir, area)) return false;
  // The boot loader's files, snapshots, and the storage of container and package managers.
  for (const char* area : {"/boot", "/.snapshots", "/snap", "/var/snap", "/var/lib/docker", "/var/lib/containers",
                           "/var/lib/lxd", "/var/lib/incus", "/var/lib/lxc"})
    if (IsAtOrBelow(Entry.Dir, area)) return false;
  if (IsAtOrBelow(Entry.Dir, "/run") && !IsAtOrBelow(Entry.Dir, "/run/media")) return false;
  return true;
}

std::vector<std::string> InstallVolumes() {
  std::set<std::string> dirs;
  for (const TMountEntry& e : ReadMounts())
    // A mount of a single file (a container's /etc/hosts) is no place to install to.
    if (IsInstallVolume(e) && DirectoryExists(e.Dir)) dirs.insert(e.Dir);
  return {dirs.begin(), dirs.end()};
}

std::string MountPointOf(const std::string& Path) {
  std::string path = Path;
  if (char* real = ::realpath(Path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  std::string best;
  for (const TMountEntry& e : ReadMounts())
    if (IsAtOrBelow(path, e.Dir) && e.Dir.size() >= best.size()) best = e.Dir;
  return best;
}

}  // namespace Os
