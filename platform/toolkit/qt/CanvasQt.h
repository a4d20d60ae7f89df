// Toolkit layer internals: the state behind a canvas, shared by the graphics unit and the
// formatted text drawing. Only toolkit code includes this header.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "Graphics.h"

struct TCanvas::TImpl {
  enum class TKind { Unbound, Bitmap, Control };
  TKind Kind = TKind::Unbound;
  TBitmap::TImpl* Bitmap = nullptr;  // the bitmap whose surface this is
  QPainter OwnPainter;               // drawing on the bitmap; ended before its picture is read
  QPainter* PaintPainter = nullptr;  // the painter of a control's paint event
  QWidget* Widget = nullptr;
  QRect Clip;

  bool FontDirty = true;
  TFont FontKey;  // the attributes QtFont was made from; the colour plays no part
  bool HasFont = false;
  bool Smooth = true;
  QFont QtFont;
  int QtFontId = 0;
  uint64_t FontGeneration = 0;
  TTextMetric Metric;
  int UnderlinePos = 1;
  int LineWidth = 1;

  bool Pending = false;
  QImage PendingImage;
  QRect PendingDest, PendingSrc;

  // The surface's painter, begun on a bitmap's picture when needed; null when there is none.
  QPainter* Painter();
  void EndPainter();
  // Makes QtFont and Metric stand for Font when its attributes (or the smoothing) changed.
  void UpdateFont(const TFont& Font);
};

namespace ZGraphics {

// Draws a text with the top of its cell at Y, its baseline at Y + Ascent.
void DrawRun(QPainter& P, TCanvas::TImpl& C, const QString& Text, int X, int Y);

}  // namespace ZGraphics
