// Tests of the ellipsis label: its format word, its setter rules, and what it draws over a skin
// for paths that fit and paths that do not.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <algorithm>
#include <string>

#include "Controls.h"
#include "EnhLabel.h"
#include "Forms.h"
#include "Graphics.h"
#include "support/Pixels.h"

namespace {

// Builds a layout value of identifier kind, which is how ReadProperty receives enumeration names
// such as esPath; the tests pass a null third argument with it.
TLayoutValue Ident(const char* S) {
  TLayoutValue v;
  v.Kind = TLayoutValue::TKind::Ident;
  v.Str = S;
  return v;
}

// Far wider than the 337-pixel main-window line in bold Arial, so the path ellipsis has to cut it,
// and its last segment, setup.exe, is what the shortened text must keep.
const char* const kLongPath =
    "C:\\Program Files\\Zindra Demo Suite\\Shared Components\\Runtime Libraries\\Version 1.0\\Documentation"
    "\\Examples and Templates\\setup.exe";

// A label lying on a navy skin, as the destination lines lie on the windows' pictures.
class Label95OnSkin : public ::testing::Test {
 protected:
  // The navy skin covers the whole 400 by 120 form, so every pixel a transparent label leaves
  // untouched is navy, and FindInk can treat any other colour as text.
  void SetUp() override {
    Form.SetClientSize(400, 120);
    Skin.SetParent(&Form);
    Skin.SetBounds(0, 0, 400, 120);
    Skin.Picture()->SetSize(400, 120);
    Skin.Picture()->Canvas()->Brush()->SetColor(clNavy);
    Skin.Picture()->Canvas()->FillRect(Rect(0, 0, 400, 120));
    Label.SetParent(&Form);
  }

  // The main window's destination line.
  void MainWindowLine() {
    // Auto-size goes off before SetBounds so the 337 by 14 rectangle stays as given; the centring
    // and shortening checks rely on that width.
    Label.SetAutoSize(false);
    Label.SetBounds(32, 22, 337, 14);
    Label.SetAlignment(TAlignment::taCenter);
    Label.SetTransparent(true);
    Label.SetShowEllipses(TEllipsesStyle::esPath);
    Label.Font()->SetName("Arial");
    Label.Font()->SetHeight(-9);
    Label.Font()->SetColor(clWhite);
    Label.Font()->SetStyle(fsBold);
  }

  // The progress window's destination line.
  void ProgressWindowLine() {
    // A left-justified 300 by 13 line in a fixed-pitch bold font; its colour value is the one
    // CountColor looks for in the left-alignment test.
    Label.SetAutoSize(false);
    Label.SetBounds(24, 50, 300, 13);
    Label.SetAlignment(TAlignment::taLeftJustify);
    Label.SetTransparent(true);
    Label.SetShowEllipses(TEllipsesStyle::esPath);
    Label.Font()->SetName("Arial");
    Label.Font()->SetHeight(-11);
    Label.Font()->SetColor(16777088);
    Label.Font()->SetStyle(fsBold);
    Label.Font()->SetPitch(TFontPitch::fpFixed);
  }

  // Renders the label as it stands on the form, skin included, into a fresh bitmap.
  TBitmap Shot() {
    TBitmap b;
    GrabControl(Label, b);
    return b;
  }

  // What DrawText shows for Text on the same skin, in the label's font and rectangle.
  TBitmap Expected(const std::string& Text, unsigned Format) {
    // The reference is built without the label: a navy fill, a clear brush so the text paints no
    // background, the label's font, and DrawText in a rectangle of the label's size at 0,0. A
    // pixel-equal match with Shot means the label drew exactly this text with these flags.
    TBitmap b;
    b.SetSize(Label.Width(), Label.Height());
    TCanvas& c = *b.Canvas();
    c.Brush()->SetColor(clNavy);
    c.FillRect(Rect(0, 0, b.Width(), b.Height()));
    c.Brush()->SetStyle(TBrushStyle::bsClear);
    c.Font()->Assign(*Label.Font());
    TRect r = Rect(0, 0, b.Width(), b.Height());
    DrawText(c, Text, r, Format);
    return b;
  }

  // The 1 by 1 bitmap only carries the label's font for measuring; nothing is drawn on it.
  int Width(const std::string& Text) {
    TBitmap b;
    b.SetSize(1, 1);
    b.Canvas()->Font()->Assign(*Label.Font());
    return b.Canvas()->TextWidth(Text);
  }

  // Members are built in declaration order, so Form exists before Skin and Label take its address
  // as their owner, and they are destroyed before it.
  TForm Form{nullptr};
  TImage Skin{&Form};
  TLabel95 Label{&Form};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Format word and setters

struct FormatCase {
  // name becomes the test's suffix through CaseName, and Format is the whole word DrawFormat must
  // return for the four settings.
  const char* name;
  TAlignment Alignment;
  bool WordWrap;
  TVerticalAlignment Vertical;
  TEllipsesStyle Ellipses;
  unsigned Format;
};

class LabelFormat : public ::testing::TestWithParam<FormatCase> {};

// The whole word is compared, so an extra flag fails the test just as a missing one does.
TEST_P(LabelFormat, CombinesTheFlagsOfItsSettings) {
  const FormatCase& p = GetParam();
  TLabel95 l(nullptr);
  l.SetAlignment(p.Alignment);
  l.SetWordWrap(p.WordWrap);
  l.SetVerticalAlignment(p.Vertical);
  l.SetShowEllipses(p.Ellipses);
  EXPECT_EQ(l.DrawFormat(), p.Format);
}

// The first two cases differ only in alignment, and their words, 0x4041 and 0x4040, differ by 1,
// so centring adds that single bit on top of the path-ellipsis word.
INSTANTIATE_TEST_SUITE_P(EnhLabel, LabelFormat,
                         ::testing::Values(FormatCase{"CentredPathEllipsis", TAlignment::taCenter, false,
                                                      TVerticalAlignment::vaTop, TEllipsesStyle::esPath, 0x4041},
                                           FormatCase{"LeftPathEllipsis", TAlignment::taLeftJustify, false,
                                                      TVerticalAlignment::vaTop, TEllipsesStyle::esPath, 0x4040},
                                           FormatCase{"RightWordWrap", TAlignment::taRightJustify, true,
                                                      TVerticalAlignment::vaTop, TEllipsesStyle::esNone, 0x52},
                                           FormatCase{"LeftEndEllipsisCentredVertically", TAlignment::taLeftJustify,
                                                      false, TVerticalAlignment::vaCenter, TEllipsesStyle::esEnd,
                                                      0x8064},
                                           FormatCase{"CentredWordWrapAtTheBottom", TAlignment::taCenter, true,
                                                      TVerticalAlignment::vaBottom, TEllipsesStyle::esNone, 0x79}),
                         CaseName());

// A new label draws its whole text from the top, sizes itself, and treats & as an accelerator
// mark.
TEST(EnhLabel, StartsWithoutShorteningAtTheTop) {
  TLabel95 l(nullptr);
  EXPECT_EQ(l.ShowEllipses(), TEllipsesStyle::esNone);
  EXPECT_EQ(l.VerticalAlignment(), TVerticalAlignment::vaTop);
  EXPECT_TRUE(l.AutoSize());
  EXPECT_TRUE(l.ShowAccelChar());
}

// Turning on shortening freezes the current auto-sized width and height; a longer caption keeps
// width w, and turning shortening off again leaves auto-size off.
TEST(EnhLabel, ShorteningSwitchesAutoSizeOffAndKeepsTheSize) {
  TLabel95 l(nullptr);
  l.SetCaption("Destination: C:\\Games");
  const int w = l.Width(), h = l.Height();
  l.SetShowEllipses(TEllipsesStyle::esEnd);
  EXPECT_FALSE(l.AutoSize());
  EXPECT_EQ(l.Width(), w);
  EXPECT_EQ(l.Height(), h);
  l.SetCaption("Destination: C:\\Games\\a much longer folder name");
  EXPECT_EQ(l.Width(), w);
  l.SetShowEllipses(TEllipsesStyle::esNone);  // does not switch auto-size back on
  EXPECT_FALSE(l.AutoSize());
}

// Known names return true and are applied. Unknown ones return false and leave the earlier values,
// so after the failed reads the label still holds esPath and vaBottom. Reading ShowEllipses
// switches auto-size off, as the setter does.
TEST(EnhLabel, ReadsItsLayoutProperties) {
  TLabel95 l(nullptr);
  EXPECT_TRUE(l.ReadProperty("ShowEllipses", Ident("esPath"), nullptr));
  EXPECT_TRUE(l.ReadProperty("VerticalAlignment", Ident("vaBottom"), nullptr));
  EXPECT_TRUE(l.ReadProperty("Alignment", Ident("taCenter"), nullptr));
  EXPECT_FALSE(l.ReadProperty("ShowEllipses", Ident("esMiddle"), nullptr));
  EXPECT_FALSE(l.ReadProperty("VerticalAlignment", Ident("vaMiddle"), nullptr));
  EXPECT_EQ(l.ShowEllipses(), TEllipsesStyle::esPath);
  EXPECT_EQ(l.VerticalAlignment(), TVerticalAlignment::vaBottom);
  EXPECT_FALSE(l.AutoSize());
}

// ---------------------------------------------------------------------------------------------
// What it draws

TEST_F(Label95OnSkin, APathThatFitsIsDrawnWholeAndCentred) {
  MainWindowLine();
  const std::string path = "C:\\Games\\Demo\\setup.exe";
  Label.SetCaption(path);
  const TBitmap b = Shot();
  EXPECT_TRUE(SamePicture(b, Expected(path, DT_CENTER | DT_NOPREFIX)));
  const TInk ink = FindInk(b, clNavy);
  ASSERT_FALSE(ink.Empty());
  // The centre of the ink must lie within 2 pixels of column 168 (337/2 in integers), and its span
  // within 3 pixels of the measured text width, so nothing was cut.
  EXPECT_NEAR((ink.MinX + ink.MaxX) / 2, 337 / 2, 2);
  EXPECT_NEAR(ink.MaxX - ink.MinX + 1, Width(path), 3);
}

TEST_F(Label95OnSkin, APathThatFitsIsLeftAlignedInTheProgressWindow) {
  ProgressWindowLine();
  const std::string path = "Destination: C:\\Games\\Demo";
  Label.SetCaption(path);
  const TBitmap b = Shot();
  EXPECT_TRUE(SamePicture(b, Expected(path, DT_NOPREFIX)));
  const TInk ink = FindInk(b, clNavy);
  ASSERT_FALSE(ink.Empty());
  // The first ink column lies in 0 to 2, and more than 20 pixels carry the font colour inside the
  // 300 by 13 rectangle.
  EXPECT_LE(ink.MinX, 2);
  EXPECT_GT(CountColor(b, 16777088, Rect(0, 0, 300, 13)), 20);
}

TEST_F(Label95OnSkin, ALongPathKeepsItsStartAndItsFileName) {
  MainWindowLine();
  Label.SetCaption(kLongPath);
  const TBitmap b = Shot();
  EXPECT_EQ(Label.Caption(), kLongPath);  // the shortening exists only on the screen
  TCanvas probe;
  probe.Font()->Assign(*Label.Font());
  // The expected shortening is recomputed by EllipsizeText at 337 pixels on a canvas carrying the
  // same font.
  const std::string shown = EllipsizeText(probe, kLongPath, 337, DT_PATH_ELLIPSIS);
  EXPECT_EQ(shown.rfind("C:\\Program Files\\", 0), 0u) << shown;
  EXPECT_NE(shown.find("...\\setup.exe"), std::string::npos) << shown;
  EXPECT_LE(Width(shown), 337);
  // As much of the start as fits: one more of its characters would not.
  const size_t kept = shown.find("...");
  // If shown were "C:\\Program Files\\Zin...\\setup.exe", kept would be 20, and the first 21
  // characters plus the tail must be wider than 337.
  EXPECT_GT(Width(std::string(kLongPath).substr(0, kept + 1) + "...\\setup.exe"), 337);
  EXPECT_TRUE(SamePicture(b, Expected(shown, DT_CENTER | DT_NOPREFIX)));
  const TInk ink = FindInk(b, clNavy);
  // All ink stays in columns 0 to 336, inside the label.
  EXPECT_GE(ink.MinX, 0);
  EXPECT_LT(ink.MaxX, 337);
}

TEST_F(Label95OnSkin, EndEllipsisEndsAtTheRightEdge) {
  ProgressWindowLine();
  Label.SetShowEllipses(TEllipsesStyle::esEnd);
  const std::string text = "Destination: C:\\Program Files\\Zindra Demo Suite\\Shared Components";
  Label.SetCaption(text);
  const TBitmap b = Shot();
  TCanvas probe;
  probe.Font()->Assign(*Label.Font());
  const std::string shown = EllipsizeText(probe, text, 300, DT_END_ELLIPSIS);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  EXPECT_TRUE(SamePicture(b, Expected(shown, DT_NOPREFIX)));
  const TInk ink = FindInk(b, clNavy);
  // The last ink column must fall within one wide letter plus 3 pixels of the right edge at 300,
  // yet still inside it.
  EXPECT_GE(ink.MaxX, 300 - Width("W") - 3);
  EXPECT_LT(ink.MaxX, 300);
}

TEST_F(Label95OnSkin, AnAmpersandInAPathUnderlinesTheNextLetter) {
  // Without font smoothing, glyph edges are exact, so pixel-by-pixel comparisons hold.
  NoFontSmoothing crisp;
  ProgressWindowLine();
  Label.SetBounds(24, 40, 300, 30);
  // A 20-pixel font in a 30-pixel rectangle leaves room below the baseline for the underline.
  Label.Font()->SetHeight(-20);
  Label.SetCaption("C:\\Tom&Jerry");
  const TBitmap b = Shot();
  const TBitmap withoutMark = Expected("C:\\TomJerry", DT_NOPREFIX);
  const TBitmap withAmpersand = Expected("C:\\Tom&Jerry", DT_NOPREFIX);
  TCanvas probe;
  probe.Font()->Assign(*Label.Font());
  const int baseline = probe.TextMetrics().Ascent;
  EXPECT_FALSE(SamePicture(b, withAmpersand));
  // It is the text without the ampersand plus a line under the J, below the baseline.
  TInk underline;
  // Every pixel that differs from the rendering without the ampersand must lie at or below the
  // ascent row and within 1 pixel of the columns of the J, from TextWidth("C:\\Tom") to
  // TextWidth("C:\\TomJ").
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 300; ++x)
      if (b.Pixel(x, y) != withoutMark.Pixel(x, y)) {
        EXPECT_GT(y, baseline - 1) << x << "," << y;
        underline.MinX = std::min(underline.MinX, x);
        underline.MaxX = std::max(underline.MaxX, x);
        ++underline.Count;
      }
  ASSERT_FALSE(underline.Empty());
  EXPECT_NEAR(underline.MinX, probe.TextWidth("C:\\Tom"), 1);
  EXPECT_NEAR(underline.MaxX + 1, probe.TextWidth("C:\\TomJ"), 1);
}

TEST_F(Label95OnSkin, BottomAlignmentDrawsOneLineOnTheBottomEdge) {
  Label.SetAutoSize(false);
  Label.SetBounds(10, 10, 120, 60);
  Label.SetTransparent(true);
  Label.SetWordWrap(true);
  Label.Font()->SetName("Arial");
  Label.Font()->SetHeight(-12);
  Label.Font()->SetColor(clWhite);
  Label.SetCaption("Install notes that would wrap over three lines of this label");
  TBitmap b = Shot();
  // This assumes a 14-pixel line for 12-pixel Arial. At the top, the ink starts in the first line
  // and goes past row 28, so the text wraps over at least three lines.
  const int lh = 14;
  TInk ink = FindInk(b, clNavy);
  EXPECT_LT(ink.MinY, lh);  // top: wrapped over several lines from the top edge
  EXPECT_GT(ink.MaxY, 2 * lh);
  Label.SetVerticalAlignment(TVerticalAlignment::vaBottom);
  b = Shot();
  ink = FindInk(b, clNavy);
  // Aligned to the bottom, all ink falls within rows 46 to 59, which is only one line.
  EXPECT_GE(ink.MinY, 60 - lh);
  EXPECT_LT(ink.MaxY, 60);
  Label.SetVerticalAlignment(TVerticalAlignment::vaCenter);
  b = Shot();
  ink = FindInk(b, clNavy);
  // Centred, the ink falls within rows 23 to 36, since (60 - 14) / 2 is 23.
  EXPECT_GE(ink.MinY, (60 - lh) / 2);
  EXPECT_LT(ink.MaxY, (60 - lh) / 2 + lh);
}

TEST_F(Label95OnSkin, ADisabledLabelIsGreyUpAndLeftOverALightCopy) {
  NoFontSmoothing crisp;
  MainWindowLine();
  Label.Font()->SetHeight(-12);
  Label.Font()->SetColor(clYellow);
  Label.SetCaption("C:\\Games");
  const TBitmap enabled = Shot();
  Label.SetEnabled(false);
  const TBitmap disabled = Shot();
  const TColor grey = ColorToRGB(clGrayText), light = ColorToRGB(clBtnHighlight);
  ASSERT_NE(grey, light);
  int text = 0, greyShifted = 0, lightCopy = 0;
  // The loops start at 1 so that x - 1 and y - 1 stay inside the bitmap. Every yellow pixel of the
  // enabled text must appear grey one pixel up and to the left, and some must keep a light copy in
  // place.
  for (int y = 1; y < 14; ++y)
    for (int x = 1; x < 337; ++x) {
      if (enabled.Pixel(x, y) != clYellow) continue;
      ++text;
      if (disabled.Pixel(x - 1, y - 1) == grey) ++greyShifted;
      if (disabled.Pixel(x, y) == light) ++lightCopy;
    }
  ASSERT_GT(text, 30);
  EXPECT_EQ(greyShifted, text);
  EXPECT_GT(lightCopy, 5);
  // The light copy stands where the enabled text stood, and nothing keeps the font colour.
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 337; ++x) {
      if (disabled.Pixel(x, y) == light) {
        EXPECT_EQ(enabled.Pixel(x, y), clYellow) << x << "," << y;
      }
    }
  // No pixel of the disabled label keeps the yellow font colour.
  EXPECT_EQ(CountColor(disabled, clYellow, Rect(0, 0, 337, 14)), 0);
}

TEST_F(Label95OnSkin, AnEmptyOpaqueLabelFillsItsRectangle) {
  MainWindowLine();
  Label.SetCaption("");
  // An empty transparent label leaves all 337 × 14 = 4718 pixels navy; once it is opaque, all 4718
  // pixels are maroon.
  EXPECT_EQ(CountColor(Shot(), clNavy, Rect(0, 0, 337, 14)), 337 * 14);
  Label.SetTransparent(false);
  Label.SetColor(clMaroon);
  EXPECT_EQ(CountColor(Shot(), clMaroon, Rect(0, 0, 337, 14)), 337 * 14);
}
