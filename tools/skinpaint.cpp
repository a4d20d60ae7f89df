// The skin painter: draws the pictures of the three skinned windows (main window, destination
// dialog, progress window) into PNG files at build time, so the artwork's source is this program.
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Places the windows' controls lie at; the art under them must line up to the pixel.
const QRect kStripBlack(30, 220, 340, 15);  // black from (30,220) to (369,234)
const QRect kInfoHot(144, 273, 39, 19);
const QRect kInstallHot(233, 272, 47, 21);
const QRect kExitHot(330, 272, 31, 20);
const QRect kNotesArea(139, 130, 124, 79);
const QRect kDriveBox(25, 16, 201, 20);
const QRect kFreeLabel(162, 41, 65, 14);
const QRect kNeedLabel(162, 54, 65, 14);
const QRect kDirList(25, 76, 201, 100);
const QRect kNameEdit(25, 185, 201, 22);
const QRect kMakeDirHot(20, 229, 62, 21);
const QRect kOkHot(114, 228, 30, 23);
const QRect kCancelHot(178, 229, 49, 22);
const QRect kGauge1(24, 15, 303, 6);
const QRect kGauge2(24, 30, 303, 6);
const QRect kStartHot(30, 59, 58, 20);
const QRect kAbortHot(266, 60, 52, 19);

QFont Sans(int pixelSize, bool bold, qreal spacing = 0) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferFullHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  if (spacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return f;
}

QLinearGradient Vertical(const QRectF& r, std::initializer_list<std::pair<qreal, QColor>> stops) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  for (const auto& [at, colour] : stops) g.setColorAt(at, colour);
  return g;
}

// One horizontal and one vertical running-sum pass over every channel of a premultiplied image.
void BoxBlur(QImage& img, int radius) {
  if (radius <= 0) return;
  const int w = img.width(), h = img.height(), n = 2 * radius + 1;
  std::vector<int> sum(4);
  std::vector<QRgb> line(static_cast<size_t>(std::max(w, h)));
  auto pass = [&](int count, int length, auto at) {
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < length; ++k) line[static_cast<size_t>(k)] = *at(i, k);
      std::fill(sum.begin(), sum.end(), 0);
      auto pixel = [&](int k) { return (k < 0 || k >= length) ? QRgb(0) : line[static_cast<size_t>(k)]; };
      for (int k = -radius; k <= radius; ++k) {
        const QRgb c = pixel(k);
        sum[0] += qAlpha(c), sum[1] += qRed(c), sum[2] += qGreen(c), sum[3] += qBlue(c);
      }
      for (int k = 0; k < length; ++k) {
        *at(i, k) = qRgba(sum[1] / n, sum[2] / n, sum[3] / n, sum[0] / n);
        const QRgb in = pixel(k + radius + 1), out = pixel(k - radius);
        sum[0] += qAlpha(in) - qAlpha(out), sum[1] += qRed(in) - qRed(out);
        sum[2] += qGreen(in) - qGreen(out), sum[3] += qBlue(in) - qBlue(out);
      }
    }
  };
  auto px = [&](int x, int y) { return reinterpret_cast<QRgb*>(img.scanLine(y)) + x; };
  // Three rounds of box passes come close to a Gaussian, which is what a soft shadow wants.
  for (int round = 0; round < 3; ++round) {
    pass(h, w, [&](int y, int x) { return px(x, y); });
    pass(w, h, [&](int x, int y) { return px(x, y); });
  }
}

// A blurred, offset copy of a shape in the given colour, under whatever is drawn next.
void SoftShadow(QPainter& p, const QPainterPath& shape, QPointF offset, int blur, const QColor& colour) {
  const int margin = 3 * blur + 2;
  const QRect box = shape.boundingRect().translated(offset).toAlignedRect().adjusted(-margin, -margin, margin, margin);
  QImage img(box.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter q(&img);
    q.setRenderHint(QPainter::Antialiasing);
    q.translate(offset - QPointF(box.topLeft()));
    q.fillPath(shape, colour);
  }
  BoxBlur(img, std::max(1, blur / 2));
  p.drawImage(box.topLeft(), img);
}

QPainterPath Rounded(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// Draws Text with its ink centred on Centre, on whole pixels so that the stems stay crisp.
void CentredText(QPainter& p, const QPointF& Centre, const QString& Text, const QFont& Font, const QColor& Colour,
                 const QColor& Shadow = QColor(), QPointF ShadowOffset = QPointF(0, 1)) {
  const QFontMetricsF fm(Font);
  const QRectF ink = fm.tightBoundingRect(Text);
  const qreal x = std::round(Centre.x() - fm.horizontalAdvance(Text) / 2);
  const qreal baseline = std::round(Centre.y() - (ink.top() + ink.bottom()) / 2);
  p.setFont(Font);
  if (Shadow.isValid()) {
    p.setPen(Shadow);
    p.drawText(QPointF(x, baseline) + ShadowOffset, Text);
  }
  p.setPen(Colour);
  p.drawText(QPointF(x, baseline), Text);
}

enum class PillKind { Silver, Accent };

// A glossy pill exactly over a label's hot spot, lettered in lower case.
void Pill(QPainter& p, const QRect& Hot, const QString& Text, PillKind Kind) {
  const QRectF r(Hot);
  const qreal radius = r.height() / 2;
  const QPainterPath body = Rounded(r, radius);
  SoftShadow(p, body, QPointF(0, 1.5), 4, QColor(0, 6, 20, 170));

  const bool accent = Kind == PillKind::Accent;
  p.fillPath(
      body,
      accent
          ? Vertical(r,
                     {{0, QColor(0xffd27a)}, {0.48, QColor(0xf9a93f)}, {0.52, QColor(0xf39426)}, {1, QColor(0xd46a08)}})
          : Vertical(
                r, {{0, QColor(0xfdfeff)}, {0.48, QColor(0xe2e9f3)}, {0.52, QColor(0xd2dceb)}, {1, QColor(0xaebdd4)}}));
  // Gloss on the upper half, inside the rim.
  p.save();
  p.setClipPath(body);
  const QRectF gloss(r.left() + 2, r.top() + 1, r.width() - 4, r.height() * 0.45);
  p.fillPath(Rounded(gloss, gloss.height() / 2),
             Vertical(gloss, {{0, QColor(255, 255, 255, accent ? 150 : 200)}, {1, QColor(255, 255, 255, 10)}}));
  p.restore();
  p.setPen(QPen(accent ? QColor(120, 52, 0, 230) : QColor(28, 48, 88, 210), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

  const QPointF centre = r.center();
  if (accent)
    CentredText(p, centre, Text, Sans(11, true), Qt::white, QColor(120, 48, 0, 150));
  else
    CentredText(p, centre, Text, Sans(11, true), QColor(0x18, 0x2f, 0x58), QColor(255, 255, 255, 170));
}

// A recessed dark field around a control that paints its own black face.
void DarkField(QPainter& p, const QRectF& r, qreal radius) {
  // The lower edge catches light, the upper edge lies in shadow: the field looks sunk in.
  p.fillPath(Rounded(r.adjusted(0, 0, 0, 1), radius), QColor(150, 190, 255, 55));
  p.fillPath(Rounded(r, radius), QColor(0, 0, 0, 170));
  const QRectF inner = r.adjusted(1, 1, -1, -1);
  p.fillPath(Rounded(inner, radius - 1),
             Vertical(inner, {{0, QColor(0x01, 0x03, 0x09)}, {1, QColor(0x05, 0x0b, 0x1a)}}));
}

// A bluish frame with rounded corners and a dark panel inside, for the two small windows.
void FramedPanel(QPainter& p, const QRectF& outer, qreal outerRadius, qreal inset, qreal innerRadius) {
  p.fillRect(outer, Qt::black);
  const QRectF o = outer.adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(Rounded(o, outerRadius), Vertical(o, {{0, QColor(0x4f, 0x8e, 0xe0)},
                                                   {0.12, QColor(0x2e, 0x6a, 0xc0)},
                                                   {0.88, QColor(0x19, 0x45, 0x8c)},
                                                   {1, QColor(0x0f, 0x2e, 0x63)}}));
  p.setPen(QPen(QColor(0x06, 0x14, 0x2e), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(o, outerRadius, outerRadius);
  p.setPen(QPen(QColor(255, 255, 255, 70), 1));
  p.drawRoundedRect(o.adjusted(1, 1, -1, -1), outerRadius - 1, outerRadius - 1);

  const QRectF in = o.adjusted(inset, inset, -inset, -inset);
  p.fillPath(Rounded(in.adjusted(0, 0, 0, 1), innerRadius), QColor(170, 205, 255, 70));
  p.fillPath(Rounded(in, innerRadius), QColor(0x03, 0x0a, 0x1c));
  const QRectF face = in.adjusted(1, 1, -1, -1);
  p.fillPath(
      Rounded(face, innerRadius - 1),
      Vertical(face, {{0, QColor(0x0a, 0x1a, 0x38)}, {0.5, QColor(0x0d, 0x21, 0x45)}, {1, QColor(0x08, 0x15, 0x2e)}}));
  // A faint sheen across the top of the panel.
  QRadialGradient sheen(QPointF(face.center().x(), face.top()), face.width() * 0.6);
  sheen.setColorAt(0, QColor(90, 150, 240, 45));
  sheen.setColorAt(1, QColor(90, 150, 240, 0));
  p.fillPath(Rounded(face, innerRadius - 1), sheen);
}

// The installer's own name, set in two weights; Centred puts the middle of it at the baseline's x.
void Wordmark(QPainter& p, QPointF baseline, int size, int alpha, bool Centred = false) {
  const QFont bold = Sans(size, true), light = Sans(size, false);
  const qreal w = QFontMetricsF(bold).horizontalAdvance(QStringLiteral("zindra "));
  if (Centred)
    baseline.rx() =
        std::round(baseline.x() - (w + QFontMetricsF(light).horizontalAdvance(QStringLiteral("installer"))) / 2);
  p.setFont(bold);
  p.setPen(QColor(255, 255, 255, alpha));
  p.drawText(baseline, QStringLiteral("zindra"));
  p.setFont(light);
  p.setPen(QColor(170, 205, 255, alpha * 3 / 4));
  p.drawText(baseline + QPointF(w, 0), QStringLiteral("installer"));
}

// An isometric parcel with a strap: the emblem of the main window.
void Parcel(QPainter& p, QPointF c, qreal s) {
  const QPointF top(c.x(), c.y() - s), right(c.x() + 1.1 * s, c.y() - 0.45 * s), front(c.x(), c.y() + 0.1 * s),
      left(c.x() - 1.1 * s, c.y() - 0.45 * s);
  const QPointF drop(0, 1.15 * s);
  QPolygonF topFace{top, right, front, left}, leftFace{left, front, front + drop, left + drop},
      rightFace{front, right, right + drop, front + drop};

  QPainterPath whole;
  whole.addPolygon(QPolygonF{top, right, right + drop, front + drop, left + drop, left});
  whole.closeSubpath();
  SoftShadow(p, whole, QPointF(0, 5), 10, QColor(0, 8, 28, 150));

  auto face = [&](const QPolygonF& poly, QColor a, QColor b) {
    QLinearGradient g(poly.boundingRect().topLeft(), poly.boundingRect().bottomRight());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPolygon(poly);
  };
  face(topFace, QColor(0xd8, 0xe8, 0xff), QColor(0x9c, 0xc0, 0xf4));
  face(leftFace, QColor(0x4f, 0x8b, 0xe0), QColor(0x2a, 0x5c, 0xad));
  face(rightFace, QColor(0x2c, 0x61, 0xb4), QColor(0x17, 0x3c, 0x7c));

  // The strap runs over the lid and down the front faces.
  auto mid = [](QPointF a, QPointF b, qreal t) { return a + (b - a) * t; };
  const qreal w = 0.09;
  QPolygonF strapTop{mid(left, top, 0.5 - w), mid(left, top, 0.5 + w), mid(front, right, 0.5 + w),
                     mid(front, right, 0.5 - w)};
  QPolygonF strapSide{mid(front, right, 0.5 - w), mid(front, right, 0.5 + w), mid(front, right, 0.5 + w) + drop,
                      mid(front, right, 0.5 - w) + drop};
  face(strapTop, QColor(0xff, 0xd0, 0x7a), QColor(0xf5, 0x9e, 0x30));
  face(strapSide, QColor(0xe8, 0x8a, 0x1c), QColor(0xc0, 0x62, 0x06));

  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 150), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF{left, front, right});
  p.drawLine(front, front + drop);
  p.setPen(QPen(QColor(4, 18, 48, 200), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolygon(QPolygonF{top, right, right + drop, front + drop, left + drop, left});
}

// The rounded corners of the main window.
constexpr qreal kMainRadius = 12;

// The picture inside a rounded rectangle of the whole size, transparent outside it: the windows
// take their shape from it.
QImage Cutout(const QImage& Picture, qreal Radius) {
  QImage out(Picture.size(), QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(Rounded(QRectF(out.rect()), Radius), QBrush(Picture));
  p.end();
  // Fully transparent pixels are black, so the picture without its transparency is unchanged.
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if (qAlpha(line[x]) == 0) line[x] = 0;
  }
  return out;
}

// The window icon: the parcel of the main window on its own.
QImage Icon() {
  QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Parcel(p, QPointF(64, 58), 44);
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

QImage MainSkin() {
  QImage img(400, 320, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF all(img.rect());

  // Backdrop: deep blue, lighter towards the middle, with two soft glows.
  p.fillRect(all, Vertical(all, {{0, QColor(0x0a, 0x22, 0x50)},
                                 {0.45, QColor(0x17, 0x4a, 0x98)},
                                 {0.8, QColor(0x10, 0x36, 0x78)},
                                 {1, QColor(0x08, 0x1c, 0x44)}}));
  QRadialGradient glow(QPointF(318, 70), 190);
  glow.setColorAt(0, QColor(120, 185, 255, 95));
  glow.setColorAt(1, QColor(120, 185, 255, 0));
  p.fillRect(all, glow);
  QRadialGradient low(QPointF(40, 330), 220);
  low.setColorAt(0, QColor(40, 120, 230, 70));
  low.setColorAt(1, QColor(40, 120, 230, 0));
  p.fillRect(all, low);

  // Sweeping ribbons across the lower half.
  auto ribbon = [&](QPointF a, QPointF c1, QPointF c2, QPointF b, qreal width, QColor colour) {
    QPainterPath path(a);
    path.cubicTo(c1, c2, b);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(path);
  };
  ribbon({-10, 250}, {110, 160}, {250, 300}, {410, 175}, 46, QColor(110, 175, 255, 22));
  ribbon({-10, 262}, {120, 180}, {260, 318}, {410, 190}, 1.2, QColor(170, 215, 255, 80));
  ribbon({-10, 205}, {90, 140}, {280, 250}, {410, 120}, 1, QColor(170, 215, 255, 55));
  ribbon({-10, 300}, {150, 230}, {250, 330}, {410, 240}, 18, QColor(110, 175, 255, 18));

  // A thin accent line under the title and subtitle area, fading out to the left.
  QLinearGradient rule(QPointF(20, 0), QPointF(236, 0));
  rule.setColorAt(0, QColor(255, 255, 255, 0));
  rule.setColorAt(1, QColor(255, 255, 255, 110));
  p.fillRect(QRectF(20, 72, 216, 1), rule);
  QLinearGradient ruleAccent(QPointF(150, 0), QPointF(236, 0));
  ruleAccent.setColorAt(0, QColor(249, 169, 63, 0));
  ruleAccent.setColorAt(1, QColor(249, 169, 63, 230));
  p.fillRect(QRectF(150, 73, 86, 1), ruleAccent);

  Parcel(p, QPointF(322, 76), 38);

  // A light card behind the notes, whose lettering is black.
  const QRectF card = QRectF(kNotesArea).adjusted(-7, -7, 7, 7);
  SoftShadow(p, Rounded(card, 8), QPointF(0, 3), 8, QColor(0, 8, 30, 150));
  p.fillPath(Rounded(card, 8), Vertical(card, {{0, QColor(0xee, 0xf4, 0xfd)}, {1, QColor(0xcd, 0xdb, 0xef)}}));
  p.setPen(QPen(QColor(255, 255, 255, 220), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
  p.setPen(QPen(QColor(10, 35, 80, 110), 1));
  p.drawRoundedRect(card.adjusted(-0.5, -0.5, 0.5, 0.5), 8.5, 8.5);

  // The narrow strip at the left edge that carries the credit hint: three small studs.
  for (int i = 0; i < 3; ++i) {
    const QPointF stud(18, 162 + i * 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 10, 35, 120));
    p.drawEllipse(stud + QPointF(0, 0.8), 2, 2);
    p.setBrush(QColor(190, 220, 255, 120));
    p.drawEllipse(stud, 1.6, 1.6);
  }

  // Footer band for the buttons.
  const QRectF footer(0, 252, 400, 68);
  p.fillRect(footer, Vertical(footer, {{0, QColor(2, 10, 30, 70)}, {1, QColor(2, 10, 30, 150)}}));
  p.fillRect(QRectF(0, 252, 400, 1), QColor(0, 6, 22, 140));
  p.fillRect(QRectF(0, 253, 400, 1), QColor(150, 195, 255, 60));
  Wordmark(p, QPointF(16, 287), 12, 190);

  // The strip behind the scrolling text: a light metal frame round an exactly black face.
  const QRectF frame = QRectF(kStripBlack).adjusted(-3, -3, 3, 3);
  SoftShadow(p, Rounded(frame, 4), QPointF(0, 2), 6, QColor(0, 6, 24, 170));
  p.fillPath(Rounded(frame, 4), Vertical(frame, {{0, QColor(0xf2, 0xf6, 0xfd)}, {1, QColor(0xa5, 0xb8, 0xd6)}}));
  p.setPen(QPen(QColor(20, 40, 80, 170), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame.adjusted(-0.5, -0.5, 0.5, 0.5), 4.5, 4.5);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(kStripBlack, Qt::black);
  p.setRenderHint(QPainter::Antialiasing, true);

  Pill(p, kInfoHot, QStringLiteral("info"), PillKind::Silver);
  Pill(p, kInstallHot, QStringLiteral("install"), PillKind::Accent);
  Pill(p, kExitHot, QStringLiteral("exit"), PillKind::Silver);

  // A bevel round the whole window, which has no frame of its own.
  p.setBrush(Qt::NoBrush);
  p.setPen(QColor(0x03, 0x0c, 0x22));
  p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), kMainRadius, kMainRadius);
  p.setPen(QColor(255, 255, 255, 45));
  p.drawRoundedRect(all.adjusted(1.5, 1.5, -1.5, -1.5), kMainRadius - 1, kMainRadius - 1);
  p.end();
  return Cutout(img, kMainRadius);
}

QImage BrowseSkin() {
  QImage img(250, 270, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  FramedPanel(p, QRectF(img.rect()), 16, 7, 10);

  DarkField(p, QRectF(kDriveBox).adjusted(-3, -3, 3, 3), 5);

  // The two printed captions beside the space figures, on the labels' own baselines.
  const QRectF readout =
      QRectF(kFreeLabel.left(), kFreeLabel.top(), kFreeLabel.width(), kNeedLabel.bottom() + 1 - kFreeLabel.top())
          .adjusted(-5, -1, 3, 1);
  DarkField(p, readout, 4);
  const QString freeText = QStringLiteral("Free space on this disk:");
  const QString needText = QStringLiteral("Required for installation:");
  // The label's own size when the captions fit the room left of the figures, else a step smaller.
  const qreal room = readout.left() - 6 - 20;
  QFont caption = Sans(11, false);
  for (int size = 11; size >= 9; --size) {
    caption = Sans(size, false);
    const QFontMetricsF m(caption);
    if (std::max(m.horizontalAdvance(freeText), m.horizontalAdvance(needText)) <= room) break;
  }
  const QFontMetricsF fm(caption);
  const QFontMetricsF labelMetrics(Sans(11, false));
  p.setFont(caption);
  auto printed = [&](const QRect& label, const QString& text) {
    // Labels draw from their top edge, so the caption shares the label's ascent and baseline.
    const qreal baseline = label.top() + labelMetrics.ascent();
    const qreal right = readout.left() - 6;
    p.setPen(QColor(0, 0, 0, 140));
    p.drawText(QPointF(right - fm.horizontalAdvance(text), std::round(baseline) + 1), text);
    p.setPen(QColor(0xb4, 0xcf, 0xf5));
    p.drawText(QPointF(right - fm.horizontalAdvance(text), std::round(baseline)), text);
  };
  printed(kFreeLabel, freeText);
  printed(kNeedLabel, needText);

  DarkField(p, QRectF(kDirList).adjusted(-3, -3, 3, 3), 5);
  DarkField(p, QRectF(kNameEdit).adjusted(-3, -3, 3, 3), 5);

  // A hairline between the fields and the buttons.
  QLinearGradient rule(QPointF(20, 0), QPointF(230, 0));
  rule.setColorAt(0, QColor(150, 195, 255, 0));
  rule.setColorAt(0.5, QColor(150, 195, 255, 70));
  rule.setColorAt(1, QColor(150, 195, 255, 0));
  p.fillRect(QRectF(20, 219, 210, 1), rule);

  Pill(p, kMakeDirHot, QStringLiteral("make dir"), PillKind::Silver);
  Pill(p, kOkHot, QStringLiteral("ok"), PillKind::Accent);
  Pill(p, kCancelHot, QStringLiteral("cancel"), PillKind::Silver);
  p.end();
  return Cutout(img, 16);
}

QImage ProgressSkin() {
  QImage img(350, 100, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  FramedPanel(p, QRectF(img.rect()), 14, 6, 9);

  // Grooves for the two gauges, which paint their own black and white bars.
  for (const QRect& gauge : {kGauge1, kGauge2}) {
    const QRectF groove = QRectF(gauge).adjusted(-3, -3, 3, 3);
    p.fillPath(Rounded(groove.adjusted(0, 0, 0, 1), 4.5), QColor(160, 200, 255, 70));
    p.fillPath(Rounded(groove, 4.5), QColor(0, 0, 0, 200));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(gauge, Qt::black);
    p.setRenderHint(QPainter::Antialiasing, true);
  }

  Wordmark(p, QPointF((kStartHot.right() + kAbortHot.left()) / 2.0, 74), 11, 110, true);

  Pill(p, kStartHot, QStringLiteral("extract"), PillKind::Accent);
  Pill(p, kAbortHot, QStringLiteral("cancel"), PillKind::Silver);
  p.end();
  return Cutout(img, 14);
}

bool Save(const QImage& Image, const QDir& Dir, const char* Name) {
  const QString path = Dir.filePath(QString::fromLatin1(Name));
  if (Image.save(path, "PNG")) return true;
  std::fprintf(stderr, "zindra-skinpaint: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zindra-skinpaint <output folder>\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "zindra-skinpaint: cannot create %s\n", argv[1]);
    return 1;
  }
  const bool ok = Save(MainSkin(), out, "skin_main.png") && Save(BrowseSkin(), out, "skin_browse.png") &&
                  Save(ProgressSkin(), out, "skin_progress.png") && Save(Icon(), out, "icon.png");
  return ok ? 0 : 1;
}
