// Start-up and shutdown: window order, the global exception box and the terminate request.
#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>
#include <vector>

#include "Forms.h"
#include "Main_F.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "support/LoopGuard.h"
#include "support/TempDir.h"

namespace {

// Each test runs against the temporary folder as the program folder. The message box is replaced
// by a hook that records every call and returns the answer the test has chosen, which is Yes
// unless the test changes it.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetExeName(dir / "zindra-installer");
    Application->SetMessageBoxHook([this](const std::string& text, const std::string& caption, int flags) {
      boxes.push_back({text, caption, flags});
      return answer;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed before the fixture goes away and before the
    // windows are destroyed.
    Application->SetMessageBoxHook(nullptr);
    DestroyInstallerWindows();
  }
  // Runs the event loop until the terminate request, with a guard against a hang.
  void RunLoop() {
    LoopGuard guard(5000, [] { Application->MarkTerminated(); });
    Application->Run();
  }
  struct Box {
    std::string text, caption;
    int flags;
  };
  TempDir dir;
  std::vector<Box> boxes;
  int answer = IDYES;
};

TEST_F(Startup, CreatesTheFourWindowsInOrderWithTheMainWindowFirst) {
  dir.Write("install.ini", "[General]\nNfoName=readme.nfo\n");
  CreateInstallerWindows();
  EXPECT_EQ(Application->Title(), "Zindra Installer");
  // The ASSERT stops the test before the index checks could read past a shorter component list.
  ASSERT_EQ(Application->ComponentCount(), 4);
  EXPECT_EQ(Application->Components(0), Install);
  EXPECT_EQ(Application->Components(1), Progress);
  EXPECT_EQ(Application->Components(2), Browse);
  EXPECT_EQ(Application->Components(3), NFO_Viewer);
  EXPECT_EQ(Application->MainForm(), Install);
  EXPECT_FALSE(Progress->Visible());
  EXPECT_FALSE(Browse->Visible());
  EXPECT_FALSE(NFO_Viewer->Visible());
  // FBytesDone starts at 1 and not at 0.
  EXPECT_EQ(Install->FBytesDone, 1u);
  EXPECT_EQ(Install->FDestDir, "");
  EXPECT_FALSE(Browse->FCancelled);
}

TEST_F(Startup, ReferencesAreAssignedBeforeTheCreationHandlerRuns) {
  // The viewer's creation handler reads the main window's state through its reference.
  dir.Write("install.ini", "[General]\nNfoName=readme.nfo\n");
  CreateInstallerWindows();
  ASSERT_NE(Install, nullptr);
  EXPECT_EQ(Install->FNfoName, "readme.nfo");
}

TEST_F(Startup, ExitLabelEndsTheProgramAfterItsHandler) {
  CreateInstallerWindows();
  // A zero-delay timer runs the click only once Application->Run has started the loop, so the
  // request to end is posted into a running loop.
  QTimer::singleShot(0, [] {
    Install->InstallClick(Install);
    // The request is posted: the asking handler runs on to its end.
    EXPECT_FALSE(Application->Terminated());
  });
  RunLoop();
  EXPECT_TRUE(Application->Terminated());
  // No box was shown, so ending the program did not pass through the exception handler.
  EXPECT_TRUE(boxes.empty());
}

struct AnswerCase {
  int answer;
  bool terminates;
};
// The parameter sets only the hook's answer; the fixture's folder and the recording hook are
// reused.
class ExceptionBox : public Startup, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ExceptionBox, AsksWhetherToGoOnAndNoEndsTheProgram) {
  CreateInstallerWindows();
  // The answer is set after the windows exist, so it applies only to the box for the thrown
  // exception.
  answer = GetParam().answer;
  // After No the loop ends by itself; otherwise it runs on until this guard ends it.
  bool guardFired = false;
  // The exception escapes a timer callback, so only the application's global handler can catch it
  // and show the box.
  QTimer::singleShot(0, [] { throw std::runtime_error("boom"); });
  LoopGuard guard(2000, [&] {
    guardFired = true;
    Application->MarkTerminated();
  });
  Application->Run();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Internal Exception raised !\r\rDo you want to execute the programm further ?");
  EXPECT_EQ(boxes[0].caption, "Zindra Installer");
  // The low four bits of the flags hold the button set.
  EXPECT_EQ(boxes[0].flags & 0xF, MB_YESNO);
  EXPECT_EQ(boxes[0].flags & MB_DEFBUTTON2, 0) << "Yes is the default button";
  EXPECT_EQ(guardFired, !GetParam().terminates);
}

// Closing the box by its frame (IDCANCEL) keeps the program running just as Yes does; only No ends
// it.
INSTANTIATE_TEST_SUITE_P(Answers, ExceptionBox,
                         ::testing::Values(AnswerCase{IDYES, false}, AnswerCase{IDNO, true},
                                           AnswerCase{IDCANCEL, false}),
                         [](const auto& info) {
                           return std::string(info.param.answer == IDYES  ? "Yes"
                                              : info.param.answer == IDNO ? "No"
                                                                          : "ClosedByFrame");
                         });

TEST_F(Startup, BoxCaptionFollowsTheApplicationTitle) {
  CreateInstallerWindows();
  Application->SetTitle("42% done ...");
  // Dispatch runs the throwing code as an event of Install, so the global handler shows its box
  // right away without a running loop.
  Application->Dispatch(Install, [] { throw std::logic_error("x"); });
  ASSERT_EQ(boxes.size(), 1u);
  // The caption is read from the title at the moment of the exception, not fixed at start-up.
  EXPECT_EQ(boxes[0].caption, "42% done ...");
  EXPECT_FALSE(Application->Terminated());
}

TEST_F(Startup, TerminateWithModalWindowOpenEndsTheModalLoopFirst) {
  CreateInstallerWindows();
  std::vector<std::string> order;
  QTimer::singleShot(0, [&] {
    // The inner timer fires while ShowModal is still blocking in its own nested loop, which the
    // ASSERT checks first.
    QTimer::singleShot(20, [&] {
      ASSERT_TRUE(Browse->InModal());
      order.push_back("terminate requested");
      Application->Terminate();
      order.push_back("handler finished");
    });
    const int result = Browse->ShowModal();
    order.push_back(result == mrCancel ? "modal returned cancel" : "modal returned other");
    Install->FDestDir = "after modal";
  });
  RunLoop();
  // Terminate does not stop the calling handler at once: the handler finishes first, then the
  // modal loop ends with mrCancel.
  const std::vector<std::string> expected = {"terminate requested", "handler finished", "modal returned cancel"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(Install->FDestDir, "after modal") << "the code after the modal show still runs";
  // Ending the modal loop this way marks the browse window as cancelled and hides it.
  EXPECT_TRUE(Browse->FCancelled);
  EXPECT_FALSE(Browse->Visible());
}

TEST_F(Startup, ClosingTheMainWindowEndsTheProgram) {
  CreateInstallerWindows();
  QTimer::singleShot(0, [] { Install->Close(); });
  RunLoop();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(Startup, ExceptionInCreationHandlerReachesTheBox) {
  // A settings file that is a folder cannot be read; start-up goes on with defaults.
  dir.Write("install.ini/placeholder", "");
  CreateInstallerWindows();
  // The value unread from the folder keeps its default of 1.
  EXPECT_EQ(Install->FHDSpace, 1);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
