// The three skins compiled into the program: their sizes, and the art that lies under the
// windows' controls (the black strip, the button pills, the gauge grooves, the open areas).
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <functional>
#include <string>

namespace {

QImage Skin(const char* Name) {
  return QImage(QString(":/") + Name).convertToFormat(QImage::Format_RGB32);
}

bool IsBlack(QRgb c) {
  return (c & 0xFFFFFF) == 0;
}
// Light enough for black lettering.
bool IsLight(QRgb c) {
  return std::min({qRed(c), qGreen(c), qBlue(c)}) >= 185;
}
// Dark enough for white lettering.
bool IsDark(QRgb c) {
  return QColor(c).lightness() <= 110;
}
bool IsBlue(QRgb c) {
  return qBlue(c) > qRed(c) + 30 && qBlue(c) > qGreen(c);
}
bool IsOrange(QRgb c) {
  return qRed(c) > 200 && qGreen(c) > 90 && qGreen(c) < 210 && qBlue(c) < 110;
}
bool IsWhite(QRgb c) {
  return std::min({qRed(c), qGreen(c), qBlue(c)}) >= 235;
}
bool IsNavy(QRgb c) {
  return qRed(c) < 90 && qGreen(c) < 110 && qBlue(c) < 150;
}

int Count(const QImage& Img, const QRect& R, const std::function<bool(QRgb)>& Test) {
  int n = 0;
  for (int y = R.top(); y <= R.bottom(); ++y)
    for (int x = R.left(); x <= R.right(); ++x)
      if (Test(Img.pixel(x, y))) ++n;
  return n;
}

bool All(const QImage& Img, const QRect& R, const std::function<bool(QRgb)>& Test) {
  return Count(Img, R, Test) == R.width() * R.height();
}

struct SizeCase {
  const char* name;
  const char* resource;
  int width, height;
};

class SkinSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SkinSize, IsCompiledInWithTheWindowsClientSize) {
  const QImage img = Skin(GetParam().resource);
  ASSERT_FALSE(img.isNull()) << GetParam().resource << " is missing from the resources";
  EXPECT_EQ(img.width(), GetParam().width);
  EXPECT_EQ(img.height(), GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Skins, SkinSize,
                         ::testing::Values(SizeCase{"MainWindow", "skin_main.png", 400, 320},
                                           SizeCase{"DestinationDialog", "skin_browse.png", 250, 270},
                                           SizeCase{"ProgressWindow", "skin_progress.png", 350, 100}),
                         CaseName());

// A pill under a hot spot: its body fills the hot spot's middle row from end to end, its
// rounded ends leave the hot spot's corners to the background, and it carries lettering.
struct PillCase {
  const char* resource;
  const char* name;
  QRect hot;
  bool accent;
};

class SkinPill : public ::testing::TestWithParam<PillCase> {};

TEST_P(SkinPill, LiesUnderTheHotSpotWithLettering) {
  const PillCase& c = GetParam();
  const QImage img = Skin(c.resource);
  ASSERT_FALSE(img.isNull());
  const QRect& r = c.hot;
  const int mid = r.top() + r.height() / 2;
  auto body = [&](QRgb p) { return c.accent ? IsOrange(p) : IsLight(p); };
  auto letter = [&](QRgb p) { return c.accent ? IsWhite(p) : IsNavy(p); };
  EXPECT_TRUE(body(img.pixel(r.left() + 3, mid))) << c.name << " left end";
  EXPECT_TRUE(body(img.pixel(r.right() - 3, mid))) << c.name << " right end";
  EXPECT_FALSE(body(img.pixel(r.left(), r.top()))) << c.name << " corner should be rounded off";
  EXPECT_FALSE(body(img.pixel(r.right(), r.bottom()))) << c.name << " corner should be rounded off";
  // Outside the hot spot the pill is over: a click there must not look like one on the button.
  EXPECT_FALSE(body(img.pixel(r.left() - 3, mid))) << c.name;
  EXPECT_FALSE(body(img.pixel(r.right() + 4, mid))) << c.name;
  const QRect inner = r.adjusted(r.height() / 2, 3, -r.height() / 2, -3);
  EXPECT_GE(Count(img, inner, letter), 12) << c.name << " lettering";
}

INSTANTIATE_TEST_SUITE_P(
    Skins, SkinPill,
    ::testing::Values(PillCase{"skin_main.png", "main_info", QRect(144, 273, 39, 19), false},
                      PillCase{"skin_main.png", "main_install", QRect(233, 272, 47, 21), true},
                      PillCase{"skin_main.png", "main_exit", QRect(330, 272, 31, 20), false},
                      PillCase{"skin_browse.png", "browse_make_dir", QRect(20, 229, 62, 21), false},
                      PillCase{"skin_browse.png", "browse_ok", QRect(114, 228, 30, 23), true},
                      PillCase{"skin_browse.png", "browse_cancel", QRect(178, 229, 49, 22), false},
                      PillCase{"skin_progress.png", "progress_extract", QRect(30, 59, 58, 20), true},
                      PillCase{"skin_progress.png", "progress_cancel", QRect(266, 60, 52, 19), false}),
    [](const ::testing::TestParamInfo<PillCase>& info) { return std::string(info.param.name); });

TEST(MainSkin, BlackStripWithALightFrame) {
  const QImage img = Skin("skin_main.png");
  ASSERT_FALSE(img.isNull());
  // Black exactly from (30,220) to (369,234), behind the scrolling text and the entry line.
  EXPECT_TRUE(All(img, QRect(QPoint(30, 220), QPoint(369, 234)), IsBlack));
  // The frame round it is light on all four sides.
  for (const QPoint p :
       {QPoint(29, 227), QPoint(370, 227), QPoint(200, 219), QPoint(200, 235), QPoint(28, 220), QPoint(371, 234)})
    EXPECT_TRUE(std::min({qRed(img.pixel(p)), qGreen(img.pixel(p)), qBlue(img.pixel(p))}) >= 140)
        << "frame at " << p.x() << "," << p.y();
}

TEST(MainSkin, OpenBackdropWhereTheTextsAreDrawn) {
  const QImage img = Skin("skin_main.png");
  ASSERT_FALSE(img.isNull());
  // Title and subtitle are white: plain dark blue behind them.
  for (const QRect r : {QRect(12, 45, 224, 23), QRect(13, 79, 222, 16)}) {
    EXPECT_TRUE(All(img, r, IsBlue)) << r.x() << "," << r.y();
    EXPECT_TRUE(All(img, r, IsDark)) << r.x() << "," << r.y();
  }
  // The notes are black: a light, plain area behind them.
  EXPECT_TRUE(All(img, QRect(139, 130, 124, 79), IsLight));
  // The rest of the window is the blue backdrop.
  EXPECT_TRUE(IsBlue(img.pixel(60, 20)));
  EXPECT_TRUE(IsBlue(img.pixel(80, 240)));
}

TEST(BrowseSkin, FramedPanelWithFieldsAndPrintedCaptions) {
  const QImage img = Skin("skin_browse.png");
  ASSERT_FALSE(img.isNull());
  // A bluish frame with rounded corners on the black window.
  EXPECT_TRUE(IsBlack(img.pixel(0, 0)));
  EXPECT_TRUE(IsBlack(img.pixel(249, 269)));
  EXPECT_TRUE(IsBlue(img.pixel(3, 135)));
  EXPECT_TRUE(IsBlue(img.pixel(246, 135)));
  EXPECT_TRUE(IsBlue(img.pixel(125, 2)));
  // Dark fields behind the drive selector, the space figures, the directory list and the edit.
  for (const QRect r :
       {QRect(25, 16, 201, 20), QRect(162, 41, 65, 27), QRect(25, 76, 201, 100), QRect(25, 185, 201, 22)})
    EXPECT_TRUE(All(img, r, IsDark)) << r.x() << "," << r.y();
  // Printed captions to the left of the free and the needed space, on the labels' rows.
  for (const QRect r : {QRect(20, 41, 135, 13), QRect(20, 54, 135, 13)})
    EXPECT_GE(Count(img, r, [](QRgb p) { return QColor(p).lightness() > 150; }), 40) << r.y();
  // Nothing printed between the caption rows and the list.
  EXPECT_EQ(Count(img, QRect(20, 70, 210, 3), [](QRgb p) { return QColor(p).lightness() > 150; }), 0);
}

TEST(ProgressSkin, GaugeGroovesUnderTheGauges) {
  const QImage img = Skin("skin_progress.png");
  ASSERT_FALSE(img.isNull());
  for (const QRect gauge : {QRect(24, 15, 303, 6), QRect(24, 30, 303, 6)}) {
    EXPECT_TRUE(All(img, gauge, IsBlack));
    // The groove is a little larger than the gauge and stands out from the panel.
    EXPECT_TRUE(IsDark(img.pixel(gauge.left() - 2, gauge.center().y())));
    EXPECT_TRUE(IsDark(img.pixel(gauge.right() + 2, gauge.center().y())));
  }
  // The panel shows between the two grooves.
  EXPECT_FALSE(IsBlack(img.pixel(150, 26)));
  EXPECT_TRUE(IsBlue(img.pixel(2, 50)));
  EXPECT_TRUE(IsBlack(img.pixel(0, 0)));
}

}  // namespace
