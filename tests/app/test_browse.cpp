// The destination dialog: its hot spots and their outcomes, the space test with exact figures,
// make directory, the name filter, JoinPath, and the file controls and volumes it stands on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/CaseName.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Controls.h"
#include "FileCtrl.h"
#include "Forms.h"
#include "Main_F.h"
#include "OsServices.h"
#include "Startup.h"
#include "StdCtrls.h"
#include "Unit1.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The message box texts the dialog must show, compared byte for byte with what the hook records.
const char* const kNotEnoughSpace = "Error: Not enough free space on your harddisk !";
const char* const kCannotCreateDir = "Error: Can't create directory !";
// The colour of Label4's font when the free space falls short of the need; it is clWhite
// otherwise, as the space tests expect.
constexpr TColor kLightRed = 8421631;
// Bytes per megabyte as the dialog counts them, 2 to the 20th, so 104857600 bytes show as 100 MB.
constexpr int64_t kMiB = 1048576;

// A left click as the pointer gives it, at a point of a window's client area: it reaches
// whichever control lies topmost there.
void ClickAt(TForm* Form, int X, int Y) {
  // childAt gives the deepest visible child under the point, so a label lying over the image gets
  // the click; a point over no child goes to the form's own widget.
  QWidget* target = Form->Widget()->childAt(X, Y);
  if (!target) target = Form->Widget();
  // The event carries both the position in the target and the position on the screen, as a real
  // pointer event would, so handlers reading either one agree.
  const QPointF local = target->mapFrom(Form->Widget(), QPointF(X, Y));
  const QPointF global = target->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  // The release reports no button held any more, while the press reports the left button both as
  // its button and among the held ones.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

// The middle of a control: where a user clicks it.
void ClickControl(TForm* Form, TControl* Control) {
  // Integer halves: the OK hot spot at 114,228, sized 30 by 23, is clicked at 129,239.
  ClickAt(Form, Control->Left() + Control->Width() / 2, Control->Top() + Control->Height() / 2);
}

// Sends one press and one release per UTF-16 unit, with an unknown key code and the character as
// the event text, so the line edit inserts it as typed text and the control's key press handler
// sees it.
void TypeText(QWidget* W, const QString& Text) {
  for (const QChar c : Text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(W, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(W, &release);
  }
}

// Sends only the press, with no text, which is what navigation keys such as the arrows and Return
// need.
void PressKey(QWidget* W, int Key) {
  QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
  QCoreApplication::sendEvent(W, &press);
}

// For as long as it lives, the process acts as another user when it runs as the superuser, whom
// permission bits do not stop. Active() is false when that cannot be done.
class AsOtherUser {
 public:
  // A process that is not the superuser is already bound by permission bits, so it counts as
  // active without switching anything.
  AsOtherUser() {
    if (::geteuid() != 0) {
      active_ = true;
      return;
    }
    // The group goes first, because once the effective user is no longer the superuser the process
    // could not change its effective group. If switching the user fails, the group is put back and
    // Active() stays false.
    if (::setegid(65534) != 0) return;
    if (::seteuid(65534) != 0) {
      (void)::setegid(0);
      return;
    }
    // switched_ marks that Back has something to undo; active_ alone is also true for a process
    // that never switched.
    switched_ = active_ = true;
  }
  ~AsOtherUser() { Back(); }
  // Restores the user before the group, the reverse of the constructor, since only the superuser
  // may set the group back. A second call, such as the destructor's after an explicit call, does
  // nothing.
  void Back() {
    if (!switched_) return;
    switched_ = false;
    (void)::seteuid(0);
    (void)::setegid(0);
  }
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  bool switched_ = false;
};

// The installer's windows over a package folder, with the free-space query answering Free bytes
// and the directory list open in a scratch folder.
class BrowseTest : public ::testing::Test {
 protected:
  // Puts the program's file inside the package folder that Create later writes install.ini into.
  void SetUp() override {
    Application->SetExeName(package / "zindra-installer");
    // Every message box is recorded instead of shown, together with whether the dialog was visible
    // at that moment, and answered with IDOK so no test waits on a box.
    Application->SetMessageBoxHook([this](const std::string& text, const std::string& caption, int flags) {
      boxes.push_back({text, caption, flags, Browse && Browse->Visible()});
      return IDOK;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed first; the installer windows are destroyed
    // after each test, so the next test builds fresh ones.
    Application->SetMessageBoxHook(nullptr);
    DestroyInstallerWindows();
  }

  // Writes install.ini with the default folder name and the needed space in megabytes, which the
  // space tests see back as "<n> MB", then builds the windows.
  void Create(const std::string& DefaultDir = "Program Files", int HDSpace = 100) {
    package.Write("install.ini", "[General]\nDefaultDir=" + DefaultDir + "\nHDSpace=" + std::to_string(HDSpace) + "\n");
    CreateInstallerWindows();
    ASSERT_NE(Browse, nullptr);
    // Answers from freeBytes, read at each call, so a test may change it while the dialog is open.
    // An empty root, meaning no volume, gives -1, and every root asked for is kept in roots.
    Browse->DiskFreeQuery = [this](const std::string& Root) {
      roots.push_back(Root);
      return Root.empty() ? -1 : freeBytes;
    };
    // Opens the scratch folder, so a chosen destination can be compared with work.Path.
    Browse->DirectoryListBox1->SetDirectory(work.Path);
  }

  // Shows the dialog modally and runs WhileOpen inside its loop; a guard closes a dialog that
  // a test left open, so nothing hangs.
  int RunModal(const std::function<void()>& WhileOpen) {
    // The guard lives in this stack frame, so it can fire only while ShowModal below is still
    // running.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [this] {
      guardFired = true;
      Browse->Close();
    });
    // After five seconds the guard closes the dialog and sets guardFired, which the tests check to
    // tell a proper ending from a hang.
    guard.start(5000);
    // A zero timeout queues WhileOpen until the event loop runs, and that loop is ShowModal's, so
    // WhileOpen acts on a dialog that is already modal.
    QTimer::singleShot(0, WhileOpen);
    // Returns the modal result once the dialog has closed.
    return Browse->ShowModal();
  }

  struct Box {
    std::string text, caption;
    int flags;
    // Whether the browse dialog was visible when the box came up.
    bool dialogOpen;
  };
  TempDir package;
  TempDir work;
  std::vector<Box> boxes;
  std::vector<std::string> roots;
  // 5 GiB by default, shown as 5120 MB, which covers every need the other tests ask for.
  int64_t freeBytes = 5 * 1024 * kMiB;
  bool guardFired = false;
};

// ------------------------------------------------------------------------------------------
// JoinPath

struct JoinCase {
  const char* name;
  std::string directory, child, expected;
};
// Google Test prints a parameter through PrintTo; here it shows the two path parts being joined.
void PrintTo(const JoinCase& c, std::ostream* os) {
  *os << '"' << c.directory << "\" + \"" << c.child << '"';
}

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, AddsASeparatorExceptAfterTheRoot) {
  // JoinPath is a static member, so these cases build no window.
  EXPECT_EQ(TBrowse::JoinPath(GetParam().directory, GetParam().child), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinPathTest,
    ::testing::Values(JoinCase{"Root", "/", "GAME", "/GAME"}, JoinCase{"Folder", "/games", "NEW", "/games/NEW"},
                      JoinCase{"EmptyFolder", "", "NEW", "/NEW"},
                      // Only the root itself is tested: no look at the last character.
                      JoinCase{"FolderEndingInSlash", "/games/", "NEW", "/games//NEW"},
                      JoinCase{"RelativeFolder", "ABC", "NEW", "ABC/NEW"},
                      JoinCase{"Spaces", "/media/usb stick", "My Game", "/media/usb stick/My Game"},
                      JoinCase{"EmptyName", "/GAMES", "", "/GAMES/"}),
    CaseName());

// ------------------------------------------------------------------------------------------
// Ending the dialog: the hot spots and the system's close command

struct EndCase {
  const char* name;
  std::function<void()> end;
  bool chosen;
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EndingTest : public BrowseTest, public ::testing::WithParamInterface<EndCase> {};

// Each ending starts from a destination and an FCancelled that it must either change or leave
// alone, so an ending that did nothing would fail.
TEST_P(EndingTest, OnlyOkWithEnoughSpaceChoosesTheOpenFolder) {
  Create("Program Files");
  Install->FDestDir = "/earlier/choice";
  Browse->FCancelled = GetParam().chosen;  // the opposite of what the ending must leave
  bool openDuringRun = false;
  RunModal([&] {
    // Checked inside the loop, so the ending is known to act on a dialog that was modal and
    // visible.
    openDuringRun = Browse->InModal() && Browse->Visible();
    GetParam().end();
  });
  EXPECT_TRUE(openDuringRun);
  EXPECT_FALSE(guardFired) << "the dialog did not close";
  EXPECT_FALSE(Browse->Visible());
  // With the default 5 GiB against 100 MB needed, no ending, OK included, may show a box.
  EXPECT_TRUE(boxes.empty());
  if (GetParam().chosen) {
    EXPECT_FALSE(Browse->FCancelled);
    // The open folder, not the edit's text.
    EXPECT_EQ(Install->FDestDir, work.Path);
    // The edit still shows the default name; OK stores the folder without adding the name to it.
    EXPECT_EQ(Browse->Edit1->Text(), "Program Files");
  } else {
    EXPECT_TRUE(Browse->FCancelled);
    EXPECT_EQ(Install->FDestDir, "/earlier/choice");
  }
}

// Each hot spot is clicked near its middle: the OK label at 114,228, sized 30 by 23, at 129,239,
// and the Cancel label at 178,229, sized 49 by 22, at 202,240. The system close and a terminate
// request both count as cancelling.
INSTANTIATE_TEST_SUITE_P(Ways, EndingTest,
                         ::testing::Values(EndCase{"OkHotSpot", [] { ClickAt(Browse, 114 + 15, 228 + 11); }, true},
                                           EndCase{"CancelHotSpot", [] { ClickAt(Browse, 178 + 24, 229 + 11); }, false},
                                           EndCase{"SystemClose", [] { Browse->Widget()->close(); }, false},
                                           EndCase{"TerminateRequest", [] { Application->Terminate(); }, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// FCancelled keeps its value while the dialog is showing; FClosedByButton is cleared at each
// showing and set by a hot-spot click.
TEST_F(BrowseTest, CancelledIsNotResetWhenShownAndHoldsUntilTheNextClose) {
  Create();
  Browse->FCancelled = true;
  bool whileOpen = false;
  RunModal([&] {
    whileOpen = Browse->FCancelled;
    EXPECT_FALSE(Browse->FClosedByButton);
    ClickControl(Browse, Browse->OK_Button);
  });
  EXPECT_TRUE(whileOpen);
  EXPECT_FALSE(Browse->FCancelled);
  EXPECT_TRUE(Browse->FClosedByButton);

  // The next showing starts with the flag of the last one and resets the button mark.
  RunModal([&] {
    whileOpen = Browse->FCancelled;
    EXPECT_FALSE(Browse->FClosedByButton);
    Browse->Widget()->close();
  });
  // This showing began with FCancelled false, left by the OK of the first, and the system close
  // turned it true.
  EXPECT_FALSE(whileOpen);
  EXPECT_TRUE(Browse->FCancelled);
}

// ------------------------------------------------------------------------------------------
// Free against needed space, and the OK test

struct SpaceCase {
  const char* name;
  int64_t freeBytes;
  int needed;
  const char* freeText;
  bool enough;
};
void PrintTo(const SpaceCase& c, std::ostream* os) {
  *os << c.name;
}

class SpaceTest : public BrowseTest, public ::testing::WithParamInterface<SpaceCase> {};

// The figures are read before OK is clicked: Label3 holds the free megabytes, Label4 the needed
// ones, and Label4's colour already tells whether they suffice.
TEST_P(SpaceTest, ShowsFreeMegabytesAndRefusesTooLittle) {
  const SpaceCase& c = GetParam();
  freeBytes = c.freeBytes;
  Create("Game", c.needed);
  Install->FDestDir = "/unchanged";
  Browse->FCancelled = true;
  std::string label3, label4;
  TColor color = 0;
  bool openAfterRefusal = false;
  RunModal([&] {
    label3 = Browse->Label3->Caption();
    label4 = Browse->Label4->Caption();
    color = Browse->Label4->Font()->Color();
    ClickControl(Browse, Browse->OK_Button);
    // A refusal leaves the dialog visible with no modal result, so the test closes it itself and
    // RunModal returns before the guard fires.
    openAfterRefusal = Browse->Visible() && Browse->ModalResult() == mrNone;
    if (openAfterRefusal) Browse->Widget()->close();
  });
  EXPECT_EQ(label3, c.freeText);
  EXPECT_EQ(label4, std::to_string(c.needed) + " MB");
  EXPECT_EQ(color, c.enough ? clWhite : kLightRed);
  // Every query names the selector's volume.
  for (const std::string& r : roots) EXPECT_EQ(r, Browse->DriveComboBox1->Drive());
  if (c.enough) {
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(Browse->FCancelled);
    EXPECT_EQ(Install->FDestDir, work.Path);
  } else {
    EXPECT_TRUE(openAfterRefusal) << "a refusal keeps the dialog open";
    // Exactly one box: the refusal shows its message once and nothing else.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kNotEnoughSpace);
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_EQ(boxes[0].flags, MB_OK);
    EXPECT_EQ(Install->FDestDir, "/unchanged");
  }
}

// Worked figures, with a megabyte of 1048576 bytes: 104333312 is 99.5 and rounds to the even 100;
// 103284736 is 98.5 and rounds to 98, short of 100; 1.5 and 2.5 both give 2. An unreadable volume
// (-1) shows 0 MB, which suffices only for a need of 0. Three times 2 to the 51st bytes is
// 6442450944 MB, beyond 32 bits, and covers the largest int need.
INSTANTIATE_TEST_SUITE_P(Figures, SpaceTest,
                         ::testing::Values(SpaceCase{"Exactly100MB", 104857600, 100, "100 MB", true},
                                           SpaceCase{"HalfRoundsUpToEven100", 104333312, 100, "100 MB", true},
                                           SpaceCase{"HalfRoundsDownToEven98", 103284736, 100, "98 MB", false},
                                           SpaceCase{"OneAndAHalfGives2", 1572864, 2, "2 MB", true},
                                           SpaceCase{"TwoAndAHalfGives2", 2621440, 3, "2 MB", false},
                                           SpaceCase{"FiveGiB", 5368709120, 100, "5120 MB", true},
                                           SpaceCase{"UnreadableCountsAsZero", -1, 1, "0 MB", false},
                                           SpaceCase{"UnreadableIsEnoughForNothing", -1, 0, "0 MB", true},
                                           SpaceCase{"BeyondThirtyTwoBits", int64_t{3} << 51, 2147483647,
                                                     "6442450944 MB", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user may not create files in the folder open in the list: OK is refused like too little
// space, checked by trying, so it holds for the superuser's read-only mounts and access lists too.
TEST_F(BrowseTest, OkIsRefusedOnAFolderTheUserCannotWrite) {
  // A need of 1 MB against 5 GiB free, so only the write check can refuse.
  Create("Game", 1);
  // The scratch folder is opened so others may enter it, and the folder inside it allows only
  // reading and entering, for everyone including its owner.
  fs::permissions(work.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(work / "locked");
  fs::permissions(work / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  Browse->DirectoryListBox1->SetDirectory(work / "locked");
  Install->FDestDir = "/unchanged";
  Browse->FCancelled = false;
  bool skipped = false, openAfterRefusal = false, cancelledAfterRefusal = true;
  RunModal([&] {
    // Only the click runs as the other user, so the dialog's write check meets the permission
    // bits; the identity is restored before the test reads the dialog's state.
    AsOtherUser other;
    if (!other.Active()) {
      skipped = true;
    } else {
      ClickControl(Browse, Browse->OK_Button);
      other.Back();
      openAfterRefusal = Browse->Visible() && Browse->ModalResult() == mrNone;
      cancelledAfterRefusal = Browse->FCancelled;
    }
    // Closed in both branches, so the loop always ends without the guard.
    Browse->Widget()->close();
  });
  // Skipped only after the loop, because GTEST_SKIP returns from the function it is written in,
  // which inside the lambda would be the lambda.
  if (skipped) GTEST_SKIP() << "cannot act as a user without the superuser's rights here";
  EXPECT_TRUE(openAfterRefusal) << "a refusal keeps the dialog open";
  EXPECT_FALSE(cancelledAfterRefusal) << "FCancelled unchanged by the refusal";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error: Can't write to this folder !");
  EXPECT_EQ(boxes[0].caption, Application->Title());
  EXPECT_EQ(boxes[0].flags, MB_OK);
  EXPECT_TRUE(boxes[0].dialogOpen);
  EXPECT_EQ(Install->FDestDir, "/unchanged");
}

// A window manager keeps the dialog above the main window and out of the task bar.
TEST_F(BrowseTest, DialogIsTransientForTheMainWindow) {
  Create();
  QWindow* parent = nullptr;
  QWindow* main = nullptr;
  bool dialog = false;
  RunModal([&] {
    // windowHandle is null until the native window exists, so the transient parent is read only
    // through a handle that is there.
    parent = Browse->Widget()->windowHandle() ? Browse->Widget()->windowHandle()->transientParent() : nullptr;
    main = Install->Widget()->windowHandle();
    dialog = Browse->Widget()->windowType() == Qt::Dialog;
    Browse->Widget()->close();
  });
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(parent, main);
  EXPECT_TRUE(dialog);
}

TEST_F(BrowseTest, RealQueryReportsTheVolumeOfTheSelector) {
  Create("Game", 1);
  // The real query, so the figure comes from the volume itself.
  Browse->DiskFreeQuery = [](const std::string& Root) { return Os::DiskFreeBytes(Root); };
  const std::string drive = Browse->DriveComboBox1->Drive();
  // An empty drive means the current directory's volume is not among the selector's volumes.
  if (drive.empty()) GTEST_SKIP() << "the current directory lies on no volume to install to";
  Browse->Show();
  const int64_t bytes = Os::DiskFreeBytes(drive);
  ASSERT_GE(bytes, 0);
  // The figure may move between the two reads; it must be that volume's, within a megabyte.
  const int64_t shown = std::stoll(Browse->Label3->Caption());
  // Within one megabyte either way, to allow for writes by other processes and for the rounding of
  // the shown figure.
  EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(bytes) / kMiB, 1.0);
  EXPECT_EQ(Browse->Label3->Caption().substr(Browse->Label3->Caption().size() - 3), " MB");
  Browse->Close();
}

// ------------------------------------------------------------------------------------------
// Make directory

TEST_F(BrowseTest, MakeDirectoryCreatesOneLevelAndOpensIt) {
  Create("Program Files");
  Browse->Show();
  Browse->Edit1->SetText("New Game");
  int changes = 0;
  // The dialog's own handler is kept and called, so each change of the list still reaches the
  // dialog while it is counted.
  auto previous = Browse->DirectoryListBox1->OnChange;
  Browse->DirectoryListBox1->OnChange = [&](TObject* s) {
    ++changes;
    previous(s);
  };
  ClickControl(Browse, Browse->Make_Dir);
  const std::string made = work / "New Game";
  EXPECT_TRUE(Os::DirectoryExists(made));
  EXPECT_EQ(Browse->DirectoryListBox1->Directory(), made);
  // Exactly one change: creating the folder and opening it move the list once.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(Browse->Visible()) << "make directory keeps the dialog open";

  // OK now stores the new folder.
  ClickControl(Browse, Browse->OK_Button);
  EXPECT_EQ(Install->FDestDir, made);
}

TEST_F(BrowseTest, MakeDirectoryRefusesAnExistingFolderAndStays) {
  Create();
  fs::create_directory(work / "Existing");
  // Reads the open folder again, so the new folder is listed as it would be for a user.
  Browse->DirectoryListBox1->Update();
  Browse->Show();
  Browse->Edit1->SetText("Existing");
  ClickControl(Browse, Browse->Make_Dir);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kCannotCreateDir);
  EXPECT_EQ(boxes[0].caption, Application->Title());
  EXPECT_EQ(boxes[0].flags, MB_OK);
  EXPECT_TRUE(boxes[0].dialogOpen);
  EXPECT_EQ(Browse->DirectoryListBox1->Directory(), work.Path) << "the list does not move into it";
  Browse->Close();
}

TEST_F(BrowseTest, MakeDirectoryInAFolderThatWentAwayFails) {
  Create();
  // The list is opened on a folder that is removed afterwards, so the folder it shows no longer
  // exists.
  const std::string gone = work / "gone";
  fs::create_directory(gone);
  Browse->DirectoryListBox1->SetDirectory(gone);
  fs::remove(gone);
  Browse->Show();
  Browse->Edit1->SetText("Sub");
  ClickControl(Browse, Browse->Make_Dir);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kCannotCreateDir);
  EXPECT_FALSE(fs::exists(gone)) << "only one level is ever made";
  EXPECT_EQ(Browse->DirectoryListBox1->Directory(), gone);
  Browse->Close();
}

TEST_F(BrowseTest, MakeDirectoryWithAnEmptyEditDoesNothing) {
  // An empty default name leaves the edit empty when the dialog is shown.
  Create("");
  Browse->Show();
  ASSERT_EQ(Browse->Edit1->Text(), "");
  ClickControl(Browse, Browse->Make_Dir);
  EXPECT_TRUE(boxes.empty());
  // No folder is made in the scratch folder, not even one with an empty name.
  EXPECT_TRUE(fs::is_empty(work.Path));
  EXPECT_EQ(Browse->DirectoryListBox1->Directory(), work.Path);
  Browse->Close();
}

// ------------------------------------------------------------------------------------------
// The name filter

struct FilterCase {
  const char* name;
  std::string text;
  std::string expected;
};
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}

class NameFilterTest : public BrowseTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(NameFilterTest, LetsLettersDigitsAndBlanksThroughAndEmptiesOnAnythingElse) {
  Create();
  Browse->Edit1->SetText(GetParam().text);
  EXPECT_EQ(Browse->Edit1->Text(), GetParam().expected);
}

// Letters and digits of any script and the plain blank pass unchanged; any other character, the
// tab and the no-break space among them, empties the whole text instead of being removed. A
// combining mark passes only after a letter: at the start or after a blank it empties the text.
INSTANTIATE_TEST_SUITE_P(
    Table, NameFilterTest,
    ::testing::Values(FilterCase{"LettersDigitsBlanks", "My Game 2", "My Game 2"}, FilterCase{"Hyphen", "My-Game", ""},
                      FilterCase{"FullStop", "a.b", ""}, FilterCase{"Backslash", "Games\\New", ""},
                      FilterCase{"Slash", "Games/New", ""}, FilterCase{"Tab", "My\tGame", ""},
                      FilterCase{"Underscore", "My_Game", ""}, FilterCase{"OnlyBlanks", "   ", "   "},
                      FilterCase{"Latin1Letters", "Über Spiele", "Über Spiele"},
                      FilterCase{"Cyrillic", "Игры 2024", "Игры 2024"}, FilterCase{"Han", "游戏", "游戏"},
                      FilterCase{"ArabicIndicDigits", "ألعاب ٣", "ألعاب ٣"},
                      // Vowel signs of the Indic scripts and a decomposed accent belong to their letter.
                      FilterCase{"Devanagari", "हिंदी खेल", "हिंदी खेल"},
                      FilterCase{"DecomposedAccent", "Cafe\xCC\x81", "Cafe\xCC\x81"},
                      FilterCase{"MarkWithoutLetter",
                                 "\xCC\x81"
                                 "Cafe",
                                 ""},
                      FilterCase{"MarkAfterBlank", "a \xCC\x81", ""}, FilterCase{"Emoji", "Game \xF0\x9F\x8E\xAE", ""},
                      FilterCase{"NoBreakSpace", "My\xC2\xA0Game", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A disallowed character empties the whole edit whichever way it arrives.
struct EntryCase {
  const char* name;
  // Puts Insert into the edit that holds "MyGame".
  std::function<void(QLineEdit*, const QString&)> enter;
};
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class NameEntryTest : public BrowseTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(NameEntryTest, EmptiesOnADisallowedCharacterAndKeepsAllowedOnes) {
  Create();
  // The edit's stock widget, driven directly as the user's keyboard and clipboard would drive it.
  auto* edit = static_cast<QLineEdit*>(Browse->Edit1->Inner());
  // Each bad character starts from a fresh "MyGame", so every one must empty the text on its own.
  for (const char* bad : {"-", ".", "\\", "/", ":"}) {
    Browse->Edit1->SetText("MyGame");
    GetParam().enter(edit, QString::fromUtf8(bad));
    EXPECT_EQ(Browse->Edit1->Text(), "") << "after entering " << bad;
  }
  Browse->Edit1->SetText("MyGame");
  // Allowed characters at the same place: a letter with an accent, a blank and a digit.
  GetParam().enter(edit, QString::fromUtf8("é 2"));
  // Counted in characters: "MyGame" is six and the three inserted make nine, although é takes two
  // bytes in UTF-8.
  EXPECT_EQ(Utf8Chars(Browse->Edit1->Text()).size(), 9u) << Browse->Edit1->Text();
}

INSTANTIATE_TEST_SUITE_P(Ways, NameEntryTest,
                         ::testing::Values(EntryCase{"TypedAtTheEnd",
                                                     [](QLineEdit* e, const QString& s) {
                                                       // Moves the cursor to the end without selecting, so
                                                       // the typing appends.
                                                       e->end(false);
                                                       TypeText(e, s);
                                                     }},
                                           EntryCase{"TypedInTheMiddle",
                                                     [](QLineEdit* e, const QString& s) {
                                                       // After "My", so the text goes into the middle.
                                                       e->setCursorPosition(2);
                                                       TypeText(e, s);
                                                     }},
                                           EntryCase{"Pasted",
                                                     [](QLineEdit* e, const QString& s) {
                                                       e->setCursorPosition(2);
                                                       QClipboard* clip = QGuiApplication::clipboard();
                                                       clip->setText(s);
                                                       // When the clipboard did not take the text, insert
                                                       // puts the same text in at the cursor.
                                                       if (clip->text() == s)
                                                         e->paste();
                                                       else
                                                         e->insert(
                                                             s);  // a platform without a clipboard: what paste does
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DefaultDirCase {
  const char* name;
  std::string defaultDir;
  std::string shown;
};
void PrintTo(const DefaultDirCase& c, std::ostream* os) {
  *os << c.name;
}

class DefaultDirTest : public BrowseTest, public ::testing::WithParamInterface<DefaultDirCase> {};

// Text put in before showing is replaced at Show by the default name from install.ini, passed
// through the same filter, so a name with any disallowed character shows as empty.
TEST_P(DefaultDirTest, ShowPutsTheDefaultNameThroughTheFilter) {
  Create(GetParam().defaultDir);
  Browse->Edit1->SetText("typed before");
  // Cancel ends the run, and the edit is read afterwards.
  RunModal([] { ClickControl(Browse, Browse->Cancel_Button); });
  EXPECT_EQ(Browse->Edit1->Text(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultDirTest,
                         ::testing::Values(DefaultDirCase{"Kept", "Program Files", "Program Files"},
                                           DefaultDirCase{"FullStop", "Game.v2", ""},
                                           DefaultDirCase{"Hyphen", "Game-Pack", ""},
                                           DefaultDirCase{"Backslash", "Games\\Pack", ""},
                                           DefaultDirCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder picked in one showing stays for the next, while the edit returns to the default name
// and the figures are read again: 50 MB now falls short of 100, so Label4 turns light red.
TEST_F(BrowseTest, SecondShowingKeepsTheFolderAndRefillsEditAndFigures) {
  Create("Program Files", 100);
  const std::string sub = work / "kept";
  fs::create_directory(sub);
  RunModal([&] {
    Browse->DirectoryListBox1->SetDirectory(sub);
    Browse->Edit1->SetText("Something Else");
    // Changed while the dialog is open; the query reads freeBytes at each call, and the next
    // showing asks again.
    freeBytes = 50 * kMiB;
    ClickControl(Browse, Browse->Cancel_Button);
  });
  std::string label3, edit, folder;
  TColor color = 0;
  RunModal([&] {
    label3 = Browse->Label3->Caption();
    color = Browse->Label4->Font()->Color();
    edit = Browse->Edit1->Text();
    folder = Browse->DirectoryListBox1->Directory();
    ClickControl(Browse, Browse->Cancel_Button);
  });
  EXPECT_EQ(folder, sub);
  EXPECT_EQ(edit, "Program Files");
  EXPECT_EQ(label3, "50 MB");
  EXPECT_EQ(color, kLightRed);
}

// ------------------------------------------------------------------------------------------
// Changing the volume

TEST_F(BrowseTest, AVolumeThatCannotBeReadLeavesListAndFiguresAndIsRefused) {
  Create("Game", 1);
  Browse->Show();
  // 5 GiB against 1 MB needed, read when the dialog was shown.
  ASSERT_EQ(Browse->Label3->Caption(), "5120 MB");
  // A path that is no volume: the selector then shows none, but the list, the figures and their
  // colour stay as they were, and no box appears.
  Browse->DriveComboBox1->SetDrive("/no/such/volume");
  EXPECT_EQ(Browse->DriveComboBox1->Drive(), "");
  EXPECT_EQ(Browse->DirectoryListBox1->Directory(), work.Path);
  EXPECT_EQ(Browse->Label3->Caption(), "5120 MB");
  EXPECT_EQ(Browse->Label4->Font()->Color(), clWhite);
  EXPECT_TRUE(boxes.empty());
  // The selector's volume counts as 0 MB now.
  ClickControl(Browse, Browse->OK_Button);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kNotEnoughSpace);
  Browse->Close();
}

TEST_F(BrowseTest, PickingAVolumeOpensItsLastFolderAndShowsItsSpace) {
  Create("Game", 1);
  // The volume the scratch folder lies on; the test goes on only if the selector offers it.
  const std::string volume = Os::MountPointOf(work.Path);
  const auto& drives = Browse->DriveComboBox1->Drives();
  if (std::find(drives.begin(), drives.end(), volume) == drives.end())
    GTEST_SKIP() << "the scratch folder lies on no volume to install to";
  // Leaves the selector on no volume first, so picking the volume below is a change.
  Browse->DriveComboBox1->SetDrive("/no/such/volume");
  Browse->Show();
  // Set before the pick, so the new figure must come from a query made after it.
  freeBytes = 7 * kMiB;
  Browse->DriveComboBox1->SetDrive(volume);
  EXPECT_EQ(Browse->DriveComboBox1->Drive(), volume);
  EXPECT_EQ(Browse->DirectoryListBox1->Directory(), work.Path) << "the volume's last folder";
  EXPECT_EQ(Browse->Label3->Caption(), "7 MB");
  Browse->Close();
}

TEST_F(BrowseTest, SelectorFollowsTheListOntoAnotherVolume) {
  Create("Game", 1);
  // Needs /proc mounted on its own, a mount the selector leaves out.
  if (Os::MountPointOf("/proc") != "/proc") GTEST_SKIP() << "no separate /proc mount";
  const std::string start = Browse->DriveComboBox1->Drive();
  if (start.empty()) GTEST_SKIP() << "the scratch folder lies on no volume to install to";
  Browse->Show();
  // Opening a folder on another mount moves the selector, even onto no volume.
  Browse->DirectoryListBox1->SetDirectory("/proc");
  // Not a volume to install to: the selector shows none, and the space is that of none.
  EXPECT_EQ(Browse->DriveComboBox1->Drive(), "");
  EXPECT_EQ(Browse->Label3->Caption(), "0 MB");
  EXPECT_EQ(Browse->Label4->Font()->Color(), kLightRed);
  // Back in the scratch folder, the selector's volume and the 5120 MB return.
  Browse->DirectoryListBox1->SetDirectory(work.Path);
  EXPECT_EQ(Browse->DriveComboBox1->Drive(), start);
  EXPECT_EQ(Browse->Label3->Caption(), "5120 MB");
  Browse->Close();
}

// ------------------------------------------------------------------------------------------
// Layout and look

TEST_F(BrowseTest, ControlsLieWhereTheLayoutPutsThem) {
  // Bounds are in the form's client coordinates; the hot spots are labels with no caption laid
  // over the image that fills the form.
  Create();
  struct Place {
    TControl* control;
    int left, top, width, height;
  };
  const Place places[] = {{Browse->Image1, 0, 0, 250, 270},
                          {Browse->Label3, 162, 41, 65, 14},
                          {Browse->Label4, 162, 54, 65, 14},
                          {Browse->Make_Dir, 20, 229, 62, 21},
                          {Browse->OK_Button, 114, 228, 30, 23},
                          {Browse->Cancel_Button, 178, 229, 49, 22},
                          {Browse->DirectoryListBox1, 25, 76, 201, 100},
                          {Browse->DriveComboBox1, 25, 16, 201, 20},
                          {Browse->Edit1, 25, 185, 201, 22}};
  for (const Place& p : places) {
    EXPECT_EQ(p.control->Left(), p.left) << p.control->Name();
    EXPECT_EQ(p.control->Top(), p.top) << p.control->Name();
    EXPECT_EQ(p.control->Width(), p.width) << p.control->Name();
    EXPECT_EQ(p.control->Height(), p.height) << p.control->Name();
  }
  EXPECT_EQ(Browse->Width(), 250);
  EXPECT_EQ(Browse->Height(), 270);
  EXPECT_TRUE(Browse->BorderNone());
  EXPECT_EQ(Browse->Caption(), "Zindra Installer");
  EXPECT_EQ(Browse->Label3->Alignment(), TAlignment::taRightJustify);
  EXPECT_TRUE(Browse->Label3->Transparent());
  EXPECT_EQ(Browse->Label3->Font()->Height(), -11);
  EXPECT_EQ(Browse->Label3->Font()->Pitch(), TFontPitch::fpFixed);
  // The hot spots are transparent labels without a caption, so the picture beneath shows through
  // them.
  for (TLabel* hot : {Browse->Make_Dir, Browse->OK_Button, Browse->Cancel_Button}) {
    EXPECT_EQ(hot->Caption(), "") << hot->Name();
    EXPECT_TRUE(hot->Transparent()) << hot->Name();
  }
  // The three controls realised by stock widgets share the dark look: a black field with white
  // bold lettering at height -11.
  for (TStdWinControl* c :
       {static_cast<TStdWinControl*>(Browse->DirectoryListBox1), static_cast<TStdWinControl*>(Browse->DriveComboBox1),
        static_cast<TStdWinControl*>(Browse->Edit1)}) {
    EXPECT_EQ(c->Color(), clBlack) << c->Name();
    EXPECT_EQ(c->Font()->Name(), "Arial") << c->Name();
    EXPECT_EQ(c->Font()->Height(), -11) << c->Name();
    EXPECT_EQ(c->Font()->Color(), clWhite) << c->Name();
    EXPECT_EQ(c->Font()->Style(), fsBold) << c->Name();
  }
  EXPECT_EQ(Browse->DirectoryListBox1->ItemHeight(), 16);
  EXPECT_EQ(Browse->DirectoryListBox1->BorderKind(), TBorderKind::bkSunken);
  EXPECT_EQ(Browse->Edit1->BorderKind(), TBorderKind::bkSunken);
  EXPECT_EQ(Browse->DriveComboBox1->BorderKind(), TBorderKind::bkFlat);
  // Tab order: the list, then the selector, then the edit.
  EXPECT_EQ(Browse->DirectoryListBox1->TabOrder(), 0);
  EXPECT_EQ(Browse->DriveComboBox1->TabOrder(), 1);
  EXPECT_EQ(Browse->Edit1->TabOrder(), 2);
}

// Where the Tab key goes from a widget: the next one in the chain that takes focus by Tab.
QWidget* NextTabStop(QWidget* From) {
  // Walks the focus chain once around; a widget is a stop only if it takes focus by Tab and is
  // enabled and visible. Null when no other widget qualifies.
  for (QWidget* w = From->nextInFocusChain(); w && w != From; w = w->nextInFocusChain())
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) return w;
  return nullptr;
}

TEST_F(BrowseTest, TabRunsFromListToSelectorToEdit) {
  Create();
  Browse->Show();
  QWidget* list = Browse->DirectoryListBox1->Inner();
  QWidget* combo = Browse->DriveComboBox1->Inner();
  QWidget* edit = Browse->Edit1->Inner();
  // The chain wraps, so from the edit Tab goes back to the list.
  EXPECT_EQ(NextTabStop(list), combo);
  EXPECT_EQ(NextTabStop(combo), edit);
  EXPECT_EQ(NextTabStop(edit), list);
  Browse->Close();
}

TEST_F(BrowseTest, ScreenshotOfTheSkinnedDialog) {
  Create("Program Files", 100);
  Browse->Show();
  // Lets pending paint and layout events run before the window is grabbed.
  Application->ProcessMessages();
  // Written into the build tree, so the picture can be looked at after the run.
  const std::string shot = std::string(ZINDRA_BINARY_DIR) + "/screenshots/browse.png";
  fs::create_directories(fs::path(shot).parent_path());
  ASSERT_TRUE(Browse->GrabToFile(shot));
  const QImage img(QString::fromStdString(shot));
  // The grab covers the form's client area of 250 by 270.
  ASSERT_EQ(img.size(), QSize(250, 270));
  // The list's black field with white lettering inside it.
  int white = 0;
  // Inside the list's field, which lies at 25,76 and is 201 by 100: more than 30 light pixels show
  // lettering drawn on the black.
  for (int y = 80; y < 170; ++y)
    for (int x = 30; x < 210; ++x)
      if (QColor(img.pixel(x, y)).lightness() > 200) ++white;
  EXPECT_GT(white, 30);
  Browse->Close();
}

// ------------------------------------------------------------------------------------------
// The directory list

class DirectoryListTest : public BrowseTest {
 protected:
  // The folders and the file are made before Create, so the list's first reading of the scratch
  // folder already has them: mixed case, one hidden folder and one plain file.
  void SetUp() override {
    BrowseTest::SetUp();
    for (const char* d : {"beta", "Alpha", "gamma", ".hidden"}) fs::create_directory(work / d);
    work.Write("file.txt", "x");
    Create();
    list = Browse->DirectoryListBox1;
    view = static_cast<QListWidget*>(list->Inner());
    // Replaces the dialog's handler, so the count is of the list's own changes.
    list->OnChange = [this](TObject*) { ++changes; };
    Browse->Show();
  }
  void TearDown() override {
    Browse->Close();
    BrowseTest::TearDown();
  }
  // The list's rows, top to bottom.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (int i = 0; i < list->ItemCount(); ++i) out.push_back(list->ItemText(i));
    return out;
  }
  // Index of the first row with that text, or -1 when there is none.
  int IndexOf(const std::string& Text) const {
    for (int i = 0; i < list->ItemCount(); ++i)
      if (list->ItemText(i) == Text) return i;
    return -1;
  }
  TDirectoryListBox* list = nullptr;
  QListWidget* view = nullptr;
  int changes = 0;
};

TEST_F(DirectoryListTest, ShowsThePathFromTheRootThenTheSubfolders) {
  std::vector<std::string> expected = {"/"};
  // relative_path drops the leading slash, so /tmp/x gives the rows "/", "tmp" and "x"; the last
  // of these is the open folder.
  for (const auto& part : fs::path(work.Path).relative_path()) expected.push_back(part.string());
  const size_t openIndex = expected.size() - 1;
  // Sorted regardless of case; hidden folders and files left out.
  for (const char* d : {"Alpha", "beta", "gamma"}) expected.push_back(d);
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(list->ItemIndex(), static_cast<int>(openIndex)) << "the open folder is highlighted";
  EXPECT_EQ(list->ItemPath(0), "/");
  EXPECT_EQ(list->ItemPath(static_cast<int>(openIndex)), work.Path);
  EXPECT_EQ(list->ItemPath(IndexOf("beta")), work / "beta");
}

TEST_F(DirectoryListTest, DoubleClickOpensAFolder) {
  const int row = IndexOf("gamma");
  // The row's rectangle in the viewport's coordinates.
  const QRect r = view->visualItemRect(view->item(row));
  ASSERT_TRUE(r.isValid());
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(r.center()), view->viewport()->mapToGlobal(QPointF(r.center())),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // Sent to the viewport, not to the list widget, since item views take pointer events on their
  // viewport.
  QCoreApplication::sendEvent(view->viewport(), &dbl);
  EXPECT_EQ(list->Directory(), work / "gamma");
  // One double click, one change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list->ItemText(list->ItemIndex()), "gamma");
}

TEST_F(DirectoryListTest, EnterOpensTheHighlightedFolderAndArrowsOnlyHighlight) {
  list->SetFocus();
  // One step up from the open folder: its parent.
  PressKey(view, Qt::Key_Up);
  EXPECT_EQ(list->Directory(), work.Path) << "moving the highlight opens nothing";
  EXPECT_EQ(changes, 0);
  // Return opens the highlighted parent and raises one change.
  PressKey(view, Qt::Key_Return);
  EXPECT_EQ(list->Directory(), fs::path(work.Path).parent_path().string());
  EXPECT_EQ(changes, 1);
}

TEST_F(DirectoryListTest, OpeningTheRootAndRelativeAndDottedPaths) {
  list->SetDirectory("/");
  EXPECT_EQ(Texts().front(), "/");
  EXPECT_EQ(list->ItemIndex(), 0);
  // The dots and the trailing slash are resolved, so the open folder is gamma; this move and the
  // root make two changes.
  list->SetDirectory(work / "beta/../gamma/");
  EXPECT_EQ(list->Directory(), work / "gamma");
  EXPECT_EQ(changes, 2);
  list->SetDirectory(work / "gamma");
  EXPECT_EQ(changes, 2) << "the open folder again is no change";
}

TEST_F(DirectoryListTest, AFolderThatCannotBeReadLeavesTheListAlone) {
  // A missing folder and a file both throw, leaving the open folder and the count as they were.
  EXPECT_THROW(list->SetDirectory(work / "missing"), EToolkitError);
  EXPECT_THROW(list->SetDirectory(work / "file.txt"), EToolkitError);
  EXPECT_EQ(list->Directory(), work.Path);
  EXPECT_EQ(changes, 0);
  // A listed folder that went away: opening it fails quietly.
  const int row = IndexOf("beta");
  fs::remove(work / "beta");
  // False and no throw, and the list stays on the scratch folder.
  EXPECT_FALSE(list->OpenItem(row));
  EXPECT_EQ(list->Directory(), work.Path);
}

TEST_F(DirectoryListTest, UpdateReadsTheOpenFolderAgain) {
  fs::create_directory(work / "delta");
  EXPECT_EQ(IndexOf("delta"), -1);
  // Update reads the same folder again without raising a change.
  list->Update();
  EXPECT_NE(IndexOf("delta"), -1);
  EXPECT_EQ(list->Directory(), work.Path);
  EXPECT_EQ(changes, 0);
}

TEST_F(DirectoryListTest, AVolumeReopensItsLastFolder) {
  // Opens Alpha and then the root, so the scratch folder's volume remembers Alpha unless the root
  // lies on that volume.
  list->SetDirectory(work / "Alpha");
  list->SetDirectory("/");
  const std::string volume = Os::MountPointOf(work.Path);
  if (volume == "/") {
    // The root and the scratch folder share the volume: its last folder is the root now.
    list->SetDrive(volume);
    EXPECT_EQ(list->Directory(), "/");
  } else {
    list->SetDrive(volume);
    EXPECT_EQ(list->Directory(), work / "Alpha");
  }
  // An empty drive is an error, not a move to no volume.
  EXPECT_THROW(list->SetDrive(""), EToolkitError);
}

// ------------------------------------------------------------------------------------------
// The drive selector and the volumes

TEST_F(BrowseTest, DriveSelectorListsInstallVolumesAndStartsOnTheCurrentOne) {
  Create();
  TDriveComboBox* combo = Browse->DriveComboBox1;
  // Each offered volume is an absolute path outside the /proc, /sys and /dev areas.
  for (const std::string& d : combo->Drives()) {
    EXPECT_EQ(d[0], '/');
    // rfind from position 0 is a prefix test.
    for (const char* area : {"/proc", "/sys", "/dev"}) EXPECT_NE(d.rfind(area, 0), 0u) << d;
  }
  const std::string current = Os::MountPointOf(Os::GetCurrentDir());
  const auto& drives = combo->Drives();
  // The selector starts on the current directory's volume when it offers it, and on none
  // otherwise.
  if (std::find(drives.begin(), drives.end(), current) != drives.end()) {
    EXPECT_EQ(combo->Drive(), current);
    EXPECT_EQ(combo->Text(), current);
  } else {
    EXPECT_EQ(combo->Drive(), "");
  }
  const bool hadDrive = !combo->Drive().empty();
  int changes = 0;
  combo->OnChange = [&](TObject*) { ++changes; };
  // Set twice: only the first can be a change, and only if a volume was selected before.
  combo->SetDrive("/no/such/volume");
  combo->SetDrive("/no/such/volume");
  EXPECT_EQ(combo->Drive(), "");
  EXPECT_EQ(combo->Text(), "");
  EXPECT_EQ(changes, hadDrive ? 1 : 0) << "one change, from the volume to none";
}

TEST_F(BrowseTest, LinkedDirectoryListFollowsTheSelector) {
  Create();
  TDriveComboBox* combo = Browse->DriveComboBox1;
  if (combo->Drives().empty()) GTEST_SKIP() << "no volume to install to";
  TDirectoryListBox* list = Browse->DirectoryListBox1;
  // Both handlers are cleared, so only the link moves the list.
  list->OnChange = nullptr;
  combo->OnChange = nullptr;
  // Links the list, so a drive set on the selector opens a folder of that volume in it.
  combo->SetDirList(list);
  // Cleared first, so setting the volume below is a change even if it was already selected.
  combo->SetDrive("");
  const std::string volume = combo->Drives().front();
  combo->SetDrive(volume);
  // Compared by mount point, since the folder opened is the volume's last one and not necessarily
  // its root.
  EXPECT_EQ(Os::MountPointOf(list->Directory()), Os::MountPointOf(volume));
}

struct VolumeCase {
  const char* name;
  Os::TMountEntry entry;
  bool install;
};
// Shown as the mount point with its type.
void PrintTo(const VolumeCase& c, std::ostream* os) {
  *os << c.entry.Dir << " (" << c.entry.Type << ")";
}

class InstallVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(InstallVolumeTest, LeavesOutPseudoReadOnlyAndRuntimeMounts) {
  EXPECT_EQ(Os::IsInstallVolume(GetParam().entry), GetParam().install) << GetParam().entry.Dir;
}

// Each entry gives the mount point, the file system type and the options. Read-only mounts, pseudo
// and runtime areas, swap, the boot areas and container storage are left out, and an overlay
// counts only at the root. Names that merely begin like an excluded area, such as /bootstrap, are
// kept.
INSTANTIATE_TEST_SUITE_P(Table, InstallVolumeTest,
                         ::testing::Values(VolumeCase{"Root", {"/", "ext4", "rw,relatime"}, true},
                                           VolumeCase{"Home", {"/home", "btrfs", "rw,subvol=/home"}, true},
                                           VolumeCase{
                                               "UsbStick", {"/media/user/STICK", "vfat", "rw,nosuid,nodev"}, true},
                                           VolumeCase{"RunMedia", {"/run/media/user/DISK", "exfat", "rw,nosuid"}, true},
                                           VolumeCase{"Nfs", {"/mnt/share", "nfs4", "rw,vers=4.2"}, true},
                                           VolumeCase{"Tmp", {"/tmp", "tmpfs", "rw,nosuid"}, true},
                                           VolumeCase{"Overlay", {"/", "overlay", "rw,lowerdir=/a"}, true},
                                           VolumeCase{"Proc", {"/proc", "proc", "rw"}, false},
                                           VolumeCase{"Sys", {"/sys", "sysfs", "rw"}, false},
                                           VolumeCase{"DevShm", {"/dev/shm", "tmpfs", "rw"}, false},
                                           VolumeCase{"RunUser", {"/run/user/1000", "tmpfs", "rw"}, false},
                                           VolumeCase{"Gvfs", {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", "rw"}, false},
                                           VolumeCase{"Cgroup", {"/sys/fs/cgroup", "cgroup2", "rw"}, false},
                                           VolumeCase{"Snap", {"/snap/core/1", "squashfs", "ro"}, false},
                                           VolumeCase{"CdRom", {"/media/cdrom", "iso9660", "ro,nosuid"}, false},
                                           VolumeCase{"DataDisk", {"/mnt/data", "ext4", "rw,errors=remount-ro"}, true},
                                           VolumeCase{"Swap", {"none", "swap", "sw"}, false},
                                           // The boot loader's files, images, layers, snapshots and the storage of containers.
                                           VolumeCase{"Boot", {"/boot", "ext4", "rw,relatime"}, false},
                                           VolumeCase{"BootEfi", {"/boot/efi", "vfat", "rw,fmask=0077"}, false},
                                           VolumeCase{"SnapFuse", {"/snap/firefox/4173", "fuse.squashfuse", "rw,nodev"}, false},
                                           VolumeCase{"DockerLayer", {"/var/lib/docker/overlay2/abc/merged", "overlay", "rw,lowerdir=/x"}, false},
                                           VolumeCase{"DockerStore", {"/var/lib/docker", "ext4", "rw"}, false},
                                           VolumeCase{"Containers", {"/var/lib/containers/storage/overlay", "xfs", "rw"}, false},
                                           VolumeCase{"LxdSnapPool", {"/var/snap/lxd/common/lxd/storage-pools/default", "btrfs", "rw"}, false},
                                           VolumeCase{"LxdPool", {"/var/lib/lxd/storage-pools/pool", "zfs", "rw,xattr"}, false},
                                           VolumeCase{"OverlayElsewhere", {"/mnt/layered", "overlay", "rw,lowerdir=/a"}, false},
                                           VolumeCase{"Snapshots", {"/.snapshots", "btrfs", "rw,subvol=/@snapshots"}, false},
                                           VolumeCase{"ReadOnlyHome", {"/home", "ext4", "ro,relatime"}, false},
                                           VolumeCase{"BootLikeName", {"/bootstrap", "ext4", "rw"}, true},
                                           VolumeCase{"DockerLikeName", {"/var/lib/dockerfiles", "ext4", "rw"}, true}),
                         CaseName());

// The scratch folder allows others to enter it; open allows everything, and locked allows only
// reading and entering.
TEST(OsFolders, WritableIsFoundOutByTryingAndLeavesNothingBehind) {
  TempDir dir;
  fs::permissions(dir.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // A missing folder and a pseudo folder of the process both fail the probe, whoever runs it.
  EXPECT_FALSE(Os::CanCreateFileIn(dir / "missing"));
  EXPECT_FALSE(Os::CanCreateFileIn("/proc/self"));
  {
    AsOtherUser other;
    // Both results are taken while switched and checked only after switching back, so the
    // expectations run with the original identity.
    if (!other.Active()) GTEST_SKIP() << "cannot act as a user without the superuser's rights here";
    const bool open = Os::CanCreateFileIn(dir / "open");
    const bool locked = Os::CanCreateFileIn(dir / "locked");
    other.Back();
    EXPECT_TRUE(open);
    EXPECT_FALSE(locked) << "read-only for this user";
  }
  // Checked as the original user: the probe file made in the open folder must be gone.
  EXPECT_TRUE(fs::is_empty(dir / "open")) << "the probe file is removed again";
}

TEST(MountTable, ReadsEscapedMountPoints) {
  TempDir dir;
  // Lines in the layout of the system mount table: source, mount point, type, options and two
  // numbers; the \040 in the third line is the octal escape for a blank.
  const std::string table = dir.Write("mounts",
                                      "/dev/sda1 / ext4 rw,relatime 0 0\n"
                                      "proc /proc proc rw 0 0\n"
                                      "/dev/sdb1 /media/my\\040stick vfat rw,nosuid 0 0\n");
  const std::vector<Os::TMountEntry> mounts = Os::ReadMounts(table);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].Dir, "/");
  EXPECT_EQ(mounts[0].Type, "ext4");
  EXPECT_EQ(mounts[2].Dir, "/media/my stick");
  EXPECT_EQ(mounts[2].Options, "rw,nosuid");
  // A table that cannot be read gives no entries.
  EXPECT_TRUE(Os::ReadMounts(dir / "missing").empty());
}

TEST(OsFolders, CreateDirMakesOneLevelOnly) {
  TempDir dir;
  EXPECT_TRUE(Os::CreateDir(dir / "one"));
  EXPECT_FALSE(Os::CreateDir(dir / "one")) << "exists already";
  // A missing parent is not made along the way.
  EXPECT_FALSE(Os::CreateDir(dir / "two/three")) << "one level only";
  EXPECT_FALSE(Os::DirectoryExists(dir / "two"));
  // An empty path creates nothing.
  EXPECT_FALSE(Os::CreateDir(""));
}

TEST(OsFolders, FreeSpaceIsWhatTheVolumeReportsOrMinusOne) {
  TempDir dir;
  EXPECT_GE(Os::DiskFreeBytes(dir.Path), 0);
  // A missing folder or an empty path gives -1.
  EXPECT_EQ(Os::DiskFreeBytes(dir / "missing"), -1);
  EXPECT_EQ(Os::DiskFreeBytes(""), -1);
  EXPECT_EQ(Os::MountPointOf("/"), "/");
  const std::string mount = Os::MountPointOf(dir.Path);
  ASSERT_FALSE(mount.empty());
  // The mount point must be a prefix of the canonical path; for a mount other than the root a
  // slash is added, so that /home would not match /homework.
  EXPECT_EQ(fs::canonical(dir.Path).string().rfind(mount == "/" ? "/" : mount + "/", 0), 0u);
}

// ------------------------------------------------------------------------------------------
// The edit

TEST_F(BrowseTest, EditReportsEveryChangeAndLetsKeyPressFilterCharacters) {
  Create();
  TEdit* edit = Browse->Edit1;
  edit->OnChange = nullptr;
  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  // The second, identical SetText raises nothing.
  edit->SetText("abc");
  edit->SetText("abc");
  EXPECT_EQ(changes, 1) << "the same text is no change";
  auto* line = static_cast<QLineEdit*>(edit->Inner());
  // Drops x, turns a into A and lets y through, so typing "xay" after "abc" gives "abcAy", five
  // characters.
  edit->OnKeyPress = [](TObject*, char32_t& Key) {
    if (Key == U'x') Key = 0;
    if (Key == U'a') Key = U'A';
  };
  line->end(false);
  TypeText(line, "xay");
  EXPECT_EQ(edit->Text(), "abcAy");
  EXPECT_EQ(edit->TextLength(), 5);
  // With a limit of six, only the first z fits after the five characters.
  edit->SetMaxLength(6);
  edit->OnKeyPress = nullptr;
  TypeText(line, "zzz");
  EXPECT_EQ(edit->Text(), "abcAyz");
}

}  // namespace
