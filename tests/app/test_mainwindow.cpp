// The main window: its controls and texts from the settings, the info and exit labels, the
// hint strip, and screenshots of the skinned windows for review.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>

#include "Controls.h"
#include "Forms.h"
#include "Main_F.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "support/TempDir.h"

namespace {

// Fixture for the main window: Start writes this test's settings file before it points the
// executable path into the same temporary folder and creates the windows, so the windows are built
// from those settings. TearDown destroys the windows, so each test begins with newly created
// global forms.
class MainWindow : public ::testing::Test {
 protected:
  void Start(const std::string& ini) {
    dir.Write("install.ini", ini);
    Application->SetExeName(dir / "zindra-installer");
    CreateInstallerWindows();
  }
  void TearDown() override { DestroyInstallerWindows(); }
  TempDir dir;
};

TEST_F(MainWindow, ControlsStackInLayoutOrderOverTheSkin) {
  Start("[General]\n");
  // Checked by index, so this pins the stacking order of all ten controls, from Image1 at index 0
  // to the hint strip at index 9.
  const char* order[] = {"Image1",         "Destination",    "ScrollText1", "Install_Notes",     "Copyright",
                         "Install_Button", "GetInfo_Button", "Exit_Button", "Application_Title", "Hint"};
  ASSERT_EQ(Install->ControlCount(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Install->Controls(i)->Name(), order[i]);
  EXPECT_EQ(Install->Width(), 400);
  EXPECT_EQ(Install->Height(), 320);
  EXPECT_TRUE(Install->BorderNone());
  EXPECT_EQ(Install->Install_Button->Caption(), "");
  EXPECT_TRUE(Install->Install_Button->Transparent());
  EXPECT_EQ(Install->ScrollText1->Interval(), 30);
  // RAR is reached as a member of the window and is not one of the ten controls counted above.
  EXPECT_EQ(Install->RAR->Name(), "RAR");
}

TEST_F(MainWindow, SettingsFontSizesArePointsAtTheScreensDensity) {
  Start("[General]\nMAINTITLE=Title\nMTFSIZE=20\nSUBTITLE=Sub\n");
  const int ppi = Screen::PixelsPerInch();
  EXPECT_EQ(Install->Application_Title->Font()->Size(), 20);
  // Worked number: at 96 pixels per inch, (20 * 96 + 36) / 72 = 1956 / 72, which is 27 in integer
  // division, so the height is -27. Adding 36, half of 72, rounds to the nearest pixel.
  EXPECT_EQ(Install->Application_Title->Font()->Height(), -((20 * ppi + 36) / 72));
  EXPECT_EQ(Install->Copyright->Font()->Size(), 9);
  // Only the title font is set in points from MTFSIZE. Install_Notes must keep its height of -9
  // and not get a height recomputed from points.
  EXPECT_EQ(Install->Install_Notes->Font()->Height(), -9) << "other fonts keep their pixel height";
}

TEST_F(MainWindow, InfoLabelDoesNothingWithoutAnInformationFile) {
  Start("[General]\n");
  bool shown = false;
  // The settings name no NfoName, so the click must not show the viewer. The OnShow hook records
  // any show that happens.
  NFO_Viewer->OnShow = [&](TObject*) { shown = true; };
  Install->GetInfo_Button->PerformClick();
  EXPECT_FALSE(shown);
}

TEST_F(MainWindow, InfoLabelShowsTheViewerModally) {
  dir.Write("info.nfo", "hello");
  Start("[General]\nNfoName=info.nfo\n");
  bool shown = false;
  // The timer is posted before the click but can only fire inside the viewer's modal loop. There
  // it checks InModal and closes the viewer, which lets PerformClick return.
  QTimer::singleShot(0, [&] {
    shown = NFO_Viewer->InModal();
    NFO_Viewer->Close();
  });
  Install->GetInfo_Button->PerformClick();
  EXPECT_TRUE(shown);
  // Closing the viewer must not end the application.
  EXPECT_FALSE(Application->Terminated());
}

TEST_F(MainWindow, CancelledDestinationLeavesEverythingAsItWas) {
  Start("[General]\nScrollText=moving text\n");
  bool progressShown = false;
  Progress->OnShow = [&](TObject*) { progressShown = true; };
  Install->FDestDir = "/before";
  Install->FBytesDone = 5;
  // The timer fires once the destination dialog runs its loop and clicks Cancel there. The checks
  // below require the destination, byte count, scroll text and notes to stay as set before the
  // click, and the progress window never to show.
  QTimer::singleShot(0, [] { Browse->Cancel_Button->PerformClick(); });
  Install->Install_Button->PerformClick();
  EXPECT_FALSE(progressShown);
  EXPECT_TRUE(Browse->FCancelled);
  EXPECT_EQ(Install->FDestDir, "/before");
  EXPECT_EQ(Install->FBytesDone, 5u);
  EXPECT_TRUE(Install->ScrollText1->Visible());
  EXPECT_TRUE(Install->Install_Notes->Visible());
}

TEST_F(MainWindow, HintStripCarriesItsOwnCredit) {
  Start("[General]\n");
  EXPECT_TRUE(Install->Hint->ShowHint());
  EXPECT_FALSE(Install->Hint->Hint().empty());
  // The hint strip shows a non-empty hint, while the install label shows none.
  EXPECT_FALSE(Install->Install_Button->ShowHint());
}

TEST_F(MainWindow, ScreenshotsOfTheSkinnedWindows) {
  dir.Write("info.nfo", "\xC9\xCD\xCD\xBB\r\n\xC8\xCD\xCD\xBC\r\n");
  Start("[General]\nMAINTITLE=Zindra Demo Suite\nSUBTITLE=version 1.0 && friends\nNotes=Installs the demo "
        "application with its data.\nScrollText=Welcome to the Zindra Demo Suite\nNfoName=info.nfo\nHDSpace=24\n");
  // The images go to a screenshots folder in the build directory for a person to look at. The
  // checks only require each grab to succeed.
  const std::string out = std::string(ZINDRA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(out);
  Install->Show();
  // Twenty passes of the message loop let the window that was just shown lay itself out and paint
  // before the grab.
  for (int i = 0; i < 20; ++i) Application->ProcessMessages();
  EXPECT_TRUE(Install->GrabToFile(out + "/main.png"));
  Progress->Show();
  // Fixed values, 40 of 100 on the overall gauge and 75 of 100 on the entry gauge, so both appear
  // partly filled in the picture.
  Progress->ProgressBar2->SetMaxValue(100);
  Progress->ProgressBar2->SetProgress(40);
  Progress->ProgressBar->SetMaxValue(100);
  Progress->ProgressBar->SetProgress(75);
  Application->ProcessMessages();
  EXPECT_TRUE(Progress->GrabToFile(out + "/progress.png"));
  Progress->Hide();
  Install->Hide();
  std::printf("screenshots in %s\n", out.c_str());
}

}  // namespace
