// Tests of the toolkit's drawing layer and windowless controls: timer, gauge, fonts, DrawText,
// bitmaps, canvases and the label.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Controls.h"
#include "Forms.h"
#include "Graphics.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

namespace {

// Pumps the event loop for the given time, as a running program would.
void PumpFor(int Milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  while (std::chrono::steady_clock::now() < end) Application->ProcessMessages();
}

// A picture filled with one colour, its canvas set up for text in Arial.
void Prepare(TBitmap& B, int W, int H, TColor Back, int FontHeight = -24) {
  B.SetSize(W, H);
  TCanvas& c = *B.Canvas();
  c.Brush()->SetColor(Back);
  c.FillRect(Rect(0, 0, W, H));
  c.Brush()->SetStyle(TBrushStyle::bsClear);
  c.Font()->SetName("Arial");
  c.Font()->SetHeight(FontHeight);
  c.Font()->SetStyle(fsBold);
  c.Font()->SetColor(clBlack);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Timer

TEST(Timer, TicksOnTheEventLoopUntilSwitchedOff) {
  TTimer timer(nullptr);
  timer.SetInterval(10);
  int ticks = 0;
  timer.OnTimer = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &timer);
    if (++ticks == 3) timer.SetEnabled(false);
  };
  PumpFor(250);
  EXPECT_EQ(ticks, 3);
}

TEST(Timer, DropsATickDueWhenItWasSwitchedOff) {
  // Both fall due in the same pass of the event loop; the first switches the second off.
  TTimer first(nullptr), second(nullptr);
  first.SetEnabled(false);
  second.SetEnabled(false);
  first.SetInterval(40);
  second.SetInterval(40);
  int firstTicks = 0, secondTicks = 0;
  first.OnTimer = [&](TObject*) {
    ++firstTicks;
    second.SetEnabled(false);
    first.SetEnabled(false);
  };
  second.OnTimer = [&](TObject*) { ++secondTicks; };
  first.SetEnabled(true);
  second.SetEnabled(true);
  // Block past both due times, so that they are delivered together.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
  while (std::chrono::steady_clock::now() < until) {
  }
  PumpFor(100);
  EXPECT_EQ(firstTicks, 1);
  EXPECT_EQ(secondTicks, 0);
}

TEST(Timer, ExceptionFromTickReachesApplicationHandler) {
  std::vector<std::string> seen;
  Application->OnException = [&](TObject*, const std::exception* E) { seen.push_back(E ? E->what() : "?"); };
  TTimer timer(nullptr);
  timer.SetInterval(5);
  timer.OnTimer = [&](TObject*) {
    timer.SetEnabled(false);
    throw std::runtime_error("tick failed");
  };
  PumpFor(100);
  Application->OnException = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "tick failed");
}

TEST(Timer, ReadsLayoutProperties) {
  TTimer timer(nullptr);
  TLayoutValue v;
  v.Kind = TLayoutValue::TKind::Integer;
  v.Int = 30;
  EXPECT_TRUE(timer.ReadProperty("Interval", v, nullptr));
  v.Kind = TLayoutValue::TKind::Ident;
  v.Str = "False";
  EXPECT_TRUE(timer.ReadProperty("Enabled", v, nullptr));
  EXPECT_EQ(timer.Interval(), 30);
  EXPECT_FALSE(timer.Enabled());
}

// ---------------------------------------------------------------------------------------------
// Gauge

struct GaugeCase {
  const char* name;
  int Min, Max, Set, Expected, Percent;
};

class GaugeClamping : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(GaugeClamping, ClampsProgressIntoItsRange) {
  const GaugeCase& p = GetParam();
  TGauge g(nullptr);
  g.SetMaxValue(p.Max);
  g.SetMinValue(p.Min);
  g.SetProgress(p.Set);
  EXPECT_EQ(g.Progress(), p.Expected);
  EXPECT_EQ(g.PercentDone(), p.Percent);
}

INSTANTIATE_TEST_SUITE_P(
    Gauge, GaugeClamping,
    ::testing::Values(GaugeCase{"Inside", 0, 100, 50, 50, 50}, GaugeCase{"AboveTheMaximum", 0, 100, 150, 100, 100},
                      GaugeCase{"BelowTheMinimum", 0, 100, -5, 0, 0}, GaugeCase{"OffsetRange", 10, 20, 15, 15, 50},
                      GaugeCase{"EmptyRange", 0, 0, 7, 0, 0}, GaugeCase{"OneStepRange", 0, 1, 1, 1, 100},
                      GaugeCase{"NegativeRange", -10, 10, -20, -10, 0}),
    CaseName());

TEST(Gauge, RefusesARangeWithItsMaximumBelowItsMinimum) {
  TGauge g(nullptr);
  g.SetMaxValue(50);
  g.SetProgress(40);
  EXPECT_THROW(g.SetMaxValue(-1), EToolkitError);
  EXPECT_EQ(g.MaxValue(), 50);
  EXPECT_THROW(g.SetMinValue(51), EToolkitError);
  EXPECT_EQ(g.MinValue(), 0);
  g.SetMinValue(50);  // an empty range is allowed
  EXPECT_EQ(g.Progress(), 50);
  g.SetMaxValue(60);
  g.SetMinValue(0);
  g.SetProgress(60);
  g.SetMaxValue(10);  // lowering the maximum pulls the position with it
  EXPECT_EQ(g.Progress(), 10);
}

TEST(Gauge, PaintsTheDonePartInForeColor) {
  TForm form(nullptr);
  form.SetClientSize(120, 20);
  TGauge g(&form);
  g.SetParent(&form);
  g.SetBounds(10, 5, 102, 6);
  g.SetShowText(false);
  g.SetForeColor(clWhite);
  g.SetBackColor(clBlack);
  g.SetColor(clBlack);
  g.SetProgress(25);
  TBitmap shot;
  GrabControl(g, shot);
  ASSERT_EQ(shot.Width(), 102);
  EXPECT_EQ(shot.Pixel(10, 3), clWhite);
  EXPECT_EQ(shot.Pixel(24, 3), clWhite);
  EXPECT_EQ(shot.Pixel(27, 3), clBlack);
  EXPECT_EQ(shot.Pixel(90, 3), clBlack);
}

// ---------------------------------------------------------------------------------------------
// Fonts

struct SizeCase {
  const char* name;
  int PixelsPerInch, Points, Height;
};

class FontSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FontSize, ConvertsPointsToPixelHeightAndBack) {
  const SizeCase& p = GetParam();
  TFont f;
  f.SetPixelsPerInch(p.PixelsPerInch);
  f.SetSize(p.Points);
  EXPECT_EQ(f.Height(), p.Height);
  EXPECT_EQ(f.Size(), p.Points);
}

INSTANTIATE_TEST_SUITE_P(Font, FontSize,
                         ::testing::Values(SizeCase{"Dpi96Points14", 96, 14, -19}, SizeCase{"Dpi96Points9", 96, 9, -12},
                                           SizeCase{"Dpi96Points10", 96, 10, -13}, SizeCase{"Dpi96Points8", 96, 8, -11},
                                           SizeCase{"Dpi120Points10", 120, 10, -17},
                                           SizeCase{"Dpi120Points14", 120, 14, -23},
                                           SizeCase{"Dpi144Points9", 144, 9, -18}),
                         CaseName());

TEST(Font, NotifiesRealChangesOnly) {
  TFont f;
  int changes = 0;
  f.OnChange = [&](TObject*) { ++changes; };
  f.SetName("Arial");
  f.SetName("Arial");
  f.SetHeight(-12);
  f.SetColor(clWhite);
  f.SetStyle(fsBold);
  f.SetPitch(TFontPitch::fpFixed);
  EXPECT_EQ(changes, 5);
  TFont copy;
  copy.Assign(f);
  f.Assign(copy);  // same attributes
  EXPECT_EQ(changes, 5);
  copy.SetColor(clRed);
  f.Assign(copy);
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(f.Color(), clRed);
}

TEST(Font, MapsRequestsToInstalledFaces) {
  const std::pair<std::pair<const char*, TFontPitch>, const char*> cases[] = {
      {{"Arial", TFontPitch::fpDefault}, "Liberation Sans"},
      {{"Arial", TFontPitch::fpFixed}, "Liberation Mono"},
      {{"MS Sans Serif", TFontPitch::fpDefault}, "DejaVu Sans"},
      {{"Terminal", TFontPitch::fpFixed}, "Terminus (TTF)"},
      {{"Courier New", TFontPitch::fpDefault}, "Liberation Mono"},
  };
  for (const auto& [request, face] : cases) {
    TFont f;
    f.SetName(request.first);
    f.SetPitch(request.second);
    EXPECT_EQ(FontFaceName(f), face) << request.first;
  }
}

TEST(Font, MetricsFollowTheHeightConvention) {
  TBitmap b;
  b.SetSize(4, 4);
  TCanvas& c = *b.Canvas();
  c.Font()->SetName("Arial");
  c.Font()->SetStyle(fsBold);
  c.Font()->SetHeight(-12);  // character height 12: the cell is taller by the internal leading
  TTextMetric tm = c.TextMetrics();
  EXPECT_EQ(tm.Height, 14);
  EXPECT_EQ(tm.InternalLeading, 2);
  EXPECT_EQ(tm.Ascent + tm.Descent, tm.Height);
  c.Font()->SetHeight(14);  // cell height 14
  tm = c.TextMetrics();
  EXPECT_LE(tm.Height, 14);
  EXPECT_GE(tm.Height, 13);
  EXPECT_EQ(c.TextHeight("x"), tm.Height);
}

// ---------------------------------------------------------------------------------------------
// DrawText

struct MeasureCase {
  const char* name;
  const char* Text;
  unsigned Format;
  const char* SameWidthAs;  // plain text of the same width
  int Lines;
};

class DrawTextMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(DrawTextMeasure, MeasuresWhatItWouldDraw) {
  const MeasureCase& p = GetParam();
  TBitmap b;
  Prepare(b, 10, 10, clWhite, -12);
  TCanvas& c = *b.Canvas();
  TRect r = Rect(5, 7, 5 + 1000, 7 + 100);
  const int h = DrawText(c, p.Text, r, p.Format | DT_CALCRECT);
  EXPECT_EQ(h, p.Lines * c.TextHeight("x"));
  EXPECT_EQ(r.Bottom - r.Top, h);
  EXPECT_EQ(r.Left, 5);
  EXPECT_EQ(r.Top, 7);
  if (p.SameWidthAs) {
    EXPECT_EQ(r.Width(), c.TextWidth(p.SameWidthAs)) << p.Text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DrawText, DrawTextMeasure,
    ::testing::Values(MeasureCase{"Plain", "Setup", 0, "Setup", 1}, MeasureCase{"Accelerator", "&Setup", 0, "Setup", 1},
                      MeasureCase{"DoubledAmpersand", "Tom && Jerry", 0, "Tom & Jerry", 1},
                      MeasureCase{"DoubledAmpersandNoPrefix", "Tom && Jerry", DT_NOPREFIX, "Tom && Jerry", 1},
                      MeasureCase{"AcceleratorNoPrefix", "&Setup", DT_NOPREFIX, "&Setup", 1},
                      MeasureCase{"ThreeLines", "one\ntwo\r\nthree", 0, "three", 3},
                      MeasureCase{"SingleLine", "one\ntwo", DT_SINGLELINE, "onetwo", 1},
                      MeasureCase{"Empty", "", 0, nullptr, 0}, MeasureCase{"TrailingAmpersand", "a&", 0, "a", 1}),
    CaseName());

TEST(DrawText, BreaksWordsToTheRectangleWidth) {
  TBitmap b;
  Prepare(b, 10, 10, clWhite, -12);
  TCanvas& c = *b.Canvas();
  const int width = c.TextWidth("install notes") + 2;
  TRect r = Rect(0, 0, width, 100);
  const int h = DrawText(c, "install notes for the demo", r, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(h, 3 * c.TextHeight("x"));  // "install notes" / "for the" / "demo"
  EXPECT_LE(r.Width(), width);
  // A single line ignores the word break.
  r = Rect(0, 0, width, 100);
  EXPECT_EQ(DrawText(c, "install notes for the demo", r, DT_WORDBREAK | DT_SINGLELINE | DT_CALCRECT),
            c.TextHeight("x"));
}

TEST(DrawText, ExpandsTabsToStopsOfEightAverageCharacters) {
  TBitmap b;
  Prepare(b, 10, 10, clWhite, -12);
  TCanvas& c = *b.Canvas();
  const int stop = 8 * c.TextMetrics().AveCharWidth;
  TRect r = Rect(0, 0, 1000, 100);
  DrawText(c, "a\tb", r, DT_EXPANDTABS | DT_CALCRECT);
  EXPECT_EQ(r.Width(), stop + c.TextWidth("b"));
}

struct PlaceCase {
  const char* name;
  unsigned Format;
  char Horizontal;  // l, c, r
  char Vertical;    // t, c, b
};

class DrawTextPlacement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(DrawTextPlacement, PlacesTheLineAsTheFlagsSay) {
  const PlaceCase& p = GetParam();
  TBitmap b;
  Prepare(b, 200, 60, clWhite);
  TRect r = Rect(20, 10, 180, 50);  // 160 x 40 inside a larger picture
  DrawText(*b.Canvas(), "HH", r, p.Format);
  const TInk ink = FindInk(b, clWhite);
  ASSERT_FALSE(ink.Empty());
  const int lh = b.Canvas()->TextHeight("HH");
  const int inkMid = (ink.MinX + ink.MaxX) / 2;
  switch (p.Horizontal) {
    case 'l':
      EXPECT_NEAR(ink.MinX, 20, 3);
      break;
    case 'r':
      EXPECT_NEAR(ink.MaxX, 179, 3);
      break;
    default:
      EXPECT_NEAR(inkMid, 100, 2);
      break;
  }
  // The cell of the line: capital letters fill it from the ascent line to the baseline.
  int cellTop = 10;
  if (p.Vertical == 'c') cellTop = 10 + (40 - lh) / 2;
  if (p.Vertical == 'b') cellTop = 50 - lh;
  EXPECT_GE(ink.MinY, cellTop);
  EXPECT_LT(ink.MaxY, cellTop + lh);
  EXPECT_GE(ink.MinX, 20);
  EXPECT_LE(ink.MaxX, 20 + 160);
}

INSTANTIATE_TEST_SUITE_P(
    DrawText, DrawTextPlacement,
    ::testing::Values(PlaceCase{"LeftTop", DT_LEFT | DT_TOP, 'l', 't'}, PlaceCase{"CentreTop", DT_CENTER, 'c', 't'},
                      PlaceCase{"RightTop", DT_RIGHT, 'r', 't'},
                      PlaceCase{"CentreCentreSingleLine", DT_CENTER | DT_VCENTER | DT_SINGLELINE, 'c', 'c'},
                      PlaceCase{"RightBottomSingleLine", DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, 'r', 'b'},
                      PlaceCase{"VerticalCentreNeedsSingleLine", DT_VCENTER, 'l', 't'}),
    CaseName());  // vertical flags need a single line

TEST(DrawText, UnderlinesTheAcceleratorCharacter) {
  TBitmap plain, marked, escaped;
  Prepare(plain, 80, 40, clWhite);
  Prepare(marked, 80, 40, clWhite);
  Prepare(escaped, 80, 40, clWhite);
  TRect r = Rect(0, 0, 80, 40);
  DrawText(*plain.Canvas(), "H", r, 0);
  r = Rect(0, 0, 80, 40);
  DrawText(*marked.Canvas(), "&H", r, 0);
  r = Rect(0, 0, 80, 40);
  DrawText(*escaped.Canvas(), "&H", r, DT_NOPREFIX);
  const int baseline = plain.Canvas()->TextMetrics().Ascent;
  const TRect below = Rect(0, baseline, 80, 40);
  EXPECT_TRUE(FindInk(plain, clWhite, below).Empty());
  const TInk underline = FindInk(marked, clWhite, below);
  ASSERT_FALSE(underline.Empty());
  const TInk letter = FindInk(plain, clWhite);
  EXPECT_LE(underline.MinX, letter.MinX + 1);  // under the H itself
  EXPECT_GE(underline.MaxX, letter.MaxX - 1);
  // With prefixes off the ampersand is drawn: the ink starts further left... and grows wider.
  EXPECT_GT(FindInk(escaped, clWhite).Count, FindInk(plain, clWhite).Count);
}

TEST(DrawText, ClipsToTheRectangleAndFillsTheCellWithASolidBrush) {
  TBitmap b;
  Prepare(b, 200, 40, clWhite);
  TRect r = Rect(50, 5, 90, 35);
  b.Canvas()->Brush()->SetColor(clYellow);
  DrawText(*b.Canvas(), "WWWWWWWWWWWWWW", r, 0);
  const TInk ink = FindInk(b, clWhite);
  EXPECT_GE(ink.MinX, 50);
  EXPECT_LE(ink.MaxX, 89);
  EXPECT_GT(CountColor(b, clYellow, Rect(50, 5, 90, 35)), 0);
}

TEST(DrawText, ALongLineIsDrawnTheSameWhereverItIsCut) {
  // Of a long line only the glyphs near the surface are drawn; the pixels must not show it.
  NoFontSmoothing crisp;
  std::string line;
  while (line.size() < 300) line += "Welcome to the demo suite, 40% done. ";
  TBitmap whole, window;
  Prepare(whole, 2600, 30, clBlack, -12);
  Prepare(window, 300, 30, clBlack, -12);
  whole.Canvas()->Font()->SetColor(clWhite);
  window.Canvas()->Font()->SetColor(clWhite);
  ASSERT_GT(whole.Canvas()->TextWidth(line), 1500);
  whole.Canvas()->TextOut(0, 5, line);
  for (int offset : {0, 7, 999, 1200}) {
    window.Canvas()->Brush()->SetColor(clBlack);
    window.Canvas()->FillRect(Rect(0, 0, 300, 30));
    window.Canvas()->Brush()->SetStyle(TBrushStyle::bsClear);
    window.Canvas()->TextOut(-offset, 5, line);
    int differing = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 300; ++x)
        if (window.Pixel(x, y) != whole.Pixel(x + offset, y)) ++differing;
    EXPECT_EQ(differing, 0) << offset;
  }
  EXPECT_GT(FindInk(window, clBlack).Count, 100);
}

struct EllipsisCase {
  const char* name;
  const char* Text;
  unsigned Format;
  int Width;
  const char* Starts;  // the result starts with this
  const char* Ends;    // and ends with this
  bool Whole;          // the text fits and is kept whole
};

class Ellipsis : public ::testing::TestWithParam<EllipsisCase> {};

TEST_P(Ellipsis, ShortensToFitTheWidth) {
  const EllipsisCase& p = GetParam();
  TBitmap b;
  Prepare(b, 10, 10, clWhite, -11);
  TCanvas& c = *b.Canvas();
  const std::string out = EllipsizeText(c, p.Text, p.Width, p.Format);
  if (p.Whole) {
    EXPECT_EQ(out, p.Text);
    return;
  }
  EXPECT_LE(c.TextWidth(out), p.Width) << out;
  EXPECT_NE(out.find("..."), std::string::npos) << out;
  EXPECT_EQ(out.rfind(p.Starts, 0), 0u) << out;
  EXPECT_TRUE(out.size() >= strlen(p.Ends) && out.compare(out.size() - strlen(p.Ends), std::string::npos, p.Ends) == 0)
      << out;
}

INSTANTIATE_TEST_SUITE_P(
    DrawText, Ellipsis,
    ::testing::Values(
        EllipsisCase{"ShortPathWhole", "C:\\Games\\setup.exe", DT_PATH_ELLIPSIS, 300, "", "", true},
        EllipsisCase{"WindowsPath", "C:\\Program Files\\Zindra Demo Suite\\Shared Components\\Runtime\\setup.exe",
                     DT_PATH_ELLIPSIS, 200, "C:\\Prog", "...\\setup.exe", false},
        EllipsisCase{"UnixPath", "/home/user/Programs/Zindra Demo Suite/shared/runtime/libraries/setup.bin",
                     DT_PATH_ELLIPSIS, 200, "/home/", ".../setup.bin", false},
        EllipsisCase{"LongFileName", "C:\\Games\\a_very_long_file_name_that_will_not_fit_anywhere_at_all.dat",
                     DT_PATH_ELLIPSIS, 120, "...", "at_all.dat", false},
        EllipsisCase{"EndEllipsis", "Installing the demo suite now, please wait", DT_END_ELLIPSIS, 120, "Installing",
                     "...", false},
        EllipsisCase{"ShortTextWhole", "Short", DT_END_ELLIPSIS, 120, "", "", true}),
    CaseName());

// ---------------------------------------------------------------------------------------------
// Bitmaps and canvases

TEST(Bitmap, ResizeKeepsTheOverlapAndAddsWhite) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  b.SetSize(4, 4);
  b.Canvas()->Brush()->SetColor(clRed);
  b.Canvas()->FillRect(Rect(0, 0, 4, 4));
  b.SetSize(6, 3);
  EXPECT_EQ(b.Pixel(3, 2), clRed);
  EXPECT_EQ(b.Pixel(5, 0), clWhite);
  EXPECT_EQ(b.Pixel(6, 0), clNone);
}

TEST(Bitmap, CopyIsIndependentAndTransparentColourIsBottomLeft) {
  TBitmap a;
  a.SetSize(3, 3);
  a.Canvas()->SetPixel(0, 2, clFuchsia);
  TBitmap b;
  b.Assign(a);
  b.Canvas()->SetPixel(1, 1, clBlue);
  EXPECT_EQ(a.Pixel(1, 1), clWhite);
  EXPECT_EQ(b.Pixel(1, 1), clBlue);
  EXPECT_EQ(b.TransparentColor(), clFuchsia);
  b.SetMonochrome(true);  // a two-colour picture's transparent colour is white
  EXPECT_TRUE(b.Monochrome());
  EXPECT_EQ(b.TransparentColor(), clWhite);
}

TEST(Bitmap, LoadsAPngFile) {
  TempDir dir;
  TBitmap a;
  a.SetSize(5, 2);
  a.Canvas()->SetPixel(4, 1, clLime);
  ASSERT_TRUE(a.SaveToFile(dir / "p.png"));
  TBitmap b;
  int changes = 0;
  b.OnChange = [&](TObject*) { ++changes; };
  b.LoadFromFile(dir / "p.png");
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Pixel(4, 1), clLime);
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(b.LoadFromFile(dir / "missing.png"), EToolkitError);
  EXPECT_THROW(b.LoadFromResource("no_such_picture"), EToolkitError);
}

TEST(Canvas, BrushCopyReplacesTheTransparentColour) {
  TBitmap glyph;
  glyph.SetSize(2, 2);
  glyph.Canvas()->SetPixel(0, 0, clFuchsia);
  glyph.Canvas()->SetPixel(1, 0, clBlue);
  glyph.Canvas()->SetPixel(0, 1, clFuchsia);
  glyph.Canvas()->SetPixel(1, 1, clRed);
  TBitmap target;
  target.SetSize(8, 8);
  target.Canvas()->Brush()->SetColor(clGreen);
  target.Canvas()->BrushCopy(Rect(2, 2, 6, 6), glyph, Rect(0, 0, 2, 2), clFuchsia);  // stretched 2x
  EXPECT_EQ(target.Pixel(2, 2), clGreen);
  EXPECT_EQ(target.Pixel(3, 5), clGreen);
  EXPECT_EQ(target.Pixel(4, 2), clBlue);
  EXPECT_EQ(target.Pixel(5, 5), clRed);
  EXPECT_EQ(target.Pixel(1, 1), clWhite);
  target.Canvas()->CopyRect(Rect(0, 0, 2, 2), *glyph.Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(target.Pixel(0, 0), clFuchsia);
}

TEST(Canvas, ClipRectOfABitmapIsTheWholePicture) {
  TBitmap b;
  b.SetSize(7, 5);
  EXPECT_EQ(b.Canvas()->ClipRect(), Rect(0, 0, 7, 5));
}

// ---------------------------------------------------------------------------------------------
// Label

class LabelOnSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    Form.SetClientSize(200, 60);
    Skin.SetParent(&Form);
    Skin.SetBounds(0, 0, 200, 60);
    Skin.Picture()->SetSize(200, 60);
    Skin.Picture()->Canvas()->Brush()->SetColor(clNavy);
    Skin.Picture()->Canvas()->FillRect(Rect(0, 0, 200, 60));
    Label.SetParent(&Form);
    Label.SetAutoSize(false);
    Label.SetBounds(10, 10, 150, 40);
    Label.Font()->SetName("Arial");
    Label.Font()->SetHeight(-24);
    Label.Font()->SetStyle(fsBold);
    Label.Font()->SetColor(clYellow);
  }
  TBitmap Shot() {
    TBitmap b;
    GrabControl(Label, b);
    return b;
  }
  TForm Form{nullptr};
  TImage Skin{&Form};
  TLabel Label{&Form};
};

TEST_F(LabelOnSkin, TransparentLabelLeavesTheSkinAndOpaqueFillsItsColor) {
  Label.SetTransparent(true);
  Label.SetCaption("");
  TBitmap b = Shot();
  EXPECT_EQ(CountColor(b, clNavy, Rect(0, 0, 150, 40)), 150 * 40);
  Label.SetTransparent(false);
  Label.SetColor(clMaroon);
  b = Shot();
  EXPECT_EQ(CountColor(b, clMaroon, Rect(0, 0, 150, 40)), 150 * 40);
}

TEST_F(LabelOnSkin, DisabledTextIsGreyOverALightCopy) {
  NoFontSmoothing crisp;
  Label.SetTransparent(true);
  Label.SetCaption("IH");
  const TBitmap enabled = Shot();
  Label.SetEnabled(false);
  const TBitmap disabled = Shot();
  const TColor grey = ColorToRGB(clBtnShadow), light = ColorToRGB(clBtnHighlight);
  ASSERT_NE(grey, light);
  int greyAtText = 0, lightBelowRight = 0, yellow = 0, textPixels = 0;
  for (int y = 0; y < 39; ++y)
    for (int x = 0; x < 149; ++x) {
      if (enabled.Pixel(x, y) != clYellow) continue;
      ++textPixels;
      if (disabled.Pixel(x, y) == grey) ++greyAtText;
      if (enabled.Pixel(x + 1, y + 1) != clYellow && disabled.Pixel(x + 1, y + 1) == light) ++lightBelowRight;
    }
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 150; ++x)
      if (disabled.Pixel(x, y) == clYellow) ++yellow;
  ASSERT_GT(textPixels, 50);
  EXPECT_EQ(greyAtText, textPixels);
  EXPECT_GT(lightBelowRight, 10);
  EXPECT_EQ(yellow, 0);
}

TEST_F(LabelOnSkin, AutoSizeFitsTheCaptionAndKeepsARightEdge) {
  Label.SetAutoSize(true);
  Label.SetCaption("Software Title");
  TBitmap probe;
  probe.SetSize(1, 1);
  probe.Canvas()->Font()->Assign(*Label.Font());
  EXPECT_EQ(Label.Width(), probe.Canvas()->TextWidth("Software Title"));
  EXPECT_EQ(Label.Height(), probe.Canvas()->TextHeight("x"));
  EXPECT_EQ(Label.Left(), 10);
  const int right = Label.Left() + Label.Width();
  Label.SetAlignment(TAlignment::taRightJustify);
  Label.SetCaption("Title");
  EXPECT_EQ(Label.Left() + Label.Width(), right);
  Label.SetCaption("");
  EXPECT_EQ(Label.Height(), probe.Canvas()->TextHeight("x"));  // an empty label keeps one line
}

TEST_F(LabelOnSkin, ReadsItsLayoutProperties) {
  auto ident = [](const char* s) {
    TLayoutValue v;
    v.Kind = TLayoutValue::TKind::Ident;
    v.Str = s;
    return v;
  };
  TLayoutValue text;
  text.Kind = TLayoutValue::TKind::String;
  text.Str = "Install notes:";
  TLayoutValue style;
  style.Kind = TLayoutValue::TKind::Set;
  style.Items = {"fsBold", "fsItalic"};
  TLayoutValue color;
  color.Kind = TLayoutValue::TKind::Integer;
  color.Int = 16777088;
  EXPECT_TRUE(Label.ReadProperty("Caption", text, nullptr));
  EXPECT_TRUE(Label.ReadProperty("Alignment", ident("taCenter"), nullptr));
  EXPECT_TRUE(Label.ReadProperty("Layout", ident("tlBottom"), nullptr));
  EXPECT_TRUE(Label.ReadProperty("Font.Style", style, nullptr));
  EXPECT_TRUE(Label.ReadProperty("Font.Color", color, nullptr));
  EXPECT_TRUE(Label.ReadProperty("Font.Pitch", ident("fpFixed"), nullptr));
  EXPECT_TRUE(Label.ReadProperty("Color", ident("clBlack"), nullptr));
  EXPECT_TRUE(Label.ReadProperty("Transparent", ident("True"), nullptr));
  EXPECT_FALSE(Label.ReadProperty("Alignment", ident("taMiddle"), nullptr));
  EXPECT_FALSE(Label.ReadProperty("Font.Style", ident("fsBold"), nullptr));
  EXPECT_EQ(Label.Caption(), "Install notes:");
  EXPECT_EQ(Label.Alignment(), TAlignment::taCenter);
  EXPECT_EQ(Label.Layout(), TTextLayout::tlBottom);
  EXPECT_EQ(Label.Font()->Style(), fsBold | fsItalic);
  EXPECT_EQ(Label.Font()->Color(), RGB(128, 255, 255));
  EXPECT_EQ(Label.Font()->Pitch(), TFontPitch::fpFixed);
  EXPECT_EQ(Label.Color(), clBlack);
  EXPECT_TRUE(Label.Transparent());
}
