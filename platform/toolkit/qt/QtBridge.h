// Toolkit layer internals: the Qt widgets that realise controls and forms. Only toolkit code
// includes this header.
#pragma once

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <functional>

#include "Forms.h"

// The widget behind a plain control: forwards pointer, resize and paint to its control.
class ZControlWidget : public QWidget {
 public:
  ZControlWidget(TControl* Owner, QWidget* Parent = nullptr);
  // Painting of controls that draw themselves (graphic controls, labels, gauges).
  std::function<void(QPainter&, const QRect&)> PaintHook;
  TControl* Control() const { return FOwner; }
  void Detach() { FOwner = nullptr; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;

 private:
  TControl* FOwner;
  bool FDragging = false;
  QPoint FDragOffset;  // the pointer's place in the window while it is dragged
};

// Converts between the toolkit's 8-bit texts (UTF-8 on this OS) and Qt's strings.
inline QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string FromQ(const QString& s) { return s.toUtf8().toStdString(); }
