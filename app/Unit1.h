// The destination dialog: drive, folder, free space against the space needed.
#pragma once

#include <string>

#include "Forms.h"

class TBrowse : public TForm {
 public:
  explicit TBrowse(TComponent* AOwner);
  // True when the last showing ended without a chosen directory, or a run was aborted.
  bool FCancelled = false;

  // Directory, a separator and Name; no separator after a root, which ends with one already.
  static std::string JoinPath(const std::string& Directory, const std::string& Name);
};

extern TBrowse* Browse;
