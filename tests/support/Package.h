// Test support: a staged installer package (program path, install.ini, archives) and stand-ins
// for the desktop opener and the registry editor that record how they were called.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "RarWriter.h"
#include "support/TempDir.h"

class StagedPackage {
 public:
  StagedPackage() {
    log = dir / "calls.log";
    for (const char* tool : {"xdg-open", "regedit"}) {
      const std::string p = dir.Write(std::string("bin/") + tool,
                                      "#!/bin/sh\n{ printf '%s' '" + std::string(tool) +
                                          "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" + log + "'\n");
      ::chmod(p.c_str(), 0755);
    }
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((dir / "bin") + ":" + oldPath).c_str(), 1);
  }
  ~StagedPackage() { setenv("PATH", oldPath.c_str(), 1); }

  // Writes an archive of the given files below the package folder.
  void Archive(const std::string& name, const std::map<std::string, std::string>& files,
               rar::Format format = rar::Format::Rar5) {
    rar::WriterOptions o;
    o.format = format;
    rar::Writer w(dir / name, o);
    for (const auto& [n, data] : files) w.AddFile(n, data);
    w.Close();
  }

  // The recorded calls, once `expected` lines have arrived (the stand-ins run detached).
  std::string Calls(int expected) const {
    std::string text;
    for (int i = 0; i < 300; ++i) {
      std::ifstream in(log);
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
      int lines = 0;
      for (char c : text) lines += c == '\n';
      if (lines >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  TempDir dir;
  std::string log;
  std::string oldPath;
};
