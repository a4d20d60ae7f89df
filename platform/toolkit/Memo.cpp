// Toolkit layer: the multi-line text area (TMemo) over a plain-text view, with its lines, wrap,
// scroll bars and read-only mode.
#include "Memo.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include "GraphicsQt.h"
#include "QtBridge.h"

namespace {

QPlainTextEdit* View(const TMemo* Memo) {
  return static_cast<QPlainTextEdit*>(Memo->Inner());
}

// Characters of a UTF-8 text: every byte that does not continue a sequence starts one.
size_t CharCount(const std::string& Text) {
  size_t n = 0;
  for (const unsigned char c : Text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Sets a flag for the lifetime of a scope, also when the scope is left by an exception.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

// Follows the size of the parent's widget for a memo that fills its parent.
class TMemo::ZParentWatch : public QObject {
 public:
  ZParentWatch(TMemo* Memo, QObject* Owner) : QObject(Owner), FMemo(Memo) {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::Resize) {
      const QWidget* parent = static_cast<QWidget*>(Watched);
      FMemo->SetBounds(0, 0, parent->width(), parent->height());
    }
    return QObject::eventFilter(Watched, E);
  }

 private:
  TMemo* FMemo;
};

TMemo::TMemo(TComponent* AOwner) : TStdWinControl(AOwner) {
  auto* v = new QPlainTextEdit;
  v->setFocusPolicy(Qt::StrongFocus);
  v->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A word longer than the line still breaks, so nothing is ever hidden to the right.
  v->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->document()->setDocumentMargin(2);
  QObject::connect(v, &QPlainTextEdit::textChanged, v, [this] {
    if (!FShowing) FUserEdited = true;
    Raise(OnChange, this);
  });
  FLines.OnChange = [this](TObject*) { ShowLines(); };
  SetInner(v);
}

TMemo::~TMemo() {
  // The view outlives this object by a moment (its base releases it): it must not call back.
  QObject::disconnect(View(this), &QPlainTextEdit::textChanged, nullptr, nullptr);
  delete FWatch;
  FWatch = nullptr;
}

TStringList* TMemo::Lines() {
  if (FUserEdited) {
    TFlagScope showing(FShowing);
    FUserEdited = false;
    FLines.SetText(FromQ(View(this)->toPlainText()));
  }
  return &FLines;
}

std::string TMemo::Text() {
  const TStringList& lines = *Lines();
  std::string out;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

void TMemo::SetText(const std::string& Value) {
  if (CharCount(Value) > MaxTextLength) throw EToolkitError("Text exceeds memo capacity");
  FUserEdited = false;
  FLines.SetText(Value);
}

void TMemo::ShowLines() {
  if (FShowing) return;
  TFlagScope showing(FShowing);
  size_t size = 0;
  for (int i = 0; i < FLines.Count(); ++i) size += FLines[i].size() + 1;
  std::string joined;
  joined.reserve(size);
  for (int i = 0; i < FLines.Count(); ++i) {
    if (i > 0) joined += '\n';
    joined += FLines[i];
  }
  View(this)->setPlainText(ToQ(joined));
  FUserEdited = false;
}

void TMemo::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  View(this)->setReadOnly(Value);
  // Read-only text can still be walked, selected and copied with the keyboard.
  if (Value) View(this)->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TMemo::SetWordWrap(bool Value) {
  if (FWordWrap == Value) return;
  FWordWrap = Value;
  View(this)->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle Value) {
  if (FScrollBars == Value) return;
  FScrollBars = Value;
  const bool vertical = Value == TScrollStyle::ssVertical || Value == TScrollStyle::ssBoth;
  const bool horizontal = Value == TScrollStyle::ssHorizontal || Value == TScrollStyle::ssBoth;
  View(this)->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  View(this)->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetAlignClient(bool Value) {
  if (FAlignClient == Value) return;
  FAlignClient = Value;
  FollowParent();
}

void TMemo::SetParent(TWinControl* AParent) {
  // The watch belongs to the old parent's widget.
  delete FWatch;
  FWatch = nullptr;
  TStdWinControl::SetParent(AParent);
  FollowParent();
}

void TMemo::FollowParent() {
  QWidget* parent = Parent() ? Parent()->Widget() : nullptr;
  if (!FAlignClient || !parent) {
    delete FWatch;
    FWatch = nullptr;
    return;
  }
  if (!FWatch) {
    FWatch = new ZParentWatch(this, Widget());
    parent->installEventFilter(FWatch);
  }
  SetBounds(0, 0, parent->width(), parent->height());
}

void TMemo::ApplyLook() {
  TStdWinControl::ApplyLook();
  if (!Inner()) return;
  QFont font = ZGraphics::ToQFont(*Font());
  // The terminal face is a pixel font: its own strikes, unsmoothed, keep box-drawing lines
  // joined and shading patterns intact, where smoothed outlines blur them.
  if (QFontInfo(font).family() == QLatin1String("Terminus (TTF)")) {
    font.setStyleStrategy(QFont::NoAntialias);
    View(this)->setFont(font);
  }
  // Tab stops every eight characters, as text files expect.
  const QFontMetricsF fm(font);
  View(this)->setTabStopDistance(8 * fm.horizontalAdvance(QLatin1Char('0')));
}

bool TMemo::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "Lines.Strings") {
    FLines.BeginUpdate();
    FLines.Clear();
    for (const std::string& line : Value.Items) FLines.Add(line);
    FLines.EndUpdate();
  } else if (Name == "ReadOnly") {
    SetReadOnly(Value.AsBool());
  } else if (Name == "WordWrap") {
    SetWordWrap(Value.AsBool());
  } else if (Name == "ScrollBars") {
    static const TIdentName<TScrollStyle> kScrollBars[] = {{"ssNone", TScrollStyle::ssNone},
                                                           {"ssHorizontal", TScrollStyle::ssHorizontal},
                                                           {"ssVertical", TScrollStyle::ssVertical},
                                                           {"ssBoth", TScrollStyle::ssBoth}};
    TScrollStyle s;
    if (!IdentToEnum(Value.Str, kScrollBars, s)) return false;
    SetScrollBars(s);
  } else if (Name == "Align") {
    static const TIdentName<bool> kAligns[] = {{"alClient", true}, {"alNone", false}};
    bool client;
    if (!IdentToEnum(Value.Str, kAligns, client)) return false;
    SetAlignClient(client);
  } else if (Name == "OnChange") {
    return BindEvent(OnChange, Value, Root);
  } else {
    return TStdWinControl::ReadProperty(Name, Value, Root);
  }
  return true;
}
