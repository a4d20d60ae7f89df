// Test support: the installer started on a staged package and its progress window run as the
// user would, with every message box, every code the extractor reports and everything that
// appears outside the destination recorded.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Forms.h"
#include "Main_F.h"
#include "Startup.h"
#include "Unit2.h"
#include "support/Package.h"

class InstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetMessageBoxHook([this](const std::string& text, const std::string& caption, int) {
      boxes.push_back(text + " | " + caption);
      return IDOK;
    });
  }
  void TearDown() override {
    Application->SetMessageBoxHook(nullptr);
    DestroyInstallerWindows();
  }

  // Writes install.ini (settings below [General]) and creates the windows. The destination lies
  // a few folders down, so that names climbing out of it land where the test looks.
  void Start(const std::string& settings, const std::string& destination = "") {
    pkg.dir.Write("install.ini", "[General]\n" + settings);
    Application->SetExeName(pkg.dir / "zindra-installer");
    CreateInstallerWindows();
    dest = destination.empty() ? pkg.dir / "up1/up2/up3/dest" : destination;
    std::filesystem::create_directories(dest);
    Install->FDestDir = dest;
    Install->RAR->OnError = [this](TObject* s, int32_t e) {
      codes.push_back(e);
      Install->RARError(s, e);
    };
  }

  // Shows the progress window and clicks its start label; the run ends by closing the window.
  void Run() {
    QTimer::singleShot(0, [] { Progress->Start_Button->PerformClick(); });
    // A run that hangs fails the test instead of the whole suite.
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
      timedOut = true;
      Application->MarkTerminated();
    });
    guard.start(240000);
    Progress->ShowModal();
    guard.stop();
    ASSERT_FALSE(timedOut) << "the run did not end";
  }

  // Paths below the package folder, outside the destination, that the test did not put there.
  std::vector<std::string> Strays() const {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    const std::vector<std::string> ours = {"install.ini", "bin", "bin/xdg-open", "bin/regedit",
                                           "calls.log",   "up1", "up1/up2",      "up1/up2/up3"};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(pkg.dir.Path, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string rel = it->path().lexically_relative(pkg.dir.Path).generic_string();
      if (it->path() == fs::path(dest)) {
        it.disable_recursion_pending();
        continue;
      }
      if (std::find(ours.begin(), ours.end(), rel) == ours.end() &&
          std::find(kept.begin(), kept.end(), rel) == kept.end())
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  StagedPackage pkg;
  std::string dest;
  std::vector<std::string> boxes;
  std::vector<int> codes;
  // Files the test placed in the package folder itself (archives, settings, information files).
  std::vector<std::string> kept = {"main.rar", "addon.rar"};
};
