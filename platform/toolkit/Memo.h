// Toolkit layer: the multi-line text area (TMemo) over a plain-text view, with its lines, wrap,
// scroll bars and read-only mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "StdCtrls.h"

enum class TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text area. Its texts are UTF-8; lines break at CR LF, a lone CR or a lone LF.
// Lines holds the text line by line: changing the list changes the area, and edits made by the
// user are in the list the next time it is asked for.
class TMemo : public TStdWinControl {
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;

  // The most characters the area holds. A larger text is refused as a whole.
  static constexpr size_t MaxTextLength = 16u * 1024u * 1024u;

  TStringList* Lines();
  // The whole text, lines joined with line feeds.
  std::string Text();
  // Replaces the whole text. A text of more than MaxTextLength characters raises EToolkitError
  // and leaves the area as it was.
  void SetText(const std::string& Value);
  void Clear() { SetText(std::string()); }

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // Long lines wrap at the area's width; without wrap they run on and scroll sideways.
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  // Fills the parent's client area and follows its size.
  bool AlignClient() const { return FAlignClient; }
  void SetAlignClient(bool Value);

  void SetParent(TWinControl* AParent) override;
  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

  // Raised after every change of the text, by the user or by the program.
  TNotifyEvent OnChange;

 protected:
  void ApplyLook() override;

 private:
  class ZParentWatch;
  void ShowLines();
  void FollowParent();

  TStringList FLines;
  bool FShowing = false;     // the area is being filled from the list
  bool FUserEdited = false;  // the area holds edits that the list has not taken yet
  bool FReadOnly = false;
  bool FWordWrap = true;
  TScrollStyle FScrollBars = TScrollStyle::ssNone;
  bool FAlignClient = false;
  ZParentWatch* FWatch = nullptr;
};
