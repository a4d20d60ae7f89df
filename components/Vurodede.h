// The scrolling text control: lines of text and an optional glyph moved step by step across the
// control on a timer, painted off-screen in one of four text styles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Controls.h"
#include "Graphics.h"

enum class TScrollDirection : uint8_t {
  sdStatic = 0,
  sdRightToLeft = 1,
  sdLeftToRight = 2,
  sdTopToBottom = 3,
  sdBottomToTop = 4
};
enum class TTextAlignment : uint8_t { taCenter = 0, taLeftJustify = 1, taRightJustify = 2 };
enum class TGlyphLayout : uint8_t { glGlyphLeft = 0, glGlyphRight = 1, glGlyphTop = 2, glGlyphBottom = 3 };
enum class TTextStyle : uint8_t { tsNormal = 0, tsRaised = 1, tsLowered = 2, tsShaddow = 3 };
enum class TTopObject : uint8_t { taGlyph = 0, tsText = 1 };

using TDrawGlyphEvent = std::function<void(TObject* Sender, TBitmap* Glyph, const double PercentDone)>;
using TDrawTextLineEvent = std::function<void(TObject* Sender, std::string& LineText, TFont* LineFont,
                                              TTextStyle TextStyle, const int LineIndex, const double PercentDone)>;

class TCustomVurodede : public TGraphicControl {
 public:
  explicit TCustomVurodede(TComponent* AOwner);
  ~TCustomVurodede() override;

  TScrollDirection ScrollDirection() const { return FScrollDirection; }
  void SetScrollDirection(TScrollDirection Value);
  TTextAlignment TextAlignment() const { return FTextAlignment; }
  void SetTextAlignment(TTextAlignment Value);
  // The owned picture; drawing into it directly requests no repaint.
  TBitmap* Glyph() { return FGlyph.get(); }
  void SetGlyph(const TBitmap& Value);
  TGlyphLayout GlyphLayout() const { return FGlyphLayout; }
  void SetGlyphLayout(TGlyphLayout Value);
  TTextStyle TextStyle() const { return FTextStyle; }
  void SetTextStyle(TTextStyle Value);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int Value);
  int Steps() const { return FSteps; }
  void SetSteps(int Value);
  TTopObject TopObject() const { return FTopObject; }
  void SetTopObject(TTopObject Value);
  int Interval() const { return FInterval; }
  void SetInterval(int Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  bool Continuous() const { return FContinuous; }
  void SetContinuous(bool Value);
  bool GlyphTransparent() const { return FGlyphTransparent; }
  void SetGlyphTransparent(bool Value);
  TFont* Font() { return FFont.get(); }
  void SetFont(const TFont& Value);
  TStringList* Items() { return FItems.get(); }
  void SetItems(const TStringList& Value);
  int Depth() const { return FDepth; }
  void SetDepth(int Value);
  int CurrentStep() const { return FCurrentStep; }
  void SetCurrentStep(int Value);
  // Scrolling on or off; it has no bearing on mouse input.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) override;

  // Layout values of the last CalcLayout.
  int LineHeight() const { return FLineHeight; }
  int TextWidth() const { return FTextWidth; }
  int BlockWidth() const { return FBlockWidth; }
  int BlockHeight() const { return FBlockHeight; }

  void CalcLayout();
  // Top-left corner of the block at the current step.
  TPoint BlockOrigin() const;
  // Left edge of a line of width W for a block at X; top of the text column for a block at Y.
  int LineLeft(int W, int X) const;
  int TextTop(int Y) const;
  // Top-left corner of the glyph for a block at (X, Y).
  TPoint GlyphOrigin(int X, int Y) const;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

  TNotifyEvent OnBeforeFirstStep;
  TNotifyEvent OnStep;
  TNotifyEvent OnAfterLastStep;

 protected:
  // Hooks run before the glyph and each line are drawn; they may change what this frame shows.
  virtual void DrawGlyph(TBitmap* Glyph, double PercentDone);
  virtual void DrawTextLine(std::string& LineText, TFont* LineFont, TTextStyle TextStyle, int LineIndex,
                            double PercentDone);

  void Paint() override;
  void PaintLines(int X, int Y, TCanvas& Surface);
  void PaintLine(int X, int Y, int LineIndex, TCanvas& Surface);
  void PaintGlyph(int X, int Y);

  void LayoutChanged();
  void ItemsChanged(TObject* Sender);
  void FontChanged(TObject* Sender);
  void TimerTick(TObject* Sender);

 private:
  int StyleExtra() const;
  bool HasGlyph() const { return FGlyph->Height() > 0; }

  std::unique_ptr<TStringList> FItems;
  std::unique_ptr<TTimer> FTimer;
  std::unique_ptr<TFont> FFont;
  std::unique_ptr<TBitmap> FGlyph;
  std::unique_ptr<TBitmap> FBuffer;

  TScrollDirection FScrollDirection = TScrollDirection::sdRightToLeft;
  TTextAlignment FTextAlignment = TTextAlignment::taCenter;
  TGlyphLayout FGlyphLayout = TGlyphLayout::glGlyphLeft;
  TTextStyle FTextStyle = TTextStyle::tsNormal;
  int FSpacing = 4;
  int FSteps = 80;
  TTopObject FTopObject = TTopObject::tsText;
  int FInterval = 100;
  TColor FColor = clBtnFace;
  bool FContinuous = true;
  bool FGlyphTransparent = true;
  int FDepth = 1;
  int FCurrentStep = 0;
  bool FEnabled = false;

  int FLineHeight = 0;
  int FTextWidth = 0;
  int FBlockWidth = 0;
  int FBlockHeight = 0;
};

class TVurodede : public TCustomVurodede {
 public:
  explicit TVurodede(TComponent* AOwner) : TCustomVurodede(AOwner) {}

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

  TDrawGlyphEvent OnDrawGlyph;
  TDrawTextLineEvent OnDrawTextLine;

 protected:
  void DrawGlyph(TBitmap* Glyph, double PercentDone) override;
  void DrawTextLine(std::string& LineText, TFont* LineFont, TTextStyle TextStyle, int LineIndex,
                    double PercentDone) override;
};
