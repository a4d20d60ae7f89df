// The installation run and its progress reporting: gauges, title, messages, the post-install
// actions and their order, abort and automatic close.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <QTimer>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Forms.h"
#include "Main_F.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Controls.h"
#include "support/LoopGuard.h"
#include "support/Package.h"

namespace {

struct TitleCase {
  const char* name;
  uint32_t bytesDone;
  int32_t position;
  int32_t hdSpace;
  uint32_t megabytes;
  const char* title;
};

class OverallTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(OverallTitle, ShowsWholeMegabytesAgainstTheNeededSpace) {
  const TitleCase& c = GetParam();
  const TOverallProgress p = OverallProgress(c.bytesDone, c.position, c.hdSpace);
  EXPECT_EQ(p.Megabytes, c.megabytes);
  EXPECT_EQ(p.Title, c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverallTitle,
    ::testing::Values(TitleCase{"Start", 1, 0, 1, 0, "0% done ..."},
                      TitleCase{"JustBelowOneMegabyte", 1, (1 << 20) - 2, 1, 0, "0% done ..."},
                      TitleCase{"OneMegabyteOfOne", 1, (1 << 20) - 1, 1, 1, "100% done ..."},
                      TitleCase{"PastTheNeededSpace", 1, 5 << 20, 1, 5, "100% done ..."},
                      TitleCase{"OneOfEight", 1u << 20, 0, 8, 1, "12% done ..."},
                      TitleCase{"ThreeOfEight", 3u << 20, 0, 8, 3, "38% done ..."},
                      TitleCase{"ThirtySevenOfHundred", 1, 37 << 20, 100, 37, "37% done ..."},
                      // The byte counter wraps at 4 GiB; a negative position is a wrapped large entry.
                      TitleCase{"WrappedByteCounter", 0xFFFFFFFFu, 2, 100, 0, "0% done ..."},
                      TitleCase{"NegativePosition", 1, -1, 100, 0, "0% done ..."},
                      // No needed space: any megabyte counts as complete, nothing divides by zero.
                      TitleCase{"NoNeededSpace", 1, 0, 0, 0, "0% done ..."},
                      TitleCase{"NoNeededSpaceThreeMegabytes", 1, 3 << 20, 0, 3, "100% done ..."},
                      TitleCase{"NegativeNeededSpace", 1, 3 << 20, -5, 3, "100% done ..."}),
    CaseName());

TEST(ColorCycle, RunsFromMagentaTowardsBlueGreen) {
  EXPECT_EQ(CycleColor(0.0), RGB(255, 0, 255));
  EXPECT_EQ(CycleColor(40.0), RGB(155, 100, 255));
  EXPECT_EQ(CycleColor(100.0), RGB(5, 250, 255));
  EXPECT_EQ(CycleColor(102.4), RGB(255, 0, 255)) << "256 wraps to green 0";
  EXPECT_EQ(CycleColor(103.0), RGB(253, 2, 255)) << "257.5 rounds to the even 258";
}

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetMessageBoxHook([this](const std::string& text, const std::string& caption, int) {
      boxes.push_back(text + " | " + caption);
      return IDOK;
    });
  }
  void Start(const std::string& ini) {
    pkg.dir.Write("install.ini", ini);
    Application->SetExeName(pkg.dir / "zindra-installer");
    CreateInstallerWindows();
    dest = pkg.dir / "dest";
    std::filesystem::create_directories(dest);
    Install->FDestDir = dest;
  }
  void TearDown() override {
    Application->SetMessageBoxHook(nullptr);
    DestroyInstallerWindows();
  }
  // Shows the progress window and clicks its start label, as the user would.
  void RunProgress(const std::function<void()>& during = nullptr) {
    QTimer::singleShot(0, [&] {
      if (during) during();
      Progress->Start_Button->PerformClick();
    });
    LoopGuard guard(20000, [] { Application->MarkTerminated(); });
    Progress->ShowModal();
  }
  RARHeaderData Header(const char* name, uint32_t size) {
    RARHeaderData h{};
    std::strncpy(h.FileName, name, sizeof h.FileName);
    h.UnpSize = size;
    return h;
  }

  StagedPackage pkg;
  std::string dest;
  std::vector<std::string> boxes;
};

TEST_F(Run, EntryGaugeCountsTwoThousandBytesAndTheLineShowsKilobytes) {
  Start("[General]\nSHOWCURRENTFILE=1\nHDSpace=8\n");
  // The lines show the destination in capitals (ASCII letters only).
  std::string upperDest = dest;
  for (char& ch : upperDest)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  const struct {
    uint32_t size;
    int maximum;
    const char* kb;
  } cases[] = {{999, 0, "1 kb"}, {1001, 1, "1 kb"}, {2999, 1, "3 kb"}, {3001, 2, "3 kb"},
               {4000, 2, "4 kb"}, {1536, 1, "2 kb"}, {2560, 1, "2 kb"}, {500, 0, "0 kb"}};
  for (const auto& c : cases) {
    Install->RARExtracting(Install->RAR, Header("docs/Read me.txt", c.size));
    EXPECT_EQ(Progress->ProgressBar->MaxValue(), c.maximum) << c.size;
    EXPECT_EQ(Progress->ProgressBar->Progress(), 0);
    EXPECT_EQ(Progress->ProgressBar2->MaxValue(), 8);
    EXPECT_EQ(Install->Destination->Caption(), upperDest + "/DOCS/READ ME.TXT (" + c.kb + ")") << c.size;
  }
  EXPECT_EQ(Progress->Destination->Caption(), "Destination: " + upperDest + "/DOCS/");
  Install->RARExtracting(Install->RAR, Header("top.txt", 10));
  EXPECT_EQ(Progress->Destination->Caption(), "Destination: " + upperDest + "/") << "top level: a trailing separator";
}

TEST_F(Run, ProcessDataMovesBothGaugesTheTitleAndTheColour) {
  Start("[General]\nHDSpace=8\n[Optional]\nColorCycle=1\n");
  Install->RARExtracting(Install->RAR, Header("big.bin", 3u << 20));
  EXPECT_EQ(Install->RARProcessData(Install->RAR, nullptr, 1 << 20, 1 << 20), 1);
  EXPECT_EQ(Application->Title(), "12% done ...");
  EXPECT_EQ(Progress->ProgressBar2->Progress(), 1);
  EXPECT_EQ(Progress->ProgressBar->Progress(), 524);
  EXPECT_EQ(Progress->ProgressBar->ForeColor(), CycleColor(12.5));
  EXPECT_EQ(Progress->ProgressBar2->ForeColor(), CycleColor(12.5));
  Install->RARExtract(Install->RAR, Header("big.bin", 3u << 20), false);
  EXPECT_EQ(Install->FBytesDone, (3u << 20) + 1) << "a failed entry is counted as well";
}

TEST_F(Run, OnlyOpenAndWriteErrorsAreShown) {
  Start("[General]\n");
  Application->SetTitle("37% done ...");
  for (int code : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0, -1}) Install->RARError(Install->RAR, code);
  const std::vector<std::string> expected = {"Error: Archive missing ! | 37% done ...",
                                             "Error: Can't write to disk! Disk full ? | 37% done ..."};
  EXPECT_EQ(boxes, expected);
}

TEST_F(Run, ExtractsBothArchivesThenImportsOpensAndResets) {
  pkg.Archive("main.rar", {{"readme.txt", "hello"}, {"bin/app", std::string(3 << 20, 'x')}});
  pkg.Archive("addon.rar", {{"themes/a.theme", "theme"}}, rar::Format::Rar4);
  pkg.dir.Write("my settings.reg", "REGEDIT4\r\n");
  Start("[General]\nRarName=main.rar\nADDONRAR=addon.rar\nRegFile=my settings.reg\nRunFile=readme.txt\n"
        "HDSpace=2\nScrollText=hello world\n");
  std::vector<std::string> titles;
  Install->RAR->OnProcessData = [&](TObject* s, unsigned char* a, int32_t b, int32_t p) {
    const int32_t r = Install->RARProcessData(s, a, b, p);
    titles.push_back(Application->Title());
    return r;
  };
  Install->ScrollText1->SetScrollDirection(TScrollDirection::sdStatic);
  RunProgress();
  EXPECT_EQ(StagedPackage::Read(dest + "/readme.txt"), "hello");
  EXPECT_EQ(StagedPackage::Read(dest + "/bin/app"), std::string(3 << 20, 'x'));
  EXPECT_EQ(StagedPackage::Read(dest + "/themes/a.theme"), "theme");
  EXPECT_EQ(Install->RAR->ArchiveName(), pkg.dir / "main.rar") << "the main archive is restored";
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.back(), "100% done ...");
  EXPECT_EQ(Application->Title(), "Zindra Installer");
  EXPECT_EQ(Install->ScrollText1->ScrollDirection(), TScrollDirection::sdRightToLeft);
  EXPECT_FALSE(Progress->Visible());
  EXPECT_FALSE(Progress->Start_Button->Enabled()) << "disabled until the next show";
  EXPECT_EQ(pkg.Calls(3), "regedit [/s] [" + (pkg.dir / "my settings.reg") + "]\n" + "xdg-open [" + dest +
                              "/readme.txt]\n" + "xdg-open [" + dest + "]\n");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Run, MissingArchivesAreReportedAndTheRunGoesOn) {
  Start("[General]\nRarName=missing.rar\nADDONRAR=also-missing.rar\nOPENEXPLORER=0\nRegFile=none.reg\n");
  RunProgress();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Error: Archive missing ! | Zindra Installer");
  EXPECT_EQ(pkg.Calls(0), "") << "no registry file, no run file, no folder";
}

TEST_F(Run, NoNeededSpaceStillCompletesTheRun) {
  pkg.Archive("main.rar", {{"a.bin", std::string(2 << 20, 'a')}});
  Start("[General]\nRarName=main.rar\nHDSpace=0\nOPENEXPLORER=0\n");
  RunProgress();
  EXPECT_EQ(StagedPackage::Read(dest + "/a.bin").size(), 2u << 20);
  EXPECT_EQ(Progress->ProgressBar2->MaxValue(), 1);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Run, AbortStopsBetweenEntriesButTheAddOnAndActionsStillRun) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 20; ++i) files["f" + std::to_string(100 + i)] = std::string(1000, 'a' + i);
  pkg.Archive("main.rar", files);
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}});
  Start("[General]\nRarName=main.rar\nADDONRAR=addon.rar\nOPENEXPLORER=1\n");
  int extracted = 0;
  Install->RAR->OnExtract = [&](TObject* s, const RARHeaderData& f, bool r) {
    Install->RARExtract(s, f, r);
    // The user clicks abort while the third entry is written.
    if (++extracted == 3) Progress->Abort_Button->PerformClick();
  };
  RunProgress();
  int present = 0;
  for (const auto& [name, data] : files) present += std::filesystem::exists(dest + "/" + name);
  EXPECT_EQ(present, 3) << "the entry in progress completes, the rest is left out";
  EXPECT_EQ(StagedPackage::Read(dest + "/addon.txt"), "extra");
  EXPECT_TRUE(Browse->FCancelled);
  EXPECT_FALSE(Install->RAR->Stop()) << "the request is consumed";
  EXPECT_EQ(pkg.Calls(1), "xdg-open [" + dest + "]\n");
}

TEST_F(Run, InstallSequenceResetsTheDisplayAndClosesOnlyAfterACompleteRun) {
  pkg.Archive("main.rar", {{"a.txt", "a"}});
  for (bool abort : {true, false}) {
    Start("[General]\nRarName=main.rar\nAUTOCLOSE=1\nOPENEXPLORER=0\nScrollText=scrolling\n");
    // The destination dialog answers OK at once; the progress window runs, or is aborted.
    Browse->DiskFreeQuery = [](const std::string&) { return int64_t(1) << 40; };
    QTimer::singleShot(0, [] { Browse->OK_Button->PerformClick(); });
    Progress->OnShow = [abort](TObject* s) {
      Progress->FormShow(s);
      QTimer::singleShot(0, [abort] {
        (abort ? Progress->Abort_Button : Progress->Start_Button)->PerformClick();
      });
    };
    Install->FBytesDone = 77;
    Install->PopButton2Click(Install->Install_Button);
    Application->ProcessMessages();
    EXPECT_EQ(Install->FBytesDone, 1u);
    EXPECT_EQ(Progress->ProgressBar->Progress(), 0);
    EXPECT_EQ(Progress->ProgressBar2->Progress(), 0);
    EXPECT_EQ(Install->Destination->Caption(), " ");
    EXPECT_TRUE(Install->ScrollText1->Visible());
    EXPECT_TRUE(Install->Install_Notes->Visible());
    EXPECT_EQ(Install->ScrollText1->ScrollDirection(), TScrollDirection::sdRightToLeft);
    EXPECT_EQ(Application->Terminated(), !abort) << (abort ? "aborted run" : "complete run");
    DestroyInstallerWindows();
  }
}

}  // namespace
