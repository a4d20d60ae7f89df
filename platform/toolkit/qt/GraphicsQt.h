// Toolkit layer internals: how fonts, colours, bitmaps and canvases meet Qt. Only toolkit code
// includes this header.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "Graphics.h"

namespace ZGraphics {

QColor ToQColor(TColor Color);
TColor FromQRgb(QRgb Rgb);
// The installed face and size that stand for a font request.
QFont ToQFont(const TFont& Font);

// The picture behind a bitmap, with any drawing on its canvas finished first.
const QImage& Image(const TBitmap& Bitmap);
// Replaces a bitmap's picture; it is kept in the bitmap's 32-bit pixel format.
void SetImage(TBitmap& Bitmap, const QImage& Picture);
// The shape of a picture loaded with transparency (a one-bit mask of its opaque pixels), or null.
const QImage& Shape(const TBitmap& Bitmap);

// Makes Canvas the surface of a control realised by Widget.
void BindControlCanvas(TCanvas& Canvas, QWidget* Widget);

// While it lives, Canvas draws through the painter of a paint event, clipped to Clip.
class TPaintScope {
 public:
  TPaintScope(TCanvas& Canvas, QPainter& Painter, const QRect& Clip);
  ~TPaintScope();
  TPaintScope(const TPaintScope&) = delete;
  TPaintScope& operator=(const TPaintScope&) = delete;

 private:
  TCanvas& FCanvas;
};

// A control that paints outside a paint event (a scrolling step) hands its finished frame to
// its canvas as one transfer; the canvas asks for an immediate repaint, and the paint event
// draws that transfer instead of painting the control again. True when the transfer covered
// the exposed rectangle and was drawn.
bool PaintPendingTransfer(TCanvas& Canvas, QPainter& Painter, const QRect& Exposed);

}  // namespace ZGraphics
