// Toolkit layer, standard windowed controls: the one-line edit over QLineEdit, the shared look of
// the stock-widget controls, and the character class of texts.
#include "StdCtrls.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "GraphicsQt.h"
#include "QtBridge.h"

namespace {

// QColor's name() gives the "#rrggbb" form that style sheets take.
QString CssColor(TColor c) {
  return ZGraphics::ToQColor(c).name();
}

// Lets the edit's key press handler see, replace or drop each typed character.
class ZKeyPressFilter : public QObject {
 public:
  ZKeyPressFilter(TEdit* Edit, QObject* Parent) : QObject(Parent), FEdit(Edit) {}

 protected:
  // Acts only on key presses while OnKeyPress is set. Each typed character goes to the handler,
  // which may replace it or set it to 0 to drop it. If the handler changed none of them, the key
  // goes on to the line edit unchanged. Otherwise the rewritten text is inserted and the key is
  // eaten: "a" turned into "A" inserts "A", and "a" set to 0 inserts nothing.
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() != QEvent::KeyPress || !FEdit->OnKeyPress) return QObject::eventFilter(Watched, E);
    auto* key = static_cast<QKeyEvent*>(E);
    const QString typed = key->text();
    // Keys that type no text are never passed to the handler.
    if (typed.isEmpty()) return false;
    QString replaced;
    bool changed = false;
    for (char32_t c : typed.toUcs4()) {
      char32_t k = c;
      FEdit->OnKeyPress(FEdit, k);
      if (k != c) changed = true;
      if (k != 0) replaced += QString::fromUcs4(&k, 1);
    }
    if (!changed) return false;
    if (!replaced.isEmpty()) static_cast<QLineEdit*>(FEdit->Inner())->insert(replaced);
    return true;
  }

 private:
  TEdit* FEdit;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStdWinControl

TStdWinControl::TStdWinControl(TComponent* AOwner) : TWinControl(AOwner) {
  auto* w = new ZControlWidget(this);
  // The plain outer widget takes no focus; SetInner makes the stock widget its focus proxy.
  w->setFocusPolicy(Qt::NoFocus);
  SetWidget(w);
  // A change of any font attribute restyles the stock widget.
  FFont.OnChange = [this](TObject*) { ApplyLook(); };
}

TStdWinControl::~TStdWinControl() {
  // The stock widget and the views, scroll bars and popups Qt keeps below it go first; the
  // toolkit then releases the plain outer widget.
  delete FInner;
  FInner = nullptr;
}

// Parents the stock widget to the outer one and sizes it to the control. It makes the stock widget
// the outer one's focus proxy, then applies the font and colours to it.
void TStdWinControl::SetInner(QWidget* AInner) {
  FInner = AInner;
  FInner->setParent(Widget());
  FInner->setGeometry(0, 0, Width(), Height());
  Widget()->setFocusProxy(FInner);
  FInner->show();
  ApplyLook();
}

void TStdWinControl::Resize() {
  // Keeps the stock widget filling the control after every size change.
  if (FInner) FInner->setGeometry(0, 0, Width(), Height());
}

void TStdWinControl::SetColor(TColor Value) {
  // An unchanged value skips rebuilding the style sheet.
  if (FColor == Value) return;
  FColor = Value;
  ApplyLook();
}

void TStdWinControl::SetBorderKind(TBorderKind Value) {
  if (FBorder == Value) return;
  FBorder = Value;
  ApplyLook();
}

// Each change rebuilds the tab chain of all siblings. Without a parent nothing is chained.
void TStdWinControl::SetTabOrder(int Value) {
  FTabOrder = Value;
  ApplyTabOrder();
}

// Collects the siblings that have a stock widget and a tab order of 0 or more, and sorts them by
// that order. The sort is stable, so equal orders keep the parent's control order. It then links
// their stock widgets pairwise: A, B, C with orders 2, 0, 1 give the chain B, C, A. Controls with
// a negative order stay out of the chain.
void TStdWinControl::ApplyTabOrder() {
  if (!Parent()) return;
  std::vector<TStdWinControl*> chain;
  for (int i = 0; i < Parent()->ControlCount(); ++i)
    if (auto* c = dynamic_cast<TStdWinControl*>(Parent()->Controls(i)); c && c->FTabOrder >= 0 && c->FInner)
      chain.push_back(c);
  std::stable_sort(chain.begin(), chain.end(),
                   [](const TStdWinControl* a, const TStdWinControl* b) { return a->FTabOrder < b->FTabOrder; });
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1]->FInner, chain[i]->FInner);
}

void TStdWinControl::SetFocus() {
  if (FInner) FInner->setFocus(Qt::OtherFocusReason);
}

bool TStdWinControl::Focused() const {
  return FInner && FInner->hasFocus();
}

std::string TStdWinControl::ColorRule() const {
  // For example "background-color: #ffffff; color: #000000;".
  return FromQ(QString("background-color: %1; color: %2;").arg(CssColor(FColor), CssColor(FFont.Color())));
}

std::string TStdWinControl::BorderRule() const {
  switch (FBorder) {
    case TBorderKind::bkNone:
      return "border: none;";
    case TBorderKind::bkFlat:
      return "border: 1px solid #6f7f9f;";
    case TBorderKind::bkSunken:
      // Shadow above and left, light below and right: the classic lowered frame.
      return "border-style: solid; border-width: 2px; border-top-color: #5a5a5a; border-left-color: #5a5a5a;"
             " border-bottom-color: #d8d8d8; border-right-color: #d8d8d8;";
  }
  return {};
}

void TStdWinControl::ApplyLook() {
  if (!FInner) return;
  FInner->setFont(ZGraphics::ToQFont(FFont));
  // The selector is the stock widget's own class name, so children of other classes, such as
  // scroll bars, keep their own look.
  FInner->setStyleSheet(
      QString("%1 { %2 %3 }").arg(FInner->metaObject()->className(), ToQ(ColorRule()), ToQ(BorderRule())));
}

bool TStdWinControl::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "Color") {
    // A colour that neither names nor numbers one makes the property fail, which the layout reader
    // reports.
    TColor c = clNone;
    if (!LayoutColor(Value, c)) return false;
    SetColor(c);
  } else if (Name.rfind("Font.", 0) == 0) {
    // "Font.Height" is passed to the font as "Height".
    return FFont.ReadProperty(Name.substr(5), Value);
  } else if (Name == "ParentFont" || Name == "ParentColor" || Name == "TabStop") {
    // Accepted so that layouts carrying these properties load; they have no effect.
    return true;
  } else if (Name == "Ctl3D") {
    // Ctl3D True gives the sunken frame and False the flat one.
    SetBorderKind(Value.AsBool() ? TBorderKind::bkSunken : TBorderKind::bkFlat);
  } else if (Name == "BorderStyle") {
    // Any BorderStyle other than bsNone leaves the frame as it is.
    if (Value.Str == "bsNone") SetBorderKind(TBorderKind::bkNone);
  } else if (Name == "TabOrder") {
    SetTabOrder(static_cast<int>(Value.Int));
  } else {
    return TWinControl::ReadProperty(Name, Value, Root);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TEdit

TEdit::TEdit(TComponent* AOwner) : TStdWinControl(AOwner) {
  auto* e = new QLineEdit;
  e->setFocusPolicy(Qt::StrongFocus);
  e->setTextMargins(1, 0, 1, 0);
  QObject::connect(e, &QLineEdit::textChanged, e, [this] { Raise(OnChange, this); });
  // The filter belongs to the line edit and goes with it.
  e->installEventFilter(new ZKeyPressFilter(this, e));
  SetInner(e);
}

std::string TEdit::Text() const {
  return FromQ(static_cast<QLineEdit*>(Inner())->text());
}

void TEdit::SetText(const std::string& Value) {
  auto* e = static_cast<QLineEdit*>(Inner());
  const QString v = ToQ(Value);
  // An equal text is not set again, so the cursor is not moved.
  if (e->text() == v) return;
  e->setText(v);
}

int TEdit::TextLength() const {
  // Counts code points, not UTF-16 units: a character outside the Basic Multilingual Plane counts
  // as one.
  return static_cast<int>(static_cast<QLineEdit*>(Inner())->text().toUcs4().size());
}

void TEdit::SetMaxLength(int Value) {
  // A negative length is treated as 0, which means no limit.
  if (Value < 0) Value = 0;
  if (FMaxLength == Value) return;
  FMaxLength = Value;
  // QLineEdit counts UTF-16 units; 32767 is its own "no limit".
  static_cast<QLineEdit*>(Inner())->setMaxLength(Value == 0 ? 32767 : Value);
}

bool TEdit::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "Text")
    SetText(Value.Str);
  else if (Name == "MaxLength")
    SetMaxLength(static_cast<int>(Value.Int));
  else if (Name == "AutoSize" || Name == "AutoSelect")
    return true;
  else if (Name == "OnChange")
    return BindEvent(OnChange, Value, Root);
  else if (Name == "OnKeyPress")
    return BindEvent(OnKeyPress, Value, Root);
  else
    return TStdWinControl::ReadProperty(Name, Value, Root);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Characters

std::u32string Utf8Chars(const std::string& Text) {
  // Decodes the UTF-8 text through QString into one value per code point.
  const QList<uint> ucs = ToQ(Text).toUcs4();
  return std::u32string(ucs.begin(), ucs.end());
}

std::string Utf8Text(const std::u32string& Chars) {
  return FromQ(QString::fromUcs4(Chars.data(), static_cast<qsizetype>(Chars.size())));
}

bool IsCharAlphaNumeric(char32_t Ch) {
  // Goes by the Unicode general category: any letter or number counts, in any script.
  return QChar::isLetterOrNumber(Ch);
}

bool IsCombiningMark(char32_t Ch) {
  return QChar::isMark(Ch);
}
