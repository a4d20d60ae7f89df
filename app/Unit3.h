// The information viewer: the package's information text in a terminal font.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "Forms.h"
#include "Memo.h"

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

// The text of an information file as the viewer shows it: the bytes up to the first zero byte,
// each line break (CR LF, lone CR, lone LF) made CR LF, each byte read as code page 437.
std::string NfoText(const std::string& Bytes);
// Code page 437 to UTF-8, one character per byte, as the classic terminal font draws them:
// control codes show as their pictures (a smiley, arrows, ...), except that CR, LF and TAB keep
// their meaning.
std::string Cp437ToUtf8(const std::string& Bytes);

extern TNFO_Viewer* NFO_Viewer;
