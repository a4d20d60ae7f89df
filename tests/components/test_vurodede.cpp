// Tests of the scrolling text control: initial state, setter rules, the block geometry with its
// rounding, the step machine's event order, and what a painted frame shows.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Controls.h"
#include "Forms.h"
#include "Graphics.h"
#include "Vurodede.h"
#include "support/Pixels.h"

namespace {

// The control with its tick reachable, so that tests can step it without waiting for a timer.
class TTestVurodede : public TVurodede {
 public:
  // Passing no owner leaves the control unowned, so the stack object in each test is its only
  // owner.
  explicit TTestVurodede(TComponent* AOwner = nullptr) : TVurodede(AOwner) {}
  using TCustomVurodede::TimerTick;
  // Runs one step of the step machine at once with a null sender, so the StepMachine tests fix the
  // exact number of steps instead of waiting on the interval; when the control is disabled the
  // call does nothing.
  void Tick() { TimerTick(nullptr); }
};

// Records events and frames: every frame draws each line once, through OnDrawTextLine.
struct TRecorder {
  // One entry per event, the event's name followed by CurrentStep as it stood when the event
  // fired, e.g. "After3" or "Before0".
  std::vector<std::string> Events;
  // One entry per drawn line per frame, in drawing order, so a frame of two lines adds two values.
  std::vector<double> LinePercent;
  std::vector<double> GlyphPercent;
  int Frames = 0;

  // Replaces all five handlers on V, so a handler a test sets afterwards replaces the recording
  // one. The lambdas capture this, so the recorder must outlive every event V raises and must not
  // be copied or moved.
  explicit TRecorder(TVurodede& V) {
    V.OnBeforeFirstStep = [this, &V](TObject* S) {
      EXPECT_EQ(S, &V);
      // Checks that the sender is the control itself, then records the step number the event sees.
      Events.push_back("Before" + std::to_string(V.CurrentStep()));
    };
    V.OnStep = [this, &V](TObject*) { Events.push_back("Step" + std::to_string(V.CurrentStep())); };
    V.OnAfterLastStep = [this, &V](TObject*) { Events.push_back("After" + std::to_string(V.CurrentStep())); };
    // Neither the text nor the font is changed here, so recording has no effect on what is
    // painted.
    V.OnDrawTextLine = [this](TObject*, std::string&, TFont*, TTextStyle, int LineIndex, double Percent) {
      if (LineIndex == 0) ++Frames;
      LinePercent.push_back(Percent);
    };
    V.OnDrawGlyph = [this](TObject*, TBitmap*, double Percent) { GlyphPercent.push_back(Percent); };
  }
};

// A text that measures exactly Target pixels in the control's font: wide and narrow letters
// have fractional widths, so some mix of them hits any width.
std::string LineOfWidth(TVurodede& V, int Target) {
  // The control's canvas gets the control's font first, so the widths measured below match those
  // the control's layout uses.
  TCanvas& c = *V.Canvas();
  c.Font()->Assign(*V.Font());
  // Width of ten wide letters, used only to estimate a starting count; e.g. with tenWide 110 and
  // Target 2000 the loop starts at 2000 × 10 / 110 + 1 = 182 letters.
  const int tenWide = c.TextWidth("mmmmmmmmmm");
  // Counts down from one above the estimate, so the first base that fits is the widest one that
  // still leaves room for narrow letters.
  for (int wide = Target * 10 / tenWide + 1; wide >= 0; --wide) {
    const std::string base(static_cast<size_t>(wide), 'm');
    if (c.TextWidth(base) > Target) continue;
    // Narrow letters are added one at a time until the width equals Target or passes it; passing
    // it moves on to one wide letter fewer.
    for (int narrow = 0;; ++narrow) {
      const std::string t = base + std::string(static_cast<size_t>(narrow), 'i');
      const int w = c.TextWidth(t);
      if (w == Target) return t;
      if (w > Target) break;
    }
  }
  // No mix hit Target exactly; callers that need the width check for the empty result.
  return {};
}

// The main window's strip font.
void StripFont(TVurodede& V) {
  V.Font()->SetName("Arial");
  V.Font()->SetHeight(-12);
  V.Font()->SetStyle(fsBold);
  V.Font()->SetColor(clWhite);
}

// SetItems copies the list, so the local list may die at the end of the call.
void SetLine(TVurodede& V, const std::string& Line) {
  TStringList l;
  l.Add(Line);
  V.SetItems(l);
}

// The brush fills the whole bitmap, so every pixel holds Color until a test paints over it.
TBitmap SolidGlyph(int W, int H, TColor Color) {
  TBitmap b;
  b.SetSize(W, H);
  b.Canvas()->Brush()->SetColor(Color);
  b.Canvas()->FillRect(Rect(0, 0, W, H));
  return b;
}

TBitmap Shot(TControl& C) {
  TBitmap b;
  // GrabControl paints the control into b, so each shot shows one freshly painted frame.
  GrabControl(C, b);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Initial state and setters

static_assert(static_cast<int>(TScrollDirection::sdStatic) == 0 &&
              static_cast<int>(TScrollDirection::sdBottomToTop) == 4);
// These checks pin the ordinal values and the one-byte size of the enumerations, so the names in
// the tests below keep their numbering; taCenter, not left justify, is value 0.
static_assert(static_cast<int>(TTextAlignment::taCenter) == 0 && static_cast<int>(TTextAlignment::taRightJustify) == 2);
static_assert(static_cast<int>(TGlyphLayout::glGlyphTop) == 2 && static_cast<int>(TTextStyle::tsShaddow) == 3);
static_assert(static_cast<int>(TTopObject::taGlyph) == 0 && static_cast<int>(TTopObject::tsText) == 1);
static_assert(sizeof(TScrollDirection) == 1 && sizeof(TTextStyle) == 1 && sizeof(TTopObject) == 1);

// A control made without an owner or bounds still has a full default state; nothing is painted
// here, since no recorder is attached and the control is never shown.
TEST(Vurodede, NewControlHasItsInitialValues) {
  TVurodede v(nullptr);
  EXPECT_EQ(v.Width(), 300);
  EXPECT_EQ(v.Height(), 200);
  ASSERT_EQ(v.Items()->Count(), 1);
  // The default item is the control's own name, so a fresh control has one line to lay out.
  EXPECT_EQ((*v.Items())[0], "Vurodede");
  EXPECT_EQ(v.Font()->Name(), "Arial");
  EXPECT_EQ(v.Font()->Size(), 10);
  EXPECT_EQ(v.Font()->Color(), clBlack);
  EXPECT_EQ(v.Font()->Style(), 0);
  EXPECT_EQ(v.Color(), clBtnFace);
  EXPECT_EQ(v.ScrollDirection(), TScrollDirection::sdRightToLeft);
  EXPECT_EQ(v.TextAlignment(), TTextAlignment::taCenter);
  EXPECT_EQ(v.GlyphLayout(), TGlyphLayout::glGlyphLeft);
  EXPECT_EQ(v.TextStyle(), TTextStyle::tsNormal);
  EXPECT_EQ(v.TopObject(), TTopObject::tsText);
  EXPECT_EQ(v.Spacing(), 4);
  EXPECT_EQ(v.Steps(), 80);
  EXPECT_EQ(v.Interval(), 100);
  EXPECT_EQ(v.Depth(), 1);
  EXPECT_EQ(v.CurrentStep(), 0);
  EXPECT_TRUE(v.Continuous());
  EXPECT_TRUE(v.GlyphTransparent());
  // A new control is not running; the tests start its steps explicitly with SetEnabled(true).
  EXPECT_FALSE(v.Enabled());
  EXPECT_TRUE(v.Glyph()->Empty());
  EXPECT_TRUE(v.Opaque());
  EXPECT_EQ(v.ComponentCount(), 1);  // the step timer
}

// name becomes the generated test name through CaseName; Set is the value given to the setter,
// Expected the value read back.
struct ClampCase {
  const char* name;
  int Set, Expected;
};

class VurodedeInterval : public ::testing::TestWithParam<ClampCase> {};

TEST_P(VurodedeInterval, IsLimitedToOneToFiveThousand) {
  TVurodede v(nullptr);
  // Out-of-range values are clamped rather than refused: 0 and -5 give 1, 6000 gives 5000.
  v.SetInterval(GetParam().Set);
  EXPECT_EQ(v.Interval(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Vurodede, VurodedeInterval,
                         ::testing::Values(ClampCase{"ZeroBecomesOne", 0, 1}, ClampCase{"NegativeBecomesOne", -5, 1},
                                           ClampCase{"AboveTheMostBecomesFiveThousand", 6000, 5000},
                                           ClampCase{"FiveThousandKept", 5000, 5000}, ClampCase{"OneKept", 1, 1},
                                           ClampCase{"ThirtyKept", 30, 30}),
                         CaseName());

class VurodedeDepth : public ::testing::TestWithParam<ClampCase> {};

TEST_P(VurodedeDepth, IgnoresValuesOutsideZeroToTen) {
  TVurodede v(nullptr);
  v.SetTextStyle(TTextStyle::tsShaddow);
  // Values outside 0..10 are refused, so Depth keeps its default of 1, while 0 and 10 themselves
  // are accepted.
  v.SetDepth(GetParam().Set);
  EXPECT_EQ(v.Depth(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Vurodede, VurodedeDepth,
                         ::testing::Values(ClampCase{"ElevenIgnored", 11, 1}, ClampCase{"NegativeIgnored", -1, 1},
                                           ClampCase{"ZeroKept", 0, 0}, ClampCase{"TenKept", 10, 10},
                                           ClampCase{"ThreeKept", 3, 3}),
                         CaseName());

// Frames is how many frames the one SetCurrentStep call under test must paint.
struct StepCase {
  const char* name;
  int Set, Expected, Frames;
};

class VurodedeCurrentStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(VurodedeCurrentStep, AcceptsZeroToStepsAndPaintsAtOnce) {
  TTestVurodede v;
  v.SetSteps(10);
  // Steps and the starting step are set before the recorder exists, so the frame painted for step
  // 5 is not counted.
  v.SetCurrentStep(5);
  TRecorder rec(v);
  // A refused value and an unchanged step paint nothing; each accepted change paints exactly one
  // frame at once, with no timer involved.
  v.SetCurrentStep(GetParam().Set);
  EXPECT_EQ(v.CurrentStep(), GetParam().Expected);
  EXPECT_EQ(rec.Frames, GetParam().Frames);
}

INSTANTIATE_TEST_SUITE_P(Vurodede, VurodedeCurrentStep,
                         ::testing::Values(StepCase{"NegativeIgnored", -1, 5, 0},
                                           StepCase{"PastTheStepsIgnored", 11, 5, 0},
                                           StepCase{"SameStepPaintsNothing", 5, 5, 0}, StepCase{"LastStep", 10, 10, 1},
                                           StepCase{"FirstStep", 0, 0, 1}, StepCase{"MiddleStep", 6, 6, 1}),
                         CaseName());

// The control takes copies of the list, font and bitmap it is given: changing the originals
// afterwards leaves the control's values as they were when set.
TEST(Vurodede, StoresWithoutEffectAndCopiesWhatItIsGiven) {
  TTestVurodede v;
  TRecorder rec(v);
  v.SetSteps(3);  // Steps does not move CurrentStep and paints nothing
  v.SetScrollDirection(TScrollDirection::sdTopToBottom);
  v.SetContinuous(false);
  EXPECT_EQ(rec.Frames, 0);
  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  v.SetItems(lines);
  // Added after SetItems, so only the control's own copy of two lines counts.
  lines.Add("three");
  EXPECT_EQ(v.Items()->Count(), 2);
  TFont f;
  f.SetName("Courier New");
  f.SetHeight(-20);
  v.SetFont(f);
  f.SetHeight(-30);
  EXPECT_EQ(v.Font()->Height(), -20);
  TBitmap g = SolidGlyph(5, 6, clRed);
  v.SetGlyph(g);
  g.SetSize(1, 1);
  EXPECT_EQ(v.Glyph()->Width(), 5);
}

// LineHeight, TextWidth, BlockWidth and BlockHeight are recomputed whenever the font, style, depth
// or items change, including changes made directly through Items().
TEST(Vurodede, ChangesOfItsFontAndItemsRedoTheLayout) {
  TVurodede v(nullptr);
  StripFont(v);
  const int lh = v.LineHeight();
  EXPECT_EQ(lh, 16);  // cell 14 plus internal leading 2
  const int tw = v.TextWidth();
  v.SetTextStyle(TTextStyle::tsRaised);
  v.SetDepth(2);
  // A raised style of depth 2 adds 2 × Depth = 4 to both height and width: one band for the
  // highlight and one for the shadow.
  EXPECT_EQ(v.LineHeight(), lh + 4);
  EXPECT_EQ(v.TextWidth(), tw + 4);
  v.SetTextStyle(TTextStyle::tsShaddow);
  v.SetDepth(3);
  // A shadow adds Depth only, on one side: 16 + 3 = 19.
  EXPECT_EQ(v.LineHeight(), lh + 3);
  // Editing the list through Items() redoes the layout too, without a call to SetItems.
  v.Items()->Add("a second, longer line of text");
  EXPECT_GT(v.TextWidth(), tw + 3);
  EXPECT_EQ(v.BlockHeight(), 2 * v.LineHeight());
  // With no lines, the text column and the whole block collapse to zero, even with a raised or
  // shadowed style in effect.
  v.Items()->Clear();
  EXPECT_EQ(v.TextWidth(), 0);
  EXPECT_EQ(v.BlockWidth(), 0);
  EXPECT_EQ(v.BlockHeight(), 0);
}

// ---------------------------------------------------------------------------------------------
// Geometry

// The main window's strip: one line 2000 pixels wide in a control 339 x 12 with 1001 steps.
class MainStrip : public ::testing::Test {
 protected:
  // Width 339 plus the block width 2000 gives 2339 pixels of travel shared over 1001 steps.
  void SetUp() override {
    V.SetBounds(0, 0, 339, 12);
    StripFont(V);
    V.SetColor(clBlack);
    V.SetSteps(1001);
    // Exact width matters because every expected origin below is derived from a block exactly 2000
    // wide.
    Line = LineOfWidth(V, 2000);
    ASSERT_FALSE(Line.empty());
    SetLine(V, Line);
    ASSERT_EQ(V.BlockWidth(), 2000);
  }
  TTestVurodede V;
  std::string Line;
};

// Step is the CurrentStep to set; X is the block's expected left edge.
struct OriginCase {
  const char* name;
  int Step, X;
};

class MainStripOrigin : public MainStrip, public ::testing::WithParamInterface<OriginCase> {};

// The expected X follows nearest((1 − Step / 1001) × 2339) − 2000: step 1 gives nearest(2336.66) −
// 2000 = 337, and step 500 gives nearest(1170.66) − 2000 = -829.
TEST_P(MainStripOrigin, MovesTheBlockFromEntryToExit) {
  V.SetCurrentStep(GetParam().Step);
  const TPoint o = V.BlockOrigin();
  EXPECT_EQ(o.X, GetParam().X);
  // The 16-pixel line is centred in the 12-pixel height with truncating division, so it sticks out
  // 2 pixels above the control.
  EXPECT_EQ(o.Y, (12 - 16) / 2);
  // A single line as wide as the block starts at the block's own left edge, whatever the
  // alignment.
  EXPECT_EQ(V.LineLeft(2000, o.X), o.X);
}

INSTANTIATE_TEST_SUITE_P(Vurodede, MainStripOrigin,
                         ::testing::Values(OriginCase{"Step0", 0, 339}, OriginCase{"Step1", 1, 337},
                                           OriginCase{"Step2", 2, 334}, OriginCase{"Step500", 500, -829},
                                           OriginCase{"Step1000", 1000, -1998}, OriginCase{"Step1001", 1001, -2000}),
                         CaseName());

// Each SetCurrentStep paints one frame, so one percent is recorded per step. The values match (W −
// LineX) × 100 div (w + W): at step 500, LineX = -829 gives 1168 × 100 div 2339 = 49.
TEST_F(MainStrip, LinePercentDoneRunsFromZeroToHundred) {
  TRecorder rec(V);
  for (int step : {1, 500, 1001}) V.SetCurrentStep(step);
  EXPECT_EQ(rec.LinePercent, (std::vector<double>{0, 49, 100}));
}

// The recorder is attached after the direction change, so only the two steps below are recorded.
TEST_F(MainStrip, LeftToRightMirrorsTheMovement) {
  V.SetScrollDirection(TScrollDirection::sdLeftToRight);
  TRecorder rec(V);
  V.SetCurrentStep(1);
  EXPECT_EQ(V.BlockOrigin().X, -1998);  // nearest(2339 / 1001) - 2000
  V.SetCurrentStep(1001);
  // At the last step the block has fully entered at the right edge, 339, the mirror of -2000 for
  // right to left.
  EXPECT_EQ(V.BlockOrigin().X, 339);
  // (w + LineX) x 100 div (w + W)
  EXPECT_EQ(rec.LinePercent, (std::vector<double>{0, 100}));
}

// A 400-pixel line is centred in 339 pixels by (339 − 400) / 2, and the step number never moves
// it.
TEST_F(MainStrip, AStaticBlockWiderThanTheControlIsCentredWithANegativeOffset) {
  SetLine(V, LineOfWidth(V, 400));
  V.SetScrollDirection(TScrollDirection::sdStatic);
  for (int step : {0, 1, 777}) {
    V.SetCurrentStep(step);
    EXPECT_EQ(V.BlockOrigin().X, -30);  // -61 div 2 truncates toward zero
  }
}

// LineY is the expected top of the text; Percent is the value passed to OnDrawTextLine.
struct VerticalCase {
  const char* name;
  TScrollDirection Direction;
  int Step, LineY, Percent;
};

class VerticalPercent : public ::testing::TestWithParam<VerticalCase> {};

// Bottom to top, the line starts at 12 and rises 2 pixels per step, and the percent follows (12 −
// LineY) × 100 div 12, so it passes 100: step 14 gives 28 × 100 div 12 = 233. Top to bottom it
// follows (LineY + 16) × 100 div 28: step 4 gives 8 × 100 div 28 = 28.
TEST_P(VerticalPercent, FollowsTheLineThroughAControlTwelveHigh) {
  const VerticalCase& p = GetParam();
  TTestVurodede v;
  v.SetBounds(0, 0, 339, 12);
  StripFont(v);
  ASSERT_EQ(v.LineHeight(), 16);
  v.SetSteps(14);  // (BH + H) = 28 pixels in 14 steps of 2
  v.SetScrollDirection(p.Direction);
  // Starts from a different step, so the next SetCurrentStep is a change and paints exactly one
  // frame for the recorder.
  v.SetCurrentStep(p.Step == 0 ? 1 : 0);
  TRecorder rec(v);
  v.SetCurrentStep(p.Step);
  EXPECT_EQ(v.TextTop(v.BlockOrigin().Y), p.LineY);
  ASSERT_EQ(rec.LinePercent.size(), 1u);
  EXPECT_EQ(rec.LinePercent[0], p.Percent);
}

INSTANTIATE_TEST_SUITE_P(
    Vurodede, VerticalPercent,
    ::testing::Values(VerticalCase{"BottomToTopStep0", TScrollDirection::sdBottomToTop, 0, 12, 0},
                      VerticalCase{"BottomToTopStep3", TScrollDirection::sdBottomToTop, 3, 6, 50},
                      VerticalCase{"BottomToTopStep6", TScrollDirection::sdBottomToTop, 6, 0, 100},
                      VerticalCase{"BottomToTopStep14", TScrollDirection::sdBottomToTop, 14, -16, 233},
                      VerticalCase{"TopToBottomStep0", TScrollDirection::sdTopToBottom, 0, -16, 0},
                      VerticalCase{"TopToBottomStep4", TScrollDirection::sdTopToBottom, 4, -8, 28},
                      VerticalCase{"TopToBottomStep8", TScrollDirection::sdTopToBottom, 8, 0, 57},
                      VerticalCase{"TopToBottomStep14", TScrollDirection::sdTopToBottom, 14, 12, 100}),
    CaseName());

// With no lines, a top layout and zero spacing, the block is exactly the glyph, so the glyph's
// percent reproduces the line's 0, 49, 100 at steps 1, 500, 1001.
TEST(Vurodede, GlyphPercentDoneFollowsTheGlyph) {
  // A glyph-only block of 2000 x 1 moves exactly as the main window's line does.
  TTestVurodede v;
  v.SetBounds(0, 0, 339, 12);
  v.Items()->Clear();
  v.SetGlyphLayout(TGlyphLayout::glGlyphTop);
  v.SetSpacing(0);
  v.SetGlyph(SolidGlyph(2000, 1, clRed));
  v.CalcLayout();  // a new glyph only asks for a repaint; the layout follows at the next paint
  v.SetSteps(1001);
  EXPECT_EQ(v.BlockWidth(), 2000);
  EXPECT_EQ(v.BlockHeight(), 1);
  TRecorder rec(v);
  for (int step : {1, 500, 1001}) v.SetCurrentStep(step);
  EXPECT_EQ(rec.GlyphPercent, (std::vector<double>{0, 49, 100}));
  // At the last step the glyph, as the whole block, has left the control by its full width of
  // 2000.
  EXPECT_EQ(v.GlyphOrigin(v.BlockOrigin().X, 0).X, -2000);
  // Bottom to top: (H - GY) x 100 div (GH + H); the block is 1 high, the control 12.
  v.SetScrollDirection(TScrollDirection::sdBottomToTop);
  // The 1-pixel block plus the 12-pixel control gives 13 pixels of travel, one per step, so GY =
  // 12 − step.
  v.SetSteps(13);
  // Resetting to 0 makes step 1 a change; the percent from that reset frame is cleared next.
  v.SetCurrentStep(0);
  rec.GlyphPercent.clear();
  for (int step : {1, 7, 13}) v.SetCurrentStep(step);
  // Step 1 has GY 11, which gives (12 − 11) × 100 div 13 = 7; step 7 gives 7 × 100 div 13 = 53;
  // step 13 gives 13 × 100 div 13 = 100.
  EXPECT_EQ(rec.GlyphPercent, (std::vector<double>{7, 53, 100}));
}

// GW is the glyph width, TWidth the text width, and the Block fields the expected size of the
// whole block.
struct GlyphCase {
  const char* name;
  TGlyphLayout Layout;
  int GW, TWidth, Spacing;
  int BlockWidth, BlockHeight;
  int GlyphDX, GlyphDY;  // glyph corner relative to the block
  int TextDX, TextDY;    // text column relative to the block
};

class GlyphPlacement : public ::testing::TestWithParam<GlyphCase> {};

// CalcLayout is called because setting a glyph alone does not redo the layout. Only offsets from
// an arbitrary block corner (40, 50) are checked, so the corner itself plays no part.
TEST_P(GlyphPlacement, PlacesGlyphAndTextColumnInTheBlock) {
  const GlyphCase& p = GetParam();
  TTestVurodede v;
  StripFont(v);  // one line 16 high
  SetLine(v, LineOfWidth(v, p.TWidth));
  v.SetGlyphLayout(p.Layout);
  v.SetSpacing(p.Spacing);
  v.SetGlyph(SolidGlyph(p.GW, 16, clRed));
  v.CalcLayout();
  ASSERT_EQ(v.TextWidth(), p.TWidth);
  EXPECT_EQ(v.BlockWidth(), p.BlockWidth);
  EXPECT_EQ(v.BlockHeight(), p.BlockHeight);
  const int X = 40, Y = 50;
  const TPoint g = v.GlyphOrigin(X, Y);
  EXPECT_EQ(g.X - X, p.GlyphDX);
  EXPECT_EQ(g.Y - Y, p.GlyphDY);
  EXPECT_EQ(v.LineLeft(p.TWidth, X) - X, p.TextDX);
  EXPECT_EQ(v.TextTop(Y) - Y, p.TextDY);
}

// Beside the text, the text edge sits GW + Spacing from the glyph's edge, and the block spans the
// union of both. For a left glyph with spacing -30, the text starts 16 − 30 = -14 from the glyph,
// so the glyph lands at 14, the text at 0, and the block is 100 wide. Above or below the text, the
// narrower part is centred: (100 − 16) / 2 = 42.
INSTANTIATE_TEST_SUITE_P(
    Vurodede, GlyphPlacement,
    ::testing::Values(
        // Side glyph 16 wide beside a text column 100 wide.
        GlyphCase{"LeftSpacing4", TGlyphLayout::glGlyphLeft, 16, 100, 4, 120, 16, 0, -2, 20, 0},
        GlyphCase{"LeftSpacingMinus30", TGlyphLayout::glGlyphLeft, 16, 100, -30, 100, 16, 14, -2, 0, 0},
        GlyphCase{"LeftSpacingMinus120", TGlyphLayout::glGlyphLeft, 16, 100, -120, 120, 16, 104, -2, 0, 0},
        GlyphCase{"LeftGlyphAsWideAsText", TGlyphLayout::glGlyphLeft, 50, 50, 4, 104, 16, 0, -2, 54, 0},
        GlyphCase{"RightSpacing4", TGlyphLayout::glGlyphRight, 16, 100, 4, 120, 16, 104, -2, 0, 0},
        GlyphCase{"RightSpacingMinus30", TGlyphLayout::glGlyphRight, 16, 100, -30, 100, 16, 70, -2, 0, 0},
        GlyphCase{"RightSpacingMinus120", TGlyphLayout::glGlyphRight, 16, 100, -120, 120, 16, 0, -2, 20, 0},
        // Glyph 16 high above or below one line 16 high.
        GlyphCase{"TopSpacing4", TGlyphLayout::glGlyphTop, 16, 100, 4, 100, 36, 42, 0, 0, 20},
        GlyphCase{"BottomSpacing4", TGlyphLayout::glGlyphBottom, 16, 100, 4, 100, 36, 42, 20, 0, 0},
        GlyphCase{"TopSpacingMinus40", TGlyphLayout::glGlyphTop, 16, 100, -40, 100, 40, 42, 24, 0, 0},
        GlyphCase{"BottomSpacingMinus40", TGlyphLayout::glGlyphBottom, 16, 100, -40, 100, 40, 42, 0, 0, 24},
        // A glyph wider than the text centres the column under or over it.
        GlyphCase{"TopGlyphWiderThanText", TGlyphLayout::glGlyphTop, 150, 100, 4, 150, 36, 0, 0, 25, 20}),
    CaseName());

// With two lines, TextWidth is the wider line, 101, and each line is placed inside that column by
// TextAlignment.
TEST(Vurodede, AlignsEachLineInTheTextColumn) {
  TTestVurodede v;
  StripFont(v);
  const std::string wide = LineOfWidth(v, 101), narrow = LineOfWidth(v, 50);
  TStringList lines;
  lines.Add(wide);
  lines.Add(narrow);
  v.SetItems(lines);
  ASSERT_EQ(v.TextWidth(), 101);
  EXPECT_EQ(v.LineLeft(50, 10), 10 + 26);  // nearest(50.5 - 25) = 26 (25.5 to even)
  v.SetTextAlignment(TTextAlignment::taLeftJustify);
  EXPECT_EQ(v.LineLeft(50, 10), 10);
  v.SetTextAlignment(TTextAlignment::taRightJustify);
  // Right justified, the 50-pixel line ends at the column's right edge: 10 + 101 − 50.
  EXPECT_EQ(v.LineLeft(50, 10), 10 + 51);
  // A raised line of depth 1 stands one pixel right of the column's edge.
  SetLine(v, narrow);
  v.SetTextAlignment(TTextAlignment::taCenter);
  v.SetTextStyle(TTextStyle::tsRaised);
  // Only the narrow line remains now, so the column is narrow's own width grown by the raised
  // style.
  EXPECT_EQ(v.LineLeft(50, 10), 11);
}

// ---------------------------------------------------------------------------------------------
// Step machine

class StepMachine : public ::testing::Test {
 protected:
  // Three steps keep whole cycles short; the recorder is a member declared after V, so V exists
  // before its handlers are set.
  void SetUp() override {
    V.SetSteps(3);
    V.SetInterval(5000);  // ticks come from the test only
  }
  TTestVurodede V;
  TRecorder Rec{V};
};

// Enabling does not wait for a tick: it moves to step 1 at once and fires only Step, never Before.
TEST_F(StepMachine, EnablingAdvancesOnceWithoutTheFirstStepEvent) {
  V.SetEnabled(true);
  EXPECT_EQ(V.CurrentStep(), 1);
  EXPECT_EQ(Rec.Frames, 1);
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"Step1"}));
  V.SetEnabled(true);  // no change
  EXPECT_EQ(Rec.Events.size(), 1u);
  V.SetEnabled(false);
  // Disabled, the step can still be set, here to the last step, without any events being counted.
  V.SetCurrentStep(3);
  Rec.Events.clear();
  // Enabling at the last step wraps to step 1 with no After or Before event.
  V.SetEnabled(true);  // from the last step it continues at step 1
  EXPECT_EQ(V.CurrentStep(), 1);
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"Step1"}));
}

// The ticks give Step2; then Step3 and After3, after which the step is back at 0; then Before0 and
// Step1; then Step2. Before fires on the tick that leaves step 0, not on the one that ends the
// cycle.
TEST_F(StepMachine, AContinuousCycleBoundaryFiresInOrder) {
  V.SetEnabled(true);
  for (int i = 0; i < 4; ++i) V.Tick();
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"Step1", "Step2", "Step3", "After3", "Before0", "Step1", "Step2"}));
  EXPECT_TRUE(V.Enabled());
  // Step 0 is not shown between cycles: frames for steps 1, 2, 3, 1, 2.
  EXPECT_EQ(Rec.Frames, 5);
}

// Clearing Continuous inside After ends the run within that same tick: the control disables itself
// and returns to step 0.
TEST_F(StepMachine, ContinuousSwitchedOffAtTheLastStepStopsAtStepZero) {
  V.OnAfterLastStep = [this](TObject*) {
    Rec.Events.push_back("After" + std::to_string(V.CurrentStep()));
    V.SetContinuous(false);
  };
  V.SetEnabled(true);
  V.Tick();
  V.Tick();
  EXPECT_FALSE(V.Enabled());
  EXPECT_EQ(V.CurrentStep(), 0);
  // The test's tick goes through the same disabled check as a timer tick, so it adds neither an
  // event nor a frame.
  V.Tick();  // the timer is off: the tick is dropped
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"Step1", "Step2", "Step3", "After3"}));
  EXPECT_EQ(Rec.Frames, 3);
}

// A continuous control stays enabled even when After disables it: the run resumes at step 1 with a
// Step event and no Before event.
TEST_F(StepMachine, DisablingAtTheLastStepDoesNotStopAContinuousControl) {
  V.OnAfterLastStep = [this](TObject*) {
    Rec.Events.push_back("After" + std::to_string(V.CurrentStep()));
    V.SetEnabled(false);
  };
  V.SetEnabled(true);
  V.Tick();
  V.Tick();
  EXPECT_TRUE(V.Enabled());
  EXPECT_EQ(V.CurrentStep(), 1);
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"Step1", "Step2", "Step3", "After3", "Step1"}));
}

TEST_F(StepMachine, StepsLoweredBelowTheStepEndTheCycleAtTheNextTick) {
  V.SetSteps(10);
  V.SetEnabled(true);
  V.SetCurrentStep(7);
  // Steps may drop below the current step; CurrentStep keeps 7 until the next tick.
  V.SetSteps(3);
  Rec.Events.clear();
  const int frames = Rec.Frames;
  V.Tick();
  // The tick's advance to 8 is refused as being past Steps, yet Step still fires with 7, and After
  // follows, since 7 is past the last step.
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"Step7", "After7"}));
  EXPECT_EQ(Rec.Frames, frames);  // the refused advance paints nothing
  EXPECT_EQ(V.CurrentStep(), 0);
}

// The steps keep counting while the direction is static, so switching back puts the block where
// the current step puts it.
TEST_F(StepMachine, StaticDirectionHoldsTheBlockWhileTheStepsGoOn) {
  V.SetSteps(10);
  V.SetEnabled(true);
  V.Tick();
  V.SetScrollDirection(TScrollDirection::sdStatic);
  V.Tick();
  EXPECT_EQ(V.CurrentStep(), 3);
  // Static centring uses truncating division, as in the wide static case.
  EXPECT_EQ(V.BlockOrigin().X, (V.Width() - V.BlockWidth()) / 2);
  V.Tick();
  V.SetScrollDirection(TScrollDirection::sdRightToLeft);
  V.Tick();
  EXPECT_EQ(V.CurrentStep(), 5);
  const double f = 5.0 / 10;
  // Step 5 of 10 gives half of the travel; the tolerance of 0.5 covers rounding the origin to
  // whole pixels.
  EXPECT_NEAR(V.BlockOrigin().X, (1 - f) * (V.BlockWidth() + V.Width()) - V.BlockWidth(), 0.5);
}

TEST_F(StepMachine, AHiddenControlCountsStepsWithoutPainting) {
  // Hidden, the control keeps running its steps and events but paints no frames.
  V.SetVisible(false);
  V.SetEnabled(true);
  V.Tick();
  EXPECT_EQ(V.CurrentStep(), 2);
  EXPECT_EQ(Rec.Frames, 0);
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"Step1", "Step2"}));
}

TEST(Vurodede, RunsOnItsTimerAndStopsAfterOneCycle) {
  TVurodede v(nullptr);
  TRecorder rec(v);
  v.SetSteps(4);
  // A short interval lets four real timer steps finish well inside the two-second limit below.
  v.SetInterval(5);
  v.SetContinuous(false);
  v.SetEnabled(true);
  // The loop ends as soon as the control disables itself; the limit only keeps a control that
  // never stops from blocking the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (v.Enabled() && std::chrono::steady_clock::now() < until) Application->ProcessMessages();
  EXPECT_FALSE(v.Enabled());
  EXPECT_EQ(v.CurrentStep(), 0);
  // Not continuous, the run ends after After4 and never fires Before.
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"Step1", "Step2", "Step3", "Step4", "After4"}));
}

// ---------------------------------------------------------------------------------------------
// Painting

TEST(Vurodede, AnEmptyControlShowsOnlyItsBackground) {
  // No lines, no glyph and a static direction leave nothing to draw, so every pixel must be the
  // control's Color.
  TVurodede v(nullptr);
  v.SetBounds(0, 0, 40, 20);
  v.Items()->Clear();
  v.SetColor(clTeal);
  v.SetScrollDirection(TScrollDirection::sdStatic);
  const TBitmap b = Shot(v);
  ASSERT_EQ(b.Width(), 40);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(b.Pixel(x, y), clTeal) << x << "," << y;
}

struct StyleCase {
  const char* name;
  TTextStyle Style;
  int Depth;
};

class TextStylePasses : public ::testing::TestWithParam<StyleCase> {};

// Every pixel outside the text shows the last pass that covers it: a pass drawn at offset d
// covers pixel q when q - d lies in the text.
TEST_P(TextStylePasses, DrawsHighlightAndShadowPassesInOrderThenTheText) {
  // The guard lives for the whole test, so the shot is taken with font smoothing off and every
  // text pixel compares exactly equal to the font colour.
  NoFontSmoothing crisp;
  const StyleCase& p = GetParam();
  TVurodede v(nullptr);
  v.SetBounds(0, 0, 260, 60);
  v.SetScrollDirection(TScrollDirection::sdStatic);
  v.SetColor(clNavy);
  v.Font()->SetName("Arial");
  v.Font()->SetHeight(-32);
  v.Font()->SetStyle(fsBold);
  v.Font()->SetColor(clYellow);
  SetLine(v, "Zindra 40%");
  v.SetTextStyle(p.Style);
  v.SetDepth(p.Depth);
  const TBitmap b = Shot(v);
  const TColor hl = ColorToRGB(clBtnHighlight), sh = ColorToRGB(clBtnShadow);
  ASSERT_NE(hl, sh);
  // Pixels outside the shot count as not text, so passes shifted past the edges add nothing.
  auto text = [&](int x, int y) { return x >= 0 && y >= 0 && x < 260 && y < 60 && b.Pixel(x, y) == clYellow; };
  struct Pass {
    TColor Color;
    int D;
  };
  std::vector<Pass> passes;
  // Passes are listed in drawing order per depth step k; raised depth 2 gives highlight at -1,
  // shadow at +1, highlight at -2, then shadow at +2.
  for (int k = 1; k <= p.Depth; ++k) {
    if (p.Style == TTextStyle::tsRaised) passes.insert(passes.end(), {{hl, -k}, {sh, k}});
    if (p.Style == TTextStyle::tsLowered) passes.insert(passes.end(), {{sh, -k}, {hl, k}});
    if (p.Style == TTextStyle::tsShaddow) passes.push_back({sh, k});
  }
  int textPixels = 0, passPixels = 0, wrong = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 260; ++x) {
      if (text(x, y)) {
        ++textPixels;
        continue;
      }
      TColor expected = clNavy;
      for (const Pass& pass : passes)
        if (text(x - pass.D, y - pass.D)) expected = pass.Color;
      if (expected != clNavy) ++passPixels;
      if (b.Pixel(x, y) != expected) ++wrong;
    }
  EXPECT_GT(textPixels, 300);
  EXPECT_EQ(wrong, 0);
  // Depth 0, and any depth with tsNormal, must draw no passes at all, only the text itself.
  if (p.Depth > 0 && p.Style != TTextStyle::tsNormal)
    EXPECT_GT(passPixels, 100);
  else
    EXPECT_EQ(passPixels, 0);
}

INSTANTIATE_TEST_SUITE_P(Vurodede, TextStylePasses,
                         ::testing::Values(StyleCase{"RaisedDepth2", TTextStyle::tsRaised, 2},
                                           StyleCase{"RaisedDepth1", TTextStyle::tsRaised, 1},
                                           StyleCase{"LoweredDepth2", TTextStyle::tsLowered, 2},
                                           StyleCase{"ShadowDepth3", TTextStyle::tsShaddow, 3},
                                           StyleCase{"RaisedDepth0", TTextStyle::tsRaised, 0},
                                           StyleCase{"NormalDepth4", TTextStyle::tsNormal, 4}),
                         CaseName());

// A glyph 20 x 20 lying over the start of a line of text: a blue frame around transparent
// fuchsia, with the transparent colour in its bottom-left corner.
class GlyphOverText : public ::testing::Test {
 protected:
  // Static and left justified, the line starts at the block's edge, and the glyph keeps the
  // default left layout.
  void SetUp() override {
    V.SetBounds(0, 0, 200, 40);
    V.SetScrollDirection(TScrollDirection::sdStatic);
    V.SetColor(clBlack);
    V.Font()->SetName("Arial");
    V.Font()->SetHeight(-30);
    V.Font()->SetStyle(fsBold);
    V.Font()->SetColor(clYellow);
    V.SetTextAlignment(TTextAlignment::taLeftJustify);
    SetLine(V, "WWWWWW");
    TBitmap g = SolidGlyph(20, 20, clBlue);
    g.Canvas()->Brush()->SetColor(clFuchsia);
    g.Canvas()->FillRect(Rect(2, 2, 18, 18));
    // The bottom-left pixel is fuchsia too, so that corner takes on whatever fuchsia becomes in
    // each test.
    g.Canvas()->SetPixel(0, 19, clFuchsia);
    V.SetGlyph(g);
    // With spacing -30, the text starts 20 − 30 = -10 from the glyph's edge.
    V.SetSpacing(-30);  // glyph 10 pixels into the text column
  }
  // Rebuilds the glyph's 20 × 20 rectangle from the painted frame's block origin.
  TRect GlyphRect() {
    const TPoint o = V.BlockOrigin();
    const TPoint g = V.GlyphOrigin(o.X, o.Y);
    return Bounds(g.X, g.Y, 20, 20);
  }
  TTestVurodede V;
};

TEST_F(GlyphOverText, TransparentGlyphOnTopShowsTheBackgroundColour) {
  V.SetTopObject(TTopObject::taGlyph);
  const TBitmap b = Shot(V);
  const TRect r = GlyphRect();
  // The 16 × 16 fuchsia interior, inside the 2-pixel blue frame.
  const TRect inner = Rect(r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2);
  EXPECT_EQ(CountColor(b, clBlack, inner), 16 * 16);  // the text under it is covered by Color
  // The bottom-left corner is fuchsia in the bitmap, so it is drawn in the background colour like
  // the interior.
  EXPECT_EQ(b.Pixel(r.Left, r.Bottom - 1), clBlack);
  EXPECT_EQ(b.Pixel(r.Left + 1, r.Top), clBlue);
  EXPECT_GT(CountColor(b, clYellow, Rect(r.Right, 0, 200, 40)), 100);
}

TEST_F(GlyphOverText, TextOnTopIsDrawnOverTheGlyph) {
  V.SetTopObject(TTopObject::tsText);
  const TBitmap b = Shot(V);
  const TRect r = GlyphRect();
  // Text drawn after the glyph shows inside the glyph's rectangle.
  EXPECT_GT(CountColor(b, clYellow, r), 20);
  // Even under the text, no fuchsia reaches the frame: the glyph is still drawn transparent.
  EXPECT_EQ(CountColor(b, clFuchsia, r), 0);
}

TEST_F(GlyphOverText, OpaqueGlyphIsCopiedUnchanged) {
  V.SetTopObject(TTopObject::taGlyph);
  V.SetGlyphTransparent(false);
  const TBitmap b = Shot(V);
  const TRect r = GlyphRect();
  // Copied opaque, fuchsia shows as itself: the 16 × 16 interior plus the corner pixel.
  EXPECT_EQ(CountColor(b, clFuchsia, r), 16 * 16 + 1);
}

// The lower ten rows are white and the upper ten black, each 20 × 10 = 200 pixels.
TEST_F(GlyphOverText, ATwoColourGlyphIsTransparentInWhite) {
  TBitmap g = SolidGlyph(20, 20, clBlack);
  g.Canvas()->Brush()->SetColor(clWhite);
  g.Canvas()->FillRect(Rect(0, 10, 20, 20));
  // The test expects white, not the bottom-left pixel's colour as such, to become transparent for
  // a monochrome glyph.
  g.SetMonochrome(true);
  V.SetGlyph(g);
  V.SetColor(clGreen);
  V.SetTopObject(TTopObject::taGlyph);
  const TBitmap b = Shot(V);
  const TRect r = GlyphRect();
  // The white half shows the control's green Color, not the text beneath it.
  EXPECT_EQ(CountColor(b, clGreen, Rect(r.Left, r.Top + 10, r.Right, r.Bottom)), 200);
  EXPECT_EQ(CountColor(b, clBlack, Rect(r.Left, r.Top, r.Right, r.Top + 10)), 200);
}

// The hook receives a copy for this frame only; the control's own glyph stays 20 × 20 with its
// fuchsia interior.
TEST_F(GlyphOverText, GlyphHookChangesOnlyThisFramesCopy) {
  V.SetTopObject(TTopObject::taGlyph);
  double seen = -1;
  V.OnDrawGlyph = [&](TObject*, TBitmap* Glyph, double Percent) {
    seen = Percent;
    // Half the size: it is stretched back into the glyph's rectangle. Its bottom-left pixel,
    // read after the hook, is now blue, so blue becomes transparent.
    Glyph->SetSize(10, 10);
    Glyph->Canvas()->Brush()->SetColor(clBlue);
    Glyph->Canvas()->FillRect(Rect(0, 0, 10, 10));
    // The top-right pixel of the 10 × 10 copy is stretched to 2 × 2 in the 20 × 20 rectangle.
    Glyph->Canvas()->SetPixel(9, 0, clRed);
  };
  const TBitmap b = Shot(V);
  const TRect r = GlyphRect();
  EXPECT_EQ(CountColor(b, clRed, r), 4);  // one pixel stretched to 2 x 2
  EXPECT_EQ(CountColor(b, clBlue, r), 0);
  EXPECT_EQ(b.Pixel(r.Right - 1, r.Top), clRed);
  // The resize happened to the copy only.
  EXPECT_EQ(V.Glyph()->Width(), 20);
  EXPECT_EQ(V.Glyph()->Pixel(5, 5), clFuchsia);
  // Static: (GY + GH) x 100 div (GH + H).
  EXPECT_EQ(seen, double((r.Top + 20) * 100 / (20 + 40)));
}

// The hook may replace the text and the font of one frame's line; the stored item and the
// control's font stay unchanged after the paint.
TEST(Vurodede, LineHookChangesTextAndColourForOneFrame) {
  NoFontSmoothing crisp;
  TVurodede v(nullptr);
  v.SetBounds(0, 0, 300, 40);
  v.SetScrollDirection(TScrollDirection::sdStatic);
  v.SetColor(clNavy);
  v.Font()->SetName("Arial");
  v.Font()->SetHeight(-24);
  v.Font()->SetStyle(fsBold);
  v.Font()->SetColor(clYellow);
  v.SetTextStyle(TTextStyle::tsRaised);
  SetLine(v, "ab");
  std::vector<double> percents;
  // Called once per line per frame; the style is passed for reading, and the test checks it is the
  // control's own.
  v.OnDrawTextLine = [&](TObject*, std::string& Text, TFont* Font, TTextStyle Style, int Index, double Percent) {
    EXPECT_EQ(Style, TTextStyle::tsRaised);
    EXPECT_EQ(Index, 0);
    percents.push_back(Percent);
    // The longer text is laid out by its own width, so centring uses the width of "abcdefgh", not
    // that of "ab".
    Text = "abcdefgh";
    Font->SetColor(clRed);
  };
  const TBitmap b = Shot(v);
  // The item still holds "ab" after the frame.
  EXPECT_EQ((*v.Items())[0], "ab");
  EXPECT_EQ(v.Font()->Color(), clYellow);
  // FindInk gives the bounds of the red pixels, that is, of the hook's text drawn in its new
  // colour.
  const TInk red = FindInk(b, clRed, Rect(0, 0, 300, 40), true);

  EXPECT_EQ(CountColor(b, clYellow, Rect(0, 0, 300, 40)), 0);
  EXPECT_GT(CountColor(b, ColorToRGB(clBtnHighlight), Rect(0, 0, 300, 40)), 20);
  EXPECT_GT(CountColor(b, ColorToRGB(clBtnShadow), Rect(0, 0, 300, 40)), 20);
  // The longer text is centred for its own width.
  TCanvas& c = *v.Canvas();
  c.Font()->Assign(*v.Font());
  const int w = c.TextWidth("abcdefgh");
  // Centres the hook's text inside the block, as the control does for that frame.
  const int left = v.LineLeft(w, v.BlockOrigin().X);
  // Ink lies inside the advance, short of it by the letters' side bearings.
  EXPECT_GE(red.MinX, left);
  EXPECT_LE(red.MinX, left + 3);
  EXPECT_LT(red.MaxX, left + w);
  EXPECT_GE(red.MaxX, left + w - 6);
  ASSERT_EQ(percents.size(), 1u);
}

// Shown in a form, each SetCurrentStep paints its frame at once, with no two changes merged into
// one paint.
TEST(Vurodede, OnScreenEveryStepCostsOneFrame) {
  TForm form(nullptr);
  form.SetClientSize(400, 100);
  TVurodede v(&form);
  v.SetParent(&form);
  v.SetBounds(31, 40, 339, 12);
  StripFont(v);
  v.SetColor(clBlack);
  v.SetSteps(100);
  TRecorder rec(v);
  // The first paint after showing the form is processed, and its frames are dropped by the reset
  // below.
  form.Show();
  Application->ProcessMessages();
  rec.Frames = 0;
  // Ten changes in a row, with no messages processed between them, must still give ten frames.
  for (int step = 1; step <= 10; ++step) v.SetCurrentStep(step);
  EXPECT_EQ(rec.Frames, 10);
  form.Hide();
}

// ReadProperty applies one layout property at a time and returns false for a value it cannot
// resolve, such as an unknown identifier or an event handler the root does not publish.
TEST(Vurodede, ReadsTheMainWindowsLayout) {
  class TRoot : public TForm {
   public:
    TRoot() : TForm(nullptr) {
      // Publishes the handler under the name the layout's OnStep refers to, so the read can
      // resolve it through the root.
      Publish<TNotifyEvent>("ScrollStep", [this](TObject*) { ++Steps; });
    }
    int Steps = 0;
  } root;
  // Owned by root, which ReadProperty is also given as the place to look up handler names.
  TVurodede v(&root);
  auto ident = [](const char* s) {
    TLayoutValue x;
    x.Kind = TLayoutValue::TKind::Ident;
    x.Str = s;
    return x;
  };
  auto number = [](int64_t n) {
    TLayoutValue x;
    x.Int = n;
    return x;
  };
  TLayoutValue name;
  name.Kind = TLayoutValue::TKind::String;
  name.Str = "Arial";
  TLayoutValue bold;
  bold.Kind = TLayoutValue::TKind::Set;
  bold.Items = {"fsBold"};
  TLayoutValue items;
  items.Kind = TLayoutValue::TKind::Set;
  items.Items = {"Vurodede"};
  // Order matters: Steps 1000 is read before CurrentStep 500. Under the default 80 steps, 500
  // would be refused, as in the CurrentStep cases.
  const std::vector<std::pair<const char*, TLayoutValue>> props = {
      {"Left", number(31)},
      {"Top", number(223)},
      {"Width", number(339)},
      {"Height", number(12)},
      {"TextAlignment", ident("taCenter")},
      {"Steps", number(1000)},
      {"TopObject", ident("tsText")},
      {"Interval", number(30)},
      {"Color", ident("clBlack")},
      {"Continuous", ident("True")},
      {"GlyphTransparent", ident("True")},
      {"Font.Name", name},
      {"Font.Height", number(-12)},
      {"Font.Color", ident("clWhite")},
      {"Font.Style", bold},
      {"Enabled", ident("False")},
      {"CurrentStep", number(500)},
      {"Items.Strings", items},
      {"ScrollDirection", ident("sdRightToLeft")},
      {"TextStyle", ident("tsNormal")},
      {"Depth", number(1)},
      {"Align", ident("alNone")},
      {"OnStep", ident("ScrollStep")},
  };
  for (const auto& [prop, value] : props) EXPECT_TRUE(v.ReadProperty(prop, value, &root)) << prop;
  // An identifier that is no TTextStyle value is refused.
  EXPECT_FALSE(v.ReadProperty("TextStyle", ident("tsEmbossed"), &root));
  // The root publishes no handler by this name, so the read fails.
  EXPECT_FALSE(v.ReadProperty("OnStep", ident("NoSuchHandler"), &root));
  EXPECT_EQ(v.Left(), 31);
  EXPECT_EQ(v.Width(), 339);
  EXPECT_EQ(v.Steps(), 1000);
  EXPECT_EQ(v.CurrentStep(), 500);
  EXPECT_EQ(v.Interval(), 30);
  EXPECT_EQ(v.Color(), clBlack);
  EXPECT_EQ(v.Font()->Height(), -12);
  EXPECT_EQ(v.Font()->Style(), fsBold);
  EXPECT_EQ(v.Font()->Color(), clWhite);
  EXPECT_FALSE(v.Enabled());
  // Enabling advances once from 500 to 501, which calls the published handler once through OnStep.
  v.SetEnabled(true);
  EXPECT_EQ(root.Steps, 1);
  EXPECT_EQ(v.CurrentStep(), 501);
}
