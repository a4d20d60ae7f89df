// The information viewer: the package's information text in a terminal font.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "Forms.h"
#include "Memo.h"
#include "NfoText.h"

// An information file that exists but cannot be read, or is too large to show.
class ENfoLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TNFO_Viewer : public TForm {
 public:
  explicit TNFO_Viewer(TComponent* AOwner);

  // The largest information file the viewer loads: what its text area holds.
  static constexpr size_t MaxFileSize = TMemo::MaxTextLength;

  TMemo* Memo1 = nullptr;

  void FormCreate(TObject* Sender);
};

extern TNFO_Viewer* NFO_Viewer;
