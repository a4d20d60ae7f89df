// Toolkit layer, the platform's formatted text drawing: lines, word breaks, tabs, accelerator
// marks, ellipses and alignment within a rectangle.
#include "Graphics.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "CanvasQt.h"
#include "GraphicsQt.h"
#include "QtBridge.h"

namespace {

using ZGraphics::DrawRun;

int RunWidth(const QFont& Font, const QString& Text) {
  if (Text.isEmpty()) return 0;
  return QFontMetrics(Font).horizontalAdvance(Text);
}

// One line of text as DrawText lays it out: the characters to draw and the positions of the
// characters an accelerator mark underlines.
struct TTextLine {
  QString Text;
  std::vector<int> Marks;
};

class TTextFormatter {
 public:
  TTextFormatter(TCanvas::TImpl& Canvas, unsigned Format) : FCanvas(Canvas), FFormat(Format) {
    const int ave = std::max(1, FCanvas.Metric.AveCharWidth);
    FTabWidth = 8 * ave;
  }

  // Width of a line; tabs go to the next stop when they are expanded.
  int Width(const QString& Text) const {
    if (!(FFormat & DT_EXPANDTABS) || !Text.contains(QLatin1Char('\t'))) return RunWidth(FCanvas.QtFont, Text);
    int x = 0;
    qsizetype start = 0;
    for (;;) {
      const qsizetype tab = Text.indexOf(QLatin1Char('\t'), start);
      x += RunWidth(FCanvas.QtFont, Text.mid(start, (tab < 0 ? Text.size() : tab) - start));
      if (tab < 0) return x;
      x = (x / FTabWidth + 1) * FTabWidth;
      start = tab + 1;
    }
  }

  // Draws a line with the top of its cell at (X, Y).
  void Draw(QPainter& P, const TTextLine& Line, int X, int Y) const {
    const QString& t = Line.Text;
    const int ascent = FCanvas.Metric.Ascent;
    if (!(FFormat & DT_EXPANDTABS) || !t.contains(QLatin1Char('\t'))) {
      DrawRun(P, FCanvas, t, X, Y);
    } else {
      int x = 0;
      qsizetype start = 0;
      for (;;) {
        const qsizetype tab = t.indexOf(QLatin1Char('\t'), start);
        const QString seg = t.mid(start, (tab < 0 ? t.size() : tab) - start);
        DrawRun(P, FCanvas, seg, X + x, Y);
        x += RunWidth(FCanvas.QtFont, seg);
        if (tab < 0) break;
        x = (x / FTabWidth + 1) * FTabWidth;
        start = tab + 1;
      }
    }
    for (int m : Line.Marks) {
      if (m < 0 || m >= t.size()) continue;
      const int x0 = Width(t.left(m));
      const int w = Width(t.left(m + 1)) - x0;
      P.fillRect(QRect(X + x0, Y + ascent + FCanvas.UnderlinePos, std::max(1, w), FCanvas.LineWidth), P.pen().color());
    }
  }

  // Breaks a line between words so that each piece fits Width; a single word wider than that
  // stays whole.
  std::vector<TTextLine> Wrap(const TTextLine& Line, int MaxWidth) const {
    std::vector<TTextLine> out;
    const QString& t = Line.Text;
    qsizetype start = 0;
    const qsizetype n = t.size();
    if (n == 0) return {Line};
    while (start < n) {
      qsizetype end = start;  // end of the longest fitting piece found so far
      qsizetype pos = start;
      for (;;) {
        // next word end
        qsizetype w = pos;
        while (w < n && t[w] == QLatin1Char(' ')) ++w;
        while (w < n && t[w] != QLatin1Char(' ')) ++w;
        if (end > start && Width(t.mid(start, w - start)) > MaxWidth) break;
        end = w;
        pos = w;
        if (w >= n) break;
      }
      out.push_back(Slice(Line, start, end));
      start = end;
      while (start < n && t[start] == QLatin1Char(' ')) ++start;
    }
    return out;
  }

  static TTextLine Slice(const TTextLine& Line, qsizetype From, qsizetype To) {
    TTextLine l;
    l.Text = Line.Text.mid(From, To - From);
    for (int m : Line.Marks)
      if (m >= From && m < To) l.Marks.push_back(static_cast<int>(m - From));
    return l;
  }

  // The line shortened with an ellipsis so that it fits MaxWidth (see DrawText).
  TTextLine Ellipsize(const TTextLine& Line, int MaxWidth) const {
    if (Width(Line.Text) <= MaxWidth) return Line;
    const QString dots = QStringLiteral("...");
    const QString& t = Line.Text;
    const int n = static_cast<int>(t.size());
    TTextLine out;
    if (FFormat & DT_PATH_ELLIPSIS) {
      const int sep = static_cast<int>(std::max(t.lastIndexOf(QLatin1Char('\\')), t.lastIndexOf(QLatin1Char('/'))));
      const int tailStart = std::max(sep, 0);
      const QString tail = t.mid(tailStart);
      if (sep > 0 && Width(dots + tail) <= MaxWidth) {
        // Keep the whole tail and as much of the start as fits.
        const int k = Largest(0, sep, [&](int k) { return Width(t.left(k) + dots + tail) <= MaxWidth; });
        out.Text = t.left(k) + dots + tail;
        for (int m : Line.Marks) {
          if (m < k)
            out.Marks.push_back(m);
          else if (m >= sep)
            out.Marks.push_back(k + 3 + (m - sep));
        }
        return out;
      }
      // The tail alone is too wide: keep as much of its end as fits.
      const int len = Largest(0, n - tailStart, [&](int len) { return Width(dots + t.right(len)) <= MaxWidth; });
      out.Text = dots + t.right(len);
      for (int m : Line.Marks)
        if (m >= n - len) out.Marks.push_back(3 + (m - (n - len)));
      return out;
    }
    const int k = Largest(0, n, [&](int k) { return Width(t.left(k) + dots) <= MaxWidth; });
    out.Text = t.left(k) + dots;
    for (int m : Line.Marks)
      if (m < k) out.Marks.push_back(m);
    return out;
  }

 private:
  // The largest value in [Lo, Hi] that Fits accepts, Lo when none does; Fits is monotone.
  template <typename Pred>
  static int Largest(int Lo, int Hi, Pred Fits) {
    int best = Lo;
    int lo = Lo, hi = Hi;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      if (Fits(mid)) {
        best = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }

  TCanvas::TImpl& FCanvas;
  unsigned FFormat;
  int FTabWidth;
};

// Splits a text into lines and resolves accelerator marks.
std::vector<TTextLine> SplitText(const QString& Source, unsigned Format) {
  const bool prefix = !(Format & DT_NOPREFIX);
  const bool single = Format & DT_SINGLELINE;
  std::vector<TTextLine> lines(1);
  const qsizetype n = Source.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = Source[i];
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      if (single) continue;
      if (c == QLatin1Char('\r') && i + 1 < n && Source[i + 1] == QLatin1Char('\n')) ++i;
      lines.emplace_back();
      continue;
    }
    if (prefix && c == QLatin1Char('&')) {
      if (i + 1 >= n) continue;  // a mark with nothing after it
      if (Source[i + 1] == QLatin1Char('&')) {
        lines.back().Text += c;
        ++i;
        continue;
      }
      lines.back().Marks.push_back(static_cast<int>(lines.back().Text.size()));
      continue;
    }
    lines.back().Text += c;
  }
  return lines;
}

}  // namespace

int DrawText(TCanvas& Canvas, const std::string& Text, TRect& R, unsigned Format) {
  TCanvas::TImpl& f = *Canvas.Impl();
  f.UpdateFont(*Canvas.Font());
  TTextFormatter fmt(f, Format);
  const bool single = Format & DT_SINGLELINE;

  std::vector<TTextLine> lines = SplitText(ToQ(Text), Format);
  if (Text.empty()) lines.clear();
  if ((Format & DT_WORDBREAK) && !single) {
    std::vector<TTextLine> wrapped;
    for (const TTextLine& l : lines)
      for (TTextLine& piece : fmt.Wrap(l, R.Width())) wrapped.push_back(std::move(piece));
    lines = std::move(wrapped);
  }
  if (Format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS))
    for (TTextLine& l : lines) l = fmt.Ellipsize(l, R.Width());

  const int lh = f.Metric.Height;
  const int height = static_cast<int>(lines.size()) * lh;
  if (Format & DT_CALCRECT) {
    int widest = 0;
    for (const TTextLine& l : lines) widest = std::max(widest, fmt.Width(l.Text));
    R.Right = R.Left + widest;
    R.Bottom = R.Top + height;
    return height;
  }

  QPainter* p = f.Painter();
  if (!p || lines.empty()) return height;
  int y = R.Top;
  if (single && (Format & DT_VCENTER))
    y = R.Top + (R.Height() - lh) / 2;
  else if (single && (Format & DT_BOTTOM))
    y = R.Bottom - lh;

  const bool clip = !(Format & DT_NOCLIP);
  p->save();
  if (clip) p->setClipRect(QRect(R.Left, R.Top, R.Width(), R.Height()), Qt::IntersectClip);
  p->setPen(ZGraphics::ToQColor(Canvas.Font()->Color()));
  const bool opaque = Canvas.Brush()->Style() == TBrushStyle::bsSolid;
  const QColor back = ZGraphics::ToQColor(Canvas.Brush()->Color());
  for (const TTextLine& l : lines) {
    const int w = fmt.Width(l.Text);
    int x = R.Left;
    if (Format & DT_CENTER)
      x = R.Left + (R.Width() - w) / 2;
    else if (Format & DT_RIGHT)
      x = R.Right - w;
    if (opaque) p->fillRect(QRect(x, y, w, lh), back);
    fmt.Draw(*p, l, x, y);
    y += lh;
  }
  p->restore();
  return height;
}

std::string EllipsizeText(TCanvas& Canvas, const std::string& Text, int Width, unsigned Format) {
  TCanvas::TImpl& f = *Canvas.Impl();
  f.UpdateFont(*Canvas.Font());
  const TTextFormatter fmt(f, Format | DT_NOPREFIX);
  TTextLine line;
  line.Text = ToQ(Text);
  return FromQ(fmt.Ellipsize(line, Width).Text);
}
