// Toolkit layer over Qt Widgets: application object, controls, forms and the message box.
#include "Forms.h"

#include <QBasicTimer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QTimerEvent>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "QtBridge.h"

TApplication* Application = nullptr;

namespace {

// The event type of the posted quit request.
const QEvent::Type kQuitRequest = static_cast<QEvent::Type>(QEvent::User + 1);

// Every event Qt dispatches passes here, so an exception escaping any handler (clicks, timers,
// paints, nested pumping) ends in the application's handler and the event loop survives it.
class ZApplication : public QApplication {
 public:
  ZApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* e) override {
    try {
      return QApplication::notify(receiver, e);
    } catch (const std::exception& ex) {
      if (Application) Application->HandleException(nullptr, &ex);
    } catch (...) {
      if (Application) Application->HandleException(nullptr, nullptr);
    }
    return true;
  }
};

// Receives the quit request posted by Terminate.
class ZQuitSink : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == kQuitRequest) {
      if (Application) Application->MarkTerminated();
      return true;
    }
    return QObject::event(e);
  }
};

// The box remembers a close by its frame, which answers neither Yes nor No.
class ZMessageBox : public QMessageBox {
 public:
  bool ClosedByFrame = false;

 protected:
  void closeEvent(QCloseEvent* e) override {
    ClosedByFrame = true;
    QMessageBox::closeEvent(e);
  }
};

// Makes a window transient for the main window, so that a window manager keeps it above the
// main window and out of the task bar. X11 window managers honour that only for dialogs, so a
// plain window becomes one first (while it is hidden: that recreates its native window).
void MakeTransient(QWidget* w) {
  if (!Application || !Application->MainForm()) return;
  QWidget* main = Application->MainForm()->Widget();
  if (!main || main == w) return;
  if (w->windowType() == Qt::Window && !w->isVisible())
    w->setWindowFlags((w->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
  w->winId();
  main->winId();
  if (QWindow* h = w->windowHandle()) h->setTransientParent(main->windowHandle());
}

// A box sized for its text alone cuts a longer caption short in its title bar: a spacer across
// the box's grid keeps room for the caption beside the title bar's buttons.
void WidenForCaption(QMessageBox& Box) {
  auto* grid = qobject_cast<QGridLayout*>(Box.layout());
  if (!grid) return;
  // Title bars often set the caption in bold, beside an icon and three buttons.
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  const int want = fm.horizontalAdvance(Box.windowTitle()) + 7 * fm.height();
  grid->addItem(new QSpacerItem(want, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

ZApplication* gQtApp = nullptr;
ZQuitSink* gQuitSink = nullptr;
std::string gExeName;

// The widget of a form: a close command of the desktop becomes the form's Close.
class ZFormWidget : public ZControlWidget {
 public:
  ZFormWidget(TForm* Owner) : ZControlWidget(Owner), FForm(Owner) {}
  void Detach() {
    FForm = nullptr;
    ZControlWidget::Detach();
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (FForm) FForm->Close();
  }
  void keyPressEvent(QKeyEvent* e) override { QWidget::keyPressEvent(e); }

 private:
  TForm* FForm;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZFramePacer

// Holds back repaints and window titles asked for within one frame of the last ones that went
// out, and lets them all out when the frame ends. An installation of many small files changes
// the gauges and labels for every file, thousands of times a second; painting and flushing each
// change to the display would cost more than extracting the file.
class ZFramePacer : public QObject {
 public:
  void AskRepaint(QWidget* W) { Ask(W, false); }
  void AskTitle(QWidget* W) { Ask(W, true); }
  int Interval() const { return FInterval; }
  void SetInterval(int Milliseconds) { FInterval = std::max(0, Milliseconds); }
  void EndFrame() {
    FTimer.stop();
    FLast = Now();
    // What goes out may ask again (a title sets the window's caption): that waits for the next
    // frame, so the list is taken first.
    std::vector<TPending> due;
    due.swap(FPending);
    for (const TPending& p : due)
      if (p.Widget) Release(p.Widget, p.Title);
  }

 protected:
  void timerEvent(QTimerEvent* e) override {
    if (e->timerId() == FTimer.timerId()) EndFrame();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct TPending {
    QPointer<QWidget> Widget;
    bool Title;
  };
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
  }

  void Ask(QWidget* W, bool Title) {
    if (!FTimer.isActive()) {
      const int64_t now = Now(), frameEnd = FLast + int64_t{FInterval} * 1000;
      if (now >= frameEnd) {
        FLast = now;
        Release(W, Title);
        return;
      }
      FTimer.start(static_cast<int>((frameEnd - now + 999) / 1000), Qt::PreciseTimer, this);
    }
    for (const TPending& p : FPending)
      if (p.Widget == W && p.Title == Title) return;
    FPending.push_back({W, Title});
  }

  static void Release(QWidget* W, bool Title) {
    if (!Title) {
      W->update();
      return;
    }
    if (auto* z = dynamic_cast<ZControlWidget*>(W))
      if (auto* form = dynamic_cast<TForm*>(z->Control())) form->ShowTitle();
  }

  int FInterval = 16;
  int64_t FLast = INT64_MIN / 2;
  QBasicTimer FTimer;
  std::vector<TPending> FPending;
};

namespace {
ZFramePacer* gPacer = nullptr;
}  // namespace

// ---------------------------------------------------------------------------------------------
// ZControlWidget

ZControlWidget::ZControlWidget(TControl* Owner, QWidget* Parent) : QWidget(Parent), FOwner(Owner) {}

void ZControlWidget::paintEvent(QPaintEvent* e) {
  if (!PaintHook) return;
  QPainter p(this);
  PaintHook(p, e->rect());
}

void ZControlWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && FOwner && FOwner->Enabled() && FOwner->DragsWindow()) {
    // The window manager moves the window where it can; elsewhere the window follows the pointer.
    QWidget* top = window();
    if (!(top->windowHandle() && top->windowHandle()->startSystemMove())) {
      FDragging = true;
      FDragOffset = e->globalPosition().toPoint() - top->pos();
    }
  }
  if (FOwner && FOwner->Enabled()) {
    FOwner->FPressed = e->button() == Qt::LeftButton;
    FOwner->MouseDown(e->button() == Qt::LeftButton ? TMouseButton::mbLeft : TMouseButton::mbRight,
                      e->position().toPoint().x(), e->position().toPoint().y());
  }
  e->accept();
}

void ZControlWidget::mouseMoveEvent(QMouseEvent* e) {
  if (FDragging && (e->buttons() & Qt::LeftButton))
    window()->move(e->globalPosition().toPoint() - FDragOffset);
  else
    FDragging = false;
  e->accept();
}

void ZControlWidget::mouseReleaseEvent(QMouseEvent* e) {
  FDragging = false;
  TControl* owner = FOwner;
  if (!owner || !owner->Enabled()) return;
  const bool wasPressed = owner->FPressed;
  owner->FPressed = false;
  owner->MouseUp(e->button() == Qt::LeftButton ? TMouseButton::mbLeft : TMouseButton::mbRight,
                 e->position().toPoint().x(), e->position().toPoint().y());
  // A click is a press and release of the left button over the control.
  if (wasPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) owner->Click();
  e->accept();
}

void ZControlWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (FOwner && FOwner->Enabled() && e->button() == Qt::LeftButton) FOwner->DblClick();
  e->accept();
}

void ZControlWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (FOwner) FOwner->Resize();
}

bool ZControlWidget::event(QEvent* e) {
  // Hints show only where the control asks for them.
  if (e->type() == QEvent::ToolTip) {
    if (!FOwner || !FOwner->ShowHint() || FOwner->Hint().empty()) {
      QToolTip::hideText();
      e->ignore();
      return true;
    }
  }
  return QWidget::event(e);
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  if (FParent) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (FWidget) {
    if (auto* w = dynamic_cast<ZControlWidget*>(FWidget)) w->Detach();
    // Children of this widget belong to their own controls; release them from Qt's ownership
    // chain so that each is deleted once, by its control.
    for (QObject* child : FWidget->children())
      if (child->isWidgetType()) static_cast<QWidget*>(child)->setParent(nullptr);
    delete FWidget;
  }
}

void TControl::SetWidget(QWidget* AWidget) {
  FWidget = AWidget;
  FWidget->setAttribute(Qt::WA_Hover, true);
  FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetParent(TWinControl* AParent) {
  if (FParent == AParent) return;
  if (FParent) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FParent = AParent;
  if (FParent) FParent->FControls.push_back(this);
  if (FWidget) {
    FWidget->setParent(FParent ? FParent->Widget() : nullptr);
    FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    FWidget->setVisible(FVisible);
    if (FParent) FWidget->raise();
  }
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  if (FWidget) FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  if (FWidget && (FParent || !Value)) FWidget->setVisible(Value);
}

bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FVisible) return false;
  return FWidget && FWidget->isVisible();
}

void TControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  if (FWidget) FWidget->setEnabled(Value);
  EnabledChanged();
  Invalidate();
}

void TControl::SetHint(const std::string& Value) {
  FHint = Value;
  if (FWidget) FWidget->setToolTip(ToQ(Value));
}

void TControl::SetShowHint(bool Value) { FShowHint = Value; }

void TControl::SetCursor(TCursor Value) {
  if (!FWidget) return;
  switch (Value) {
    case TCursor::crHandPoint:
      FWidget->setCursor(Qt::PointingHandCursor);
      break;
    case TCursor::crHourGlass:
      FWidget->setCursor(Qt::WaitCursor);
      break;
    default:
      FWidget->unsetCursor();
  }
}

void TControl::Invalidate() {
  // A hidden widget is painted in full when it is shown.
  if (!FWidget || !FWidget->isVisible()) return;
  if (gPacer)
    gPacer->AskRepaint(FWidget);
  else
    FWidget->update();
}

void TControl::Repaint() {
  if (FWidget) FWidget->repaint();
}

void TControl::BringToFront() {
  if (FWidget) FWidget->raise();
  if (FParent) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    list.push_back(this);
  }
}

bool TControl::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "Left") SetLeft(static_cast<int>(Value.Int));
  else if (Name == "Top") SetTop(static_cast<int>(Value.Int));
  else if (Name == "Width") SetWidth(static_cast<int>(Value.Int));
  else if (Name == "Height") SetHeight(static_cast<int>(Value.Int));
  else if (Name == "Visible") SetVisible(Value.AsBool());
  else if (Name == "Enabled") SetEnabled(Value.AsBool());
  else if (Name == "Hint") SetHint(Value.Str);
  else if (Name == "ShowHint") SetShowHint(Value.AsBool());
  else if (Name == "ParentShowHint") return true;
  else if (Name == "Cursor") SetCursor(Value.Str == "crHandPoint" ? TCursor::crHandPoint : TCursor::crDefault);
  else if (Name == "OnClick") return BindEvent(OnClick, Value, Root);
  else if (Name == "OnDblClick") return BindEvent(OnDblClick, Value, Root);
  else return TComponent::ReadProperty(Name, Value, Root);
  return true;
}

void TControl::Click() { Raise(OnClick, this); }
void TControl::DblClick() { Raise(OnDblClick, this); }

bool TControl::DragsWindow() const {
  const TControl* top = this;
  while (top->FParent) top = top->FParent;
  const auto* form = dynamic_cast<const TForm*>(top);
  if (!form || !form->BorderNone()) return false;
  return top == this || (!dynamic_cast<const TWinControl*>(this) && !OnClick && !OnDblClick);
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// The owner releases the children after this destructor has run: they must not reach back
// into the list of controls that ends here.
TWinControl::~TWinControl() {
  for (TControl* c : FControls) c->FParent = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  auto* w = new ZFormWidget(this);
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  SetWidget(w);
  TControl::SetVisible(false);
  w->hide();
}

TForm::~TForm() {
  if (auto* w = dynamic_cast<ZFormWidget*>(Widget())) w->Detach();
}

void TForm::DoCreate() { Raise(OnCreate, this); }

void TForm::SetCaption(const std::string& Value) {
  FCaption = Value;
  UpdateTitle();
}

// On this desktop the task bar shows the main window's title, so the main window carries the
// application title; other windows carry their own captions.
void TForm::UpdateTitle() {
  if (!Widget()) return;
  // A window not on the desktop shows no title: it takes the new one at once, so that it
  // appears with it.
  if (gPacer && Widget()->isVisible())
    gPacer->AskTitle(Widget());
  else
    ShowTitle();
}

void TForm::ShowTitle() {
  if (!Widget()) return;
  if (Application && Application->MainForm() == this)
    Widget()->setWindowTitle(ToQ(Application->Title()));
  else
    Widget()->setWindowTitle(ToQ(FCaption));
}

void TForm::SetBorderNone(bool Value) {
  FBorderNone = Value;
  Widget()->setWindowFlag(Qt::FramelessWindowHint, Value);
}

void TForm::SetClientSize(int AWidth, int AHeight) {
  SetBounds(Left(), Top(), AWidth, AHeight);
  if (FSizeable)
    Widget()->resize(AWidth, AHeight);
  else
    Widget()->setFixedSize(AWidth, AHeight);
}

void TForm::SetSizeable(bool Value) {
  if (FSizeable == Value) return;
  FSizeable = Value;
  if (Value) {
    Widget()->setMinimumSize(0, 0);
    Widget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    Widget()->setFixedSize(Width(), Height());
  }
}

void TForm::SetBorderIcons(bool Minimize, bool Maximize) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint;
  if (Minimize) flags |= Qt::WindowMinimizeButtonHint;
  if (Maximize) flags |= Qt::WindowMaximizeButtonHint;
  if (FBorderNone) flags |= Qt::FramelessWindowHint;
  Widget()->setWindowFlags(flags);
}

void TForm::SetVisible(bool Value) {
  if (Visible() == Value && Widget()->isVisible() == Value) return;
  if (Value) {
    // Centred on the screen at every show; a framed window, which the user can move, only at
    // its first show, and then stays where the user left it.
    QScreen* s = QGuiApplication::primaryScreen();
    if (s && (FBorderNone || !FShownBefore)) {
      FShownBefore = true;
      const QRect r = s->availableGeometry();
      Widget()->move(r.x() + (r.width() - Width()) / 2, r.y() + (r.height() - Height()) / 2);
    }
    TControl::SetVisible(true);
    Raise(OnShow, this);
    Widget()->show();
    Widget()->raise();
    Widget()->activateWindow();
  } else {
    TControl::SetVisible(false);
    Widget()->hide();
    Raise(OnHide, this);
  }
}

bool TForm::CloseQuery() {
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  return action != TCloseAction::caNone;
}

void TForm::Close() {
  if (FInModal) {
    FModalResult = mrCancel;
    return;
  }
  if (Application && Application->MainForm() == this) {
    // Closing the main window ends the program.
    if (CloseQuery()) Application->Terminate();
    return;
  }
  if (CloseQuery()) SetVisible(false);
}

int TForm::ShowModal() {
  if (FInModal || Widget()->isVisible()) throw EToolkitError("Cannot make a visible window modal");
  // A loop that starts after the terminate request ends at once.
  if (Application->Terminated()) return mrCancel;
  FModalResult = mrNone;
  MakeTransient(Widget());
  Widget()->setWindowModality(Qt::ApplicationModal);
  FInModal = true;
  SetVisible(true);
  for (;;) {
    if (Application->Terminated()) {
      // The window is closed by the terminate request: its close event runs, but cannot refuse.
      FModalResult = mrCancel;
      CloseQuery();
      break;
    }
    if (FModalResult != mrNone) {
      if (CloseQuery()) break;
      FModalResult = mrNone;
    }
    Application->HandleMessage();
  }
  FInModal = false;
  SetVisible(false);
  Widget()->setWindowModality(Qt::NonModal);
  return FModalResult;
}

bool TForm::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "ClientWidth") SetClientSize(static_cast<int>(Value.Int), Height());
  else if (Name == "ClientHeight") SetClientSize(Width(), static_cast<int>(Value.Int));
  else if (Name == "Caption") SetCaption(Value.Str);
  else if (Name == "BorderStyle") {
    SetBorderNone(Value.Str == "bsNone");
    SetSizeable(Value.Str == "bsSizeable");
  } else if (Name == "BorderIcons") SetBorderIcons(Value.Has("biMinimize"), Value.Has("biMaximize"));
  else if (Name == "Position" || Name == "Scaled" || Name == "PixelsPerInch" || Name == "TextHeight") return true;
  else if (Name == "OnCreate") return BindEvent(OnCreate, Value, Root);
  else if (Name == "OnShow") return BindEvent(OnShow, Value, Root);
  else if (Name == "OnHide") return BindEvent(OnHide, Value, Root);
  else if (Name == "OnClose") return BindEvent(OnClose, Value, Root);
  else return TWinControl::ReadProperty(Name, Value, Root);
  return true;
}

bool TForm::GrabToFile(const std::string& FileName) { return Widget()->grab().save(ToQ(FileName), "PNG"); }

std::string TForm::ShownTitle() const {
  return FromQ(Widget()->windowTitle());
}

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication() : TComponent(nullptr) {}

void TApplication::Initialize(int& argc, char** argv) {
  if (Application) return;
  if (!QCoreApplication::instance()) gQtApp = new ZApplication(argc, argv);
  gQuitSink = new ZQuitSink;
  gPacer = new ZFramePacer;
  // The one-file program runs from an unpacked copy; its launcher names the file the user
  // started, beside which the package lies. The name is not handed on to the programs we open.
  const char* started = std::getenv("ZINDRA_PROGRAM_FILE");
  gExeName = started && *started ? std::string(started) : FromQ(QCoreApplication::applicationFilePath());
  unsetenv("ZINDRA_PROGRAM_FILE");
  LoadEmbeddedFonts();
  if (QFile::exists(QStringLiteral(":/icon.png"))) QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
  Application = new TApplication;
}

// The faces the windows ask for travel inside the program, so its looks do not depend on the
// fonts of the desktop it runs on. Message boxes use the face of "MS Sans Serif".
void TApplication::LoadEmbeddedFonts() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  bool any = false;
  QDirIterator it(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf")}, QDir::Files);
  while (it.hasNext()) any |= QFontDatabase::addApplicationFont(it.next()) >= 0;
  if (any) {
    QFont f = QApplication::font();
    f.setFamilies({QStringLiteral("DejaVu Sans")});
    QApplication::setFont(f);
  }
}

void TApplication::Finalize() {
  delete Application;
  Application = nullptr;
  delete gQuitSink;
  gQuitSink = nullptr;
  delete gPacer;
  gPacer = nullptr;
  delete gQtApp;
  gQtApp = nullptr;
}

std::string TApplication::ExeName() const { return gExeName; }
void TApplication::SetExeName(const std::string& Path) { gExeName = Path; }

void TApplication::SetTitle(const std::string& Value) {
  // The progress handlers set the title for every block; most times it has not changed.
  if (Value == FTitle) return;
  FTitle = Value;
  if (FMainForm) FMainForm->UpdateTitle();
}

void TApplication::AddForm(TForm* Form) {
  if (!FMainForm) {
    FMainForm = Form;
    Form->UpdateTitle();
  }
  Dispatch(Form, [Form] { Form->DoCreate(); });
}

void TApplication::DestroyForms() {
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  FMainForm = nullptr;
  if (gQuitSink) QCoreApplication::removePostedEvents(gQuitSink);
  FTerminated = false;
  OnException = nullptr;
}

void TApplication::Run() {
  if (FMainForm && !FTerminated) FMainForm->Show();
  while (!FTerminated) HandleMessage();
}

void TApplication::Terminate() {
  if (gQuitSink) QCoreApplication::postEvent(gQuitSink, new QEvent(kQuitRequest));
}

void TApplication::MarkTerminated() { FTerminated = true; }

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::HandleMessage() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents); }

void TApplication::HandleException(TObject* Sender, const std::exception* E) {
  if (OnException) {
    try {
      OnException(Sender, E);
      return;
    } catch (...) {
      // A failing handler must not take the event loop down: fall back to the plain box.
    }
  }
  MessageBox(E ? E->what() : "Unknown exception", FTitle, MB_OK);
}

void TApplication::Dispatch(TObject* Sender, const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& ex) {
    HandleException(Sender, &ex);
  } catch (...) {
    HandleException(Sender, nullptr);
  }
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, int Flags) {
  if (FMessageBoxHook) return FMessageBoxHook(Text, Caption, Flags);
  ZMessageBox box;
  box.setIcon(QMessageBox::NoIcon);
  box.setWindowTitle(ToQ(Caption));
  box.setText(ToQ(Text));
  box.setTextFormat(Qt::PlainText);
  MakeTransient(&box);
  WidenForCaption(box);
  if ((Flags & 0xF) == MB_YESNO) {
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    yes->setIcon(QIcon());
    no->setIcon(QIcon());
    box.setDefaultButton((Flags & MB_DEFBUTTON2) ? no : yes);
    box.setEscapeButton(no);
    box.exec();
    if (box.ClosedByFrame) return IDCANCEL;
    if (box.clickedButton() == yes) return IDYES;
    if (box.clickedButton() == no) return IDNO;
    return IDCANCEL;
  }
  box.addButton(QMessageBox::Ok)->setIcon(QIcon());
  box.exec();
  return IDOK;
}

namespace Screen {
int PixelsPerInch() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? qRound(s->logicalDotsPerInchY()) : 96;
}
int Width() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 0;
}
int Height() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}
int FrameInterval() {
  return gPacer ? gPacer->Interval() : 0;
}
void SetFrameInterval(int Milliseconds) {
  if (gPacer) gPacer->SetInterval(Milliseconds);
}
void EndFrame() {
  if (gPacer) gPacer->EndFrame();
}
}  // namespace Screen
