// Fuzz target: the archive library's calls on an arbitrary archive file, as the extractor makes
// them: open, read every header, extract (or test, or skip) every entry. The archive is read from
// memory and extracted into a folder tree held in memory behind the library's output seam, so no
// input touches the disk. The tree checks every operation as the file system would (a link in
// the way is never followed, a new file never replaces anything) and refuses names that would
// leave their folder; afterwards no temporary file may stay and no link may lead out.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveMutator.h"
#include "DestinationTree.h"
#include "RarOutput.h"
#include "UnRAR.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kMaxInput = 1u << 20;
// Compressed entries can claim far more than their input; a run stops writing after this much.
// The fuzz build hands out blocks of 64 KiB, so two blocks of an entry are still walked whole;
// more only makes a slow input, and slow inputs set the pace of the whole run.
constexpr int64_t kMaxOutput = 128ll << 10;
constexpr int kMaxEntries = 20000;
constexpr size_t kMaxNodes = 200000;
constexpr int kMaxLinkHops = 40;

std::string g_input;  // the archive under test, a file in memory
int g_inputFd = -1;
int64_t g_written = 0;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

int OnData(unsigned char* addr, int size) {
  if (!addr || size <= 0 || size > (1 << 20)) Fail("data callback with a bad block: " + std::to_string(size));
  // Touch the first and last byte so a block pointing at freed memory is caught.
  volatile unsigned char probe = addr[0] ^ addr[size - 1];
  (void)probe;
  g_written += size;
  return g_written > kMaxOutput ? -1 : 1;
}

int OnVolume(char* name, int mode) {
  if (strnlen(name, kRarVolumeNameSize) >= kRarVolumeNameSize) Fail("volume name without its terminator");
  return mode == RAR_VOL_ASK ? -1 : 1;
}

// A folder tree in memory with the file system's answers. File contents are not kept, only
// their sizes; reading gives zeros.
class MemoryTree final : public rar::OutputFiles {
 public:
  struct Node {
    enum Kind { Folder, File, Link } kind = Folder;
    std::map<std::string, std::shared_ptr<Node>> children;
    std::string target;
    uint64_t size = 0;
    mode_t mode = 0;
  };

  MemoryTree() = default;

  void Reset() {
    root_ = std::make_shared<Node>();
    open_.assign(3, Handle{});
    nodes_ = 1;
  }
  // Gives back everything an input made. Memory kept from one input to the next would count as a
  // leak of every input, and libFuzzer would then run each one a second time to look for it.
  void Release() {
    root_.reset();
    std::vector<Handle>().swap(open_);
    nodes_ = 0;
  }

  int OpenRoot(const std::string&) override { return Add(root_, false); }
  int OpenFolder(int at, const std::string& name) override {
    Node& dir = FolderAt(at, name);
    auto it = dir.children.find(name);
    if (it == dir.children.end()) return Err(ENOENT);
    if (it->second->kind == Node::Link) return Err(ELOOP);
    if (it->second->kind != Node::Folder) return Err(ENOTDIR);
    return Add(it->second, false);
  }
  int MakeFolder(int at, const std::string& name) override {
    Node& dir = FolderAt(at, name);
    if (dir.children.count(name)) return Err(EEXIST);
    if (++nodes_ > kMaxNodes) return Err(ENOSPC);
    dir.children[name] = std::make_shared<Node>();
    return 0;
  }
  int CreateFile(int at, const std::string& name, mode_t mode) override {
    Node& dir = FolderAt(at, name);
    if (dir.children.count(name)) return Err(EEXIST);
    if (++nodes_ > kMaxNodes) return Err(ENOSPC);
    auto n = std::make_shared<Node>();
    n->kind = Node::File;
    n->mode = mode;
    dir.children[name] = n;
    return Add(n, true);
  }
  int OpenFile(int at, const std::string& name) override {
    Node& dir = FolderAt(at, name);
    auto it = dir.children.find(name);
    if (it == dir.children.end()) return Err(ENOENT);
    if (it->second->kind == Node::Link) return Err(ELOOP);
    if (it->second->kind == Node::Folder) return Err(EISDIR);
    return Add(it->second, false);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    Handle& h = At(fd);
    if (!h.write || !data) Fail("write to a descriptor not open for writing");
    if (h.node->size + size > uint64_t(kMaxOutput)) return Err(ENOSPC);
    h.node->size += size;
    return static_cast<ssize_t>(size);
  }
  ssize_t Read(int fd, void* data, size_t size) override {
    Handle& h = At(fd);
    if (h.write || h.node->kind != Node::File) Fail("read from a descriptor not open for reading");
    const uint64_t n = std::min<uint64_t>(size, h.node->size - std::min(h.pos, h.node->size));
    std::memset(data, 0, static_cast<size_t>(n));
    h.pos += n;
    return static_cast<ssize_t>(n);
  }
  int Close(int fd) override {
    At(fd);
    open_[static_cast<size_t>(fd)] = Handle{};
    return 0;
  }
  int SetModified(int fd, int64_t, uint32_t nsec) override {
    At(fd);
    if (nsec >= 1000000000u) Fail("nanoseconds out of range");
    return 0;
  }
  int Rename(int at, const std::string& from, const std::string& to) override {
    Node& dir = FolderAt(at, from);
    CheckName(to);
    auto it = dir.children.find(from);
    if (it == dir.children.end()) return Err(ENOENT);
    auto old = dir.children.find(to);
    if (old != dir.children.end() && old->second->kind == Node::Folder && it->second->kind != Node::Folder)
      return Err(EISDIR);
    if (old != dir.children.end() && old->second->kind == Node::Folder) Fail("a folder renamed over a folder");
    std::shared_ptr<Node> n = it->second;
    dir.children.erase(it);
    dir.children[to] = n;
    return 0;
  }
  int Remove(int at, const std::string& name) override {
    Node& dir = FolderAt(at, name);
    auto it = dir.children.find(name);
    if (it == dir.children.end()) return Err(ENOENT);
    if (it->second->kind == Node::Folder) return Err(EISDIR);
    dir.children.erase(it);
    return 0;
  }
  int MakeSymlink(const std::string& target, int at, const std::string& name) override {
    Node& dir = FolderAt(at, name);
    if (dir.children.count(name)) return Err(EEXIST);
    if (++nodes_ > kMaxNodes) return Err(ENOSPC);
    auto n = std::make_shared<Node>();
    n->kind = Node::Link;
    n->target = target;
    dir.children[name] = n;
    return 0;
  }
  int MakeHardLink(int fromAt, const std::string& from, int at, const std::string& name) override {
    Node& src = FolderAt(fromAt, from);
    Node& dir = FolderAt(at, name);
    auto it = src.children.find(from);
    if (it == src.children.end()) return Err(ENOENT);
    if (it->second->kind == Node::Folder) return Err(EPERM);
    if (dir.children.count(name)) return Err(EEXIST);
    dir.children[name] = it->second;
    return 0;
  }
  int Mode(int at, const std::string& name, mode_t& mode) override {
    Node& dir = FolderAt(at, name);
    auto it = dir.children.find(name);
    if (it == dir.children.end()) return Err(ENOENT);
    const Node& n = *it->second;
    mode = n.kind == Node::Folder ? (S_IFDIR | 0755) : n.kind == Node::Link ? (S_IFLNK | 0777) : (S_IFREG | n.mode);
    return 0;
  }
  int List(int at, std::vector<std::string>& names) override {
    Handle& h = At(at);
    if (h.node->kind != Node::Folder) Fail("listing something not a folder");
    names.clear();
    for (const auto& [name, n] : h.node->children) names.push_back(name);
    return 0;
  }

  // After a run: no temporary file stays, and every link resolves inside the tree.
  void Check() {
    std::vector<std::string> path;
    Walk(*root_, path);
    for (const Handle& h : open_)
      if (h.node) Fail("a descriptor left open");
  }

 private:
  struct Handle {
    std::shared_ptr<Node> node;
    bool write = false;
    uint64_t pos = 0;
  };

  static int Err(int e) {
    errno = e;
    return -1;
  }

  // A name of one component: anything else would reach another folder than the one given.
  static void CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      Fail("a name that leaves its folder: '" + name + "'");
  }

  Handle& At(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= open_.size() || !open_[static_cast<size_t>(fd)].node)
      Fail("unknown descriptor " + std::to_string(fd));
    return open_[static_cast<size_t>(fd)];
  }

  Node& FolderAt(int fd, const std::string& name) {
    CheckName(name);
    Handle& h = At(fd);
    if (h.node->kind != Node::Folder) Fail("a folder operation on a file");
    return *h.node;
  }

  int Add(std::shared_ptr<Node> n, bool write) {
    for (size_t i = 3; i < open_.size(); ++i) {
      if (!open_[i].node) {
        open_[i] = Handle{std::move(n), write, 0};
        return static_cast<int>(i);
      }
    }
    if (open_.size() > 4096) return Err(EMFILE);
    open_.push_back(Handle{std::move(n), write, 0});
    return static_cast<int>(open_.size() - 1);
  }

  const Node* Lookup(const std::vector<std::string>& path) const {
    const Node* n = root_.get();
    for (const std::string& c : path) {
      if (n->kind != Node::Folder) return nullptr;
      auto it = n->children.find(c);
      if (it == n->children.end()) return nullptr;
      n = it->second.get();
    }
    return n;
  }

  // Resolves target from the folder at `at`, following links as the system would; false when it
  // climbs above the tree.
  bool Resolve(std::vector<std::string> at, const std::string& target, int hops, std::vector<std::string>& out) const {
    if (!target.empty() && target[0] == '/') return false;
    size_t i = 0;
    while (i <= target.size()) {
      size_t j = target.find('/', i);
      if (j == std::string::npos) j = target.size();
      const std::string c = target.substr(i, j - i);
      i = j + 1;
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.push_back(c);
      const Node* n = Lookup(at);
      if (n && n->kind == Node::Link && hops < kMaxLinkHops) {
        at.pop_back();
        std::vector<std::string> resolved;
        if (!Resolve(at, n->target, hops + 1, resolved)) return false;
        at = std::move(resolved);
      }
    }
    out = std::move(at);
    return true;
  }

  void Walk(const Node& dir, std::vector<std::string>& path) {
    for (const auto& [name, n] : dir.children) {
      // Only the library's own pattern: an entry may well be named ".zr-something".
      if (Os::DestinationTree::TempOwner(name) != 0) Fail("temporary file left behind: " + name);
      if (n->kind == Node::Link) {
        std::vector<std::string> out;
        if (!Resolve(path, n->target, 0, out)) Fail("link leads out: " + name + " -> " + n->target);
      } else if (n->kind == Node::Folder) {
        path.push_back(name);
        Walk(*n, path);
        path.pop_back();
      }
    }
  }

  std::shared_ptr<Node> root_;
  std::vector<Handle> open_;
  size_t nodes_ = 0;
};

MemoryTree* g_tree = nullptr;

}  // namespace

// Mostly libFuzzer's own byte-level mutations, with the header checksums put right afterwards so
// that a changed header field gets read instead of refused; now and then an edit that knows the
// blocks (sizes aimed at other blocks, at the file's end or around 64 bits, header sizes, flags).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  std::minstd_rand rng(seed);
  if (rng() % 4 == 0) {
    const size_t n = fuzz::MutateArchive(data, size, maxSize, rng);
    if (n) return n;
  }
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (rng() % 8 != 0) fuzz::RepairChecksums(data, size);
  return size;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_inputFd = memfd_create("zindra-fuzz-archive", MFD_CLOEXEC);
  if (g_inputFd < 0) Fail("cannot make a file in memory");
  g_input = "/proc/self/fd/" + std::to_string(g_inputFd);
  g_tree = new MemoryTree;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  if (::ftruncate(g_inputFd, 0) != 0 || ::pwrite(g_inputFd, data, size, 0) != static_cast<ssize_t>(size))
    Fail("cannot hold the input");
  g_tree->Reset();
  g_written = 0;

  // Only written by the library, never read back: one buffer serves every input.
  static char comment[65536];
  RAROpenArchiveData od{};
  od.ArcName = g_input.c_str();
  od.OpenMode = RAR_OM_EXTRACT;
  od.CmtBuf = comment;
  od.CmtBufSize = 65535;
  RARHandle h = RAROpenArchive(&od);
  if (!h) {
    if (od.OpenResult == 0) Fail("no handle, yet no open error");
  } else {
    if (od.OpenResult != 0) Fail("a handle with an open error");
    if (od.CmtSize > od.CmtBufSize) Fail("comment larger than its buffer");
    RARSetOutputFiles(h, g_tree);
    RARSetProcessDataProc(h, OnData);
    RARSetChangeVolProc(h, OnVolume);
    // The last byte picks how entries are processed, so skip and test paths are walked too.
    const uint8_t mode = size ? data[size - 1] : 0;
    RARHeaderData hd{};
    hd.CmtBuf = comment;
    hd.CmtBufSize = 65535;
    for (int i = 0; i < kMaxEntries; ++i) {
      const int rc = RARReadHeader(h, &hd);
      if (rc != 0) break;
      const int op = ((mode >> (i % 4 * 2)) & 3) == 3   ? RAR_SKIP
                     : ((mode >> (i % 4 * 2)) & 3) == 2 ? RAR_TEST
                                                        : RAR_EXTRACT;
      const int pc = RARProcessFile(h, op, "/dest", nullptr);
      if (pc < 0 || pc > ERAR_MISSING_PASSWORD) Fail("unknown processing code " + std::to_string(pc));
      if (pc != 0 && pc != ERAR_BAD_DATA && pc != ERAR_ECREATE) break;
    }
    if (RARCloseArchive(h) != 0) Fail("close failed");
  }
  g_tree->Check();
  g_tree->Release();
  return 0;
}
