// The finish of the skinned windows: shapes cut from the skins' transparency, the hand pointer
// over hot spots, dragging a borderless window by its skin, the window icon, message boxes wide
// enough for their caption, and the fonts that travel inside the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Controls.h"
#include "FileCtrl.h"
#include "Forms.h"
#include "Graphics.h"
#include "Main_F.h"
#include "StdCtrls.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"
#include "support/TempDir.h"

namespace {

class WindowFinish : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("install.ini", "[General]\nScrollText=finish\n");
    Application->SetExeName(dir / "zindra-installer");
    CreateInstallerWindows();
  }
  void TearDown() override { DestroyInstallerWindows(); }
  TempDir dir;
};

struct ShapeCase {
  const char* name;
  TForm* (*form)();
};

// Printed by name: the function pointer's bytes would change from run to run.
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowShape : public WindowFinish, public ::testing::WithParamInterface<ShapeCase> {};

// Each skinned window takes its outline from its skin: the corners are cut off, the edges and
// the inside belong to the window.
TEST_P(WindowShape, CornersAreCutFromTheSkin) {
  TForm* form = GetParam().form();
  const QRegion mask = form->Widget()->mask();
  ASSERT_FALSE(mask.isEmpty()) << "the window has no shape";
  const int w = form->Width(), h = form->Height();
  EXPECT_EQ(mask.boundingRect(), QRect(0, 0, w, h));
  for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(1, 1)})
    EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
  for (const QPoint inside : {QPoint(w / 2, 0), QPoint(0, h / 2), QPoint(w / 2, h - 1), QPoint(w / 2, h / 2),
                              QPoint(20, 20), QPoint(w - 21, h - 21)})
    EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
}

INSTANTIATE_TEST_SUITE_P(SkinnedWindows, WindowShape,
                         ::testing::Values(ShapeCase{"Install", [] { return static_cast<TForm*>(Install); }},
                                           ShapeCase{"Browse", [] { return static_cast<TForm*>(Browse); }},
                                           ShapeCase{"Progress", [] { return static_cast<TForm*>(Progress); }}),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

TEST_F(WindowFinish, HotSpotsShowAHandPointer) {
  for (TControl* hot : std::initializer_list<TControl*>{Install->Install_Button, Install->GetInfo_Button,
                                                        Install->Exit_Button, Browse->Make_Dir, Browse->OK_Button,
                                                        Browse->Cancel_Button, Progress->Start_Button,
                                                        Progress->Abort_Button})
    EXPECT_EQ(hot->Widget()->cursor().shape(), Qt::PointingHandCursor) << hot->Name();
  EXPECT_EQ(Install->Image1->Widget()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(Install->Hint->Widget()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowFinish, OnlyTheSkinAndItsTextsDragTheWindow) {
  EXPECT_TRUE(Install->DragsWindow());
  EXPECT_TRUE(Install->Image1->DragsWindow());
  EXPECT_TRUE(Install->Application_Title->DragsWindow());
  EXPECT_TRUE(Browse->Image1->DragsWindow());
  for (TControl* c : std::initializer_list<TControl*>{Install->Install_Button, Install->Exit_Button, Browse->OK_Button,
                                                      Browse->Edit1, Browse->DirectoryListBox1, Progress->Start_Button})
    EXPECT_FALSE(c->DragsWindow()) << c->Name();
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  const QPointF global = w->mapToGlobal(QPointF(local));
  QMouseEvent e(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST_F(WindowFinish, DraggingTheSkinMovesTheWindow) {
  Install->Show();
  QApplication::processEvents();
  QWidget* top = Install->Widget();
  QWidget* skin = Install->Image1->Widget();
  const QPoint start = top->pos();
  SendMouse(skin, QEvent::MouseButtonPress, QPoint(100, 20), Qt::LeftButton);
  // Each move is sent where the pointer is after the window has followed it.
  SendMouse(skin, QEvent::MouseMove, QPoint(130, 20), Qt::LeftButton);
  SendMouse(skin, QEvent::MouseMove, QPoint(100, 60), Qt::LeftButton);
  SendMouse(skin, QEvent::MouseButtonRelease, QPoint(100, 60), Qt::NoButton);
  EXPECT_EQ(top->pos(), start + QPoint(30, 40));
  // After the release the window stays where it was left.
  SendMouse(skin, QEvent::MouseMove, QPoint(150, 150), Qt::NoButton);
  EXPECT_EQ(top->pos(), start + QPoint(30, 40));
}

TEST_F(WindowFinish, TheWindowIconIsTheParcelOfTheMainSkin) {
  const QImage icon(QStringLiteral(":/icon.png"));
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(128, 128));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the icon stands on a transparent ground";
  EXPECT_EQ(qAlpha(icon.pixel(64, 64)), 255);
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_FALSE(Install->Widget()->windowIcon().isNull());
}

// The real box, read while it is open and then dismissed.
struct ShownBox {
  int width = 0;
  QString title;
};
ShownBox ShowBox(const std::string& Text, const std::string& Caption) {
  ShownBox shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown.width = box->width();
    shown.title = box->windowTitle();
    box->done(0);
  });
  Application->MessageBox(Text, Caption, MB_OK);
  return shown;
}

TEST_F(WindowFinish, MessageBoxIsWideEnoughForItsCaption) {
  const QFontMetrics fm(QApplication::font());
  for (const char* caption : {"Zindra Installer", "100% done ..."}) {
    const ShownBox shown = ShowBox("Error: Archive missing !", caption);
    EXPECT_EQ(shown.title, caption);
    // Room for the caption and the title bar's buttons beside it.
    EXPECT_GE(shown.width, fm.horizontalAdvance(QString::fromLatin1(caption)) + 6 * fm.height()) << caption;
  }
  // A long text still decides the width when it is the wider.
  const std::string longText(60, 'W');
  EXPECT_GE(ShowBox(longText, "Zindra Installer").width, fm.horizontalAdvance(QString::fromStdString(longText)));
}

// Every face the windows ask for travels inside the program.
TEST(EmbeddedFonts, TheMappedFacesAreInTheProgram) {
  QStringList embedded;
  for (const char* file : {"LiberationSans-Regular", "LiberationSans-Bold", "LiberationMono-Regular",
                           "LiberationMono-Bold", "DejaVuSans", "DejaVuSans-Bold", "TerminusTTF"}) {
    QFile f(QStringLiteral(":/fonts/%1.ttf").arg(QLatin1String(file)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
    const int id = QFontDatabase::addApplicationFontFromData(f.readAll());
    ASSERT_GE(id, 0) << file;
    embedded += QFontDatabase::applicationFontFamilies(id);
  }
  for (const char* requested : {"Arial", "MS Sans Serif", "Terminal", "Courier New"}) {
    for (TFontPitch pitch : {TFontPitch::fpDefault, TFontPitch::fpFixed}) {
      TFont font;
      font.SetName(requested);
      font.SetPitch(pitch);
      EXPECT_TRUE(embedded.contains(QString::fromStdString(FontFaceName(font))))
          << requested << " maps to " << FontFaceName(font);
    }
  }
  EXPECT_EQ(QApplication::font().family(), QStringLiteral("DejaVu Sans"));
}

// The demo package asks for the space its data takes, so its overall gauge ends full.
TEST(DemoPackage, NeededSpaceMatchesTheDataItInstalls) {
  const std::filesystem::path expected = std::filesystem::path(ZINDRA_BINARY_DIR) / "demo-expected";
  const std::filesystem::path ini = std::filesystem::path(ZINDRA_SOURCE_DIR) / "demo/package/install.ini";
  if (!std::filesystem::is_directory(expected)) GTEST_SKIP() << "the demo package is not built: " << expected;
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(expected))
    if (e.is_regular_file()) bytes += e.file_size();
  std::ifstream in(ini);
  std::string line;
  int hdspace = -1;
  while (std::getline(in, line))
    if (line.rfind("HDSpace=", 0) == 0) hdspace = std::stoi(line.substr(8));
  // The gauge counts whole megabytes of the bytes done, which start at 1.
  const uint64_t reached = (bytes + 1) >> 20;
  EXPECT_EQ(static_cast<uint64_t>(hdspace), reached) << bytes << " bytes";
}

}  // namespace
