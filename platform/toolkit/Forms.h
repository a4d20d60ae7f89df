// Toolkit layer over Qt Widgets: the application object, controls, forms with modal show and the
// message box. Windows and components use these names and never include Qt headers themselves.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "Classes.h"

class QWidget;
class TWinControl;
class TForm;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TCursor { crDefault, crHandPoint, crHourGlass };

// A control: a rectangle on a parent, with visibility, enabled state, a hint and click events.
// Each control is realised by one Qt widget; siblings stack in creation order, so a later control
// covers an earlier one and takes the clicks over it.
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* AParent);

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // True when the control and all its parents are visible.
  bool Showing() const;

  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool Value);

  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value);
  void SetCursor(TCursor Value);

  // Asks for a repaint at the next paint cycle, paced to the screen's frames (see Screen);
  // Repaint paints at once.
  virtual void Invalidate();
  virtual void Repaint();
  void BringToFront();

  // True where a press of the pointer drags its borderless window: the window itself and the
  // controls that take no clicks (the skin, texts), not the hot spots.
  bool DragsWindow() const;

  // Simulates a click as the user's pointer would give it (used by tests and keyboard handling).
  void PerformClick() { Click(); }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

  // The Qt widget behind this control: for the toolkit layer only.
  QWidget* Widget() const { return FWidget; }

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 protected:
  // Subclasses hand over their widget once, in their constructor.
  void SetWidget(QWidget* AWidget);
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton, int /*X*/, int /*Y*/) {}
  virtual void MouseUp(TMouseButton, int /*X*/, int /*Y*/) {}
  virtual void Resize() {}
  virtual void EnabledChanged() {}

 private:
  friend class ZControlWidget;
  friend class TWinControl;
  TWinControl* FParent = nullptr;
  QWidget* FWidget = nullptr;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  bool FShowHint = false;
  std::string FHint;
  bool FPressed = false;
};

// A control that can hold other controls.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const { return FControls.at(static_cast<size_t>(Index)); }

 private:
  friend class TControl;
  std::vector<TControl*> FControls;
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// A top-level window. Skinned forms are borderless and fixed in size; every form is centred on
// the screen when shown.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);
  bool BorderNone() const { return FBorderNone; }
  void SetBorderNone(bool Value);
  // Sets the client size; the form keeps it fixed unless it is sizeable.
  void SetClientSize(int AWidth, int AHeight);
  // A sizeable frame lets the user resize the window; its client size is then the first size.
  bool Sizeable() const { return FSizeable; }
  void SetSizeable(bool Value);
  // The title bar's buttons: close always, minimise and maximise on request.
  void SetBorderIcons(bool Minimize, bool Maximize);

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  bool InModal() const { return FInModal; }

  // Shows the form and runs its own event loop until a modal result is set, the form is closed,
  // or the application has seen a terminate request (then the result is mrCancel).
  int ShowModal();
  // Closing a modal form ends its loop with mrCancel; closing the main form ends the program.
  void Close();
  void SetVisible(bool Value) override;

  // Writes what the form shows now into a PNG file: for tests and screenshots.
  bool GrabToFile(const std::string& FileName);
  // The title the window carries on the desktop now; it follows Caption (or the application
  // title) at the pace of the screen's frames.
  std::string ShownTitle() const;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;

 protected:
  friend class TApplication;
  friend class ZFormWidget;
  friend class ZFramePacer;
  // Runs after the form's reference is assigned: the creation handler.
  virtual void DoCreate();
  // Asks for the window's title to follow; ShowTitle sets it.
  void UpdateTitle();
  void ShowTitle();

 private:
  bool CloseQuery();
  std::string FCaption;
  bool FBorderNone = false;
  bool FSizeable = false;
  bool FShownBefore = false;
  TModalResult FModalResult = mrNone;
  bool FInModal = false;
};

// Message box flags and answers, as the platform's box knows them.
enum : int { MB_OK = 0x0, MB_YESNO = 0x4, MB_ICONNONE = 0x0, MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100 };
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception* E)>;
// Replaces the real message box, so tests can read and answer it.
using TMessageBoxHook = std::function<int(const std::string& Text, const std::string& Caption, int Flags)>;

class TApplication : public TComponent {
 public:
  // Creates the Qt application object and the toolkit's Application; Finalize releases both.
  static void Initialize(int& argc, char** argv);
  static void Finalize();
  // Makes the fonts compiled into the program known to the toolkit; Initialize calls it.
  static void LoadEmbeddedFonts();

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value);
  TForm* MainForm() const { return FMainForm; }
  // Full path of the program file.
  std::string ExeName() const;
  // Points the program file elsewhere: lets tests stage a package folder.
  void SetExeName(const std::string& Path);

  // Creates a form owned by the application: the reference is assigned before the form's
  // creation handler runs. The first form created becomes the main form.
  template <typename T>
  void CreateForm(T*& Reference) {
    T* form = new T(this);
    Reference = form;
    AddForm(form);
  }

  // Releases every form and forgets the main form and the terminated mark.
  void DestroyForms();

  // Shows the main form and dispatches events until a terminate request has been seen.
  void Run();
  // Posts the quit request; the asking handler goes on, the loops end when they take it.
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Runs every pending event, then returns; honours the terminate request like any loop.
  void ProcessMessages();
  // Waits for at least one event and runs what is pending.
  void HandleMessage();

  // Where an exception that escaped an event handler goes: OnException when assigned,
  // otherwise a box with its message.
  void HandleException(TObject* Sender, const std::exception* E);
  // Runs a handler as the event dispatch would: an escaping exception reaches HandleException.
  void Dispatch(TObject* Sender, const std::function<void()>& Handler);

  // The modal message box of the custom kind: no icon, centred, the given caption.
  int MessageBox(const std::string& Text, const std::string& Caption, int Flags);
  void SetMessageBoxHook(TMessageBoxHook Hook) { FMessageBoxHook = std::move(Hook); }

  TExceptionEvent OnException;

  // For the toolkit: called when the quit request is taken from the queue.
  void MarkTerminated();
  // Clears the terminated mark: lets tests run several sessions in one process.
  void ResetTerminated() { FTerminated = false; }

 private:
  explicit TApplication();
  void AddForm(TForm* Form);

  std::string FTitle;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  TMessageBoxHook FMessageBoxHook;
};

extern TApplication* Application;

// Screen metrics the windows need, and the pace of what reaches the screen. Repaints and window
// titles asked for within one frame of the last ones that went out reach the screen together
// when that frame ends, with the state of that moment: a burst of changes costs one paint per
// frame, and the last state is always shown. Anything asked for after a quiet frame goes out at
// once.
namespace Screen {
int PixelsPerInch();
int Width();
int Height();
// The frame length in milliseconds: 16 (a 60 Hz display) unless set otherwise.
int FrameInterval();
void SetFrameInterval(int Milliseconds);
// Ends the current frame now: what waits for it goes to the screen at the next paint cycle.
void EndFrame();
}  // namespace Screen
