// Test support: reading what a picture shows (colour counts, the extent of ink on a background)
// and switching font smoothing off, so that every pixel of a text can be predicted.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Graphics.h"

struct TInk {
  int MinX = INT32_MAX, MinY = INT32_MAX, MaxX = -1, MaxY = -1;
  int Count = 0;
  bool Empty() const { return Count == 0; }
};

// Extent of the pixels in Area that differ from Background (or, with Match, equal Color).
inline TInk FindInk(const TBitmap& B, TColor Color, const TRect& Area, bool Match = false) {
  TInk ink;
  for (int y = Area.Top; y < Area.Bottom; ++y)
    for (int x = Area.Left; x < Area.Right; ++x)
      if ((B.Pixel(x, y) == Color) == Match) {
        ink.MinX = std::min(ink.MinX, x);
        ink.MaxX = std::max(ink.MaxX, x);
        ink.MinY = std::min(ink.MinY, y);
        ink.MaxY = std::max(ink.MaxY, y);
        ++ink.Count;
      }
  return ink;
}

inline TInk FindInk(const TBitmap& B, TColor Background) {
  return FindInk(B, Background, Rect(0, 0, B.Width(), B.Height()));
}

inline int CountColor(const TBitmap& B, TColor Color, const TRect& Area) {
  return FindInk(B, Color, Area, true).Count;
}

inline bool SamePicture(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x)
      if (A.Pixel(x, y) != B.Pixel(x, y)) return false;
  return true;
}

class NoFontSmoothing {
 public:
  NoFontSmoothing() { SetFontSmoothing(false); }
  ~NoFontSmoothing() { SetFontSmoothing(true); }
  NoFontSmoothing(const NoFontSmoothing&) = delete;
  NoFontSmoothing& operator=(const NoFontSmoothing&) = delete;
};
