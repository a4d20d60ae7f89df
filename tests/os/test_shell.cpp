// Starting programs: arguments reach the program whole, with no command interpreter between.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Shell.h"
#include "support/TempDir.h"

namespace {

// A stand-in program that appends its arguments, one per line, to a log.
std::string MakeRecorder(const TempDir& dir, const std::string& name, const std::string& log) {
  const std::string path = dir.Write("bin/" + name,
                                     "#!/bin/sh\n"
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n"
                                     "echo --- >> '" + log + "'\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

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
  const std::string hostile = "a b\"c';touch " + (dir / "pwned") + ";$(touch " + (dir / "pwned2") + ")";
  ASSERT_TRUE(Os::StartDetached(program, {hostile, "/s"}));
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
    Os::ImportRegistryFile("/pkg/my settings.reg");
    EXPECT_EQ(WaitForLog(log), "/s\n/pkg/my settings.reg\n---\n");
  }
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(Os::FindProgram("regedit"), "");
  Os::ImportRegistryFile("/pkg/x.reg");  // nothing to start, nothing happens
  setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
}

TEST(Shell, OpensDocumentsWithTheDesktopOpenerAndStartsExecutables) {
  TempDir dir;
  const std::string log = dir / "open.log";
  MakeRecorder(dir, "xdg-open", log);
  PathGuard guard(dir / "bin");
  Os::ShellOpen("/dest/read me.txt");
  EXPECT_EQ(WaitForLog(log), "/dest/read me.txt\n---\n");

  const std::string log2 = dir / "exe.log";
  const std::string exe = MakeRecorder(dir, "setup tool", log2);
  Os::ShellOpen(exe);
  EXPECT_EQ(WaitForLog(log2), "---\n");
  EXPECT_EQ(Os::ShortPathName("/a b/c.reg"), "/a b/c.reg");
}

}  // namespace
