// Test support: a one-shot timer that lives only as long as the test that starts it, so a guard
// against a hang can never fire in a later test.
#pragma once

#include <QTimer>
#include <functional>

class LoopGuard {
 public:
  LoopGuard(int Milliseconds, std::function<void()> OnExpiry) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [f = std::move(OnExpiry)] { f(); });
    timer_.start(Milliseconds);
  }

 private:
  QTimer timer_;
};
