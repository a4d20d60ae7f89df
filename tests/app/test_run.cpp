// The installation run and its progress reporting: gauges, title, messages, the post-install
// actions and their order, abort and automatic close.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Forms.h"
#include "Main_F.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Controls.h"
#include "FileCtrl.h"
#include "support/LoopGuard.h"
#include "support/Package.h"
#include "support/Pixels.h"
#include "support/RarTestKit.h"

namespace {

// One row of the OverallProgress table: bytes counted from finished entries, the position in the
// current entry, HDSpace in megabytes, then the expected whole megabytes and title.
struct TitleCase {
  const char* name;
  uint64_t bytesDone;
  uint64_t position;
  int32_t hdSpace;
  uint64_t megabytes;
  const char* title;
};

class OverallTitle : public ::testing::TestWithParam<TitleCase> {};

// Megabytes is bytesDone plus position shifted down by 20 bits. The title gives that count as a
// percentage of hdSpace, capped at 100.
TEST_P(OverallTitle, ShowsWholeMegabytesAgainstTheNeededSpace) {
  const TitleCase& c = GetParam();
  const TOverallProgress p = OverallProgress(c.bytesDone, c.position, c.hdSpace);
  EXPECT_EQ(p.Megabytes, c.megabytes);
  EXPECT_EQ(p.Title, c.title);
}

// Worked numbers: in OneMegabyteOfOne, 1 + (2^20 - 1) = 2^20 bytes is exactly 1 megabyte of 1, so
// 100 %, and one byte less stays at 0. Halves round to the even neighbour: 1 of 8 is 12.5 and
// shows 12, 3 of 8 is 37.5 and shows 38. In SizeOfAllOnes, UINT64_MAX + 5 must stop at UINT64_MAX
// instead of wrapping to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, OverallTitle,
    ::testing::Values(TitleCase{"Start", 1, 0, 1, 0, "0% done ..."},
                      TitleCase{"JustBelowOneMegabyte", 1, (1 << 20) - 2, 1, 0, "0% done ..."},
                      TitleCase{"OneMegabyteOfOne", 1, (1 << 20) - 1, 1, 1, "100% done ..."},
                      TitleCase{"PastTheNeededSpace", 1, 5 << 20, 1, 5, "100% done ..."},
                      TitleCase{"OneOfEight", 1u << 20, 0, 8, 1, "12% done ..."},
                      TitleCase{"ThreeOfEight", 3u << 20, 0, 8, 3, "38% done ..."},
                      TitleCase{"ThirtySevenOfHundred", 1, 37 << 20, 100, 37, "37% done ..."},
                      // Past 4 GiB the count goes on, for the run and for one entry alike.
                      TitleCase{"RunPastFourGigabytes", 0xFFFFFFFFu, 2, 8192, 4096, "50% done ..."},
                      TitleCase{"EntryPastFourGigabytes", 1, 0xFFFFFFFFu, 8192, 4096, "50% done ..."},
                      TitleCase{"SixGigabytesAndThree", 6ull << 30, 3ull << 30, 10240, 9216, "90% done ..."},
                      // A size of all ones (written from a stream) does not wrap the count.
                      TitleCase{"SizeOfAllOnes", UINT64_MAX, 5, 100, UINT64_MAX >> 20, "100% done ..."},
                      // No needed space: any megabyte counts as complete, nothing divides by zero.
                      TitleCase{"NoNeededSpace", 1, 0, 0, 0, "0% done ..."},
                      TitleCase{"NoNeededSpaceThreeMegabytes", 1, 3 << 20, 0, 3, "100% done ..."},
                      TitleCase{"NegativeNeededSpace", 1, 3 << 20, -5, 3, "100% done ..."}),
    CaseName());

// Green is the percentage times 2.5, rounded half to even and taken modulo 256. Red is 255 minus
// green, and blue stays 255. At 40 %, green is 100 and red 155.
TEST(ColorCycle, RunsFromMagentaTowardsBlueGreen) {
  EXPECT_EQ(CycleColor(0.0), RGB(255, 0, 255));
  EXPECT_EQ(CycleColor(40.0), RGB(155, 100, 255));
  EXPECT_EQ(CycleColor(100.0), RGB(5, 250, 255));
  EXPECT_EQ(CycleColor(102.4), RGB(255, 0, 255)) << "256 wraps to green 0";
  EXPECT_EQ(CycleColor(103.0), RGB(253, 2, 255)) << "257.5 rounds to the even 258";
}

// Fixture for runs. SetUp sends every message box to a hook that records "text | caption" and
// answers OK, so error reports do not block and tests can compare them. Start creates a dest
// folder inside the package folder and sets it as FDestDir, so extraction goes there without the
// destination dialog.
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
    // The hook captures this fixture, so it is cleared before the fixture goes away.
    Application->SetMessageBoxHook(nullptr);
    DestroyInstallerWindows();
  }
  // Shows the progress window and clicks its start label, as the user would.
  void RunProgress(const std::function<void()>& during = nullptr, int guardMilliseconds = 20000) {
    // Posted before ShowModal, so it runs inside the modal loop: first the optional during step,
    // then the start click.
    QTimer::singleShot(0, [&] {
      if (during) during();
      Progress->Start_Button->PerformClick();
    });
    // After guardMilliseconds the guard marks the application terminated. This is the test's time
    // limit on a run that never finishes.
    LoopGuard guard(guardMilliseconds, [] { Application->MarkTerminated(); });
    Progress->ShowModal();
  }
  // Builds a zeroed header with only the name and the low 32 bits of the size. UnpSizeHigh stays 0
  // unless a test sets it.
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
  // The entry gauge counts in units of 2000 bytes, rounded to nearest: 1001 / 2000 = 0.5005 gives
  // 1, and 999 gives 0. The kilobytes are size / 1024, rounded half to even: 1536 is 1.5 and shows
  // 2, while 2560 is 2.5 and also shows 2.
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
    // The overall gauge's maximum is HDSpace, 8 megabytes here, whatever the entry.
    EXPECT_EQ(Progress->ProgressBar2->MaxValue(), 8);
    EXPECT_EQ(Install->Destination->Caption(), upperDest + "/DOCS/READ ME.TXT (" + c.kb + ")") << c.size;
  }
  // The progress window shows only the folder of the last entry, ending in a separator.
  EXPECT_EQ(Progress->Destination->Caption(), "Destination: " + upperDest + "/DOCS/");
  Install->RARExtracting(Install->RAR, Header("top.txt", 10));
  EXPECT_EQ(Progress->Destination->Caption(), "Destination: " + upperDest + "/") << "top level: a trailing separator";
}

TEST_F(Run, ProcessDataMovesBothGaugesTheTitleAndTheColour) {
  Start("[General]\nHDSpace=8\n[Optional]\nColorCycle=1\n");
  // Worked numbers: a 3 MiB entry gives an entry gauge maximum of 3145728 / 2000, about 1573. One
  // report of 1 MiB then gives 1048576 / 2000 = 524.288, shown as 524. The bytes 1 + 2^20 make 1
  // megabyte of 8, which is 12.5 % and is titled 12 %, while the colour takes the unrounded 12.5.
  Install->RARExtracting(Install->RAR, Header("big.bin", 3u << 20));
  EXPECT_EQ(Install->RARProcessData(Install->RAR, nullptr, 1 << 20, 1 << 20), 1);
  EXPECT_EQ(Application->Title(), "12% done ...");
  EXPECT_EQ(Progress->ProgressBar2->Progress(), 1);
  EXPECT_EQ(Progress->ProgressBar->Progress(), 524);
  EXPECT_EQ(Progress->ProgressBar->ForeColor(), CycleColor(12.5));
  EXPECT_EQ(Progress->ProgressBar2->ForeColor(), CycleColor(12.5));
  Install->RARExtract(Install->RAR, Header("big.bin", 3u << 20), false);
  // A failed extraction (false) still adds the entry's full size: 1 + 3 MiB.
  EXPECT_EQ(Install->FBytesDone, (3u << 20) + 1) << "a failed entry is counted as well";
}

// True when the screen shows in the control's place what the control shows now.
bool OnScreen(TControl& Control) {
  // Compares a grab of the screen where the control sits with the control's own current rendering.
  // It is false when the screen grab is empty, so an unpainted state never counts as shown.
  TBitmap screen, now;
  GrabScreen(Control, screen);
  GrabControl(Control, now);
  return screen.Width() > 0 && SamePicture(screen, now);
}

// Gives the test its own pace of frames and puts the usual one back afterwards.
class FrameInterval {
 public:
  explicit FrameInterval(int Milliseconds) { Screen::SetFrameInterval(Milliseconds); }
  // The destructor puts 16 ms back on any return from the test body, including the early return of
  // a failed ASSERT.
  ~FrameInterval() { Screen::SetFrameInterval(16); }
};

TEST_F(Run, BurstOfEntriesShowsTheLastGaugesLineAndTitleOnceTheFrameEnds) {
  Start("[General]\nSHOWCURRENTFILE=1\nHDSpace=64\n[Optional]\nColorCycle=1\n");
  Install->Show();
  Progress->Show();
  // A frame that only EndFrame ends, so what waits for it can be seen waiting.
  FrameInterval endless(3600 * 1000);
  // Ending the frame once and running the loop paints whatever was pending before the burst, so
  // what follows is all held by the new, hour-long frame.
  Screen::EndFrame();
  Application->ProcessMessages();
  for (int i = 0; i < 200; ++i) {
    const std::string name = "docs/file" + std::to_string(i) + ".txt";
    const uint32_t size = 40000 + 1000 * static_cast<uint32_t>(i);
    RARHeaderData h = Header("", size);
    // The copy includes the terminator and writes over the zeroed name field. The longest name,
    // "docs/file199.txt", needs 17 bytes.
    std::memcpy(h.FileName, name.c_str(), name.size() + 1);
    Install->RARExtracting(Install->RAR, h);
    Install->RARProcessData(Install->RAR, nullptr, static_cast<int32_t>(size), static_cast<int32_t>(size));
    Install->RARExtract(Install->RAR, h, true);
  }
  const std::pair<const char*, TControl*> shown[] = {{"entry gauge", Progress->ProgressBar},
                                                     {"overall gauge", Progress->ProgressBar2},
                                                     {"current entry line", Install->Destination}};
  // While the frame stays open, none of the three controls may match the screen, because their
  // updates are held back.
  for (const auto& [what, control] : shown) EXPECT_FALSE(OnScreen(*control)) << what << " waits for the frame";
  EXPECT_NE(Install->ShownTitle(), Application->Title()) << "the title waits for the frame";
  // Ending the frame must let every held update through, leaving the last state of the burst on
  // screen.
  Screen::EndFrame();
  Application->ProcessMessages();
  for (const auto& [what, control] : shown) EXPECT_TRUE(OnScreen(*control)) << what;
  EXPECT_EQ(Progress->ProgressBar->Progress(), Progress->ProgressBar->MaxValue());
  EXPECT_EQ(Install->Destination->Caption().substr(Install->Destination->Caption().rfind('/')),
            "/FILE199.TXT (233 kb)");
  // With every entry finished, the title follows from FBytesDone alone, at position 0.
  EXPECT_EQ(Application->Title(), OverallProgress(Install->FBytesDone, 0, 64).Title);
  EXPECT_EQ(Install->ShownTitle(), Application->Title());
}

TEST_F(Run, LastStateOfARunReachesTheScreenAfterTheRunEnds) {
  // Far more entries than frames: nearly every change of the run is held back for a while.
  std::map<std::string, std::string> files;
  // Each of the 300 entries is 3000 bytes, so the last line ends in "(3 kb)", since 3000 / 1024 is
  // about 2.93.
  for (int i = 0; i < 300; ++i) files["f" + std::to_string(1000 + i) + ".bin"] = std::string(3000, 'a' + i % 26);
  pkg.Archive("main.rar", files);
  Start("[General]\nRarName=main.rar\nSHOWCURRENTFILE=1\nHDSpace=1\nOPENEXPLORER=0\n");
  Install->Show();
  RunProgress();
  ASSERT_EQ(Install->Destination->Caption().substr(Install->Destination->Caption().rfind('/')), "/F1299.BIN (3 kb)");
  // Nothing more happens in the program: only the frame's end can bring the last line and the
  // title to the screen. Were either lost, the loop would wait until the guard ends it.
  bool expired = false;
  LoopGuard guard(10000, [&expired] { expired = true; });
  // The loop stops once the line is painted and the shown title matches the application's title,
  // or once the guard sets expired. The expectations after it then tell which of the two happened.
  while (!expired && !(OnScreen(*Install->Destination) && Install->ShownTitle() == Application->Title()))
    Application->HandleMessage();
  EXPECT_TRUE(OnScreen(*Install->Destination));
  // After the run the shown title must be the one the run resets to, not a last percentage.
  EXPECT_EQ(Install->ShownTitle(), "Zindra Installer");
}

TEST_F(Run, OnlyOpenAndWriteErrorsAreShown) {
  Start("[General]\n");
  Application->SetTitle("37% done ...");
  // Of these thirteen codes, only two give a box: an open error, then a write error. Each box
  // takes the current title as its caption.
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
  // The wrapper still calls the installer's handler, then records the title after each report, so
  // the last title of the run can be checked.
  Install->RAR->OnProcessData = [&](TObject* s, unsigned char* a, int32_t b, int32_t p) {
    const int32_t r = Install->RARProcessData(s, a, b, p);
    titles.push_back(Application->Title());
    return r;
  };
  // Set static before the run, so the reset afterwards to right-to-left shows in the check below.
  Install->ScrollText1->SetScrollDirection(TScrollDirection::sdStatic);
  RunProgress();
  EXPECT_EQ(StagedPackage::Read(dest + "/readme.txt"), "hello");
  EXPECT_EQ(StagedPackage::Read(dest + "/bin/app"), std::string(3 << 20, 'x'));
  EXPECT_EQ(StagedPackage::Read(dest + "/themes/a.theme"), "theme");
  // The add-on archive is extracted through the same RAR object, so the check requires its name to
  // be set back to the main archive.
  EXPECT_EQ(Install->RAR->ArchiveName(), pkg.dir / "main.rar") << "the main archive is restored";
  ASSERT_FALSE(titles.empty());
  // 3 MiB and more against 2 megabytes needed is capped at 100 %.
  EXPECT_EQ(titles.back(), "100% done ...");
  EXPECT_EQ(Application->Title(), "Zindra Installer");
  EXPECT_EQ(Install->ScrollText1->ScrollDirection(), TScrollDirection::sdRightToLeft);
  EXPECT_FALSE(Progress->Visible());
  EXPECT_FALSE(Progress->Start_Button->Enabled()) << "disabled until the next show";
  // The three commands in order: the silent registry import of the file named in the settings,
  // opening the run file, then opening the destination folder.
  EXPECT_EQ(pkg.Calls(3), "regedit [/s] [" + (pkg.dir / "my settings.reg") + "]\n" + "xdg-open [" + dest +
                              "/readme.txt]\n" + "xdg-open [" + dest + "]\n");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Run, MissingArchivesAreReportedAndTheRunGoesOn) {
  // Both archives are missing and RegFile names a file that was never written. The expectations
  // require one box per archive, then a summary naming both, with 0 files counted.
  Start("[General]\nRarName=missing.rar\nADDONRAR=also-missing.rar\nOPENEXPLORER=0\nRegFile=none.reg\n");
  RunProgress();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "Error: Archive missing ! | Zindra Installer");
  EXPECT_EQ(boxes[1], "Error: Archive missing ! | Zindra Installer");
  EXPECT_EQ(boxes[2],
            "Error: Installation incomplete !\n0 files could not be extracted.\n"
            "missing.rar: File open error; the rest of this archive was not extracted.\n"
            "also-missing.rar: File open error; the rest of this archive was not extracted. | Zindra Installer");
  EXPECT_EQ(pkg.Calls(0), "") << "no registry file, no run file, no folder";
}

TEST_F(Run, NoNeededSpaceStillCompletesTheRun) {
  pkg.Archive("main.rar", {{"a.bin", std::string(2 << 20, 'a')}});
  Start("[General]\nRarName=main.rar\nHDSpace=0\nOPENEXPLORER=0\n");
  RunProgress();
  EXPECT_EQ(StagedPackage::Read(dest + "/a.bin").size(), 2u << 20);
  // With HDSpace 0 the overall gauge's maximum is set to 1, not 0.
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
  // The installer's handler runs first, so the third entry is already written and counted when
  // abort is clicked.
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
  // Abort sets Browse->FCancelled, and the stop request on RAR must be false again once the run is
  // over.
  EXPECT_FALSE(Install->RAR->Stop()) << "the request is consumed";
  // OPENEXPLORER=1, so the folder is still opened after an aborted run.
  EXPECT_EQ(pkg.Calls(1), "xdg-open [" + dest + "]\n");
}

TEST_F(Run, InstallSequenceResetsTheDisplayAndClosesOnlyAfterACompleteRun) {
  pkg.Archive("main.rar", {{"a.txt", "a"}});
  // Each pass stages settings, creates the windows and destroys them at the end: once aborted,
  // once complete.
  for (bool abort : {true, false}) {
    Start("[General]\nRarName=main.rar\nAUTOCLOSE=1\nOPENEXPLORER=0\nScrollText=scrolling\n");
    // The destination dialog answers OK at once; the progress window runs, or is aborted.
    Browse->DiskFreeQuery = [](const std::string&) { return int64_t(1) << 40; };
    QTimer::singleShot(0, [] { Browse->OK_Button->PerformClick(); });
    // The replacement still calls FormShow, so the window's own show handling runs before the
    // posted click.
    Progress->OnShow = [abort](TObject* s) {
      Progress->FormShow(s);
      QTimer::singleShot(0, [abort] {
        (abort ? Progress->Abort_Button : Progress->Start_Button)->PerformClick();
      });
    };
    Install->FBytesDone = 77;
    // Called directly with the install label as sender, the same handler its click would reach.
    Install->PopButton2Click(Install->Install_Button);
    Application->ProcessMessages();
    // Whichever way the run ended, the byte count goes back to 1 from 77 and the display is reset.
    EXPECT_EQ(Install->FBytesDone, 1u);
    EXPECT_EQ(Progress->ProgressBar->Progress(), 0);
    EXPECT_EQ(Progress->ProgressBar2->Progress(), 0);
    EXPECT_EQ(Install->Destination->Caption(), " ");
    EXPECT_TRUE(Install->ScrollText1->Visible());
    EXPECT_TRUE(Install->Install_Notes->Visible());
    EXPECT_EQ(Install->ScrollText1->ScrollDirection(), TScrollDirection::sdRightToLeft);
    // AUTOCLOSE=1 ends the application only after the complete run.
    EXPECT_EQ(Application->Terminated(), !abort) << (abort ? "aborted run" : "complete run");
    DestroyInstallerWindows();
  }
}

// ---------------------------------------------------------------------------------------------
// Figures past 2 and 4 GiB.

// A run of four 3 GiB entries against 10 GiB needed, reported in blocks as the library does: the
// title and the overall gauge only ever rise, and end at 100 %.
TEST_F(Run, TitleAndOverallGaugeOnlyRiseOverARunPastFourGibibytes) {
  Start("[General]\nHDSpace=10240\nSHOWCURRENTFILE=1\n");
  // Four 3 GiB entries make 12 GiB against 10240 megabytes needed, so the title is capped at 100 %
  // by the end.
  const uint64_t size = 3ull << 30;
  int lastPercent = -1;
  int lastGauge = -1;
  int reports = 0;
  for (int entry = 0; entry < 4; ++entry) {
    RARHeaderData h = Header("big.bin", static_cast<uint32_t>(size));
    h.UnpSizeHigh = static_cast<uint32_t>(size >> 32);
    Install->RARExtracting(Install->RAR, h);
    for (uint64_t done = 0; done < size;) {
      // 61 MiB blocks give 3072 / 61, about 50.4, so 51 reports per entry and 204 in all, which is
      // more than the 200 checked below.
      const uint64_t block = 61 << 20;
      done = std::min(size, done + block);
      // The event's position is a 32-bit number: it wraps past 2 GiB.
      const auto position = static_cast<int32_t>(static_cast<uint32_t>(done));
      Install->RARProcessData(Install->RAR, nullptr, static_cast<int32_t>(block), position);
      const std::string& title = Application->Title();
      const int percent = std::stoi(title.substr(0, title.find('%')));
      EXPECT_GE(percent, lastPercent) << "entry " << entry << " at " << done;
      EXPECT_GE(Progress->ProgressBar2->Progress(), lastGauge) << "entry " << entry << " at " << done;
      // The entry gauge must stay within its maximum even after the position has wrapped.
      EXPECT_LE(Progress->ProgressBar->Progress(), Progress->ProgressBar->MaxValue());
      lastPercent = percent;
      lastGauge = Progress->ProgressBar2->Progress();
      ++reports;
    }
    Install->RARExtract(Install->RAR, h, true);
  }
  EXPECT_GT(reports, 200);
  EXPECT_EQ(Application->Title(), "100% done ...");
  // The count starts at 1 and adds 3 GiB for each of the four entries.
  EXPECT_EQ(Install->FBytesDone, 1 + 4 * size);
}

// An entry whose header did not know its size (written from a stream) counts with the data it
// brought, so the next entry does not take the title back.
TEST_F(Run, EntryLargerThanItsHeaderToldCountsWithItsData) {
  // HDSpace 10: five reports of 1 MiB bring the count to 1 + 5 MiB, which is 5 megabytes, or 50 %.
  Start("[General]\nHDSpace=10\n");
  RARHeaderData unknown = Header("stream.bin", 0);
  Install->RARExtracting(Install->RAR, unknown);
  for (int32_t mb = 1; mb <= 5; ++mb) Install->RARProcessData(Install->RAR, nullptr, 1 << 20, mb << 20);
  EXPECT_EQ(Application->Title(), "50% done ...");
  Install->RARExtract(Install->RAR, unknown, true);
  // The header said 0, yet the entry counts with the 5 MiB it brought.
  EXPECT_EQ(Install->FBytesDone, 1u + (5u << 20));
  Install->RARExtracting(Install->RAR, Header("next.bin", 1 << 20));
  Install->RARProcessData(Install->RAR, nullptr, 4096, 4096);
  // 1 + 5 MiB + 4096 bytes is still 5 megabytes, so the title does not fall back.
  EXPECT_EQ(Application->Title(), "50% done ...");
  // With both words all ones the size is 2^64 - 1. Adding it to a non-zero count must stop at
  // UINT64_MAX.
  RARHeaderData allOnes = Header("stream2.bin", 0xFFFFFFFFu);
  allOnes.UnpSizeHigh = 0xFFFFFFFFu;
  Install->RARExtract(Install->RAR, allOnes, true);
  EXPECT_EQ(Install->FBytesDone, UINT64_MAX) << "held at the top, not wrapped";
  Install->RARExtracting(Install->RAR, Header("last.bin", 10));
  Install->RARProcessData(Install->RAR, nullptr, 10, 10);
  // From UINT64_MAX any further data stays at the top, far past 10 megabytes, so 100 %.
  EXPECT_EQ(Application->Title(), "100% done ...");
}

TEST_F(Run, EntriesOfTwoGibibytesAndMoreShowTheirSize) {
  Start("[General]\nSHOWCURRENTFILE=1\nHDSpace=8192\n");
  const struct {
    uint64_t size;
    int maximum;
    const char* kb;
  } cases[] = {{0x7FFFFFFFull, 1073742, "(2097152 kb)"},
               {2ull << 30, 1073742, "(2097152 kb)"},
               {(4ull << 30) - 1, 2147484, "(4194304 kb)"},
               {5ull << 30, 2684355, "(5242880 kb)"}};
  for (const auto& c : cases) {
    RARHeaderData h = Header("big.bin", static_cast<uint32_t>(c.size));
    h.UnpSizeHigh = static_cast<uint32_t>(c.size >> 32);
    Install->RARExtracting(Install->RAR, h);
    EXPECT_EQ(Progress->ProgressBar->MaxValue(), c.maximum) << c.size;
    const std::string& line = Install->Destination->Caption();
    EXPECT_EQ(line.substr(line.size() - std::strlen(c.kb)), c.kb) << c.size;
    // Reported a gibibyte at a time (the library's blocks are far smaller).
    for (uint64_t done = 0; done < c.size;) {
      done = std::min<uint64_t>(c.size, done + (uint64_t{1} << 30));
      // The position passed is done modulo 2^32, read as signed. For 5 GiB the last report passes
      // only 1 GiB, yet the gauge must end full.
      Install->RARProcessData(Install->RAR, nullptr, 1 << 20, static_cast<int32_t>(static_cast<uint32_t>(done)));
    }
    EXPECT_EQ(Progress->ProgressBar->Progress(), c.maximum) << "the whole entry fills its gauge";
  }
}

// A real run past 4 GiB, with an entry of more than 2 GiB: written, extracted and reported as the
// user sees it. Several GiB of disk and minutes, so only on request.
TEST_F(Run, LargeRunPastFourGibibytesOnlyRises) {
  const char* large = std::getenv("ZINDRA_LARGE_TESTS");
  // The test runs only when ZINDRA_LARGE_TESTS is exactly "1".
  if (!large || std::string(large) != "1") GTEST_SKIP() << "set ZINDRA_LARGE_TESTS=1 to write and extract 4.5 GiB";
  // Kilobytes: (2684354560 + 12345) / 1024 is about 2621452.06, so "(2621452 kb)". 2 GiB gives
  // 2097152. HDSpace 4608 is 4.5 GiB, so the run ends at 100 %.
  const uint64_t sizes[] = {(5ull << 29) + 12345, 2ull << 30};  // 2.5 GiB and a bit, then 2 GiB
  {
    rar::WriterOptions o = rartest::Opts(rar::Format::Rar5);
    rar::Writer w(pkg.dir / "main.rar", o);
    for (size_t i = 0; i < std::size(sizes); ++i)
      ASSERT_TRUE(w.AddStream("big" + std::to_string(i) + ".bin", sizes[i], [i](uint8_t* buf, size_t n, uint64_t off) {
        // Each requested chunk is filled from its offset and the entry index, so the contents can
        // be produced again and differ between the two entries.
        for (size_t k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>((off + k) * (i + 3) >> 9);
      }));
    ASSERT_TRUE(w.Close());
  }
  Start("[General]\nRarName=main.rar\nHDSpace=4608\nOPENEXPLORER=0\nSHOWCURRENTFILE=1\n");
  std::vector<int> percents;
  std::vector<int> gauges;
  Install->RAR->OnProcessData = [&](TObject* s, unsigned char* a, int32_t b, int32_t p) {
    const int32_t r = Install->RARProcessData(s, a, b, p);
    const std::string& title = Application->Title();
    percents.push_back(std::stoi(title.substr(0, title.find('%'))));
    gauges.push_back(Progress->ProgressBar2->Progress());
    return r;
  };
  std::vector<std::string> lines;
  Install->RAR->OnExtracting = [&](TObject* s, const RARHeaderData& h) {
    Install->RARExtracting(s, h);
    lines.push_back(Install->Destination->Caption());
  };
  // The guard allows 30 minutes, 1800000 ms, for writing and extracting several GiB.
  RunProgress(nullptr, 1800000);
  EXPECT_TRUE(boxes.empty());
  for (size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_EQ(std::filesystem::file_size(dest + "/big" + std::to_string(i) + ".bin"), sizes[i]);
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the title's percentage went down";
  EXPECT_TRUE(std::is_sorted(gauges.begin(), gauges.end())) << "the overall gauge went down";
  EXPECT_EQ(percents.back(), 100);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("(2621452 kb)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("(2097152 kb)"), std::string::npos) << lines[1];
  // Removes the multi-GiB archive and extracted files after the checks, so the disk space is given
  // back.
  std::filesystem::remove(pkg.dir / "main.rar");
  std::filesystem::remove_all(dest);
}

// ---------------------------------------------------------------------------------------------
// Runs that leave files out.

TEST(IncompleteSummary, CountsListsTenAndNamesTheArchivesThatEndedEarly) {
  // With one entry, the word is singular and the count line ends in a colon. With none, as the
  // missing-archive test shows, it ends in a full stop and lists nothing.
  EXPECT_EQ(IncompleteSummary({{"a.txt", "CRC error, data damaged"}}, {}),
            "Error: Installation incomplete !\n1 file could not be extracted:\na.txt: CRC error, data damaged");
  std::vector<TRunFailure> entries;
  for (int i = 0; i < 13; ++i) entries.push_back({"f" + std::to_string(i), "File create error"});
  const std::string text = IncompleteSummary(entries, {{"main.rar", "Write error"}});
  std::string expected = "Error: Installation incomplete !\n13 files could not be extracted:";
  for (int i = 0; i < 10; ++i) expected += "\nf" + std::to_string(i) + ": File create error";
  // Thirteen entries: ten are listed, then "... and 3 more". Each archive that ended early
  // follows, with its own suffix.
  expected += "\n... and 3 more\nmain.rar: Write error; the rest of this archive was not extracted.";
  EXPECT_EQ(text, expected);
  std::vector<TRunFailure> ten(entries.begin(), entries.begin() + 10);
  EXPECT_EQ(IncompleteSummary(ten, {}).find("more"), std::string::npos) << "ten are all listed";
}

// How a package is made to leave files out.
struct FaultCase {
  const char* name;
  const char* rarName;
  // Called after Start, so dest exists. It writes the faulty archive and anything in dest that
  // makes an entry fail.
  std::function<void(StagedPackage& pkg, const std::string& dest)> make;
  std::vector<std::string> summaryLines;  // lines the summary holds after its first, in this order
  std::vector<std::string> earlierBoxes;  // messages of their own before the summary
};

// The text of a recorded box, without its caption (a percentage during a run).
std::string BoxText(const std::string& box) { return box.substr(0, box.rfind(" | ")); }

// Splits on newlines. getline gives no empty last element for a trailing newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Lets gtest print the parameter by its name instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Reuses the Run fixture, with one FaultCase per instantiation.
class IncompleteRun : public Run, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IncompleteRun, SummaryAtTheEndNoAutomaticCloseAndTheActionsStillRun) {
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}});
  Start(std::string("[General]\nRarName=") + GetParam().rarName + "\nADDONRAR=addon.rar\nAUTOCLOSE=1\nOPENEXPLORER=1\n");
  GetParam().make(pkg, dest);
  Browse->DiskFreeQuery = [](const std::string&) { return int64_t(1) << 40; };
  Browse->DirectoryListBox1->SetDirectory(dest);
  QTimer::singleShot(0, [] { Browse->OK_Button->PerformClick(); });
  Progress->OnShow = [](TObject* s) {
    Progress->FormShow(s);
    QTimer::singleShot(0, [] { Progress->Start_Button->PerformClick(); });
  };
  LoopGuard guard(60000, [] { Application->MarkTerminated(); });
  // Goes through the full install sequence: the destination dialog's OK, then the progress
  // window's start, both posted from timers.
  Install->PopButton2Click(Install->Install_Button);
  Application->ProcessMessages();
  ASSERT_FALSE(boxes.empty());
  // The summary is the last box. Every earlier box is compared by its text alone, since its
  // caption is a percentage that depends on timing.
  const std::vector<std::string> summary = Lines(BoxText(boxes.back()));
  boxes.pop_back();
  std::vector<std::string> earlier;
  for (const std::string& b : boxes) earlier.push_back(BoxText(b));
  EXPECT_EQ(earlier, GetParam().earlierBoxes);
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary[0], "Error: Installation incomplete !");
  auto at = summary.begin() + 1;
  for (const std::string& line : GetParam().summaryLines) {
    // Each search starts at the previous match, so the expected lines must appear in this order,
    // with any other lines allowed between them.
    at = std::find(at, summary.end(), line);
    EXPECT_NE(at, summary.end()) << "missing, or out of order: " << line;
  }
  EXPECT_EQ(StagedPackage::Read(dest + "/addon.txt"), "extra") << "the add-on still comes out";
  EXPECT_EQ(pkg.Calls(1), "xdg-open [" + dest + "]\n") << "the actions still run";
  EXPECT_TRUE(Browse->FCancelled);
  // AUTOCLOSE=1 is set, yet the application must not end.
  EXPECT_FALSE(Application->Terminated()) << "AUTOCLOSE is ignored after an incomplete run";
}

// Truncates the file in place to size bytes and returns the path unchanged.
std::string Cut(const std::string& path, size_t size) {
  std::filesystem::resize_file(path, size);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IncompleteRun,
    ::testing::Values(
        FaultCase{"DamagedEntry", "main.rar",
                  [](StagedPackage& pkg, const std::string&) {
                    const std::string data = rartest::Pattern(40000, 7);
                    pkg.Archive("main.rar", {{"a/damaged.bin", data}, {"b.txt", "fine"}}, rar::Format::Rar4);
                    // The first entry's data is located by searching for its first 32 bytes. A
                    // byte 999 bytes further in is then changed, so that entry fails its check
                    // while b.txt still extracts.
                    rartest::FlipByte(pkg.dir / "main.rar", rartest::Find(pkg.dir / "main.rar", data.substr(0, 32)) + 999);
                  },
                  {"1 file could not be extracted:", "a/damaged.bin: CRC error, data damaged"},
                  {}},
        FaultCase{"EntryThatCannotBeCreated", "main.rar",
                  [](StagedPackage& pkg, const std::string& dest) {
                    pkg.Archive("main.rar", {{"taken", "1"}, {"z.txt", "fine"}});
                    // A directory with contents already sits at dest/taken, so the file of that
                    // name cannot be created.
                    std::filesystem::create_directories(dest + "/taken/inside");
                  },
                  {"1 file could not be extracted:", "taken: File create error"},
                  {}},
        FaultCase{"MissingLastVolume", "main.part1.rar",
                  [](StagedPackage& pkg, const std::string&) {
                    rar::WriterOptions o = rartest::Opts(rar::Format::Rar5);
                    // Twelve entries of 5000 bytes in volumes of 20000 bytes span several volumes.
                    // Removing the last volume gives an open error box during the run and a line
                    // for the archive in the summary.
                    o.volumeSize = 20000;
                    std::vector<rartest::Item> items;
                    for (int i = 0; i < 12; ++i)
                      items.push_back(rartest::F("f" + std::to_string(10 + i), rartest::Pattern(5000, i)));
                    const auto vols = rartest::MakeArchive(pkg.dir / "main.part1.rar", o, items);
                    std::filesystem::remove(vols.back());
                  },
                  {"main.part1.rar: File open error; the rest of this archive was not extracted."},
                  {"Error: Archive missing !"}},
        FaultCase{"CutShortAtAnEntryBoundary", "main.rar",
                  [](StagedPackage& pkg, const std::string&) {
                    // The cut leaves no entry counted as failed, so the summary reports 0 files
                    // and one archive line.
                    pkg.Archive("main.rar", {{"a.txt", "first"}, {"b.txt", "second"}});
                    // Cut right behind the first entry's data: the next header is missing.
                    Cut(pkg.dir / "main.rar", rartest::Find(pkg.dir / "main.rar", "first") + 5);
                  },
                  {"0 files could not be extracted.",
                   "main.rar: CRC error, data damaged; the rest of this archive was not extracted."},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Abort during the main archive's last entry: the request ends that archive, whose end comes
// anyway, and the add-on archive is extracted in full.
TEST_F(Run, AbortDuringTheMainArchivesLastEntryStillExtractsTheAddOn) {
  pkg.Archive("main.rar", {{"a.txt", "a"}, {"z.txt", "last"}});
  pkg.Archive("addon.rar", {{"addon1.txt", "x"}, {"addon2.txt", "y"}});
  Start("[General]\nRarName=main.rar\nADDONRAR=addon.rar\nOPENEXPLORER=0\n");
  Install->RAR->OnExtract = [&](TObject* s, const RARHeaderData& f, bool r) {
    Install->RARExtract(s, f, r);
    // Abort is clicked once the main archive's last entry is written.
    if (std::string(f.FileName) == "z.txt") Progress->Abort_Button->PerformClick();
  };
  RunProgress();
  EXPECT_EQ(StagedPackage::Read(dest + "/z.txt"), "last");
  EXPECT_EQ(StagedPackage::Read(dest + "/addon1.txt"), "x");
  EXPECT_EQ(StagedPackage::Read(dest + "/addon2.txt"), "y");
  // An aborted run produces no box, not even a summary.
  EXPECT_TRUE(boxes.empty());
}

// No in the exception box during a run: the run ends before the next entry, the add-on and the
// post-install actions are left out, and the program ends.
TEST_F(Run, NoInTheExceptionBoxEndsTheRunAndStartsNothing) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 20; ++i) files["f" + std::to_string(100 + i)] = std::string(1000, 'a' + i);
  pkg.Archive("main.rar", files);
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}});
  pkg.dir.Write("settings.reg", "REGEDIT4\r\n");
  Start("[General]\nRarName=main.rar\nADDONRAR=addon.rar\nOPENEXPLORER=1\nRunFile=f100\nRegFile=settings.reg\n");
  // Replaces the fixture's hook: it answers No only to a box whose text starts with "Internal
  // Exception".
  Application->SetMessageBoxHook([this](const std::string& text, const std::string& caption, int) {
    boxes.push_back(text + " | " + caption);
    return text.rfind("Internal Exception", 0) == 0 ? IDNO : IDOK;
  });
  int extracted = 0;
  Install->RAR->OnExtract = [&](TObject* s, const RARHeaderData& f, bool r) {
    // A handler of some window message fails while the third entry is written.
    if (++extracted == 3) QTimer::singleShot(0, [] { throw std::runtime_error("a failing handler"); });
    Install->RARExtract(s, f, r);
  };
  RunProgress();
  // Runs whatever is still pending after the modal loop has returned, before the checks.
  Application->ProcessMessages();
  int present = 0;
  for (const auto& [name, data] : files) present += std::filesystem::exists(dest + "/" + name);
  EXPECT_GE(present, 3);
  // The range allows for the entry being written when the exception's box is answered.
  EXPECT_LE(present, 4) << "the run ends before the next entry";
  EXPECT_FALSE(std::filesystem::exists(dest + "/addon.txt"));
  ASSERT_EQ(boxes.size(), 1u);
  // rfind from position 0 is a prefix test.
  EXPECT_EQ(boxes[0].rfind("Internal Exception raised !", 0), 0u);
  EXPECT_EQ(pkg.Calls(1), "") << "no registry import, no run file, no folder";
  EXPECT_TRUE(Application->Terminated());
}

}  // namespace
