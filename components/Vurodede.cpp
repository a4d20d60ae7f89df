// The scrolling text control: properties, the timer-driven step machine, the block geometry and
// the off-screen painting of one frame.
#include "Vurodede.h"

#include <algorithm>

#include "SysUtils.h"

namespace {

const TIdentName<TScrollDirection> kScrollDirections[] = {
    {"sdStatic", TScrollDirection::sdStatic},           {"sdRightToLeft", TScrollDirection::sdRightToLeft},
    {"sdLeftToRight", TScrollDirection::sdLeftToRight}, {"sdTopToBottom", TScrollDirection::sdTopToBottom},
    {"sdBottomToTop", TScrollDirection::sdBottomToTop},
};
const TIdentName<TTextAlignment> kTextAlignments[] = {
    {"taCenter", TTextAlignment::taCenter},
    {"taLeftJustify", TTextAlignment::taLeftJustify},
    {"taRightJustify", TTextAlignment::taRightJustify},
};
const TIdentName<TGlyphLayout> kGlyphLayouts[] = {
    {"glGlyphLeft", TGlyphLayout::glGlyphLeft},
    {"glGlyphRight", TGlyphLayout::glGlyphRight},
    {"glGlyphTop", TGlyphLayout::glGlyphTop},
    {"glGlyphBottom", TGlyphLayout::glGlyphBottom},
};
const TIdentName<TTextStyle> kTextStyles[] = {
    {"tsNormal", TTextStyle::tsNormal},
    {"tsRaised", TTextStyle::tsRaised},
    {"tsLowered", TTextStyle::tsLowered},
    {"tsShaddow", TTextStyle::tsShaddow},
};
const TIdentName<TTopObject> kTopObjects[] = {
    {"taGlyph", TTopObject::taGlyph},
    {"tsText", TTopObject::tsText},
};

// Integer division truncating toward zero; a zero divisor gives 0 (no such control is used).
double Percent(int64_t Numerator, int64_t Divisor) {
  return Divisor == 0 ? 0.0 : double(Numerator * 100 / Divisor);
}

int Nearest(double Value) {
  return static_cast<int>(RoundHalfEven(Value));
}

bool IsSide(TGlyphLayout L) {
  return L == TGlyphLayout::glGlyphLeft || L == TGlyphLayout::glGlyphRight;
}

}  // namespace

TCustomVurodede::TCustomVurodede(TComponent* AOwner) : TGraphicControl(AOwner) {
  FItems = std::make_unique<TStringList>();
  FItems->Add("Vurodede");
  FItems->OnChange = [this](TObject* Sender) { ItemsChanged(Sender); };
  FFont = std::make_unique<TFont>();
  FFont->SetName("Arial");
  FFont->SetSize(10);
  FFont->SetColor(clBlack);
  FFont->SetStyle(0);
  FFont->OnChange = [this](TObject* Sender) { FontChanged(Sender); };
  FTimer = std::make_unique<TTimer>(this);
  FTimer->SetEnabled(false);
  FTimer->SetInterval(FInterval);
  FTimer->OnTimer = [this](TObject* Sender) { TimerTick(Sender); };
  FGlyph = std::make_unique<TBitmap>();
  FBuffer = std::make_unique<TBitmap>();
  SetOpaque(true);
  SetBounds(Left(), Top(), 300, 200);
}

TCustomVurodede::~TCustomVurodede() {
  FItems.reset();
  FTimer.reset();
  FFont.reset();
  FGlyph.reset();
  FBuffer.reset();
}

// ---------------------------------------------------------------------------------------------
// Properties

void TCustomVurodede::SetScrollDirection(TScrollDirection Value) {
  FScrollDirection = Value;
}

void TCustomVurodede::SetTextAlignment(TTextAlignment Value) {
  if (FTextAlignment == Value) return;
  FTextAlignment = Value;
  Invalidate();
}

void TCustomVurodede::SetGlyph(const TBitmap& Value) {
  if (&Value == FGlyph.get()) return;
  FGlyph->Assign(Value);
  Invalidate();
}

void TCustomVurodede::SetGlyphLayout(TGlyphLayout Value) {
  if (FGlyphLayout == Value) return;
  FGlyphLayout = Value;
  LayoutChanged();
}

void TCustomVurodede::SetTextStyle(TTextStyle Value) {
  if (FTextStyle == Value) return;
  FTextStyle = Value;
  LayoutChanged();
}

void TCustomVurodede::SetSpacing(int Value) {
  if (FSpacing == Value) return;
  FSpacing = Value;
  LayoutChanged();
}

void TCustomVurodede::SetSteps(int Value) {
  FSteps = Value;
}

void TCustomVurodede::SetTopObject(TTopObject Value) {
  if (FTopObject == Value) return;
  FTopObject = Value;
  LayoutChanged();
}

void TCustomVurodede::SetInterval(int Value) {
  if (FInterval == Value) return;
  FInterval = std::clamp(Value, 1, 5000);
  FTimer->SetInterval(FInterval);
}

void TCustomVurodede::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Invalidate();
}

void TCustomVurodede::SetContinuous(bool Value) {
  FContinuous = Value;
}

void TCustomVurodede::SetGlyphTransparent(bool Value) {
  if (FGlyphTransparent == Value) return;
  FGlyphTransparent = Value;
  Invalidate();
}

void TCustomVurodede::SetFont(const TFont& Value) {
  if (&Value == FFont.get()) return;
  const bool same = FFont->SameAs(Value);
  FFont->Assign(Value);  // a change runs FontChanged
  if (same) LayoutChanged();
}

void TCustomVurodede::SetItems(const TStringList& Value) {
  if (&Value == FItems.get()) return;
  FItems->Assign(Value);  // runs ItemsChanged
}

void TCustomVurodede::SetDepth(int Value) {
  if (Value < 0 || Value > 10 || Value == FDepth) return;
  FDepth = Value;
  LayoutChanged();
}

void TCustomVurodede::SetCurrentStep(int Value) {
  if (Value < 0 || Value > FSteps || Value == FCurrentStep) return;
  FCurrentStep = Value;
  Paint();
}

void TCustomVurodede::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  FTimer->SetEnabled(Value);
  if (Value) {
    SetCurrentStep(FCurrentStep == FSteps ? 1 : FCurrentStep + 1);
    Raise(OnStep, this);
  } else {
    Invalidate();
  }
}

void TCustomVurodede::LayoutChanged() {
  CalcLayout();
  Invalidate();
}

void TCustomVurodede::ItemsChanged(TObject*) {
  LayoutChanged();
}
void TCustomVurodede::FontChanged(TObject*) {
  LayoutChanged();
}

// ---------------------------------------------------------------------------------------------
// Step machine

void TCustomVurodede::TimerTick(TObject*) {
  if (!FTimer->Enabled()) return;
  if (FCurrentStep == 0) Raise(OnBeforeFirstStep, this);
  SetCurrentStep(FCurrentStep + 1);
  Raise(OnStep, this);
  if (FCurrentStep < FSteps) return;
  FTimer->SetEnabled(false);
  Raise(OnAfterLastStep, this);
  FCurrentStep = 0;
  FTimer->SetEnabled(FContinuous);
  SetEnabled(FContinuous);
}

// ---------------------------------------------------------------------------------------------
// Geometry

int TCustomVurodede::StyleExtra() const {
  switch (FTextStyle) {
    case TTextStyle::tsRaised:
    case TTextStyle::tsLowered:
      return 2 * FDepth;
    case TTextStyle::tsShaddow:
      return FDepth;
    default:
      return 0;
  }
}

void TCustomVurodede::CalcLayout() {
  TCanvas& c = *Canvas();
  c.Font()->Assign(*FFont);
  const TTextMetric tm = c.TextMetrics();
  const int e = StyleExtra();
  FLineHeight = tm.Height + tm.InternalLeading + e;
  FTextWidth = 0;
  for (int i = 0; i < FItems->Count(); ++i) FTextWidth = std::max(FTextWidth, c.TextWidth((*FItems)[i]) + e);
  const int th = FItems->Count() * FLineHeight;
  FBlockWidth = FTextWidth;
  FBlockHeight = th;
  if (HasGlyph()) {
    const int gw = FGlyph->Width(), gh = FGlyph->Height(), s = FSpacing;
    // The shortest stretch that holds a piece of length a and, s further on, one of length b.
    const auto cover = [s](int a, int b) { return std::max(a, a + s + b) - std::min(0, a + s); };
    if (IsSide(FGlyphLayout)) {
      FBlockHeight = std::max(th, gh);
      FBlockWidth = cover(gw, FTextWidth);
    } else {
      FBlockWidth = std::max(FTextWidth, gw);
      FBlockHeight = cover(gh, th);
    }
  }
}

TPoint TCustomVurodede::BlockOrigin() const {
  const int w = Width(), h = Height(), bw = FBlockWidth, bh = FBlockHeight;
  // Steps below 1 would make the fraction undefined; they count as 1.
  const double f = static_cast<double>(FCurrentStep) / static_cast<double>(std::max(1, FSteps));
  TPoint p{(w - bw) / 2, (h - bh) / 2};
  switch (FScrollDirection) {
    case TScrollDirection::sdRightToLeft:
      p.X = Nearest((1 - f) * (bw + w)) - bw;
      break;
    case TScrollDirection::sdLeftToRight:
      p.X = Nearest(f * (bw + w)) - bw;
      break;
    case TScrollDirection::sdTopToBottom:
      p.Y = Nearest(f * (bh + h)) - bh;
      break;
    case TScrollDirection::sdBottomToTop:
      p.Y = Nearest((1 - f) * (bh + h)) - bh;
      break;
    default:
      break;
  }
  return p;
}

int TCustomVurodede::LineLeft(int W, int X) const {
  const int tw = FTextWidth;
  int left = X;
  if (HasGlyph()) {
    const int gw = FGlyph->Width(), s = FSpacing;
    switch (FGlyphLayout) {
      case TGlyphLayout::glGlyphLeft:
        left = X + std::max(0, gw + s);
        break;
      case TGlyphLayout::glGlyphRight:
        left = X + std::max(0, -(tw + s));
        break;
      default:
        left = gw > tw ? X + (gw - tw) / 2 : X;
        break;
    }
  }
  switch (FTextAlignment) {
    case TTextAlignment::taCenter:
      return left + Nearest(tw * 0.5 - W * 0.5);
    case TTextAlignment::taRightJustify:
      return left + tw - W;
    default:
      return left;
  }
}

int TCustomVurodede::TextTop(int Y) const {
  if (!HasGlyph()) return Y;
  const int gh = FGlyph->Height(), s = FSpacing, th = FItems->Count() * FLineHeight;
  switch (FGlyphLayout) {
    case TGlyphLayout::glGlyphTop:
      return Y + std::max(0, gh + s);
    case TGlyphLayout::glGlyphBottom:
      return Y + std::max(0, -(th + s));
    default:
      return Y;
  }
}

TPoint TCustomVurodede::GlyphOrigin(int X, int Y) const {
  const int gw = FGlyph->Width(), gh = FGlyph->Height(), s = FSpacing;
  const int bw = FBlockWidth, bh = FBlockHeight;
  switch (FGlyphLayout) {
    case TGlyphLayout::glGlyphLeft:
      return {X + std::max(0, -(gw + s)), Y + (bh - gh) / 2 - 2};
    case TGlyphLayout::glGlyphRight:
      return {X + bw - gw + std::min(0, gw + s), Y + (bh - gh) / 2 - 2};
    case TGlyphLayout::glGlyphTop:
      return {X + (bw - gw) / 2, Y + std::max(0, -(gh + s))};
    default:
      return {X + (bw - gw) / 2, Y + bh - gh + std::min(0, gh + s)};
  }
}

// ---------------------------------------------------------------------------------------------
// Painting

void TCustomVurodede::DrawGlyph(TBitmap*, double) {}
void TCustomVurodede::DrawTextLine(std::string&, TFont*, TTextStyle, int, double) {}

void TCustomVurodede::Paint() {
  if (!Visible()) return;
  CalcLayout();
  const int w = Width(), h = Height();
  FBuffer->SetSize(w, h);
  TCanvas& buffer = *FBuffer->Canvas();
  buffer.Font()->Assign(*FFont);
  buffer.Brush()->SetColor(FColor);
  buffer.FillRect(Rect(0, 0, w, h));
  const TPoint o = BlockOrigin();
  if (FTopObject == TTopObject::taGlyph) {
    PaintLines(o.X, o.Y, buffer);
    PaintGlyph(o.X, o.Y);
  } else {
    PaintGlyph(o.X, o.Y);
    PaintLines(o.X, o.Y, buffer);
  }
  const TRect clip = Canvas()->ClipRect();
  Canvas()->CopyRect(clip, buffer, clip);
}

void TCustomVurodede::PaintLines(int X, int Y, TCanvas& Surface) {
  for (int i = 0; i < FItems->Count(); ++i) PaintLine(X, Y + i * FLineHeight, i, Surface);
}

void TCustomVurodede::PaintLine(int X, int Y, int LineIndex, TCanvas& Surface) {
  std::string lineText = (*FItems)[LineIndex];
  const TTextStyle style = FTextStyle;
  double percent = 0;
  const int lineY = TextTop(Y);
  int w = Surface.TextWidth(lineText);
  int lineX = LineLeft(w, X);
  const int64_t cw = Width(), ch = Height(), lh = FLineHeight;
  switch (FScrollDirection) {
    case TScrollDirection::sdRightToLeft:
      percent = Percent(cw - lineX, w + cw);
      break;
    case TScrollDirection::sdLeftToRight:
      percent = Percent(w + lineX, w + cw);
      break;
    case TScrollDirection::sdBottomToTop:
      percent = ch == 0 ? 0.0 : double(100 - int64_t(lineY) * 100 / ch);
      break;
    default:
      percent = Percent(lh + lineY, ch + lh);
      break;
  }
  auto lineFont = std::make_unique<TFont>();
  lineFont->Assign(*FFont);
  DrawTextLine(lineText, lineFont.get(), style, LineIndex, percent);
  Surface.Font()->Assign(*lineFont);
  w = Surface.TextWidth(lineText);
  lineX = LineLeft(w, X);
  Surface.Brush()->SetStyle(TBrushStyle::bsClear);
  for (int k = 1; k <= FDepth; ++k) {
    switch (style) {
      case TTextStyle::tsRaised:
        Surface.Font()->SetColor(clBtnHighlight);
        Surface.TextOut(lineX - k, lineY - k, lineText);
        Surface.Font()->SetColor(clBtnShadow);
        Surface.TextOut(lineX + k, lineY + k, lineText);
        break;
      case TTextStyle::tsLowered:
        Surface.Font()->SetColor(clBtnShadow);
        Surface.TextOut(lineX - k, lineY - k, lineText);
        Surface.Font()->SetColor(clBtnHighlight);
        Surface.TextOut(lineX + k, lineY + k, lineText);
        break;
      case TTextStyle::tsShaddow:
        Surface.Font()->SetColor(clBtnShadow);
        Surface.TextOut(lineX + k, lineY + k, lineText);
        break;
      default:
        break;
    }
  }
  Surface.Font()->SetColor(lineFont->Color());
  lineFont.reset();
  Surface.TextOut(lineX, lineY, lineText);
}

void TCustomVurodede::PaintGlyph(int X, int Y) {
  const int gw = FGlyph->Width(), gh = FGlyph->Height();
  if (gw == 0 || gh == 0) return;
  const TPoint g = GlyphOrigin(X, Y);
  const TRect dest = Bounds(g.X, g.Y, gw, gh);
  auto glyph = std::make_unique<TBitmap>();
  glyph->Assign(*FGlyph);
  const int64_t cw = Width(), ch = Height();
  double percent;
  switch (FScrollDirection) {
    case TScrollDirection::sdRightToLeft:
      percent = Percent(cw - g.X, gw + cw);
      break;
    case TScrollDirection::sdLeftToRight:
      percent = Percent(int64_t(g.X) + gw, gw + cw);
      break;
    case TScrollDirection::sdBottomToTop:
      percent = Percent(ch - g.Y, gh + ch);
      break;
    default:
      percent = Percent(int64_t(g.Y) + gh, gh + ch);
      break;
  }
  DrawGlyph(glyph.get(), percent);
  TCanvas& buffer = *FBuffer->Canvas();
  const TRect src = Rect(0, 0, glyph->Width(), glyph->Height());
  if (FGlyphTransparent) {
    buffer.Brush()->SetColor(FColor);
    buffer.BrushCopy(dest, *glyph, src, glyph->TransparentColor());
  } else {
    buffer.CopyRect(dest, *glyph->Canvas(), src);
  }
}

// ---------------------------------------------------------------------------------------------
// Layouts

bool TCustomVurodede::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name.rfind("Font.", 0) == 0) return FFont->ReadProperty(Name.substr(5), Value);
  if (Name == "ScrollDirection") {
    TScrollDirection v;
    if (!IdentToEnum(Value.Str, kScrollDirections, v)) return false;
    SetScrollDirection(v);
  } else if (Name == "TextAlignment") {
    TTextAlignment v;
    if (!IdentToEnum(Value.Str, kTextAlignments, v)) return false;
    SetTextAlignment(v);
  } else if (Name == "GlyphLayout") {
    TGlyphLayout v;
    if (!IdentToEnum(Value.Str, kGlyphLayouts, v)) return false;
    SetGlyphLayout(v);
  } else if (Name == "TextStyle") {
    TTextStyle v;
    if (!IdentToEnum(Value.Str, kTextStyles, v)) return false;
    SetTextStyle(v);
  } else if (Name == "TopObject") {
    TTopObject v;
    if (!IdentToEnum(Value.Str, kTopObjects, v)) return false;
    SetTopObject(v);
  } else if (Name == "Glyph.Resource") {
    TBitmap b;
    b.LoadFromResource(Value.Str);
    SetGlyph(b);
  } else if (Name == "Spacing") {
    SetSpacing(static_cast<int>(Value.Int));
  } else if (Name == "Steps") {
    SetSteps(static_cast<int>(Value.Int));
  } else if (Name == "Interval") {
    SetInterval(static_cast<int>(Value.Int));
  } else if (Name == "Color") {
    TColor c;
    if (!LayoutColor(Value, c)) return false;
    SetColor(c);
  } else if (Name == "Continuous") {
    SetContinuous(Value.AsBool());
  } else if (Name == "GlyphTransparent") {
    SetGlyphTransparent(Value.AsBool());
  } else {
    return TGraphicControl::ReadProperty(Name, Value, Root);
  }
  return true;
}

void TVurodede::DrawGlyph(TBitmap* Glyph, double PercentDone) {
  if (OnDrawGlyph) OnDrawGlyph(this, Glyph, PercentDone);
  TCustomVurodede::DrawGlyph(Glyph, PercentDone);
}

void TVurodede::DrawTextLine(std::string& LineText, TFont* LineFont, TTextStyle TextStyle, int LineIndex,
                             double PercentDone) {
  if (OnDrawTextLine) OnDrawTextLine(this, LineText, LineFont, TextStyle, LineIndex, PercentDone);
  TCustomVurodede::DrawTextLine(LineText, LineFont, TextStyle, LineIndex, PercentDone);
}

bool TVurodede::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "Items.Strings" || Name == "Items") {
    TStringList lines;
    for (const std::string& s : Value.Items) lines.Add(s);
    if (Value.Kind == TLayoutValue::TKind::String) lines.Add(Value.Str);
    SetItems(lines);
  } else if (Name == "Depth") {
    SetDepth(static_cast<int>(Value.Int));
  } else if (Name == "CurrentStep") {
    SetCurrentStep(static_cast<int>(Value.Int));
  } else if (Name == "Enabled") {
    SetEnabled(Value.AsBool());
  } else if (Name == "Align") {
    return Value.Str == "alNone";
  } else if (Name == "OnBeforeFirstStep") {
    return BindEvent(OnBeforeFirstStep, Value, Root);
  } else if (Name == "OnStep") {
    return BindEvent(OnStep, Value, Root);
  } else if (Name == "OnAfterLastStep") {
    return BindEvent(OnAfterLastStep, Value, Root);
  } else if (Name == "OnDrawGlyph") {
    return BindEvent(OnDrawGlyph, Value, Root);
  } else if (Name == "OnDrawTextLine") {
    return BindEvent(OnDrawTextLine, Value, Root);
  } else {
    return TCustomVurodede::ReadProperty(Name, Value, Root);
  }
  return true;
}
