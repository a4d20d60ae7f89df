// Toolkit layer, file controls: the drive selector over QComboBox and the directory list over
// QListWidget, with their own painting of the folder tree.
#include "FileCtrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>
#include <filesystem>
#include <map>

#include "GraphicsQt.h"
#include "OsServices.h"
#include "QtBridge.h"

namespace {

// The last folder opened on each volume, by mount point: the per-drive current directory.
std::map<std::string, std::string>& DriveDirs() {
  // A function-local static, so every directory list in the process shares one map, created on
  // first use. SetDirectory writes to it and SetDrive reads from it.
  static std::map<std::string, std::string> dirs;
  return dirs;
}

// An absolute path without "." or ".." steps and without a trailing separator.
std::string NormalPath(const std::string& Path) {
  std::filesystem::path p(Path);
  // A relative path is joined to the process's current directory, so the result is always
  // absolute.
  if (p.is_relative()) p = std::filesystem::path(Os::GetCurrentDir()) / p;
  // lexically_normal works on the text alone and does not touch the disk, so symbolic links are
  // not resolved. For example, "/a/b/../c/" becomes "/a/c/", and the loop below trims it to
  // "/a/c". The size check keeps the root "/" intact.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

using ZGraphics::ToQColor;

// Item data: the indentation level, and whether the entry lies on the path to the open folder.
constexpr int kLevelRole = Qt::UserRole + 1;
// Both roles lie above Qt::UserRole, so they cannot clash with Qt's own roles. Fill sets them on
// each item, and ZDirDelegate::paint reads them.
constexpr int kOnPathRole = Qt::UserRole + 2;

// A folder glyph, 14 × 11, drawn open for the folders on the path and closed for the others.
void PaintFolder(QPainter& P, int X, int Y, bool Open) {
  // save and restore keep the antialiasing, pen and brush from reaching the delegate's later text
  // drawing.
  P.save();
  P.setRenderHint(QPainter::Antialiasing, true);
  const QColor edge(150, 110, 30), back(214, 168, 60), front(246, 210, 110);
  // The back of the folder has a raised tab at the top left and a body 12 pixels wide. The
  // half-pixel coordinates centre the 1-pixel strokes on pixel centres so they stay sharp.
  QPainterPath tab;
  tab.moveTo(X + 0.5, Y + 2.5);
  tab.lineTo(X + 0.5, Y + 1.0);
  tab.lineTo(X + 5.0, Y + 1.0);
  tab.lineTo(X + 6.5, Y + 2.5);
  tab.lineTo(X + 12.5, Y + 2.5);
  tab.lineTo(X + 12.5, Y + 10.5);
  tab.lineTo(X + 0.5, Y + 10.5);
  tab.closeSubpath();
  P.setPen(QPen(edge, 1));
  P.setBrush(back);
  P.drawPath(tab);
  QPainterPath flap;
  // The open flap's top edge runs to x + 14.5, past the back's right edge at 12.5, and slants back
  // down to it. This forms the tilted front of an open folder and makes the glyph 14 pixels wide.
  if (Open) {
    flap.moveTo(X + 2.5, Y + 5.0);
    flap.lineTo(X + 14.5, Y + 5.0);
    flap.lineTo(X + 12.5, Y + 10.5);
    flap.lineTo(X + 0.5, Y + 10.5);
  } else {
    flap.moveTo(X + 0.5, Y + 4.0);
    flap.lineTo(X + 12.5, Y + 4.0);
    flap.lineTo(X + 12.5, Y + 10.5);
    flap.lineTo(X + 0.5, Y + 10.5);
  }
  flap.closeSubpath();
  P.setBrush(front);
  P.drawPath(flap);
  P.restore();
}

// Paints one entry: indentation by level, the folder glyph, the name; the highlighted entry on
// a blue bar.
class ZDirDelegate : public QStyledItemDelegate {
 public:
  ZDirDelegate(TDirectoryListBox* Owner, QObject* Parent) : QStyledItemDelegate(Parent), FOwner(Owner) {}

  void paint(QPainter* P, const QStyleOptionViewItem& Opt, const QModelIndex& Index) const override {
    const QRect r = Opt.rect;
    const bool selected = Opt.state & QStyle::State_Selected;
    // The whole row is filled first, dark blue when selected and the owner's colour otherwise, so
    // no leftover of the style's own highlight shows.
    P->fillRect(r, selected ? QColor(28, 63, 143) : ToQColor(FOwner->Color()));
    const int level = Index.data(kLevelRole).toInt();
    // There is a 2-pixel margin, then 9 pixels per level. For example, level 3 puts the glyph at
    // left + 29.
    const int x = r.left() + 2 + level * 9;
    // The 11-pixel glyph is centred in the row; with the default height of 16 its top lands at row
    // top + 2.
    PaintFolder(*P, x, r.top() + (r.height() - 11) / 2, Index.data(kOnPathRole).toBool());
    P->setFont(Opt.font);
    P->setPen(selected ? QColor(255, 255, 255) : ToQColor(FOwner->Font()->Color()));
    // The text starts 18 pixels past the glyph's left edge, which is the 14-pixel glyph plus a
    // 4-pixel gap. It runs to the row's right edge.
    const QRect text(x + 18, r.top(), r.right() - x - 18, r.height());
    P->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                Opt.fontMetrics.elidedText(Index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    // The dotted focus frame is drawn only on the selected row while the list has focus. It is
    // inset by one pixel on the right and bottom so that it stays inside the row.
    if ((Opt.state & QStyle::State_HasFocus) && selected) {
      P->setPen(QPen(QColor(200, 210, 240), 1, Qt::DotLine));
      P->setBrush(Qt::NoBrush);
      P->drawRect(r.adjusted(0, 0, -1, -1));
    }
  }

  QSize sizeHint(const QStyleOptionViewItem& Opt, const QModelIndex& Index) const override {
    // Only the height is overridden. Every row takes the owner's ItemHeight, which fits the
    // uniform item sizes set in the constructor.
    return QSize(QStyledItemDelegate::sizeHint(Opt, Index).width(), FOwner->ItemHeight());
  }

 private:
  TDirectoryListBox* FOwner;
};

// The list widget: double click and Enter open the entry.
class ZDirList : public QListWidget {
 public:
  explicit ZDirList(TDirectoryListBox* Owner) : FOwner(Owner) {}

 protected:
  void mouseDoubleClickEvent(QMouseEvent* E) override {
    // Other buttons get the default handling. A left double click is always accepted, even over
    // empty space below the last row.
    if (E->button() != Qt::LeftButton) return QListWidget::mouseDoubleClickEvent(E);
    const QModelIndex i = indexAt(E->position().toPoint());
    if (i.isValid()) Open(i.row());
    E->accept();
  }
  void keyPressEvent(QKeyEvent* E) override {
    // Both the main Return key and the keypad Enter open the current row. The event is accepted
    // and not passed on to QListWidget.
    if (E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter) {
      if (currentRow() >= 0) Open(currentRow());
      E->accept();
      return;
    }
    QListWidget::keyPressEvent(E);
  }

 private:
  void Open(int Row) {
    // A folder that went away or may not be read leaves the list where it is.
    if (!FOwner->OpenItem(Row)) QApplication::beep();
  }
  TDirectoryListBox* FOwner;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDirectoryListBox

TDirectoryListBox::TDirectoryListBox(TComponent* AOwner) : TStdWinControl(AOwner) {
  auto* list = new ZDirList(this);
  // The delegate's Qt parent is the list, so it is destroyed with the list.
  list->setItemDelegate(new ZDirDelegate(this, list));
  list->setFocusPolicy(Qt::StrongFocus);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setUniformItemSizes(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SetInner(list);
  // Starts in the process's current directory; a directory that cannot be read leaves the list
  // empty until a folder is opened.
  try {
    // SetDirectory throws before changing anything. Catching here lets construction succeed with
    // FDirectory empty, and then Drive() returns an empty string.
    SetDirectory(Os::GetCurrentDir());
  } catch (const EToolkitError&) {
  }
}

std::string TDirectoryListBox::Drive() const {
  // Before any folder has opened, the result is empty without asking the OS.
  return FDirectory.empty() ? std::string() : Os::MountPointOf(FDirectory);
}

void TDirectoryListBox::SetDirectory(const std::string& Value) {
  const std::string dir = NormalPath(Value);
  // The comparison happens after normalising, so "/a/b/" and "/a/b" count as the same folder and
  // raise no OnChange.
  if (dir == FDirectory) return;
  std::vector<std::string> subDirs;
  // The folder is read before any state changes. On failure, FDirectory, the per-volume map and
  // the list all stay as they were.
  if (!Os::ListSubDirectories(dir, subDirs)) throw EToolkitError("Cannot read the folder " + dir);
  FDirectory = dir;
  // This records the last folder opened on this volume; SetDrive returns to it later.
  DriveDirs()[Os::MountPointOf(dir)] = dir;
  Fill(subDirs);
  Raise(OnChange, this);
}

void TDirectoryListBox::SetDrive(const std::string& Value) {
  if (Value.empty()) throw EToolkitError("No volume chosen");
  std::string target = Value;
  const auto known = DriveDirs().find(Value);
  // Without a remembered folder, or when that folder no longer exists, Value itself is opened,
  // which is the volume's mount point.
  if (known != DriveDirs().end() && Os::DirectoryExists(known->second)) target = known->second;
  SetDirectory(target);
}

void TDirectoryListBox::Update() {
  std::vector<std::string> subDirs;
  // When the folder cannot be read again, the entries stay as they were, but the control is still
  // repainted.
  if (!FDirectory.empty() && Os::ListSubDirectories(FDirectory, subDirs)) {
    const int index = ItemIndex();
    // The highlighted entry is kept by path rather than by row, because Fill can shift rows when
    // subfolders come or go.
    const std::string highlighted = index >= 0 ? FPaths[static_cast<size_t>(index)] : std::string();
    Fill(subDirs);
    // Fill leaves the open folder current. This loop moves the highlight back to the old entry if
    // its path is still listed.
    for (int i = 0; i < ItemCount(); ++i)
      if (FPaths[static_cast<size_t>(i)] == highlighted) SetItemIndex(i);
  }
  Repaint();
  if (Inner()) static_cast<QListWidget*>(Inner())->viewport()->repaint();
}

void TDirectoryListBox::Fill(const std::vector<std::string>& SubDirs) {
  std::vector<std::string> names = SubDirs;
  // Names are ordered without regard to case. Ties fall back to a byte compare, so "Docs" comes
  // before "docs", and "apps" comes before "Bin".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = ToQ(a).compare(ToQ(b), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  FPaths.clear();
  std::vector<std::string> texts;
  // The path: the root, then each folder down to the open one.
  FPaths.push_back("/");
  texts.push_back("/");
  size_t b = 1;
  while (b < FDirectory.size()) {
    size_t e = FDirectory.find('/', b);
    if (e == std::string::npos) e = FDirectory.size();
    FPaths.push_back(FDirectory.substr(0, e));
    texts.push_back(FDirectory.substr(b, e - b));
    b = e + 1;
  }
  FOpenLevel = static_cast<int>(FPaths.size()) - 1;
  // Without this check, subfolders of the root would get paths like "//name".
  const std::string base = FDirectory == "/" ? FDirectory : FDirectory + "/";
  for (const std::string& n : names) {
    FPaths.push_back(base + n);
    texts.push_back(n);
  }

  auto* list = static_cast<QListWidget*>(Inner());
  // The blocker lasts until the function returns, so the clear, the refill and setCurrentRow emit
  // no signals.
  const QSignalBlocker block(list);
  list->clear();
  for (size_t i = 0; i < texts.size(); ++i) {
    auto* item = new QListWidgetItem(ToQ(texts[i]), list);
    // Path entries take their own row as their level, starting with the root at 0. All subfolders
    // sit one level below the open folder and get the closed glyph.
    const bool onPath = static_cast<int>(i) <= FOpenLevel;
    item->setData(kLevelRole, onPath ? static_cast<int>(i) : FOpenLevel + 1);
    item->setData(kOnPathRole, onPath);
  }
  list->setCurrentRow(FOpenLevel);
  // The list scrolls so the open folder stays in view even when a deep path pushes it down.
  list->scrollToItem(list->item(FOpenLevel));
}

std::string TDirectoryListBox::ItemText(int Index) const {
  auto* list = static_cast<QListWidget*>(Inner());
  QListWidgetItem* item = list->item(Index);
  // QListWidget::item returns null outside the range, which becomes the exception here.
  if (!item) throw EToolkitError("List index out of bounds (" + std::to_string(Index) + ")");
  return FromQ(item->text());
}

int TDirectoryListBox::ItemIndex() const {
  return static_cast<QListWidget*>(Inner())->currentRow();
}

void TDirectoryListBox::SetItemIndex(int Index) {
  // -1 is allowed and clears the highlight.
  if (Index < -1 || Index >= ItemCount())
    throw EToolkitError("List index out of bounds (" + std::to_string(Index) + ")");
  static_cast<QListWidget*>(Inner())->setCurrentRow(Index);
}

bool TDirectoryListBox::OpenItem(int Index) {
  if (Index < 0 || Index >= ItemCount()) return false;
  try {
    SetDirectory(ItemPath(Index));
  } catch (const EToolkitError&) {
    return false;
  }
  return true;
}

void TDirectoryListBox::SetItemHeight(int Value) {
  // Values below 1 and the current value are ignored, so no layout pass runs for them.
  if (Value < 1 || Value == FItemHeight) return;
  FItemHeight = Value;
  // The delegate reads the height; a new layout pass picks it up.
  static_cast<QListWidget*>(Inner())->doItemsLayout();
}

void TDirectoryListBox::ApplyLook() {
  TStdWinControl::ApplyLook();
  if (!Inner()) return;
  // The rules are appended to what the base ApplyLook set, so those rules stay. The scroll bar's
  // arrow buttons shrink to height 0.
  Inner()->setStyleSheet(Inner()->styleSheet() +
                         ToQ(" QScrollBar:vertical { background: #101828; width: 12px; }"
                             " QScrollBar::handle:vertical { background: #4a5f8f; min-height: 16px; }"
                             " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));
}

bool TDirectoryListBox::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  // Each handled name returns true. IntegralHeight is accepted and ignored, and unknown names go
  // to TStdWinControl.
  if (Name == "ItemHeight")
    SetItemHeight(static_cast<int>(Value.Int));
  else if (Name == "Directory")
    SetDirectory(Value.Str);
  else if (Name == "IntegralHeight")
    return true;
  else if (Name == "OnChange")
    return BindEvent(OnChange, Value, Root);
  else
    return TStdWinControl::ReadProperty(Name, Value, Root);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TDriveComboBox

// The combo box: the volumes are read again each time the list drops down.
class ZDriveCombo : public QComboBox {
 public:
  explicit ZDriveCombo(TDriveComboBox* Owner) : FOwner(Owner) {}
  void showPopup() override {
    FOwner->UpdateDrives();
    QComboBox::showPopup();
  }

 protected:
  // The drop-down arrow in the text colour, so it shows on any background.
  void paintEvent(QPaintEvent* E) override {
    QComboBox::paintEvent(E);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(FOwner->Font()->Color()));
    // The arrow's centre is 9 pixels in from the right and 1 below the middle. It is a downward
    // triangle 8 wide and 5 high, drawn after the base paint so it lies on top; the style sheet
    // removes the default arrow image.
    const QPointF c(width() - 9.0, height() / 2.0 + 1.0);
    const QPointF tri[3] = {{c.x() - 4.0, c.y() - 2.5}, {c.x() + 4.0, c.y() - 2.5}, {c.x(), c.y() + 2.5}};
    p.drawPolygon(tri, 3);
  }

 private:
  TDriveComboBox* FOwner;
};

TDriveComboBox::TDriveComboBox(TComponent* AOwner) : TStdWinControl(AOwner) {
  auto* combo = new ZDriveCombo(this);
  combo->setFocusPolicy(Qt::StrongFocus);
  combo->setEditable(false);
  // QComboBox::activated fires only on a user's choice, not on setCurrentIndex, so ShowChoice
  // never calls Picked.
  QObject::connect(combo, &QComboBox::activated, combo, [this](int Index) { Picked(Index); });
  SetInner(combo);
  // FDrive is still empty here, so UpdateDrives adds no extra entry, and its ShowChoice shows no
  // choice.
  UpdateDrives();
  const std::string current = Os::MountPointOf(Os::GetCurrentDir());
  if (std::find(FDrives.begin(), FDrives.end(), current) != FDrives.end()) FDrive = current;
  ShowChoice();
}

void TDriveComboBox::UpdateDrives() {
  FDrives = Os::InstallVolumes();
  // A chosen volume that is no longer mounted is added back and the list re-sorted, so it stays
  // listed and shown.
  if (!FDrive.empty() && std::find(FDrives.begin(), FDrives.end(), FDrive) == FDrives.end()) {
    FDrives.push_back(FDrive);
    std::sort(FDrives.begin(), FDrives.end());
  }
  auto* combo = static_cast<QComboBox*>(Inner());
  const QSignalBlocker block(combo);
  combo->clear();
  for (const std::string& d : FDrives) combo->addItem(ToQ(d));
  ShowChoice();
}

void TDriveComboBox::ShowChoice() {
  auto* combo = static_cast<QComboBox*>(Inner());
  const auto at = std::find(FDrives.begin(), FDrives.end(), FDrive);
  const QSignalBlocker block(combo);
  // Index -1 leaves the combo box without a current entry, both when no volume is chosen and when
  // the chosen one is not listed.
  combo->setCurrentIndex(FDrive.empty() || at == FDrives.end() ? -1 : static_cast<int>(at - FDrives.begin()));
}

void TDriveComboBox::Picked(int Index) {
  if (Index >= 0 && Index < static_cast<int>(FDrives.size())) SetDrive(FDrives[static_cast<size_t>(Index)]);
}

void TDriveComboBox::SetDrive(const std::string& Value) {
  if (Value == FDrive) return;
  std::string drive = Value;
  // An unlisted mount point triggers one fresh read of the volumes. If it is still missing, the
  // choice becomes empty.
  if (!drive.empty() && std::find(FDrives.begin(), FDrives.end(), drive) == FDrives.end()) {
    UpdateDrives();
    if (std::find(FDrives.begin(), FDrives.end(), drive) == FDrives.end()) drive.clear();
  }
  // This second check catches an unlisted Value when no volume was chosen: both sides are then
  // empty, and nothing changes.
  if (drive == FDrive) return;
  FDrive = drive;
  ShowChoice();
  // The linked list moves only to a real volume. Its SetDrive may throw EToolkitError, which
  // passes out of this method before OnChange is raised.
  if (FDirList && !FDrive.empty()) FDirList->SetDrive(FDrive);
  Raise(OnChange, this);
}

std::string TDriveComboBox::Text() const {
  return FromQ(static_cast<QComboBox*>(Inner())->currentText());
}

void TDriveComboBox::ApplyLook() {
  TStdWinControl::ApplyLook();
  if (!Inner()) return;
  // %1, the colour rule, is used both for the box and for its drop-down list view; %2, the border
  // rule, is used only for the box.
  Inner()->setStyleSheet(QString("QComboBox { %1 %2 padding-left: 3px; }"
                                 " QComboBox::drop-down { border: none; width: 16px; }"
                                 " QComboBox::down-arrow { image: none; }"
                                 " QComboBox QAbstractItemView { %1 selection-background-color: #1c3f8f;"
                                 " selection-color: #ffffff; border: 1px solid #6f7f9f; outline: none; }")
                             .arg(ToQ(ColorRule()), ToQ(BorderRule())));
}

bool TDriveComboBox::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "DirList") {
    // The name is looked up under Root. A missing Root, a missing component, or one that is not a
    // TDirectoryListBox returns false.
    auto* list = Root ? dynamic_cast<TDirectoryListBox*>(Root->FindComponent(Value.Str)) : nullptr;
    if (!list) return false;
    SetDirList(list);
  } else if (Name == "ItemHeight" || Name == "TextCase") {
    return true;
  } else if (Name == "OnChange") {
    return BindEvent(OnChange, Value, Root);
  } else {
    return TStdWinControl::ReadProperty(Name, Value, Root);
  }
  return true;
}
