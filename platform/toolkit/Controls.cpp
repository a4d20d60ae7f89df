// Toolkit layer, windowless controls and the timer over Qt widgets and Qt's timer events.
#include "Controls.h"

#include <QBitmap>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>
#include <algorithm>
#include <climits>

#include "GraphicsQt.h"
#include "QtBridge.h"

// ---------------------------------------------------------------------------------------------
// TGraphicControl

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner), FCanvas(std::make_unique<TCanvas>()) {
  auto* w = new ZControlWidget(this);
  SetWidget(w);
  ZGraphics::BindControlCanvas(*FCanvas, w);
  // The hook captures this and runs on every paint of the widget, calling the control's Paint.
  w->PaintHook = [this](QPainter& p, const QRect& r) {
    // When a transfer made outside Paint is waiting, this paint shows it and Paint is skipped.
    if (ZGraphics::PaintPendingTransfer(*FCanvas, p, r)) return;
    ZGraphics::TPaintScope scope(*FCanvas, p, r);
    Paint();
  };
}

TGraphicControl::~TGraphicControl() {
  // The hook captures this, so it is cleared before the control is gone; a later paint of the
  // widget then cannot reach Paint.
  if (auto* w = dynamic_cast<ZControlWidget*>(Widget())) w->PaintHook = nullptr;
}

void TGraphicControl::SetOpaque(bool Value) {
  FOpaque = Value;
  // WA_OpaquePaintEvent tells Qt that the widget covers all its pixels, so Qt does not erase the
  // area behind it first.
  Widget()->setAttribute(Qt::WA_OpaquePaintEvent, Value);
}

void GrabControl(TControl& Control, TBitmap& Picture) {
  QWidget* w = Control.Widget();
  if (!w) return;
  // Grabbing the parent over the widget's geometry includes the parent and any siblings showing
  // there; a widget without a parent grabs itself alone.
  const QPixmap pm = w->parentWidget() ? w->parentWidget()->grab(w->geometry()) : w->grab();
  ZGraphics::SetImage(Picture, pm.toImage());
}

void GrabScreen(TControl& Control, TBitmap& Picture) {
  QWidget* w = Control.Widget();
  if (!w) return;
  QWidget* top = w->window();
  QScreen* screen = top->screen();
  if (!screen) return;
  const QPoint at = w->mapTo(top, QPoint(0, 0));
  // grabWindow reads the window at the control's offset within it, so the result is what the
  // screen holds now, not a fresh rendering.
  const QPixmap pm = screen->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height());
  ZGraphics::SetImage(Picture, pm.toImage());
}

// ---------------------------------------------------------------------------------------------
// TTimer

class ZTimerObject : public QObject {
 public:
  explicit ZTimerObject(TTimer* Owner) : FOwner(Owner) {}

 protected:
  // Forwards every Qt timer event with its id; Tick decides whether it counts.
  void timerEvent(QTimerEvent* e) override { FOwner->Tick(e->timerId()); }

 private:
  TTimer* FOwner;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FObject(std::make_unique<ZTimerObject>(this)) {
  // With the defaults, enabled and 1000 ms, a new timer runs at once.
  UpdateTimer();
}

TTimer::~TTimer() {
  // An id of 0 means no Qt timer is running.
  if (FTimerId) FObject->killTimer(FTimerId);
}

void TTimer::UpdateTimer() {
  // Killing and starting anew restarts the period. An interval of zero or less leaves the timer
  // stopped while it stays Enabled.
  if (FTimerId) FObject->killTimer(FTimerId);
  FTimerId = 0;
  if (FEnabled && FInterval > 0) FTimerId = FObject->startTimer(FInterval, Qt::PreciseTimer);
}

void TTimer::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  UpdateTimer();
}

void TTimer::SetInterval(int Value) {
  if (FInterval == Value) return;
  FInterval = Value;
  UpdateTimer();
}

void TTimer::Tick(int TimerId) {
  // Drops events for an id that has since been killed, and any event that arrives while disabled.
  if (!FEnabled || TimerId != FTimerId) return;
  Raise(OnTimer, this);
}

// Interval is narrowed to int. OnTimer returns BindEvent's result, which is false when Root
// publishes no matching method. Other names go to TComponent.
bool TTimer::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "Enabled")
    SetEnabled(Value.AsBool());
  else if (Name == "Interval")
    SetInterval(static_cast<int>(Value.Int));
  else if (Name == "OnTimer")
    return BindEvent(OnTimer, Value, Root);
  else
    return TComponent::ReadProperty(Name, Value, Root);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TCustomLabel

namespace {

// IdentToEnum is called without IgnoreCase, so these names must match exactly.
const TIdentName<TAlignment> kAlignments[] = {
    {"taLeftJustify", TAlignment::taLeftJustify},
    {"taRightJustify", TAlignment::taRightJustify},
    {"taCenter", TAlignment::taCenter},
};
const TIdentName<TTextLayout> kTextLayouts[] = {
    {"tlTop", TTextLayout::tlTop},
    {"tlCenter", TTextLayout::tlCenter},
    {"tlBottom", TTextLayout::tlBottom},
};

}  // namespace

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  // Opaque because Paint fills the background unless Transparent is set.
  SetBounds(0, 0, 65, 17);
  SetOpaque(true);
  // A font change can change the text size, so the size is fitted again before the repaint.
  FFont.OnChange = [this](TObject*) {
    AdjustBounds();
    Invalidate();
  };
}

// Each setter returns early on an unchanged value, so nothing is resized or repainted for nothing.
void TCustomLabel::SetCaption(const std::string& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Invalidate();
}

void TCustomLabel::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate();
}

void TCustomLabel::SetLayout(TTextLayout Value) {
  if (FLayout == Value) return;
  FLayout = Value;
  Invalidate();
}

void TCustomLabel::SetWordWrap(bool Value) {
  if (FWordWrap == Value) return;
  FWordWrap = Value;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  SetOpaque(!Value);
  Invalidate();
}

// Switching AutoSize off keeps the current size and needs no repaint.
void TCustomLabel::SetAutoSize(bool Value) {
  if (FAutoSize == Value) return;
  FAutoSize = Value;
  AdjustBounds();
}

void TCustomLabel::SetShowAccelChar(bool Value) {
  if (FShowAccelChar == Value) return;
  FShowAccelChar = Value;
  AdjustBounds();
  Invalidate();
}

// Measures within ClientRect, whose origin is 0,0, so r.Right and r.Bottom are the needed width
// and height. With the wrap flag, the current width is the wrap limit.
void TCustomLabel::AdjustBounds() {
  if (!FAutoSize) return;
  TRect r = ClientRect();
  DoDrawText(r, DT_EXPANDTABS | DT_CALCRECT | (FWordWrap ? DT_WORDBREAK : 0));
  int x = Left();
  // A right-aligned label keeps its right edge.
  if (FAlignment == TAlignment::taRightJustify) x += Width() - r.Right;
  SetBounds(x, Top(), r.Right, r.Bottom);
}

void TCustomLabel::DoDrawText(TRect& R, unsigned Format) {
  std::string text = FCaption;
  // An empty label keeps the height of one line.
  if ((Format & DT_CALCRECT) && (text.empty() || (FShowAccelChar && text == "&"))) text += ' ';
  if (!FShowAccelChar) Format |= DT_NOPREFIX;
  TCanvas& c = *Canvas();
  // The canvas font is reset from the label's font on every call, so a colour left by an earlier
  // disabled draw does not persist.
  c.Font()->Assign(FFont);
  if (!Enabled()) {
    // Draws the light copy one pixel down and right, then moves R back so the grey text and any
    // measured rectangle use the original position.
    R.Offset(1, 1);
    c.Font()->SetColor(clBtnHighlight);
    DrawText(c, text, R, Format);
    R.Offset(-1, -1);
    c.Font()->SetColor(clBtnShadow);
  }
  DrawText(c, text, R, Format);
}

void TCustomLabel::Paint() {
  TCanvas& c = *Canvas();
  TRect r = ClientRect();
  if (!FTransparent) {
    c.Brush()->SetColor(FColor);
    c.FillRect(r);
  }
  // bsClear keeps the text from painting a background box over the fill.
  c.Brush()->SetStyle(TBrushStyle::bsClear);
  unsigned format = DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0);
  if (FAlignment == TAlignment::taCenter)
    format |= DT_CENTER;
  else if (FAlignment == TAlignment::taRightJustify)
    format |= DT_RIGHT;
  // Measures first so the text can move down. Example: client height 40 and text height 16 leave
  // 24, so the top moves 12 for tlCenter and 24 for tlBottom. Text taller than the client gives a
  // negative shift.
  if (FLayout != TTextLayout::tlTop) {
    TRect calc = r;
    DoDrawText(calc, format | DT_CALCRECT);
    const int free = r.Height() - calc.Height();
    r.Top += FLayout == TTextLayout::tlBottom ? free : free / 2;
  }
  DoDrawText(r, format);
}

bool TCustomLabel::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  // Font sub-properties go to the font with the prefix removed: "Font.Height" becomes "Height".
  if (Name.rfind("Font.", 0) == 0) return FFont.ReadProperty(Name.substr(5), Value);
  if (Name == "Caption") {
    SetCaption(Value.Str);
  } else if (Name == "Color") {
    TColor c;
    if (!LayoutColor(Value, c)) return false;
    SetColor(c);
  } else if (Name == "Alignment") {
    TAlignment a;
    if (!IdentToEnum(Value.Str, kAlignments, a)) return false;
    SetAlignment(a);
  } else if (Name == "Layout") {
    TTextLayout l;
    if (!IdentToEnum(Value.Str, kTextLayouts, l)) return false;
    SetLayout(l);
  } else if (Name == "WordWrap") {
    SetWordWrap(Value.AsBool());
  } else if (Name == "Transparent") {
    SetTransparent(Value.AsBool());
  } else if (Name == "AutoSize") {
    SetAutoSize(Value.AsBool());
  } else if (Name == "ShowAccelChar") {
    SetShowAccelChar(Value.AsBool());
  } else if (Name == "ParentFont" || Name == "ParentColor") {
    return true;  // layouts state fonts and colours in full
  } else {
    return TGraphicControl::ReadProperty(Name, Value, Root);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 105, 105);
  // Any change to the picture repaints the image.
  FPicture.OnChange = [this](TObject*) { Invalidate(); };
}

void TImage::Paint() {
  // The control is not opaque, so with an empty picture the parent shows through.
  if (!FPicture.Empty()) Canvas()->Draw(0, 0, FPicture);
}

bool TImage::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "Picture.Resource")
    FPicture.LoadFromResource(Value.Str);
  else if (Name == "Picture.File")
    FPicture.LoadFromFile(Value.Str);
  else
    return TGraphicControl::ReadProperty(Name, Value, Root);
  // Only the two Picture branches reach this point, so each reload of the picture shapes the
  // window again.
  if (Name.rfind("Picture.", 0) == 0) ShapeWindow();
  return true;
}

void TImage::ShapeWindow() {
  auto* form = dynamic_cast<TForm*>(Parent());
  const QImage& shape = ZGraphics::Shape(FPicture);
  // Shaping applies only to a borderless form parent, an image at the form's origin and a picture
  // that has a shape image; otherwise nothing changes.
  if (!form || !form->BorderNone() || Left() != 0 || Top() != 0 || shape.isNull()) return;
  form->Widget()->setMask(QBitmap::fromImage(shape));
}

// ---------------------------------------------------------------------------------------------
// TGauge

namespace {
[[noreturn]] void RangeError(int Low, int High) {
  throw EToolkitError("Value must be between " + std::to_string(Low) + " and " + std::to_string(High));
}
}  // namespace

TGauge::TGauge(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 100, 100);
  SetOpaque(true);
  FFont.OnChange = [this](TObject*) { Invalidate(); };
}

void TGauge::SetMinValue(int Value) {
  if (Value == FMinValue) return;
  // A minimum above the maximum is refused before anything changes. Raising the minimum past
  // Progress pulls Progress up with it: with range 0 to 100 and Progress 10, SetMinValue(20) sets
  // Progress to 20.
  if (Value > FMaxValue) RangeError(INT_MIN, FMaxValue);
  FMinValue = Value;
  if (FProgress < Value) FProgress = Value;
  Invalidate();
}

void TGauge::SetMaxValue(int Value) {
  if (Value == FMaxValue) return;
  // Lowering the maximum below Progress pulls Progress down with it.
  if (Value < FMinValue) RangeError(FMinValue, INT_MAX);
  FMaxValue = Value;
  if (FProgress > Value) FProgress = Value;
  Invalidate();
}

void TGauge::SetProgress(int Value) {
  // The clamp runs before the equality test, so with range 0 to 100, SetProgress(150) stores 100,
  // and a repeated 150 causes no repaint.
  Value = std::clamp(Value, FMinValue, FMaxValue);
  if (Value == FProgress) return;
  FProgress = Value;
  Invalidate();
}

int TGauge::PercentDone() const {
  // 64-bit arithmetic keeps INT_MIN to INT_MAX from overflowing. Example: range 0 to 200 with
  // Progress 50 gives 50 * 100 / 200 = 25. An empty range gives 0.
  const int64_t range = static_cast<int64_t>(FMaxValue) - FMinValue;
  if (range <= 0) return 0;
  return static_cast<int>((static_cast<int64_t>(FProgress) - FMinValue) * 100 / range);
}

void TGauge::SetForeColor(TColor Value) {
  if (FForeColor == Value) return;
  FForeColor = Value;
  Invalidate();
}

void TGauge::SetBackColor(TColor Value) {
  if (FBackColor == Value) return;
  FBackColor = Value;
  Invalidate();
}

void TGauge::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Invalidate();
}

void TGauge::SetShowText(bool Value) {
  if (FShowText == Value) return;
  FShowText = Value;
  Invalidate();
}

void TGauge::SetKind(TGaugeKind Value) {
  if (FKind == Value) return;
  FKind = Value;
  Invalidate();
}

void TGauge::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  Invalidate();
}

void TGauge::Paint() {
  TCanvas& c = *Canvas();
  TRect r = ClientRect();
  c.Brush()->SetColor(FColor);
  c.FillRect(r);
  if (FBorderStyle == TBorderStyle::bsSingle) {
    c.Brush()->SetColor(clBlack);
    c.FrameRect(r);
    // Insets by the one-pixel frame so the bar never covers the border.
    r = Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
  }
  // gkText draws no bar, and a rectangle with no area after the inset is skipped.
  if (FKind != TGaugeKind::gkText && r.Width() > 0 && r.Height() > 0) {
    c.Brush()->SetColor(FBackColor);
    c.FillRect(r);
    const int64_t range = static_cast<int64_t>(FMaxValue) - FMinValue;
    const int64_t done = static_cast<int64_t>(FProgress) - FMinValue;
    TRect filled = r;
    // Horizontal bars grow from the left, vertical ones up from the bottom. Example: an inner
    // width of 98, range 100 and 50 done give 49 pixels, truncated.
    if (FKind == TGaugeKind::gkHorizontalBar)
      filled.Right = r.Left + static_cast<int>(range > 0 ? done * r.Width() / range : 0);
    else
      filled.Top = r.Bottom - static_cast<int>(range > 0 ? done * r.Height() / range : 0);
    c.Brush()->SetColor(FForeColor);
    if (filled.Width() > 0 && filled.Height() > 0) c.FillRect(filled);
  }
  if (FShowText) {
    c.Font()->Assign(FFont);
    c.Brush()->SetStyle(TBrushStyle::bsClear);
    TRect t = r;
    // The text is centred on one line in the inner rectangle, with "&" drawn literally.
    DrawText(c, std::to_string(PercentDone()) + "%", t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
}

bool TGauge::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name.rfind("Font.", 0) == 0) return FFont.ReadProperty(Name.substr(5), Value);
  TColor color;
  if (Name == "MinValue") {
    SetMinValue(static_cast<int>(Value.Int));
  } else if (Name == "MaxValue") {
    SetMaxValue(static_cast<int>(Value.Int));
  } else if (Name == "Progress") {
    SetProgress(static_cast<int>(Value.Int));
  } else if (Name == "ForeColor" || Name == "BackColor" || Name == "Color") {
    if (!LayoutColor(Value, color)) return false;
    if (Name == "ForeColor")
      SetForeColor(color);
    else if (Name == "BackColor")
      SetBackColor(color);
    else
      SetColor(color);
  } else if (Name == "ShowText") {
    SetShowText(Value.AsBool());
  } else if (Name == "Kind") {
    static const TIdentName<TGaugeKind> kKinds[] = {{"gkText", TGaugeKind::gkText},
                                                    {"gkHorizontalBar", TGaugeKind::gkHorizontalBar},
                                                    {"gkVerticalBar", TGaugeKind::gkVerticalBar}};
    TGaugeKind k;
    if (!IdentToEnum(Value.Str, kKinds, k)) return false;
    SetKind(k);
  } else if (Name == "BorderStyle") {
    static const TIdentName<TBorderStyle> kBorders[] = {{"bsNone", TBorderStyle::bsNone},
                                                        {"bsSingle", TBorderStyle::bsSingle}};
    TBorderStyle b;
    if (!IdentToEnum(Value.Str, kBorders, b)) return false;
    SetBorderStyle(b);
  } else if (Name == "ParentFont" || Name == "ParentColor") {
    return true;
  } else {
    return TGraphicControl::ReadProperty(Name, Value, Root);
  }
  return true;
}
