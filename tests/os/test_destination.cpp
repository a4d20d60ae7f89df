// The destination an extraction writes to: the disk's file operations never follow a link below
// the destination, the folder tree reaches deep folders cheaply with few descriptors open, and the
// temporary files of runs that ended are swept away while everything else stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DestinationFiles.h"
#include "DestinationTree.h"
#include "support/CaseName.h"
#include "support/DiskFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string, so a
// check against expected content fails instead of throwing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names in a folder below the scratch folder, sorted, with a '/' after each folder.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  // A real folder gets a trailing '/', but a link to a folder does not, because is_directory
  // follows links. This lets the checks tell a kept folder apart from a link left in its place.
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  return names;
}

// ---------------------------------------------------------------------------------------------
// The disk.

// One operation below the destination on a prepared scratch folder: its result, errno on failure,
// and what must hold on the disk afterwards.
struct DiskCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  // Gets the disk and the descriptor of the opened destination. It returns -1 with errno set on
  // failure; any other value counts as success.
  std::function<int(Os::DestinationFiles&, int root)> op;
  // Any one errno from this list passes, since a refused call can report more than one code for
  // the same refusal.
  std::vector<int> errnos;  // empty: the operation succeeds
  // May be null. When set, it runs only after every descriptor is closed, so it sees the disk's
  // final state.
  std::function<void(const TempDir&)> check;
};

// Lets gtest show a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const DiskCase& c, std::ostream* os) {
  *os << c.name;
}

// Each setup builds "dest" and, where needed, a sibling "outside". Every link below dest points
// out of it, so following one would touch "outside".
const DiskCase kDiskCases[] = {
    {"LinkInAFoldersPlaceIsNotFollowed",
     [](const TempDir& t) {
       fs::create_directories(t / "outside");
       fs::create_directories(t / "dest");
       // The link sits where the folder "sub" is expected. Opening it must fail rather than reach
       // "outside".
       fs::create_directory_symlink(t / "outside", t / "dest/sub");
     },
     [](Os::DestinationFiles& d, int root) { return d.OpenFolder(root, "sub"); },
     {ELOOP, ENOTDIR},
     nullptr},
    {"FolderIsOpened",
     [](const TempDir& t) { fs::create_directories(t / "dest/sub"); },
     [](Os::DestinationFiles& d, int root) { return d.OpenFolder(root, "sub"); },
     {},
     nullptr},
    {"CreateFileRefusesAnExistingName",
     [](const TempDir& t) { t.Write("dest/a.txt", "old"); },
     [](Os::DestinationFiles& d, int root) { return d.CreateFile(root, "a.txt", 0644); },
     {EEXIST},
     [](const TempDir& t) { EXPECT_EQ(ReadAll(t / "dest/a.txt"), "old"); }},
    {"CreateFileRefusesADanglingLink",
     [](const TempDir& t) {
       fs::create_directories(t / "dest");
       // The target does not exist. A create that followed the link would make outside/made.txt,
       // so EEXIST plus that file's absence shows the link itself counts as a taken name.
       fs::create_symlink(t / "outside/made.txt", t / "dest/a.txt");
     },
     [](Os::DestinationFiles& d, int root) { return d.CreateFile(root, "a.txt", 0644); },
     {EEXIST},
     [](const TempDir& t) { EXPECT_FALSE(fs::exists(t / "outside/made.txt")); }},
    {"CreateFileRefusesALinkToAFile",
     [](const TempDir& t) {
       t.Write("outside/victim.txt", "keep");
       fs::create_directories(t / "dest");
       fs::create_symlink(t / "outside/victim.txt", t / "dest/a.txt");
     },
     [](Os::DestinationFiles& d, int root) { return d.CreateFile(root, "a.txt", 0644); },
     {EEXIST},
     [](const TempDir& t) { EXPECT_EQ(ReadAll(t / "outside/victim.txt"), "keep"); }},
    {"OpenFileRefusesALink",
     [](const TempDir& t) {
       t.Write("outside/secret.txt", "secret");
       fs::create_directories(t / "dest");
       fs::create_symlink(t / "outside/secret.txt", t / "dest/a.txt");
     },
     [](Os::DestinationFiles& d, int root) { return d.OpenFile(root, "a.txt"); },
     {ELOOP},
     nullptr},
    {"RemoveTakesALinkNotItsTarget",
     [](const TempDir& t) {
       t.Write("outside/victim.txt", "keep");
       fs::create_directories(t / "dest");
       fs::create_symlink(t / "outside/victim.txt", t / "dest/a.txt");
     },
     [](Os::DestinationFiles& d, int root) { return d.Remove(root, "a.txt"); },
     {},
     [](const TempDir& t) {
       EXPECT_FALSE(fs::is_symlink(t / "dest/a.txt"));
       EXPECT_EQ(ReadAll(t / "outside/victim.txt"), "keep");
     }},
    {"RemoveLeavesAFolder",
     [](const TempDir& t) { fs::create_directories(t / "dest/sub"); },
     [](Os::DestinationFiles& d, int root) { return d.Remove(root, "sub"); },
     {EISDIR},
     [](const TempDir& t) { EXPECT_TRUE(fs::is_directory(t / "dest/sub")); }},
    {"ModeOfALinkIsTheLinks",
     [](const TempDir& t) {
       t.Write("outside/file.txt", "x");
       fs::create_directories(t / "dest");
       fs::create_symlink(t / "outside/file.txt", t / "dest/a.txt");
     },
     [](Os::DestinationFiles& d, int root) {
       mode_t mode = 0;
       const int rc = d.Mode(root, "a.txt", mode);
       // A successful Mode that does not report a link is turned into -2. That value is neither -1
       // nor non-negative, so the success check fails; for example, a Mode that follows the link
       // sees S_IFREG, rc 0 becomes -2.
       return rc == 0 && !S_ISLNK(mode) ? -2 : rc;
     },
     {},
     nullptr},
};

class Disk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(Disk, OperationBelowTheDestination) {
  const DiskCase& c = GetParam();
  TempDir t;
  c.setup(t);
  Os::DestinationFiles& disk = Os::DiskDestination();
  // Only the destination path is opened this way; every later operation is relative to this
  // descriptor.
  const int root = disk.OpenRoot(t / "dest");
  ASSERT_GE(root, 0);
  // Cleared so that an errno left over from setup cannot be mistaken for the operation's own.
  errno = 0;
  const int rc = c.op(disk, root);
  // Saved at once, before the EXPECT macros or Close can overwrite errno.
  const int err = errno;
  if (c.errnos.empty()) {
    EXPECT_GE(rc, 0) << "errno " << err;
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_NE(std::find(c.errnos.begin(), c.errnos.end(), err), c.errnos.end()) << "errno " << err;
  }
  // Results above zero are descriptors from OpenFolder, CreateFile or OpenFile. Zero is the plain
  // success of Remove and Mode and is not closed.
  if (rc > 0) disk.Close(rc);
  disk.Close(root);
  if (c.check) c.check(t);
}

INSTANTIATE_TEST_SUITE_P(Cases, Disk, ::testing::ValuesIn(kDiskCases), CaseName());

// The destination itself is the caller's choice: missing folders of it are made, and a link on
// the way to it is followed.
struct RootCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  // Relative path handed to OpenRoot; its missing parts are expected to be made.
  const char* path;      // below the scratch folder
  // Where the folder really lies, so for "link/new" the probe must appear under "real/new".
  const char* realPath;  // where the folder opened lies
};

void PrintTo(const RootCase& c, std::ostream* os) {
  *os << c.name;
}

const RootCase kRootCases[] = {
    {"MissingFoldersAreCreated", [](const TempDir&) {}, "a/b/c", "a/b/c"},
    {"ExistingFolderIsOpened", [](const TempDir& t) { fs::create_directories(t / "a"); }, "a", "a"},
    {"LinkOnTheWayIsFollowed",
     [](const TempDir& t) {
       fs::create_directories(t / "real");
       // Only "new" is missing; OpenRoot has to follow "link" to reach it and create it.
       fs::create_directory_symlink(t / "real", t / "link");
     },
     "link/new", "real/new"},
};

class Root : public ::testing::TestWithParam<RootCase> {};

TEST_P(Root, OpensTheDestination) {
  const RootCase& c = GetParam();
  TempDir t;
  c.setup(t);
  Os::DestinationFiles& disk = Os::DiskDestination();
  const int root = disk.OpenRoot(t / c.path);
  ASSERT_GE(root, 0) << "errno " << errno;
  // Creating a file through the returned descriptor proves which folder was opened, checked
  // against realPath below.
  const int fd = disk.CreateFile(root, "probe", 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(disk.Close(fd), 0);
  EXPECT_EQ(disk.Close(root), 0);
  EXPECT_TRUE(fs::is_regular_file(t / (std::string(c.realPath) + "/probe")));
}

INSTANTIATE_TEST_SUITE_P(Cases, Root, ::testing::ValuesIn(kRootCases), CaseName());

TEST(Disk, ListLeavesOutTheFoldersOwnEntries) {
  TempDir t;
  t.Write("dest/a.txt", "a");
  t.Write("dest/.hidden", "h");
  fs::create_directories(t / "dest/sub");
  fs::create_symlink("nowhere", t / "dest/link");
  Os::DestinationFiles& disk = Os::DiskDestination();
  const int root = disk.OpenRoot(t / "dest");
  ASSERT_GE(root, 0);
  // Starts with "stale" to show that List replaces the vector's contents rather than appending to
  // them.
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(disk.List(root, names), 0);
  std::sort(names.begin(), names.end());
  // The dangling link and the dot-file are listed like any other entry; only "." and ".." are left
  // out.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.txt", "link", "sub"}));
  disk.Close(root);
}

// The way an entry is written: under a temporary name, with its time, then renamed into place.
TEST(Disk, FileIsWrittenDatedAndRenamedIntoPlace) {
  TempDir t;
  Os::DestinationFiles& disk = Os::DiskDestination();
  const int root = disk.OpenRoot(t / "dest");
  ASSERT_GE(root, 0);
  const int fd = disk.CreateFile(root, "tmp", 0640);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(disk.Write(fd, "hello", 5), 5);
  // Only the seconds are checked below.
  EXPECT_EQ(disk.SetModified(fd, 1234567890, 500), 0);
  EXPECT_EQ(disk.Close(fd), 0);
  EXPECT_EQ(disk.Rename(root, "tmp", "final.txt"), 0);
  mode_t mode = 0;
  ASSERT_EQ(disk.Mode(root, "final.txt", mode), 0);
  EXPECT_TRUE(S_ISREG(mode));
  const int in = disk.OpenFile(root, "final.txt");
  ASSERT_GE(in, 0);
  char buf[16] = {};
  EXPECT_EQ(disk.Read(in, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  disk.Close(in);
  disk.Close(root);
  struct stat st {};
  ASSERT_EQ(::stat((t / "dest/final.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  // The umask can only be read by setting it, so it is set to 0 and restored right away.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The created mode is filtered by the umask. For example, umask 022 leaves 0640, while umask 077
  // gives 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
  // After the rename, no temporary name is left behind in the folder.
  EXPECT_EQ(Names(t / "dest"), (std::set<std::string>{"final.txt"}));
}

// ---------------------------------------------------------------------------------------------
// The folder tree.

using disktest::CountingFiles;

// Splits on '/', so "a/b/c" gives {"a", "b", "c"}. A trailing '/' adds no empty part, and an empty
// string gives no parts.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> comps;
  std::stringstream ss(path);
  for (std::string c; std::getline(ss, c, '/');) comps.push_back(c);
  return comps;
}

TEST(Tree, FoldersAreMadeOnceAndReachedFromTheNearestOpenOne) {
  TempDir t;
  // Stands in for the disk while counting folder opens, descriptors currently open and the peak
  // number open at once.
  CountingFiles files;
  Os::DestinationFiles* out = &files;
  {
    Os::DestinationTree tree(out);
    const std::string root = t / "dest";
    const auto abc = Split("a/b/c"), abd = Split("a/b/d");
    // The third argument is how many components of the path to walk, here all three.
    ASSERT_NE(tree.Open(root, abc, 3, true), nullptr);
    EXPECT_EQ(files.folderOpens, 6) << "each missing folder: a failed open, then the open";
    ASSERT_NE(tree.Open(root, abd, 3, true), nullptr);
    EXPECT_EQ(files.folderOpens, 8) << "d is opened from a/b, still open";
    // Everything on this path is already a node with an open descriptor, so the same node comes
    // back without touching the disk.
    Os::DestinationTree::Node* c = tree.Open(root, abc, 3, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(files.folderOpens, 8) << "a/b/c is open already";
    EXPECT_EQ(c->name, "c");
    EXPECT_EQ(c->parent->name, "b");
    EXPECT_GE(c->fd, 0);
    // Without create, a missing folder is not made.
    errno = 0;
    // Without create, the walk stops at the missing "x" and reports ENOENT. Even so, "x" and "y"
    // remain as nodes in the tree, as the count below shows.
    EXPECT_EQ(tree.Open(root, Split("a/x/y"), 3, false), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Parents are visited before their children.
    std::vector<std::string> order;
    tree.ForEach([&](Os::DestinationTree::Node* n) { order.push_back(n->name); });
    ASSERT_EQ(order.size(), 7u);  // the root, a, b, c, d, and x and y met on the failed way
    const auto at = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    // The root node is named by the full destination path given to Open.
    EXPECT_EQ(at(root), 0);
    EXPECT_LT(at("a"), at("b"));
    EXPECT_LT(at("b"), at("c"));
    EXPECT_LT(at("b"), at("d"));
  }
  // Destroying the tree at the end of the block is what closes the descriptors it held.
  EXPECT_EQ(files.open, 0) << "every descriptor is closed with the tree";
  EXPECT_EQ(Names(t / "dest/a/b"), (std::set<std::string>{"c/", "d/"}));
  // The failed walk without create left nothing on the disk.
  EXPECT_FALSE(fs::exists(t / "dest/a/x"));
}

TEST(Tree, LinkInAFoldersPlaceStopsTheWay) {
  TempDir t;
  fs::create_directories(t / "outside");
  fs::create_directories(t / "dest");
  fs::create_directory_symlink(t / "outside", t / "dest/a");
  Os::DestinationFiles* out = &Os::DiskDestination();
  Os::DestinationTree tree(out);
  // The link stands in the place of "a", so the walk fails there.
  EXPECT_EQ(tree.Open(t / "dest", Split("a/b"), 2, true), nullptr);
  // "b" was never made through the link.
  EXPECT_TRUE(fs::is_empty(t / "outside"));
}

// However many folders are met, at most kMaxOpen stay open (one more for an instant while the
// oldest is closed), and the folders held stay open throughout.
TEST(Tree, OpenDescriptorsStayBounded) {
  TempDir t;
  CountingFiles files;
  Os::DestinationFiles* out = &files;
  {
    Os::DestinationTree tree(out);
    const std::string root = t / "dest";
    Os::DestinationTree::Node* first = tree.Open(root, {"held"}, 1, true);
    ASSERT_NE(first, nullptr);
    // While this Hold is in scope, the held folder's descriptor must not be closed to make room
    // for others.
    const Os::DestinationTree::Hold hold(first);
    // Opens 300 sibling folders, one at a time, each reached from the root.
    for (int i = 0; i < 300; ++i) ASSERT_NE(tree.Open(root, {"f" + std::to_string(i)}, 1, true), nullptr) << i;
    EXPECT_GE(first->fd, 0) << "a held folder stays open";
    // A deep chain, each level only passed on the way to the last.
    std::vector<std::string> deep(200, "d");
    ASSERT_NE(tree.Open(root, deep, deep.size(), true), nullptr);
    EXPECT_GE(first->fd, 0);
    // The peak count shows the limit was kept even during the deep walk, allowing one extra for
    // the moment the oldest is closed.
    EXPECT_LE(files.mostOpen, static_cast<int>(Os::DestinationTree::kMaxOpen) + 1);
  }
  EXPECT_EQ(files.open, 0);
}

// ---------------------------------------------------------------------------------------------
// Temporary names and the leftovers of runs that ended.

struct OwnerCase {
  const char* name;
  const char* file;
  long pid;
};

void PrintTo(const OwnerCase& c, std::ostream* os) {
  *os << c.name;
}

// TempOwner returns the process id only for the exact shape ".zr-<digits>-<digits>.tmp", and 0
// otherwise. A ten-digit id is accepted and an eleven-digit one refused.
const OwnerCase kOwnerCases[] = {
    {"TemporaryName", ".zr-1234-5.tmp", 1234},
    {"NoDot", "zr-1234-5.tmp", 0},
    {"OtherExtension", ".zr-1234-5.txt", 0},
    {"NoCounter", ".zr-1234-.tmp", 0},
    {"NoProcessId", ".zr--5.tmp", 0},
    {"NoDash", ".zr-12345.tmp", 0},
    {"LetterInTheCounter", ".zr-1234-x.tmp", 0},
    {"LetterInTheProcessId", ".zr-12a4-5.tmp", 0},
    {"ProcessIdTooLong", ".zr-12345678901-5.tmp", 0},
    {"LongestProcessId", ".zr-1234567890-5.tmp", 1234567890},
};

class TempOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(TempOwner, ProcessIdOfATemporaryName) {
  EXPECT_EQ(Os::DestinationTree::TempOwner(GetParam().file), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(Cases, TempOwner, ::testing::ValuesIn(kOwnerCases), CaseName());

TEST(TempName, CarriesThisProcessAndCountsUp) {
  // The counter is raised before each use, so names start at 1, and the caller's counter moves
  // from 0 to 2.
  unsigned counter = 0;
  const std::string a = Os::TempName(counter), b = Os::TempName(counter);
  EXPECT_EQ(a, ".zr-" + std::to_string(::getpid()) + "-1.tmp");
  EXPECT_EQ(b, ".zr-" + std::to_string(::getpid()) + "-2.tmp");
  EXPECT_EQ(Os::DestinationTree::TempOwner(a), static_cast<long>(::getpid()));
}

// Temporary files and links of an ended run go, once per folder; this run's, a running process's
// (the init process), other names and folders stay.
TEST(Tree, SweepRemovesTheTemporaryFilesOfEndedRunsOnly) {
  TempDir t;
  // The child exits at once and is reaped, so its pid names an ended run for the names made below.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), self = std::to_string(::getpid());
  t.Write("dest/.zr-" + dead + "-1.tmp", "partial");
  // A dangling link with a temporary name; it is removed just like the file.
  fs::create_symlink("nowhere", t / ("dest/.zr-" + dead + "-2.tmp"));
  // A folder is kept even though its name has the temporary shape.
  fs::create_directories(t / ("dest/.zr-" + dead + "-3.tmp"));
  t.Write("dest/.zr-1-4.tmp", "a run still going");
  t.Write("dest/.zr-" + self + "-5.tmp", "this run's");
  t.Write("dest/.zr-" + dead + "-6.txt", "not a temporary name");
  t.Write("dest/sub/.zr-" + dead + "-7.tmp", "a folder not swept");
  Os::DestinationFiles* out = &Os::DiskDestination();
  Os::DestinationTree tree(out);
  // An empty path walked to depth 0 gives the node of the destination itself.
  Os::DestinationTree::Node* n = tree.Open(t / "dest", {}, 0, true);
  ASSERT_NE(n, nullptr);
  tree.Sweep(n);
  const std::set<std::string> kept{".zr-" + dead + "-3.tmp/", ".zr-1-4.tmp", ".zr-" + self + "-5.tmp",
                                   ".zr-" + dead + "-6.txt", "sub/"};
  EXPECT_EQ(Names(t / "dest"), kept);
  t.Write("dest/.zr-" + dead + "-8.tmp", "after the sweep");
  // The node is already marked as swept, so the new leftover from an ended run survives.
  tree.Sweep(n);
  EXPECT_TRUE(fs::exists(t / ("dest/.zr-" + dead + "-8.tmp"))) << "a folder is swept once";
  // Sweep only touches the folder whose node it is given, not the folders below it.
  EXPECT_TRUE(fs::exists(t / ("dest/sub/.zr-" + dead + "-7.tmp")));
}

}  // namespace
