// Toolkit layer, drawing: colours, fonts, canvases and bitmaps over QPainter and QImage (the
// formatted text drawing is in DrawText.cpp).
#include "Graphics.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPalette>
#include <QTextLayout>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "CanvasQt.h"
#include "Forms.h"
#include "GraphicsQt.h"
#include "QtBridge.h"

// ---------------------------------------------------------------------------------------------
// Colours

namespace {

// The classic desktop scheme, for when no application palette exists.
TColor ClassicSystemColor(int Index) {
  // Index is the low byte of a system colour. An index not listed here, 15 among them, falls to
  // the default light grey.
  switch (Index) {
    case 5:  // window
      return clWhite;
    case 6:   // window frame
    case 8:   // window text
    case 18:  // button text
    case 23:  // info text
      return clBlack;
    case 13:
      return RGB(0, 120, 215);
    case 14:
      return clWhite;
    case 16:
      return RGB(160, 160, 160);
    case 17:
      return RGB(109, 109, 109);
    case 20:
      return clWhite;
    case 21:
      return RGB(105, 105, 105);
    case 22:
      return RGB(227, 227, 227);
    case 24:
      return RGB(255, 255, 225);
    default:
      return RGB(240, 240, 240);
  }
}

}  // namespace

// A colour is a system colour only when every bit of clSystemColor is set in it. Any other colour
// keeps only its low 24 bits, so stray high bits never reach the RGB value.
TColor ColorToRGB(TColor Color) {
  if ((Color & clSystemColor) != clSystemColor) return Color & 0xFFFFFF;
  const int index = Color & 0xFF;
  // Without a GUI application there is no palette. qobject_cast of a null instance is null, so
  // having no application at all also gives the classic scheme.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return ClassicSystemColor(index);
  const QPalette pal = QGuiApplication::palette();
  QColor c;
  // Maps the index to a palette role. Indices 6 and 21 share Shadow, 17 takes the disabled window
  // text, and indices with no role use the classic values.
  switch (index) {
    case 5:
      c = pal.color(QPalette::Active, QPalette::Base);
      break;
    case 6:
    case 21:
      c = pal.color(QPalette::Active, QPalette::Shadow);
      break;
    case 8:
      c = pal.color(QPalette::Active, QPalette::WindowText);
      break;
    case 13:
      c = pal.color(QPalette::Active, QPalette::Highlight);
      break;
    case 14:
      c = pal.color(QPalette::Active, QPalette::HighlightedText);
      break;
    case 15:
      c = pal.color(QPalette::Active, QPalette::Button);
      break;
    case 16:
      c = pal.color(QPalette::Active, QPalette::Dark);
      break;
    case 17:
      c = pal.color(QPalette::Disabled, QPalette::WindowText);
      break;
    case 18:
      c = pal.color(QPalette::Active, QPalette::ButtonText);
      break;
    case 20:
      c = pal.color(QPalette::Active, QPalette::Light);
      break;
    case 22:
      c = pal.color(QPalette::Active, QPalette::Midlight);
      break;
    case 23:
      c = pal.color(QPalette::Active, QPalette::ToolTipText);
      break;
    case 24:
      c = pal.color(QPalette::Active, QPalette::ToolTipBase);
      break;
    default:
      return ClassicSystemColor(index);
  }
  // The palette colour's alpha is dropped.
  return RGB(c.red(), c.green(), c.blue());
}

namespace {

// The identifiers LayoutColor accepts, with the colour each one stands for.
const TIdentName<TColor> kColorNames[] = {
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clNone", clNone},
    {"clScrollBar", clScrollBar},
    {"clBackground", clBackground},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clWindowText", clWindowText},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace},
    {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},
    {"clBtnText", clBtnText},
    {"clBtnHighlight", clBtnHighlight},
    {"cl3DDkShadow", cl3DDkShadow},
    {"cl3DLight", cl3DLight},
    {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
};

}  // namespace

// An integer is taken as the colour as it stands. An identifier is looked up in kColorNames, and
// any other kind of value returns false.
bool LayoutColor(const TLayoutValue& Value, TColor& Color) {
  if (Value.Kind == TLayoutValue::TKind::Integer) {
    Color = static_cast<TColor>(Value.Int);
    return true;
  }
  return Value.Kind == TLayoutValue::TKind::Ident && IdentToEnum(Value.Str, kColorNames, Color, true);
}

// Divides A*B by C and rounds half away from zero, using a 64-bit product so A*B cannot overflow;
// a zero divisor gives -1. Example: MulDiv(8, 96, 72) computes 768 + 36 = 804, and 804 / 72 gives
// 11. MulDiv(-11, 72, 96) takes (792 + 48) / 96 = 8 and negates it to -8.
int MulDiv(int A, int B, int C) {
  if (C == 0) return -1;
  const int64_t p = static_cast<int64_t>(A) * B;
  const int64_t half = std::llabs(C) / 2;
  const bool negative = (p < 0) != (C < 0);
  const int64_t q = (std::llabs(p) + half) / std::llabs(C);
  return static_cast<int>(negative ? -q : q);
}

// ---------------------------------------------------------------------------------------------
// TFont

namespace {
// The screen's pixels per inch, asked once: every frame of the scrolling strip makes fonts.
int ScreenPixelsPerInch() {
  // Read on the first call and kept for the rest of the program.
  static const int ppi = Screen::PixelsPerInch();
  return ppi;
}
}  // namespace

// Each font fixes its pixels per inch when it is made; Assign copies it from the source.
TFont::TFont() : FPixelsPerInch(ScreenPixelsPerInch()) {}

// Canvases listen here to mark their cached font as dirty.
void TFont::Changed() {
  Raise(OnChange, this);
}

// Each setter notifies only when the value really changes, so setting the same value twice raises
// nothing.
void TFont::SetName(const std::string& Value) {
  if (FName == Value) return;
  FName = Value;
  Changed();
}

void TFont::SetHeight(int Value) {
  if (FHeight == Value) return;
  FHeight = Value;
  Changed();
}

// A negative height is a character height in pixels, converted here to points. Example at 96 ppi:
// a height of -16 gives MulDiv(-16, 72, 96) = -12, so the size is 12.
int TFont::Size() const {
  return -MulDiv(FHeight, 72, FPixelsPerInch);
}

// The inverse of Size(). At 96 ppi, 12 points gives MulDiv(12, 96, 72) = 16 and a height of -16,
// so the round trip holds.
void TFont::SetSize(int Points) {
  SetHeight(-MulDiv(Points, FPixelsPerInch, 72));
}

void TFont::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Changed();
}

void TFont::SetPitch(TFontPitch Value) {
  if (FPitch == Value) return;
  FPitch = Value;
  Changed();
}

// Pixels per inch take no part in the comparison.
bool TFont::SameAs(const TFont& Other) const {
  return FName == Other.FName && FHeight == Other.FHeight && FColor == Other.FColor && FStyle == Other.FStyle &&
         FPitch == Other.FPitch;
}

// Pixels per inch are copied even when nothing else differs, and that copy raises no notification.
// Changed fires only when a compared attribute differs.
void TFont::Assign(const TFont& Source) {
  if (&Source == this) return;
  FPixelsPerInch = Source.FPixelsPerInch;
  if (SameAs(Source)) return;
  FName = Source.FName;
  FHeight = Source.FHeight;
  FColor = Source.FColor;
  FStyle = Source.FStyle;
  FPitch = Source.FPitch;
  Changed();
}

// Returns false for an unknown sub-name or an unusable value, so the caller can report it. Name,
// Height and Size take Str or Int as given.
bool TFont::ReadProperty(const std::string& SubName, const TLayoutValue& Value) {
  if (SubName == "Name") {
    SetName(Value.Str);
  } else if (SubName == "Height") {
    SetHeight(static_cast<int>(Value.Int));
  } else if (SubName == "Size") {
    SetSize(static_cast<int>(Value.Int));
  } else if (SubName == "Color") {
    TColor c;
    if (!LayoutColor(Value, c)) return false;
    SetColor(c);
  } else if (SubName == "Style") {
    // Style must be a set. One unknown item rejects the whole set, and because SetStyle runs after
    // the loop the style stays as it was. An empty set clears every style.
    if (Value.Kind != TLayoutValue::TKind::Set) return false;
    TFontStyles s = 0;
    for (const std::string& item : Value.Items) {
      if (item == "fsBold")
        s |= fsBold;
      else if (item == "fsItalic")
        s |= fsItalic;
      else if (item == "fsUnderline")
        s |= fsUnderline;
      else if (item == "fsStrikeOut")
        s |= fsStrikeOut;
      else
        return false;
    }
    SetStyle(s);
  } else if (SubName == "Pitch") {
    static const TIdentName<TFontPitch> kPitches[] = {
        {"fpDefault", TFontPitch::fpDefault}, {"fpVariable", TFontPitch::fpVariable}, {"fpFixed", TFontPitch::fpFixed}};
    TFontPitch p;
    if (!IdentToEnum(Value.Str, kPitches, p)) return false;
    SetPitch(p);
  } else if (SubName == "Charset") {
    return true;  // texts are UTF-8 throughout; the character set picks nothing here
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Font mapping and text runs

namespace {

// Compares through TStringList::CompareText; a zero result counts as the same name.
bool SameName(const std::string& A, const char* B) {
  return TStringList::CompareText(A, B) == 0;
}

// The desktop's font mapper weighs a pitch mismatch above a name match, so a fixed-pitch request
// for a proportional face ("Arial") gets the fixed-pitch face of the same metrics family.
QString ResolveFamily(const std::string& Name, TFontPitch Pitch) {
  // Order matters. Terminal and the Courier-like names are mapped before pitch is looked at, so
  // they get the same face whatever the pitch. A fixed request then keeps only known monospace
  // names, and any other name gets Liberation Mono.
  const bool fixed = Pitch == TFontPitch::fpFixed;
  if (SameName(Name, "Terminal") || SameName(Name, "Fixedsys")) return QStringLiteral("Terminus (TTF)");
  if (SameName(Name, "Courier New") || SameName(Name, "Courier") || SameName(Name, "Lucida Console") ||
      SameName(Name, "Consolas"))
    return QStringLiteral("Liberation Mono");
  if (fixed) {
    if (SameName(Name, "Liberation Mono") || SameName(Name, "DejaVu Sans Mono") || SameName(Name, "Terminus (TTF)") ||
        SameName(Name, "Terminus"))
      return ToQ(Name);
    return QStringLiteral("Liberation Mono");
  }
  if (SameName(Name, "Arial") || SameName(Name, "Helvetica")) return QStringLiteral("Liberation Sans");
  if (SameName(Name, "Arial Narrow")) return QStringLiteral("Liberation Sans Narrow");
  if (SameName(Name, "MS Sans Serif") || SameName(Name, "Microsoft Sans Serif") || SameName(Name, "Tahoma") ||
      SameName(Name, "Verdana") || SameName(Name, "MS Shell Dlg") || SameName(Name, "MS Shell Dlg 2"))
    return QStringLiteral("DejaVu Sans");
  if (SameName(Name, "Times New Roman") || SameName(Name, "MS Serif") || SameName(Name, "Times"))
    return QStringLiteral("Liberation Serif");
  // An unknown proportional name passes through for Qt's own matching.
  return ToQ(Name);
}

// Pixel size of the character (em) for a given cell height: the largest whose cell fits it.
int EmForCellHeight(const QFont& Base, int CellHeight) {
  // Measures the cell at 256 px to estimate the ratio, then steps down and up to the exact fit.
  // Example: if 256 px gave a cell of 298 and CellHeight were 20, the estimate is 5120 / 298 = 17,
  // and the loops then test 17 and 18.
  QFont probe(Base);
  const auto cell = [&probe](int em) {
    probe.setPixelSize(em);
    const QFontMetrics fm(probe);
    return fm.ascent() + fm.descent();
  };
  const int ref = cell(256);
  // If the probe measures zero, the search starts from the cell height itself.
  int em = ref > 0 ? std::max(1, CellHeight * 256 / ref) : CellHeight;
  while (em > 1 && cell(em) > CellHeight) --em;
  while (cell(em + 1) <= CellHeight) ++em;
  return em;
}

// Read by ToQFont when it builds a font; UpdateFont compares it to the canvas's copy so that fonts
// are rebuilt when it flips.
bool gFontSmoothing = true;

// A shaped line of text, kept so that a text drawn in every frame is laid out once.
struct TTextRun {
  // Owned by the run; Width is the rounded advance of the whole line, and LastUse is the cache
  // clock value at the last lookup, used for eviction.
  std::unique_ptr<QTextLayout> Layout;
  // Its glyphs, positioned from the line's start with the baseline at Ascent; set when the
  // positions ascend, so that the visible stretch of a long line can be drawn alone.
  QList<QGlyphRun> Glyphs;
  int Width = 0;
  qreal Ascent = 0;
  uint64_t LastUse = 0;
};

// A shaped text is identified by its font number and its text, so the same string in two fonts is
// held twice.
struct TRunKey {
  int FontId;
  QString Text;
  bool operator==(const TRunKey& o) const { return FontId == o.FontId && Text == o.Text; }
};

struct TRunKeyHash {
  // Combines the text hash with the font number scaled by a constant, so the same text in
  // different fonts spreads over different buckets.
  size_t operator()(const TRunKey& k) const { return qHash(k.Text) ^ (size_t(k.FontId) * 0x9E3779B97F4A7C15ull); }
};

// True when no x position is smaller than the one before it. PaintRun's binary search needs this.
bool Ascending(const QGlyphRun& Run) {
  const QList<QPointF> pos = Run.positions();
  for (qsizetype i = 1; i < pos.size(); ++i)
    if (pos[i].x() < pos[i - 1].x()) return false;
  return true;
}

// Holds up to 64 shaped texts with least-recently-used eviction, and a table of up to 256 fonts.
// When that table overflows, everything is dropped and the generation is raised, so that canvases
// ask for fresh font numbers.
class TRunCache {
 public:
  // A small number for each distinct font, so that looking a text up does not hash the font.
  int FontId(const QFont& Font) {
    // A linear search by QFont equality. On overflow the runs must go too, because their keys use
    // numbers that are about to be reused.
    for (size_t i = 0; i < FFonts.size(); ++i)
      if (FFonts[i] == Font) return static_cast<int>(i);
    if (FFonts.size() >= kMaxFonts) {
      FFonts.clear();
      FRuns.clear();
      ++FGeneration;
    }
    FFonts.push_back(Font);
    return static_cast<int>(FFonts.size() - 1);
  }
  void Clear() {
    FRuns.clear();
    FFonts.clear();
    ++FGeneration;
  }
  // Changes when font numbers are handed out afresh; holders of a number then ask again.
  uint64_t Generation() const { return FGeneration; }

  // On a miss, a full cache evicts first; the text is then laid out as one unwrapped line. FontId
  // must be a current number, since at() throws std::out_of_range for any other.
  const TTextRun& Get(int FontId, const QString& Text) {
    TRunKey key{FontId, Text};
    auto it = FRuns.find(key);
    if (it == FRuns.end()) {
      if (FRuns.size() >= kCapacity) EvictOldest();
      const QFont& font = FFonts.at(static_cast<size_t>(FontId));
      TTextRun run;
      run.Layout = std::make_unique<QTextLayout>(Text, font);
      QTextOption opt;
      opt.setWrapMode(QTextOption::NoWrap);
      run.Layout->setTextOption(opt);
      run.Layout->setCacheEnabled(true);
      run.Layout->beginLayout();
      QTextLine line = run.Layout->createLine();
      if (line.isValid()) {
        // The line is made effectively unbounded, and placing it at (0, 0) puts glyph positions
        // relative to the line's start.
        line.setLineWidth(1e7);
        line.setPosition(QPointF(0, 0));
        run.Width = qRound(line.horizontalAdvance());
        run.Ascent = line.ascent();
      }
      run.Layout->endLayout();
      // With underline, strike-out or overline, Glyphs stays empty and the whole layout is drawn
      // instead.
      if (!font.underline() && !font.strikeOut() && !font.overline()) {
        run.Glyphs = run.Layout->glyphRuns();
        // One run whose positions go backwards clears every glyph run, so the text falls back to
        // drawing the layout.
        for (const QGlyphRun& g : run.Glyphs)
          if (!Ascending(g)) run.Glyphs.clear();
      }
      it = FRuns.emplace(std::move(key), std::move(run)).first;
    }
    // Each lookup stamps the run with the next clock value. The returned reference lasts until
    // this entry is evicted or the cache is cleared.
    it->second.LastUse = ++FClock;
    return it->second;
  }

 private:
  static constexpr size_t kCapacity = 64;
  static constexpr size_t kMaxFonts = 256;
  // A linear scan, which is cheap at 64 entries.
  void EvictOldest() {
    auto oldest = FRuns.begin();
    for (auto it = FRuns.begin(); it != FRuns.end(); ++it)
      if (it->second.LastUse < oldest->second.LastUse) oldest = it;
    FRuns.erase(oldest);
  }
  std::vector<QFont> FFonts;
  std::unordered_map<TRunKey, TTextRun, TRunKeyHash> FRuns;
  uint64_t FClock = 0;
  uint64_t FGeneration = 0;
};

// Built on the first call; the lambda runs once, registering the clear for the application's
// teardown.
TRunCache& Runs() {
  static TRunCache cache;
  static const bool released = [] {
    // Shaped texts hold font engines, which must go before the application object does.
    qAddPostRoutine([] { Runs().Clear(); });
    return true;
  }();
  (void)released;
  return cache;
}

}  // namespace

namespace ZGraphics {

// System colours are resolved through ColorToRGB first.
QColor ToQColor(TColor Color) {
  const TColor c = ColorToRGB(Color);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQRgb(QRgb Rgb) {
  return RGB(qRed(Rgb), qGreen(Rgb), qBlue(Rgb));
}

// Height rules: a negative height is the character size in pixels, and a positive one is a cell
// height fitted by EmForCellHeight. Zero means eight points plus one pixel; at 96 ppi that is 11 +
// 1 = 12 px.
QFont ToQFont(const TFont& Font) {
  QFont f;
  f.setFamily(ResolveFamily(Font.Name(), Font.Pitch()));
  f.setStyleHint(Font.Pitch() == TFontPitch::fpFixed ? QFont::TypeWriter : QFont::AnyStyle);
  f.setFixedPitch(Font.Pitch() == TFontPitch::fpFixed);
  f.setBold(Font.Style() & fsBold);
  f.setItalic(Font.Style() & fsItalic);
  f.setUnderline(Font.Style() & fsUnderline);
  f.setStrikeOut(Font.Style() & fsStrikeOut);
  // The desktop's text output does not kern; widths then add up as its layouts expect.
  f.setKerning(false);
  if (!gFontSmoothing) f.setStyleStrategy(QFont::NoAntialias);
  if (Font.Height() < 0)
    f.setPixelSize(-Font.Height());
  else if (Font.Height() > 0)
    f.setPixelSize(EmForCellHeight(f, Font.Height()));
  else
    f.setPixelSize(MulDiv(8, Font.PixelsPerInch(), 72) + 1);  // height 0 asks for the default size
  return f;
}

}  // namespace ZGraphics

// Affects only fonts built after the change; each canvas picks it up the next time it calls
// UpdateFont.
void SetFontSmoothing(bool Value) {
  gFontSmoothing = Value;
}
bool FontSmoothing() {
  return gFontSmoothing;
}

// Returns the substituted family name asked of Qt, not the face Qt finally matched.
std::string FontFaceName(const TFont& Font) {
  return FromQ(ResolveFamily(Font.Name(), Font.Pitch()));
}

// ---------------------------------------------------------------------------------------------
// TBrush

void TBrush::SetColor(TColor Value) {
  // Setting a colour also makes the brush solid, so a clear brush starts filling again.
  FColor = Value;
  FStyle = TBrushStyle::bsSolid;
}

// ---------------------------------------------------------------------------------------------
// TBitmap internals

struct TBitmap::TImpl {
  // The pixels that the bitmap's canvas paints into; the canvas is made on demand by
  // TBitmap::Canvas.
  QImage Image;
  QImage Shape;  // the opaque pixels of a loaded picture with transparency; null when opaque
  std::unique_ptr<TCanvas> Canvas;
};

// ---------------------------------------------------------------------------------------------
// TCanvas

QPainter* TCanvas::TImpl::Painter() {
  // A bitmap canvas opens its own painter on first use and keeps it open, and a null image gives
  // no painter, so drawing does nothing. A control canvas has a painter only while a TPaintScope
  // is active.
  if (Kind == TKind::Bitmap) {
    if (Bitmap->Image.isNull()) return nullptr;
    if (!OwnPainter.isActive()) OwnPainter.begin(&Bitmap->Image);
    return &OwnPainter;
  }
  return PaintPainter;
}

// Must run before the image's pixels are read, converted or replaced, which is why the pixel
// accessors and TBitmap's setters call it.
void TCanvas::TImpl::EndPainter() {
  if (OwnPainter.isActive()) OwnPainter.end();
}

// There are three paths. A clean font with unchanged smoothing only refreshes its font number
// after a cache reset. A dirty font whose key attributes match, as after a colour change, does the
// same. Anything else rebuilds the QFont and the metrics.
void TCanvas::TImpl::UpdateFont(const TFont& Font) {
  if (!FontDirty && Smooth == FontSmoothing()) {
    if (FontGeneration != Runs().Generation()) {
      QtFontId = Runs().FontId(QtFont);
      FontGeneration = Runs().Generation();
    }
    return;
  }
  FontDirty = false;
  // Colour is left out of this test because it is not part of the QFont; text colour is set on the
  // pen when drawing.
  if (HasFont && Smooth == FontSmoothing() && Font.Name() == FontKey.Name() && Font.Height() == FontKey.Height() &&
      Font.Style() == FontKey.Style() && Font.Pitch() == FontKey.Pitch() &&
      Font.PixelsPerInch() == FontKey.PixelsPerInch()) {
    if (FontGeneration != Runs().Generation()) {
      QtFontId = Runs().FontId(QtFont);
      FontGeneration = Runs().Generation();
    }
    return;
  }
  HasFont = true;
  Smooth = FontSmoothing();
  FontKey.Assign(Font);
  QtFont = ZGraphics::ToQFont(Font);
  QtFontId = Runs().FontId(QtFont);
  FontGeneration = Runs().Generation();
  const QFontMetrics fm(QtFont);
  Metric.Ascent = fm.ascent();
  Metric.Descent = fm.descent();
  Metric.Height = Metric.Ascent + Metric.Descent;
  // Leading is the cell height beyond the pixel size, never negative. Example: ascent 13 plus
  // descent 3 with a 12 px font gives 4.
  Metric.InternalLeading = std::max(0, Metric.Height - QtFont.pixelSize());
  Metric.AveCharWidth = fm.averageCharWidth();
  // Both values are clamped to at least 1 so that decoration lines stay visible.
  UnderlinePos = std::max(1, fm.underlinePos());
  LineWidth = std::max(1, fm.lineWidth());
}

TCanvas::TCanvas() : F(std::make_unique<TImpl>()) {
  // Any change to the canvas's font only marks it dirty; the rebuild waits for the next text call.
  FFont.OnChange = [this](TObject*) { F->FontDirty = true; };
}

TCanvas::~TCanvas() {
  // Closes a painter the canvas opened on a bitmap.
  F->EndPainter();
}

namespace {

// Converts the rectangle's edges to an origin and a size.
QRect ToQRect(const TRect& R) {
  return QRect(R.Left, R.Top, R.Width(), R.Height());
}

// Draws a shaped text with its origin at (X, Y). Of a long line only the glyphs near the part
// of the surface that can change are drawn: the scrolling strip shows a few dozen of its
// hundreds of glyphs in each frame.
void PaintRun(QPainter& P, const TTextRun& Run, qreal X, qreal Y, qreal Margin) {
  // Falls back to drawing the whole layout when there are no usable glyph runs or the transform
  // goes beyond a translation, because the visible window below assumes plain translation.
  const QTransform& t = P.worldTransform();
  if (Run.Glyphs.isEmpty() || t.type() > QTransform::TxTranslate) {
    Run.Layout->draw(&P, QPointF(X, Y));
    return;
  }
  // The device's area in logical coordinates, narrowed to the clip. Margin widens it for glyphs
  // whose ink reaches past their origin; callers pass twice the pixel size.
  QRectF visible(-t.dx(), -t.dy(), P.device()->width(), P.device()->height());
  if (P.hasClipping()) visible = visible.intersected(P.clipBoundingRect());
  const qreal lo = visible.left() - X - Margin, hi = visible.right() - X + Margin;
  for (const QGlyphRun& g : Run.Glyphs) {
    const QList<QPointF> pos = g.positions();
    if (pos.isEmpty()) continue;
    // A run lying wholly inside the window is drawn as it is.
    if (pos.first().x() >= lo && pos.last().x() <= hi) {
      P.drawGlyphRun(QPointF(X, Y), g);
      continue;
    }
    // Binary search over the x positions, which the Ascending check keeps in order.
    const auto first =
        std::lower_bound(pos.begin(), pos.end(), lo, [](const QPointF& p, qreal v) { return p.x() < v; });
    const auto last = std::upper_bound(first, pos.end(), hi, [](qreal v, const QPointF& p) { return v < p.x(); });
    if (first == last) continue;
    // Glyph indexes and positions are sliced together so that they stay paired.
    const qsizetype from = first - pos.begin(), count = last - first;
    QGlyphRun part(g);
    part.setGlyphIndexes(g.glyphIndexes().mid(from, count));
    part.setPositions(pos.mid(from, count));
    P.drawGlyphRun(QPointF(X, Y), part);
  }
}

}  // namespace

namespace ZGraphics {

// Uses the canvas's font number and metrics as they stand, so they reflect its last UpdateFont. Y
// is the top of the cell: adding the canvas ascent gives the baseline, and subtracting the line's
// ascent gives the layout's top.
void DrawRun(QPainter& P, TCanvas::TImpl& C, const QString& Text, int X, int Y) {
  if (Text.isEmpty()) return;
  const TTextRun& run = Runs().Get(C.QtFontId, Text);
  PaintRun(P, run, X, Y + C.Metric.Ascent - run.Ascent, 2.0 * C.QtFont.pixelSize());
}

}  // namespace ZGraphics

// A clear brush fills nothing.
void TCanvas::FillRect(const TRect& R) {
  QPainter* p = F->Painter();
  if (!p || FBrush.Style() == TBrushStyle::bsClear) return;
  p->fillRect(ToQRect(R), ZGraphics::ToQColor(FBrush.Color()));
}

// Draws a one-pixel border in the brush colour, with four one-pixel fills and R.Bottom - 1 and
// R.Right - 1 as the last rows inside; an empty rectangle draws nothing.
void TCanvas::FrameRect(const TRect& R) {
  QPainter* p = F->Painter();
  if (!p || R.Width() <= 0 || R.Height() <= 0) return;
  const QColor c = ZGraphics::ToQColor(FBrush.Color());
  p->fillRect(QRect(R.Left, R.Top, R.Width(), 1), c);
  p->fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), c);
  p->fillRect(QRect(R.Left, R.Top, 1, R.Height()), c);
  p->fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), c);
}

// Only a solid brush paints the background, sized to the run's width and the font's cell height.
void TCanvas::TextOut(int X, int Y, const std::string& Text) {
  QPainter* p = F->Painter();
  if (!p || Text.empty()) return;
  F->UpdateFont(FFont);
  const QString s = ToQ(Text);
  const TTextRun& run = Runs().Get(F->QtFontId, s);
  if (FBrush.Style() == TBrushStyle::bsSolid)
    p->fillRect(QRect(X, Y, run.Width, F->Metric.Height), ZGraphics::ToQColor(FBrush.Color()));
  p->setPen(ZGraphics::ToQColor(FFont.Color()));
  PaintRun(*p, run, X, Y + F->Metric.Ascent - run.Ascent, 2.0 * F->QtFont.pixelSize());
}

// Needs no painter, so it measures even on a canvas without a surface.
int TCanvas::TextWidth(const std::string& Text) {
  if (Text.empty()) return 0;
  F->UpdateFont(FFont);
  return Runs().Get(F->QtFontId, ToQ(Text)).Width;
}

// The height is the font's cell height whatever the text.
int TCanvas::TextHeight(const std::string&) {
  F->UpdateFont(FFont);
  return F->Metric.Height;
}

TTextMetric TCanvas::TextMetrics() {
  F->UpdateFont(FFont);
  return F->Metric;
}

// A control canvas returns the paint clip during a paint and the widget's rectangle otherwise; an
// unbound canvas returns an empty rectangle.
TRect TCanvas::ClipRect() const {
  switch (F->Kind) {
    case TImpl::TKind::Bitmap:
      return Rect(0, 0, F->Bitmap->Image.width(), F->Bitmap->Image.height());
    case TImpl::TKind::Control: {
      const QRect r = F->PaintPainter ? F->Clip : F->Widget->rect();
      return Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    }
    default:
      return TRect{};
  }
}

namespace {

// Draws Src of Image into Dest of this canvas; outside a paint event a control canvas keeps it
// as the pending transfer and asks for the repaint that draws it.
void Transfer(TCanvas::TImpl& Target, const QImage& Image, const QRect& Dest, const QRect& Src) {
  // Nothing is drawn for a null image or an empty destination.
  if (Image.isNull() || Dest.isEmpty()) return;
  // Outside a paint event the image is parked as pending, and repaint() paints the widget at once,
  // where PaintPendingTransfer draws it. The pending state is cleared straight after.
  if (Target.Kind == TCanvas::TImpl::TKind::Control && !Target.PaintPainter) {
    if (!Target.Widget) return;
    Target.Pending = true;
    Target.PendingImage = Image;
    Target.PendingDest = Dest;
    Target.PendingSrc = Src;
    Target.Widget->repaint(Dest);
    Target.Pending = false;
    Target.PendingImage = QImage();
    return;
  }
  QPainter* p = Target.Painter();
  if (!p) return;
  // Copying within one image goes through a copy, because the painter would otherwise read pixels
  // it has already overwritten.
  if (Target.Kind == TCanvas::TImpl::TKind::Bitmap && &Image == &Target.Bitmap->Image) {
    const QImage copy = Image.copy();  // a picture copied onto itself
    p->drawImage(Dest, copy, Src);
    return;
  }
  p->drawImage(Dest, Image, Src);
}

}  // namespace

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Source, const TRect& Src) {
  // Any other source kind throws EToolkitError.
  if (Source.F->Kind != TImpl::TKind::Bitmap) throw EToolkitError("Only a bitmap's surface can be copied from");
  // A bitmap's painter writes straight into its pixels, so they can be read while it stays
  // open: the scrolling strip's buffer keeps one painter from frame to frame.
  Transfer(*F, Source.F->Bitmap->Image, ToQRect(Dest), ToQRect(Src));
}

// Draws the whole picture at its own size; Image() first closes the picture's own painter.
void TCanvas::Draw(int X, int Y, TBitmap& Picture) {
  const QImage& img = ZGraphics::Image(Picture);
  Transfer(*F, img, QRect(X, Y, img.width(), img.height()), img.rect());
}

void TCanvas::StretchDraw(const TRect& Dest, TBitmap& Picture) {
  const QImage& img = ZGraphics::Image(Picture);
  Transfer(*F, img, ToQRect(Dest), img.rect());
}

// Every pixel in the whole picture matching the transparent colour's RGB becomes the brush colour;
// only Src is then transferred. A null picture draws nothing.
void TCanvas::BrushCopy(const TRect& Dest, TBitmap& Picture, const TRect& Src, TColor Transparent) {
  const QImage& img = ZGraphics::Image(Picture);
  if (img.isNull()) return;
  QImage masked = img.convertToFormat(QImage::Format_RGB32);
  // Alpha is masked off so that only RGB is compared.
  const QRgb key = ZGraphics::ToQColor(Transparent).rgb() & 0xFFFFFF;
  const QRgb fill = ZGraphics::ToQColor(FBrush.Color()).rgb();
  for (int y = 0; y < masked.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
    for (int x = 0; x < masked.width(); ++x)
      if ((line[x] & 0xFFFFFF) == key) line[x] = fill;
  }
  Transfer(*F, masked, ToQRect(Dest), ToQRect(Src));
}

// Closes the painter so that pending drawing reaches the pixels. Off-image points and non-bitmap
// canvases give clNone.
TColor TCanvas::Pixel(int X, int Y) {
  if (F->Kind != TImpl::TKind::Bitmap) return clNone;
  F->EndPainter();
  const QImage& img = F->Bitmap->Image;
  if (!img.valid(X, Y)) return clNone;
  return ZGraphics::FromQRgb(img.pixel(X, Y));
}

// Off-image points and non-bitmap canvases are ignored.
void TCanvas::SetPixel(int X, int Y, TColor Color) {
  if (F->Kind != TImpl::TKind::Bitmap) return;
  F->EndPainter();
  QImage& img = F->Bitmap->Image;
  if (img.valid(X, Y)) img.setPixel(X, Y, ZGraphics::ToQColor(Color).rgb());
}

// ---------------------------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() : F(std::make_unique<TImpl>()) {}

// Closes any painter still open on this bitmap's image.
TBitmap::~TBitmap() {
  if (F->Canvas) F->Canvas->Impl()->EndPainter();
}

// Delegates to the default constructor for a fresh TImpl, then copies the image, shape and
// monochrome flag.
TBitmap::TBitmap(const TBitmap& Other) : TBitmap() {
  Assign(Other);
}

TBitmap& TBitmap::operator=(const TBitmap& Other) {
  Assign(Other);
  return *this;
}

int TBitmap::Width() const {
  return F->Image.width();
}
int TBitmap::Height() const {
  return F->Image.height();
}

void TBitmap::Changed() {
  Raise(OnChange, this);
}

// Made on first use and bound to this bitmap's pixels.
TCanvas* TBitmap::Canvas() {
  if (!F->Canvas) {
    F->Canvas = std::make_unique<TCanvas>();
    F->Canvas->Impl()->Kind = TCanvas::TImpl::TKind::Bitmap;
    F->Canvas->Impl()->Bitmap = F.get();
  }
  return F->Canvas.get();
}

// Negative sizes count as 0, and a zero side empties the image. Otherwise old pixels stay at the
// top left and new area is white. The painter is closed first because the image is replaced.
void TBitmap::SetSize(int AWidth, int AHeight) {
  AWidth = std::max(0, AWidth);
  AHeight = std::max(0, AHeight);
  if (AWidth == Width() && AHeight == Height()) return;
  if (F->Canvas) F->Canvas->Impl()->EndPainter();
  if (AWidth == 0 || AHeight == 0) {
    F->Image = QImage();
  } else {
    QImage next(AWidth, AHeight, QImage::Format_RGB32);
    next.fill(Qt::white);
    if (!F->Image.isNull()) {
      QPainter p(&next);
      p.drawImage(0, 0, F->Image);
    }
    F->Image = std::move(next);
  }
  Changed();
}

// Reading the source through Image() closes the source's painter too; Changed is raised even when
// the pixels are equal.
void TBitmap::Assign(const TBitmap& Source) {
  if (&Source == this) return;
  if (F->Canvas) F->Canvas->Impl()->EndPainter();
  F->Image = ZGraphics::Image(Source);
  F->Shape = Source.F->Shape;
  FMonochrome = Source.FMonochrome;
  Changed();
}

// Goes through Image(), so an open painter is closed first.
TColor TBitmap::Pixel(int X, int Y) const {
  const QImage& img = ZGraphics::Image(*this);
  if (!img.valid(X, Y)) return clNone;
  return ZGraphics::FromQRgb(img.pixel(X, Y));
}

// Turning monochrome on thresholds the pixels to black and white and stores them back as RGB;
// turning it off leaves the pixels as they are.
void TBitmap::SetMonochrome(bool Value) {
  if (FMonochrome == Value) return;
  FMonochrome = Value;
  if (Value && !F->Image.isNull()) {
    if (F->Canvas) F->Canvas->Impl()->EndPainter();
    F->Image = F->Image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither).convertToFormat(QImage::Format_RGB32);
  }
  Changed();
}

// A monochrome bitmap uses white; otherwise the bottom-left pixel sets the colour.
TColor TBitmap::TransparentColor() const {
  if (FMonochrome) return clWhite;
  if (Empty()) return clNone;
  return Pixel(0, Height() - 1);
}

namespace ZGraphics {

// Closes the bitmap's painter, so the returned pixels include everything drawn so far.
const QImage& Image(const TBitmap& Bitmap) {
  if (Bitmap.Impl()->Canvas) Bitmap.Impl()->Canvas->Impl()->EndPainter();
  return Bitmap.Impl()->Image;
}

// Converts to RGB32, dropping any alpha, and clears the shape; it raises no Changed, leaving that
// to the caller.
void SetImage(TBitmap& Bitmap, const QImage& Picture) {
  TBitmap::TImpl* f = Bitmap.Impl();
  if (f->Canvas) f->Canvas->Impl()->EndPainter();
  f->Image = Picture.isNull() ? QImage() : Picture.convertToFormat(QImage::Format_RGB32);
  f->Shape = QImage();
}

const QImage& Shape(const TBitmap& Bitmap) {
  return Bitmap.Impl()->Shape;
}

}  // namespace ZGraphics

// Monochrome is judged on the loaded format, before SetImage converts it, and the shape is set
// after SetImage because SetImage clears it. A failed load throws.
void TBitmap::LoadFromFile(const std::string& FileName) {
  QImage img;
  if (!img.load(ToQ(FileName))) throw EToolkitError("Cannot load picture " + FileName);
  // A two-colour picture keeps that nature: it decides the transparent colour.
  const bool mono =
      img.depth() == 1 || (img.format() == QImage::Format_Indexed8 && img.colorCount() <= 2 && img.colorCount() > 0);
  ZGraphics::SetImage(*this, img);
  // Pixels at least half opaque belong to the picture's shape; a window takes it as its own.
  if (img.hasAlphaChannel()) F->Shape = img.createAlphaMask(Qt::ThresholdAlphaDither);
  FMonochrome = mono;
  Changed();
}

// Looks for the resource under ":/", then with ".png" added, and throws when neither exists.
void TBitmap::LoadFromResource(const std::string& ResourceName) {
  QString path = ToQ(":/" + ResourceName);
  if (!QFile::exists(path) && QFile::exists(path + ".png")) path += ".png";
  if (!QFile::exists(path)) throw EToolkitError("Missing picture resource " + ResourceName);
  LoadFromFile(FromQ(path));
}

// Always writes PNG, whatever the file name's extension.
bool TBitmap::SaveToFile(const std::string& FileName) const {
  return ZGraphics::Image(*this).save(ToQ(FileName), "PNG");
}

// ---------------------------------------------------------------------------------------------
// Control canvases

namespace ZGraphics {

// From then on the canvas draws through its widget: in paint events directly, otherwise through a
// pending transfer.
void BindControlCanvas(TCanvas& Canvas, QWidget* Widget) {
  Canvas.Impl()->Kind = TCanvas::TImpl::TKind::Control;
  Canvas.Impl()->Widget = Widget;
}

// For the scope's lifetime the canvas draws with the paint event's painter and reports Clip as its
// clip rectangle.
TPaintScope::TPaintScope(TCanvas& Canvas, QPainter& Painter, const QRect& Clip) : FCanvas(Canvas) {
  FCanvas.Impl()->PaintPainter = &Painter;
  FCanvas.Impl()->Clip = Clip;
}

TPaintScope::~TPaintScope() {
  FCanvas.Impl()->PaintPainter = nullptr;
}

// Draws only when a transfer is pending and the exposed area lies within its destination;
// otherwise returns false so the caller paints normally.
bool PaintPendingTransfer(TCanvas& Canvas, QPainter& Painter, const QRect& Exposed) {
  TCanvas::TImpl* f = Canvas.Impl();
  if (!f->Pending || !f->PendingDest.contains(Exposed)) return false;
  Painter.drawImage(f->PendingDest, f->PendingImage, f->PendingSrc);
  return true;
}

}  // namespace ZGraphics
