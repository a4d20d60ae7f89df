// Toolkit layer, windowless controls and the timer: the graphic control base, TTimer, the label,
// the picture (TImage) and the sample gauge (TGauge).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Forms.h"
#include "Graphics.h"

// A control without a window of its own that draws on its parent through its canvas. An opaque
// one paints every pixel of its rectangle, so nothing beneath it is drawn first.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;

  // The control's surface. Outside a paint it measures text and takes one transfer (CopyRect,
  // Draw) that reaches the screen at once; other drawing happens in Paint.
  TCanvas* Canvas() { return FCanvas.get(); }
  TRect ClientRect() const { return Rect(0, 0, Width(), Height()); }
  bool Opaque() const { return FOpaque; }

 protected:
  // Draws the control; run by the platform whenever the control needs repainting.
  virtual void Paint() {}
  void SetOpaque(bool Value);

 private:
  std::unique_ptr<TCanvas> FCanvas;
  bool FOpaque = false;
};

// Renders what the eye sees in the control's rectangle (its parent and siblings included) into
// Picture: for tests and screenshots.
void GrabControl(TControl& Control, TBitmap& Picture);
// What the screen shows in the control's rectangle now: only what has been painted there, so a
// test can tell a state that reached the screen from one that waits for its paint.
void GrabScreen(TControl& Control, TBitmap& Picture);

class ZTimerObject;

// A periodic timer. Ticks arrive on the user-interface thread through the event dispatch, so an
// exception escaping OnTimer reaches the application's handler; a tick that arrives after the
// timer was switched off is dropped. Switching it on or changing the interval restarts the period.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  int Interval() const { return FInterval; }
  void SetInterval(int Value);

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

  TNotifyEvent OnTimer;

 private:
  friend class ZTimerObject;
  void Tick(int TimerId);
  void UpdateTimer();

  std::unique_ptr<ZTimerObject> FObject;
  bool FEnabled = true;
  int FInterval = 1000;
  int FTimerId = 0;
};

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };

// A text label. "&" marks the accelerator character (drawn underlined), "&&" shows one "&",
// unless ShowAccelChar is off. A disabled label shows its text grey over a light copy one pixel
// down and right.
class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* AOwner);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);
  TFont* Font() { return &FFont; }
  void SetFont(const TFont& Value) { FFont.Assign(Value); }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  bool ShowAccelChar() const { return FShowAccelChar; }
  void SetShowAccelChar(bool Value);

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 protected:
  void Paint() override;
  // Draws (or with DT_CALCRECT measures) the caption in R with the given format.
  virtual void DoDrawText(TRect& R, unsigned Format);
  // Fits the size to the caption when AutoSize is on.
  void AdjustBounds();

 private:
  std::string FCaption;
  TFont FFont;
  TColor FColor = clBtnFace;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TTextLayout FLayout = TTextLayout::tlTop;
  bool FWordWrap = false;
  bool FTransparent = false;
  bool FAutoSize = true;
  bool FShowAccelChar = true;
};

class TLabel : public TCustomLabel {
 public:
  explicit TLabel(TComponent* AOwner) : TCustomLabel(AOwner) {}
};

// A picture shown at the control's top-left corner, unscaled.
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* AOwner);
  TBitmap* Picture() { return &FPicture; }
  void SetPicture(const TBitmap& Value) { FPicture.Assign(Value); }

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 protected:
  void Paint() override;

 private:
  // A picture with transparency at the top-left of a borderless form gives the window its shape.
  void ShapeWindow();
  TBitmap FPicture;
};

enum class TGaugeKind : uint8_t { gkText, gkHorizontalBar, gkVerticalBar };
enum class TBorderStyle : uint8_t { bsNone, bsSingle };

// The sample gauge: a bar filled in proportion to Progress between MinValue and MaxValue.
// Progress is clamped into the range; a range whose maximum would lie below its minimum is
// refused with EToolkitError.
class TGauge : public TGraphicControl {
 public:
  explicit TGauge(TComponent* AOwner);

  int MinValue() const { return FMinValue; }
  void SetMinValue(int Value);
  int MaxValue() const { return FMaxValue; }
  void SetMaxValue(int Value);
  int Progress() const { return FProgress; }
  void SetProgress(int Value);
  void AddProgress(int Value) { SetProgress(static_cast<int>(static_cast<int64_t>(FProgress) + Value)); }
  // Whole percent of the range that Progress covers.
  int PercentDone() const;

  TColor ForeColor() const { return FForeColor; }
  void SetForeColor(TColor Value);
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  bool ShowText() const { return FShowText; }
  void SetShowText(bool Value);
  TGaugeKind Kind() const { return FKind; }
  void SetKind(TGaugeKind Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  TFont* Font() { return &FFont; }

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 protected:
  void Paint() override;

 private:
  int FMinValue = 0;
  int FMaxValue = 100;
  int FProgress = 0;
  TColor FForeColor = clBlack;
  TColor FBackColor = clWhite;
  TColor FColor = clBtnFace;
  bool FShowText = true;
  TGaugeKind FKind = TGaugeKind::gkHorizontalBar;
  TBorderStyle FBorderStyle = TBorderStyle::bsSingle;
  TFont FFont;
};
