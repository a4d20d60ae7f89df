// Toolkit layer, drawing: colours, fonts, brushes, drawing surfaces (canvases), off-screen bitmaps
// and the platform's formatted text drawing (DrawText with its DT_* flags).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Classes.h"

// A colour as the platform stores it: 0x00BBGGRR, or a system colour (clSystemColor | index)
// that ColorToRGB resolves against the desktop's colour scheme.
using TColor = int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;

constexpr TColor RGB(int R, int G, int B) {
  return (R & 0xFF) | ((G & 0xFF) << 8) | ((B & 0xFF) << 16);
}
constexpr int GetRValue(TColor C) {
  return C & 0xFF;
}
constexpr int GetGValue(TColor C) {
  return (C >> 8) & 0xFF;
}
constexpr int GetBValue(TColor C) {
  return (C >> 16) & 0xFF;
}

// The plain 0x00BBGGRR value of a colour; system colours follow the desktop's scheme.
TColor ColorToRGB(TColor Color);
// A colour property of a layout: a number or a colour name ("clBlack", "clBtnFace", any case).
bool LayoutColor(const TLayoutValue& Value, TColor& Color);

// Windows' MulDiv: A × B / C rounded half away from zero, computed without overflow.
int MulDiv(int A, int B, int C);

struct TPoint {
  int X = 0, Y = 0;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  void Offset(int DX, int DY) {
    Left += DX;
    Right += DX;
    Top += DY;
    Bottom += DY;
  }
  bool operator==(const TRect&) const = default;
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) {
  return TRect{Left, Top, Right, Bottom};
}
inline TRect Bounds(int Left, int Top, int Width, int Height) {
  return TRect{Left, Top, Left + Width, Top + Height};
}

// Font styles, combined as a set of bits.
using TFontStyles = uint8_t;
constexpr TFontStyles fsBold = 1;
constexpr TFontStyles fsItalic = 2;
constexpr TFontStyles fsUnderline = 4;
constexpr TFontStyles fsStrikeOut = 8;

enum class TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

// A font request. Height is in pixels: negative is the character (em) height, positive the cell
// height (ascent plus descent); Size is in points at the font's pixels per inch. The request is
// mapped to an installed face when it is drawn or measured (see Graphics.cpp).
class TFont : public TObject {
 public:
  TFont();

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  int Height() const { return FHeight; }
  void SetHeight(int Value);
  int Size() const;
  void SetSize(int Points);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch Value);
  // Pixels per inch used for Size; the screen's when the font is created.
  int PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int Value) { FPixelsPerInch = Value > 0 ? Value : 96; }

  // Copies every attribute; OnChange fires when something differed.
  void Assign(const TFont& Source);
  bool SameAs(const TFont& Other) const;

  // Reads a sub-property of a layout's font ("Name", "Height", "Size", "Color", "Style",
  // "Pitch", "Charset").
  bool ReadProperty(const std::string& SubName, const TLayoutValue& Value);

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::string FName = "MS Sans Serif";
  int FHeight = -11;
  TColor FColor = clWindowText;
  TFontStyles FStyle = 0;
  TFontPitch FPitch = TFontPitch::fpDefault;
  int FPixelsPerInch = 96;
};

// The desktop's smoothing of screen fonts (on by default). Texts measured or drawn after a
// change use the new setting; tests switch it off to predict every pixel.
void SetFontSmoothing(bool Value);
bool FontSmoothing();
// The installed face that stands for a font request: "Arial" is drawn in Liberation Sans,
// "MS Sans Serif" in DejaVu Sans, "Terminal" in Terminus, and a fixed-pitch request for a
// proportional face in Liberation Mono.
std::string FontFaceName(const TFont& Font);

enum class TBrushStyle : uint8_t { bsSolid, bsClear };

class TBrush : public TObject {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle Value) { FStyle = Value; }

 private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = TBrushStyle::bsSolid;
};

// Text metrics of a font, in pixels: Height is the cell height (ascent plus descent),
// InternalLeading the part of it above the character height.
struct TTextMetric {
  int Height = 0;
  int Ascent = 0;
  int Descent = 0;
  int InternalLeading = 0;
  int AveCharWidth = 0;
};

class TBitmap;

// A drawing surface: the one of a bitmap, or the one of a control while it paints. Texts are
// placed by the top-left corner of their cell; with a solid brush they get a background box in
// the brush colour, with a clear brush none.
class TCanvas : public TObject {
 public:
  TCanvas();
  ~TCanvas() override;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont* Font() { return &FFont; }
  TBrush* Brush() { return &FBrush; }

  void FillRect(const TRect& R);
  // A one-pixel frame in the brush colour.
  void FrameRect(const TRect& R);
  void TextOut(int X, int Y, const std::string& Text);
  int TextWidth(const std::string& Text);
  int TextHeight(const std::string& Text);
  TTextMetric TextMetrics();
  // The part of the surface that the current paint may change.
  TRect ClipRect() const;

  // Copies a rectangle of a bitmap's surface, stretching it when the rectangles differ in size.
  void CopyRect(const TRect& Dest, TCanvas& Source, const TRect& Src);
  void Draw(int X, int Y, TBitmap& Picture);
  void StretchDraw(const TRect& Dest, TBitmap& Picture);
  // Draws a rectangle of Picture into Dest with every pixel of colour Transparent replaced by
  // this surface's brush colour.
  void BrushCopy(const TRect& Dest, TBitmap& Picture, const TRect& Src, TColor Transparent);

  TColor Pixel(int X, int Y);
  void SetPixel(int X, int Y, TColor Color);

  struct TImpl;
  TImpl* Impl() const { return F.get(); }

 private:
  TFont FFont;
  TBrush FBrush;
  std::unique_ptr<TImpl> F;
};

// An off-screen picture with its own drawing surface. A new bitmap is empty (0 by 0); pixels
// that a resize adds are white.
class TBitmap : public TObject {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap& Other);
  TBitmap& operator=(const TBitmap& Other);

  int Width() const;
  int Height() const;
  void SetWidth(int Value) { SetSize(Value, Height()); }
  void SetHeight(int Value) { SetSize(Width(), Value); }
  // Keeps the picture when the size is unchanged; otherwise keeps the overlapping part.
  void SetSize(int AWidth, int AHeight);
  bool Empty() const { return Width() == 0 || Height() == 0; }

  void Assign(const TBitmap& Source);
  TCanvas* Canvas();

  TColor Pixel(int X, int Y) const;
  // A two-colour (black and white) picture.
  bool Monochrome() const { return FMonochrome; }
  void SetMonochrome(bool Value);
  // White for a two-colour picture, else the colour of the bottom-left pixel.
  TColor TransparentColor() const;

  // PNG (or any format the platform reads); a missing or unreadable file raises EToolkitError.
  void LoadFromFile(const std::string& FileName);
  // A picture compiled into the program: "skin_main" or "skin_main.png".
  void LoadFromResource(const std::string& ResourceName);
  bool SaveToFile(const std::string& FileName) const;

  TNotifyEvent OnChange;

  struct TImpl;
  TImpl* Impl() const { return F.get(); }

 private:
  void Changed();
  std::unique_ptr<TImpl> F;
  bool FMonochrome = false;
};

// Format flags of DrawText.
constexpr unsigned DT_TOP = 0x0;
constexpr unsigned DT_LEFT = 0x0;
constexpr unsigned DT_CENTER = 0x1;
constexpr unsigned DT_RIGHT = 0x2;
constexpr unsigned DT_VCENTER = 0x4;
constexpr unsigned DT_BOTTOM = 0x8;
constexpr unsigned DT_WORDBREAK = 0x10;
constexpr unsigned DT_SINGLELINE = 0x20;
constexpr unsigned DT_EXPANDTABS = 0x40;
constexpr unsigned DT_NOCLIP = 0x100;
constexpr unsigned DT_CALCRECT = 0x400;
constexpr unsigned DT_NOPREFIX = 0x800;
constexpr unsigned DT_PATH_ELLIPSIS = 0x4000;
constexpr unsigned DT_END_ELLIPSIS = 0x8000;

// Draws Text into R in the canvas's font and font colour, formatted by the DT_* flags, and
// returns the height of the text. With DT_CALCRECT nothing is drawn: R's right and bottom edges
// are set to the extent of the text. Without DT_NOPREFIX "&" underlines the next character and
// "&&" draws one "&". The text itself is never changed.
int DrawText(TCanvas& Canvas, const std::string& Text, TRect& R, unsigned Format);

// What DrawText draws on a line of the given width for an ellipsis flag (DT_END_ELLIPSIS or
// DT_PATH_ELLIPSIS): the text itself when it fits. Exposed for tests and measurements.
std::string EllipsizeText(TCanvas& Canvas, const std::string& Text, int Width, unsigned Format);
