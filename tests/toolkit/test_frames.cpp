// Tests of the pace at which repaints and window titles reach the screen: a burst of changes is
// held back to one paint per frame, and the last state always reaches the screen.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Controls.h"
#include "Forms.h"
#include "Graphics.h"
#include "support/LoopGuard.h"
#include "support/Pixels.h"

namespace {

// A frame far longer than any test, so that only EndFrame ends it.
constexpr int kEndlessFrame = 3600 * 1000;

// A window with a gauge and a label, as the progress window has them.
class Shown {
 public:
  Shown() : form(nullptr), gauge(nullptr), label(nullptr) {
    form.SetBorderNone(true);
    form.SetClientSize(200, 60);
    form.SetCaption("Start");
    gauge.SetParent(&form);
    gauge.SetBounds(10, 10, 180, 8);
    gauge.SetShowText(false);
    gauge.SetForeColor(clWhite);
    gauge.SetBackColor(clBlack);
    label.SetParent(&form);
    label.SetAutoSize(false);
    label.SetBounds(10, 30, 180, 20);
    label.SetCaption("start");
    form.Show();
    Settle();
  }
  ~Shown() { Screen::SetFrameInterval(16); }
  // Lets everything that waits reach the screen.
  static void Settle() {
    Screen::EndFrame();
    for (int i = 0; i < 3; ++i) Application->ProcessMessages();
  }

  TForm form;
  TGauge gauge;
  TLabel label;
};

// True when the screen shows in the control's place what the control shows now.
bool OnScreen(TControl& Control) {
  TBitmap screen, now;
  GrabScreen(Control, screen);
  GrabControl(Control, now);
  return screen.Width() > 0 && SamePicture(screen, now);
}

// One kind of change, made again and again: step n sets the n-th state.
struct ChangeCase {
  const char* name;
  std::function<void(Shown&, int)> step;
  // True when what the screen shows is the state the control holds now.
  std::function<bool(Shown&)> shown;
};

class FramePace : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FramePace, BurstIsHeldBackAndTheLastStateReachesTheScreenWhenTheFrameEnds) {
  const ChangeCase& c = GetParam();
  Shown w;
  Screen::SetFrameInterval(kEndlessFrame);
  // A frame starts now; nothing it brings reaches the screen before it ends.
  Screen::EndFrame();
  for (int n = 1; n <= 50; ++n) {
    c.step(w, n);
    Application->ProcessMessages();
  }
  EXPECT_FALSE(c.shown(w)) << "changes within the frame wait for its end";
  Screen::EndFrame();
  Application->ProcessMessages();
  EXPECT_TRUE(c.shown(w)) << "the last state reaches the screen when the frame ends";
}

TEST_P(FramePace, HeldBackStateReachesTheScreenWhenTheLoopRunsOn) {
  const ChangeCase& c = GetParam();
  Shown w;
  Screen::SetFrameInterval(50);
  for (int n = 1; n <= 50; ++n) {
    c.step(w, n);
    Application->ProcessMessages();
  }
  // No EndFrame: the frame ends by itself while the program waits for events. A lost change
  // would leave nothing to wait for; the guard then ends the wait and the test fails.
  bool expired = false;
  LoopGuard guard(10000, [&expired] { expired = true; });
  while (!expired && !c.shown(w)) Application->HandleMessage();
  EXPECT_TRUE(c.shown(w));
}

TEST_P(FramePace, ChangeAfterAQuietFrameGoesOutAtOnce) {
  const ChangeCase& c = GetParam();
  Shown w;
  Screen::SetFrameInterval(20);
  // Longer than a frame, with nothing asked for: the frame is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  c.step(w, 7);
  Application->ProcessMessages();
  EXPECT_TRUE(c.shown(w));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FramePace,
    ::testing::Values(
        ChangeCase{"GaugePosition", [](Shown& w, int n) { w.gauge.SetProgress(n * 2 % 101); },
                   [](Shown& w) { return OnScreen(w.gauge); }},
        ChangeCase{"GaugeColour",
                   [](Shown& w, int n) { w.gauge.SetProgress(50), w.gauge.SetForeColor(RGB(255 - n, n, 255)); },
                   [](Shown& w) { return OnScreen(w.gauge); }},
        ChangeCase{"LabelCaption", [](Shown& w, int n) { w.label.SetCaption("file " + std::to_string(n) + ".bin"); },
                   [](Shown& w) { return OnScreen(w.label); }},
        ChangeCase{"WindowTitle", [](Shown& w, int n) { w.form.SetCaption(std::to_string(n) + "% done ..."); },
                   [](Shown& w) { return w.form.ShownTitle() == w.form.Caption(); }}),
    CaseName());

TEST(FramePace, ControlsDestroyedWhileHeldBackAreLeftOut) {
  Shown w;
  Screen::SetFrameInterval(kEndlessFrame);
  Screen::EndFrame();
  w.gauge.SetProgress(10);
  auto extra = std::make_unique<TLabel>(nullptr);
  extra->SetParent(&w.form);
  extra->SetCaption("gone");
  extra.reset();
  w.gauge.SetProgress(20);
  Screen::EndFrame();
  Application->ProcessMessages();
  EXPECT_TRUE(OnScreen(w.gauge));
}

}  // namespace
