// Benchmark of the scrolling text control: the cost of one frame of the main window's strip
// (339 x 12, one line of about 2,000 pixels) and the CPU share of a control running at 30 ms.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Controls.h"
#include "Forms.h"
#include "Vurodede.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A natural line of text cut to at most Target pixels in the control's font.
std::string LineOfAbout(TVurodede& V, int Target) {
  const std::string sentence = "Welcome to the Zindra demo suite: unpacking your software, one entry at a time. ";
  TCanvas& c = *V.Canvas();
  c.Font()->Assign(*V.Font());
  std::string line;
  while (c.TextWidth(line) < Target) line += sentence;
  while (!line.empty() && c.TextWidth(line) > Target) line.pop_back();
  return line;
}

void SetUpStrip(TVurodede& V) {
  V.SetBounds(31, 223, 339, 12);
  V.Font()->SetName("Arial");
  V.Font()->SetHeight(-12);
  V.Font()->SetStyle(fsBold);
  V.Font()->SetColor(clWhite);
  V.SetColor(clBlack);
  V.Items()->SetStrings(0, LineOfAbout(V, 2000));
  V.SetSteps(1001);
}

struct TFrameCost {
  double Wall, Cpu;  // microseconds
};

// Average cost of one step (one frame) over full cycles of steps. The CPU time is the figure to
// read on a busy machine; the wall time also counts waiting for a core.
TFrameCost FrameCost(TVurodede& V, int Cycles) {
  const double wall = Now(), cpu = CpuSeconds();
  int frames = 0;
  for (int c = 0; c < Cycles; ++c) {
    V.SetCurrentStep(0);
    for (int step = 1; step <= V.Steps(); ++step, ++frames) V.SetCurrentStep(step);
  }
  return {(Now() - wall) * 1e6 / frames, (CpuSeconds() - cpu) * 1e6 / frames};
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication::Initialize(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  {
    TForm form(nullptr);
    form.SetClientSize(400, 320);
    TVurodede strip(&form);
    strip.SetParent(&form);
    SetUpStrip(strip);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("platform: %s; load average %.1f; line: %d pixels in a %d x %d strip, %d steps\n",
                std::getenv("QT_QPA_PLATFORM"), load[0], strip.TextWidth(), strip.Width(), strip.Height(),
                strip.Steps());

    // The frame composed off-screen, the window not shown: what each step costs before it
    // reaches the screen.
    FrameCost(strip, 1);  // warm up caches
    TFrameCost cost = FrameCost(strip, 5);
    std::printf("frame, composed off-screen:     CPU %6.1f us, wall %6.1f us\n", cost.Cpu, cost.Wall);

    // The frame composed and transferred to the shown window.
    form.Show();
    Application->ProcessMessages();
    cost = FrameCost(strip, 5);
    std::printf("frame, composed and shown:      CPU %6.1f us, wall %6.1f us\n", cost.Cpu, cost.Wall);

    // For comparison: the event loop woken by a bare 30 ms timer.
    {
      TTimer bare(nullptr);
      int bareTicks = 0;
      bare.OnTimer = [&](TObject*) { ++bareTicks; };
      bare.SetInterval(30);
      const double w0 = Now(), c0 = CpuSeconds();
      while (Now() - w0 < seconds) Application->HandleMessage();
      const double w = Now() - w0, c = CpuSeconds() - c0;
      std::printf("bare 30 ms timer for %.1f s: %d ticks, CPU %.3f s = %.2f %% of one core\n", w, bareTicks, c,
                  100.0 * c / w);
    }

    // The running control: ticks every 30 ms through the event loop. Between ticks other
    // processes take the caches, so a tick costs more than a frame of the loops above.
    int ticks = 0;
    strip.OnStep = [&](TObject*) { ++ticks; };
    strip.SetInterval(30);
    strip.SetCurrentStep(0);
    strip.SetEnabled(true);
    const double wall0 = Now(), cpu0 = CpuSeconds();
    while (Now() - wall0 < seconds) Application->HandleMessage();
    const double wall = Now() - wall0, cpu = CpuSeconds() - cpu0;
    strip.SetEnabled(false);
    std::printf("running at 30 ms for %.1f s: %d steps (%.1f per second), CPU %.3f s = %.2f %% of one core\n", wall,
                ticks, ticks / wall, cpu, 100.0 * cpu / wall);
    form.Hide();
  }
  TApplication::Finalize();
  return 0;
}
