// Starting programs: arguments reach the program whole, with no command interpreter between.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "Shell.h"
#include "support/TempDir.h"

namespace {

// A stand-in program that appends its arguments, one per line, to a log.
std::string MakeRecorder(const TempDir& dir, const std::string& name, const std::string& log) {
  // The script writes each argument on its own line via "$@" and printf, so spaces, quotes and
  // semicolons stay inside one line; the closing "---" line shows the run finished. The log path
  // sits between single quotes in the script text.
  const std::string path = dir.Write("bin/" + name,
                                     "#!/bin/sh\n"
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n"
                                     "echo --- >> '" + log + "'\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Polls up to 200 times, 10 ms apart, because StartDetached does not wait for the child. Returns
// the whole log once it holds the "---" marker, or an empty string after about two seconds, which
// then fails the caller's comparison.
std::string WaitForLog(const std::string& log) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().find("---") != std::string::npos) return ss.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// Puts dir in front of PATH for its own lifetime and restores the previous value on destruction; a
// PATH that was unset comes back set but empty.
class PathGuard {
 public:
  explicit PathGuard(const std::string& dir) : old_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~PathGuard() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(Shell, HostileNamesReachTheProgramWhole) {
  TempDir dir;
  const std::string log = dir / "log.txt";
  const std::string program = MakeRecorder(dir, "recorder", log);
  // A space, both kinds of quote, a semicolon and a command substitution: a command interpreter
  // between caller and program would split this or create pwned or pwned2.
  const std::string hostile = "a b\"c';touch " + (dir / "pwned") + ";$(touch " + (dir / "pwned2") + ")";
  ASSERT_TRUE(Os::StartDetached(program, {hostile, "/s"}));
  // One line for the hostile argument, one for "/s", then the marker: the arguments keep their
  // count and order.
  EXPECT_EQ(WaitForLog(log), hostile + "\n/s\n---\n");
  EXPECT_FALSE(std::ifstream(dir / "pwned").good());
  EXPECT_FALSE(std::ifstream(dir / "pwned2").good());
}

TEST(Shell, ReportsAProgramThatCannotStart) {
  EXPECT_FALSE(Os::StartDetached("/nonexistent/program", {}));
}

TEST(Shell, RegistryImportUsesRegeditFromPathAndNothingWithoutIt) {
  TempDir dir;
  const std::string log = dir / "regedit.log";
  MakeRecorder(dir, "regedit", log);
  {
    PathGuard guard(dir / "bin");
    EXPECT_EQ(Os::FindProgram("regedit"), dir / "bin/regedit");
    // The expected log shows "/s" passed ahead of the file, with the spaced path kept as one
    // argument.
    Os::ImportRegistryFile("/pkg/my settings.reg");
    EXPECT_EQ(WaitForLog(log), "/s\n/pkg/my settings.reg\n---\n");
  }
  // With PATH pointing nowhere, FindProgram returns empty and ImportRegistryFile starts nothing.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(Os::FindProgram("regedit"), "");
  Os::ImportRegistryFile("/pkg/x.reg");  // nothing to start, nothing happens
  // Later tests see this fixed PATH, not the one the run began with.
  setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
}

// A program of that name lying in the current folder (a downloaded package's folder) is never
// what an empty or relative PATH element finds.
TEST(Shell, EmptyAndRelativePathElementsAreNotTheCurrentFolder) {
  TempDir dir;
  MakeRecorder(dir, "regedit", dir / "planted.log");
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  char* oldCwd = getcwd(nullptr, 0);
  // Working from bin puts the planted regedit in the current folder, so any lookup that treated an
  // element as the current folder would find it.
  ASSERT_EQ(chdir((dir / "bin").c_str()), 0);
  // An empty PATH, a lone colon, empty elements at the end, the start and between, "." and a
  // relative element each must find nothing.
  for (const char* path : {"", ":", "/nonexistent:", ":/nonexistent", "/nonexistent::/also-not", ".", "bin/..:."}) {
    setenv("PATH", path, 1);
    EXPECT_EQ(Os::FindProgram("regedit"), "") << "PATH=" << path;
  }
  // The leading empty element is skipped while the absolute one after it is still searched.
  setenv("PATH", (":" + (dir / "bin")).c_str(), 1);
  EXPECT_EQ(Os::FindProgram("regedit"), dir / "bin/regedit") << "absolute elements are still searched";
  setenv("PATH", oldPath.c_str(), 1);
  // getcwd with a null buffer allocates the name with malloc, hence the free.
  ASSERT_EQ(chdir(oldCwd), 0);
  free(oldCwd);
}

// A script is opened like a document, execute bit or not: the bit is common on files made on
// Unix hosts and does not make a text a program.
TEST(Shell, OpensDocumentsAndScriptsWithTheDesktopOpener) {
  TempDir dir;
  const std::string log = dir / "open.log";
  MakeRecorder(dir, "xdg-open", log);
  PathGuard guard(dir / "bin");
  Os::ShellOpen("/dest/read me.txt");
  EXPECT_EQ(WaitForLog(log), "/dest/read me.txt\n---\n");

  // Removed so that the next wait sees only the second open's run.
  std::remove(log.c_str());
  const std::string log2 = dir / "exe.log";
  // The script is itself a recorder with its execute bit set. Had ShellOpen run it, log2 would
  // exist; instead the opener must log the script's path.
  const std::string script = MakeRecorder(dir, "setup tool", log2);
  Os::ShellOpen(script);
  EXPECT_EQ(WaitForLog(log), script + "\n---\n");
  EXPECT_FALSE(std::ifstream(log2).good()) << "the script was run";
  // ShortPathName hands the path back as given, spaces included.
  EXPECT_EQ(Os::ShortPathName("/a b/c.reg"), "/a b/c.reg");
}

// The content "elf" is replaced by the bytes of /bin/true; mode is applied with chmod before the
// check.
struct NativeCase {
  const char* name;
  std::string content;  // "elf": a copy of a real program
  mode_t mode;
  bool native;
};

class NativeProgram : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeProgram, OnlyAnElfFileWithItsExecuteBitIsOne) {
  TempDir dir;
  const NativeCase& c = GetParam();
  std::string content = c.content;
  if (content == "elf") {
    std::ifstream in("/bin/true", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    content = ss.str();
    // Confirms the copy really starts with the ELF magic. The literal is split so the hex escape
    // ends after 7F; written as one literal, the E and F would be read as more hex digits.
    ASSERT_EQ(content.compare(0, 4,
                              "\x7F"
                              "ELF"),
              0);
  }
  const std::string path = dir.Write("file", content);
  ::chmod(path.c_str(), c.mode);
  EXPECT_EQ(Os::IsNativeProgram(path), c.native);
}

// Only the ELF file with its execute bit counts; the ELF without it, a script or text with the
// bit, a three-byte partial magic and an empty file do not.
INSTANTIATE_TEST_SUITE_P(Files, NativeProgram,
                         ::testing::Values(NativeCase{"ElfExecutable", "elf", 0755, true},
                                           NativeCase{"ElfWithoutExecuteBit", "elf", 0644, false},
                                           NativeCase{"ShellScript", "#!/bin/sh\necho hi\n", 0755, false},
                                           NativeCase{"TextWithExecuteBit", "read me\n", 0755, false},
                                           NativeCase{"ElfMagicAlone",
                                                      "\x7F"
                                                      "EL",
                                                      0755, false},
                                           NativeCase{"Empty", "", 0755, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A folder carries execute bits but is no program; a missing path is none either.
TEST(NativeProgramPlaces, FoldersAndMissingFilesAreNone) {
  TempDir dir;
  EXPECT_FALSE(Os::IsNativeProgram(dir.Path));
  EXPECT_FALSE(Os::IsNativeProgram(dir / "missing"));
}

}  // namespace
