// Faults around an installation: a disk that fills up and a destination that turns read-only in
// the middle of a run, settings files of binary garbage, with 10 MB lines or that are no files
// at all, and information files of 100 MB or of binary bytes. The program reports what the
// design says, never hangs, and stays usable for the next run.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Main_F.h"
#include "NfoText.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Vurodede.h"
#include "support/InstallRun.h"
#include "support/RarTestKit.h"

namespace {

namespace fs = std::filesystem;
using namespace rartest;
using Tree = std::map<std::string, std::string>;

// A small tmpfs of this process's own: mounted in a mount namespace of the calling thread (the
// one that runs the installer), so nobody else sees it, and gone when the process ends.
class ScratchDisk {
 public:
  ~ScratchDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // False, with the reason, where the system does not let this process mount.
  bool Mount(const std::string& dir, const std::string& options, std::string& why) {
    dir_ = dir;
    fs::create_directories(dir);
    if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare(CLONE_NEWNS)", why);
    // Mounts made from here on must not reach the namespace the process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail("private mounts", why);
    if (::mount("zindra-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return Fail("mount tmpfs", why);
    mounted_ = true;
    return true;
  }
  bool Remount(unsigned long flags, const std::string& options) {
    return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, options.c_str()) == 0;
  }

 private:
  bool Fail(const char* what, std::string& why) {
    why = std::string(what) + ": " + std::strerror(errno);
    return false;
  }
  std::string dir_;
  bool mounted_ = false;
};

#define REQUIRE_SCRATCH_DISK(disk, dir, options)                   \
  std::string why_;                                                \
  if (!(disk).Mount(dir, options, why_))                           \
  GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << why_ \
               << "); run as root where mounting is "              \
                  "allowed to test a full or read-only disk"

class DiskFaults : public InstallRun {
 protected:
  ScratchDisk disk;
};

TEST_F(DiskFaults, FullDiskIsReportedOnceAndTheNextRunSucceeds) {
  REQUIRE_SCRATCH_DISK(disk, pkg.dir / "disk", "size=2m,mode=0755");
  kept.push_back("disk");
  const std::string big = Pattern(3 << 20, 5);
  MakeArchive(pkg.dir / "main.rar", Opts(rar::Format::Rar5),
              {F("a.txt", "first"), F("big.bin", big), F("c.txt", "after the big one")});
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}});
  Start("RarName=main.rar\nADDONRAR=addon.rar\nHDSpace=4\n", pkg.dir / "disk/dest");
  Run();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].substr(0, boxes[0].find(" | ")), "Error: Can't write to disk! Disk full ?");
  // At the run's end the summary names the entry and the archive that ended with it.
  EXPECT_EQ(boxes[1].substr(0, boxes[1].rfind(" | ")),
            "Error: Installation incomplete !\n1 file could not be extracted:\nbig.bin: Write error\n"
            "main.rar: Write error; the rest of this archive was not extracted.");
  EXPECT_EQ(codes, std::vector<int>{ERAR_EWRITE}) << "the write error ends the main archive";
  // The entry that did not fit leaves nothing behind; the add-on archive still comes out.
  EXPECT_EQ(Snapshot(dest), (Tree{{"a.txt", FileEntry("first")}, {"addon.txt", FileEntry("extra")}}));
  EXPECT_EQ(pkg.Calls(1), "xdg-open [" + dest + "]\n");
  EXPECT_EQ(Strays(), std::vector<std::string>{});

  // The user makes room and runs again: everything comes out, nothing more is shown.
  ASSERT_TRUE(disk.Remount(0, "size=16m"));
  Run();
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(codes.size(), 1u);
  EXPECT_EQ(Snapshot(dest), (Tree{{"a.txt", FileEntry("first")},
                                  {"big.bin", FileEntry(big)},
                                  {"c.txt", FileEntry("after the big one")},
                                  {"addon.txt", FileEntry("extra")}}));
}

// The add-on archive's entry finds the disk full as well: one message for each failing entry.
TEST_F(DiskFaults, EachArchiveReportsItsOwnFailingEntry) {
  REQUIRE_SCRATCH_DISK(disk, pkg.dir / "disk", "size=1m,mode=0755");
  kept.push_back("disk");
  MakeArchive(pkg.dir / "main.rar", Opts(rar::Format::Rar4), {F("big1.bin", Pattern(2 << 20, 1))});
  MakeArchive(pkg.dir / "addon.rar", Opts(rar::Format::Rar5), {F("big2.bin", Pattern(2 << 20, 2)), F("x", "x")});
  Start("RarName=main.rar\nADDONRAR=addon.rar\nOPENEXPLORER=0\n", pkg.dir / "disk/dest");
  Run();
  ASSERT_EQ(boxes.size(), 3u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(boxes[i].substr(0, boxes[i].find(" | ")), "Error: Can't write to disk! Disk full ?");
  EXPECT_EQ(boxes[2].substr(0, boxes[2].rfind(" | ")),
            "Error: Installation incomplete !\n2 files could not be extracted:\nbig1.bin: Write error\n"
            "big2.bin: Write error\nmain.rar: Write error; the rest of this archive was not extracted.\n"
            "addon.rar: Write error; the rest of this archive was not extracted.");
  EXPECT_EQ(codes, (std::vector<int>{ERAR_EWRITE, ERAR_EWRITE}));
  EXPECT_TRUE(Snapshot(dest).empty());
}

// After the first entry the destination turns read-only: every later entry fails to be created;
// no message comes during the run, the summary at its end lists them, and the run ends normally.
TEST_F(DiskFaults, DestinationTurningReadOnlyFailsTheRestAndTheSummaryListsThem) {
  const bool root = ::geteuid() == 0;
  std::string destination = pkg.dir / "up1/up2/up3/dest";
  if (root) {
    REQUIRE_SCRATCH_DISK(disk, pkg.dir / "disk", "size=4m,mode=0755");
    kept.push_back("disk");
    destination = pkg.dir / "disk/dest";
  }
  MakeArchive(pkg.dir / "main.rar", Opts(rar::Format::Rar5),
              {F("a.txt", "first"), F("sub/b.txt", "second"), F("c.txt", "third")});
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}});
  Start("RarName=main.rar\nADDONRAR=addon.rar\n", destination);
  bool turned = false;
  Install->RAR->OnExtract = [&](TObject* s, const RARHeaderData& h, bool ok) {
    Install->RARExtract(s, h, ok);
    if (turned) return;
    // The superuser writes through permissions, so for it the whole disk turns read-only.
    turned = root ? disk.Remount(MS_RDONLY, "") : ::chmod(dest.c_str(), 0555) == 0;
  };
  Run();
  ASSERT_TRUE(turned);
  EXPECT_EQ(codes, (std::vector<int>{ERAR_ECREATE, ERAR_ECREATE, ERAR_ECREATE}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].substr(0, boxes[0].rfind(" | ")),
            "Error: Installation incomplete !\n3 files could not be extracted:\nsub/b.txt: File create error\n"
            "c.txt: File create error\naddon.txt: File create error");
  EXPECT_EQ(Snapshot(dest), (Tree{{"a.txt", FileEntry("first")}}));
  EXPECT_EQ(pkg.Calls(1), "xdg-open [" + dest + "]\n");
  if (!root) ::chmod(dest.c_str(), 0755);
}

// ---------------------------------------------------------------------------------------------
// Settings files no one would write.

std::string Garbage(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

class HostileSettings : public InstallRun {
 protected:
  // Starts the windows on whatever install.ini the test left, timing the start.
  double StartAsIs() {
    Application->SetExeName(pkg.dir / "zindra-installer");
    const auto t0 = std::chrono::steady_clock::now();
    CreateInstallerWindows();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  void ExpectDefaults() {
    EXPECT_EQ(Install->RAR->ArchiveName(), pkg.dir.Path + "/");
    EXPECT_EQ(Install->FHDSpace, 1);
    EXPECT_EQ(Install->FRegFile, "NoRegFile");
    EXPECT_EQ(Install->FRunFile, "NoFileToRun");
    EXPECT_TRUE(Install->FOpenExplorer);
    EXPECT_FALSE(Install->ScrollText1->Visible());
  }
};

TEST_F(HostileSettings, BinaryGarbageGivesTheDefaults) {
  pkg.dir.Write("install.ini", Garbage(1 << 20, 7));
  StartAsIs();
  ExpectDefaults();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(HostileSettings, GarbageAroundTheSectionsLeavesTheLinesThatAreThere) {
  // Garbage inside the section must not open another one by chance.
  std::string inside = Garbage(300000, 4);
  std::replace(inside.begin(), inside.end(), '[', '(');
  pkg.dir.Write("install.ini", Garbage(300000, 3) + "\n[General]\nRarName=main.rar\nHDSpace=0x40\n" + inside +
                                   "\nMAINTITLE=After the garbage\n");
  StartAsIs();
  EXPECT_EQ(Install->RAR->ArchiveName(), pkg.dir / "main.rar");
  EXPECT_EQ(Install->FHDSpace, 64);
  EXPECT_EQ(Install->Application_Title->Caption(), "After the garbage");
}

TEST_F(HostileSettings, TenMegabyteLinesAreCutOrIgnored) {
  const std::string huge(10u << 20, 'x');
  pkg.dir.Write("install.ini", "[" + huge + "]\nRarName=wrong.rar\n" +  // a section nobody reads
                                   "[General]\n" + huge + "\n" +        // a line without "="
                                   huge + "=value\n" +                  // a key nobody reads
                                   "ScrollText=" + huge + "\n" + "MAINTITLE=" + huge + "\n" +
                                   "HDSpace=" + std::string(10u << 20, '9') + "\n" + "RarName=main.rar\n");
  const double seconds = StartAsIs();
  std::printf("[ figures  ] start-up with 50 MB of long lines: %.2f s\n", seconds);
  EXPECT_EQ(Install->RAR->ArchiveName(), pkg.dir / "main.rar");
  EXPECT_EQ(Install->Application_Title->Caption(), std::string(1023, 'x'));
  EXPECT_EQ(Install->ScrollText1->Items()->Strings(0), std::string(1023, 'x'));
  EXPECT_EQ(Install->ScrollText1->Steps(), 3401);
  EXPECT_EQ(Install->FHDSpace, 1) << "a number cut to 1023 digits is out of range";
}

// A settings file that is not a regular file is as good as none: a folder, a pipe that no one
// writes to (reading it would wait for ever) and an endless device behind a link.
TEST_F(HostileSettings, SettingsThatAreNoFileGiveTheDefaultsWithoutWaiting) {
  ::alarm(60);  // waiting on the pipe would end the test here, not in the suite's time limit
  for (const char* kind : {"folder", "fifo", "endless"}) {
    SCOPED_TRACE(kind);
    const std::string path = pkg.dir / "install.ini";
    fs::remove_all(path);
    const std::string k = kind;
    if (k == "folder") fs::create_directory(path);
    if (k == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    if (k == "endless") fs::create_symlink("/dev/zero", path);
    StartAsIs();
    ExpectDefaults();
    DestroyInstallerWindows();
  }
  ::alarm(0);
}

// An archive that is a pipe or a device is reported as missing, and the run goes on.
TEST_F(HostileSettings, ArchiveThatIsNoFileIsReportedMissing) {
  ASSERT_EQ(::mkfifo((pkg.dir / "main.rar").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", pkg.dir / "addon.rar");
  Start("RarName=main.rar\nADDONRAR=addon.rar\nOPENEXPLORER=1\n");
  ::alarm(60);
  Run();
  ::alarm(0);
  EXPECT_EQ(codes, (std::vector<int>{ERAR_EOPEN, ERAR_EOPEN}));
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "Error: Archive missing ! | Zindra Installer");
  EXPECT_EQ(boxes[2].rfind("Error: Installation incomplete !\n", 0), 0u);
  EXPECT_EQ(pkg.Calls(1), "xdg-open [" + dest + "]\n");
}

// ---------------------------------------------------------------------------------------------
// Information files.

class HostileInformation : public InstallRun {};

// 100 MB is far more than the text area holds: the load stops at the limit and goes to the global
// box, the viewer stays empty under its design caption, and the program goes on.
TEST_F(HostileInformation, HundredMegabyteFileGoesToTheGlobalBoxAndTheProgramGoesOn) {
  {
    std::ofstream f(pkg.dir / "huge.nfo", std::ios::binary);
    const std::string line = std::string(79, '#') + "\n";
    for (size_t written = 0; written < (100u << 20); written += line.size()) f << line;
  }
  kept.push_back("huge.nfo");
  const auto t0 = std::chrono::steady_clock::now();
  Start("NfoName=huge.nfo\n");
  std::printf("[ figures  ] start-up with a 100 MB information file: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Internal Exception raised !"), std::string::npos);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(NFO_Viewer->Caption(), "Quelvar Install");
  EXPECT_EQ(NFO_Viewer->Memo1->Lines()->Count(), 0);
  // Still usable: an installation runs.
  MakeArchive(pkg.dir / "main.rar", Opts(rar::Format::Rar5), {F("a.txt", "a")});
  Install->RAR->SetArchiveName(pkg.dir / "main.rar");
  Run();
  EXPECT_EQ(Snapshot(dest), (Tree{{"a.txt", FileEntry("a")}}));
}

// Binary bytes are shown one character each (code page 437); the text ends at the first zero.
TEST_F(HostileInformation, BinaryFileIsShownCharacterForCharacter) {
  std::string bytes = Garbage(1 << 20, 11);
  for (char& c : bytes)
    if (c == '\0') c = '\x01';
  bytes[700000] = '\0';
  pkg.dir.Write("binary.nfo", bytes);
  kept.push_back("binary.nfo");
  Start("NfoName=binary.nfo\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(NFO_Viewer->Caption(), "Showing binary.nfo ...");
  // The area holds the text as lines; joined again they are the shown text without its CRs.
  std::string expected = NfoText(bytes);
  std::string withoutCr;
  for (char c : expected)
    if (c != '\r') withoutCr += c;
  EXPECT_EQ(NFO_Viewer->Memo1->Text(), withoutCr);
}

}  // namespace
