// Toolkit layer, standard windowed controls: the one-line edit, and the base of controls that a
// stock Qt widget realises (colour, font, border, tab order), plus the character class of texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Forms.h"
#include "Graphics.h"

class QWidget;

// Border kinds of the standard controls: none, a flat line, or the sunken three-dimensional frame.
enum class TBorderKind { bkNone, bkFlat, bkSunken };

// A windowed control realised by a stock Qt widget (an edit, a list, a combo box). The stock
// widget lives inside the control's own widget, so the control releases it, with everything Qt
// hangs below it, before the toolkit releases the control's widget.
class TStdWinControl : public TWinControl {
 public:
  ~TStdWinControl() override;

  // Background colour.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // The control's own font; changing it changes the control at once.
  TFont* Font() { return &FFont; }
  const TFont* Font() const { return &FFont; }
  void SetFont(const TFont& Value) { FFont.Assign(Value); }

  TBorderKind BorderKind() const { return FBorder; }
  void SetBorderKind(TBorderKind Value);

  // Position in the keyboard focus order among the controls of the same parent.
  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int Value);

  // Gives the keyboard focus to the control.
  void SetFocus();
  bool Focused() const;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

  // The stock widget: for the toolkit layer and tests only.
  QWidget* Inner() const { return FInner; }

 protected:
  explicit TStdWinControl(TComponent* AOwner);
  // Hands over the stock widget once, in the subclass constructor.
  void SetInner(QWidget* AInner);
  void Resize() override;
  // Brings colours, font and border onto the stock widget.
  virtual void ApplyLook();
  // The style sheet rules of the look, for subclasses that style sub-elements.
  std::string ColorRule() const;
  std::string BorderRule() const;

 private:
  void ApplyTabOrder();
  QWidget* FInner = nullptr;
  TColor FColor = clWindow;
  TFont FFont;
  TBorderKind FBorder = TBorderKind::bkSunken;
  int FTabOrder = -1;
};

// A key typed into a control: the handler may replace it, or set it to 0 to drop it.
using TKeyPressEvent = std::function<void(TObject* Sender, char32_t& Key)>;

// A one-line edit. Its text is UTF-8; every change of the text, by typing, pasting or by the
// program, raises OnChange.
class TEdit : public TStdWinControl {
 public:
  explicit TEdit(TComponent* AOwner);

  std::string Text() const;
  // Does nothing when the text is the same; otherwise raises OnChange.
  void SetText(const std::string& Value);
  // Length of the text in characters.
  int TextLength() const;

  // Most characters the user may type; 0 for no limit.
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int Value);

  TNotifyEvent OnChange;
  TKeyPressEvent OnKeyPress;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 private:
  int FMaxLength = 0;
};

// The characters of a UTF-8 text; a byte that starts no valid sequence stands as U+FFFD.
std::u32string Utf8Chars(const std::string& Text);
std::string Utf8Text(const std::u32string& Chars);

// True for a letter or digit of any script.
bool IsCharAlphaNumeric(char32_t Ch);
// True for a mark that combines with the character before it (an accent, a vowel sign of the
// Indic scripts): it belongs to the letter it follows.
bool IsCombiningMark(char32_t Ch);
