// The main window: installer state, settings reading, the install sequence and the extractor's
// progress handlers.
#include "Main_F.h"

#include "OsServices.h"
#include "SysUtils.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

TInstall* Install = nullptr;

namespace {
const char* const kInternalException =
    "Internal Exception raised !\r\rDo you want to execute the programm further ?";
}

TInstall::TInstall(TComponent* AOwner) : TForm(AOwner) {
  SetName("Install");
  SetCaption("Zindra Installer");
  SetBorderNone(true);
  SetClientSize(400, 320);
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
}

std::string TInstall::ProgramDir() { return Os::ExtractFilePath(Application->ExeName()); }

std::string TInstall::ProgramPath(const std::string& Name) { return ProgramDir() + Os::NativePath(Name); }

void TInstall::FormCreate(TObject*) {
  Application->OnException = [this](TObject* Sender, const std::exception* E) { _GlobalException(Sender, E); };
  FBytesDone = 1;
  ReadSettings();
}

void TInstall::ReadSettings() {
  TProfileReader ini(ProgramDir() + "install.ini");
  auto text = [&](const char* section, const char* key, const char* def = "") {
    return ini.ReadString(section, key, def);
  };
  auto integer = [&](const char* section, const char* key, int32_t def) {
    return StrToIntDef(ini.ReadString(section, key, ""), def);
  };
  // A switch is on when the low byte of its number is not zero.
  auto flag = [&](const char* section, const char* key, bool def) {
    return (integer(section, key, def ? 1 : 0) & 0xFF) != 0;
  };

  FArchiveName = ProgramPath(text("General", "RarName"));
  const std::string addOn = text("General", "ADDONRAR");
  if (!addOn.empty()) FAddOnArchive = ProgramPath(addOn);
  FNotesCaption = text("General", "Notes");
  FDefaultDir = text("General", "DefaultDir");
  FTitleCaption = text("General", "MAINTITLE");
  FTitleFontSize = integer("General", "MTFSIZE", 14);
  FSubtitleCaption = text("General", "SUBTITLE");
  FSubtitleFontSize = integer("General", "STFSIZE", 9);
  FScrollLine = text("General", "ScrollText");
  FHDSpace = integer("General", "HDSpace", 1);
  FNfoName = text("General", "NfoName");
  FRegFile = text("General", "RegFile", "NoRegFile");
  FRunFile = text("General", "RunFile", "NoFileToRun");
  FColorCycle = flag("Optional", "ColorCycle", false);
  FOpenExplorer = flag("General", "OPENEXPLORER", true);
  FShowCurrentFile = flag("General", "SHOWCURRENTFILE", false);
  FAutoClose = flag("General", "AUTOCLOSE", false);

  // One hundred steps for every 30 characters of the scrolling line, plus the closing one.
  const int64_t n = RoundHalfEven(static_cast<double>(FScrollLine.size()) / 30.0);
  FScrollSteps = static_cast<int32_t>(100 * n + 1);
  if (FRunFile.empty()) FRunFile = "NoFileToRun";
  FScrollVisible = !FScrollLine.empty();
}

void TInstall::PopButton2Click(TObject*) {
  Browse->ShowModal();
  if (Browse->FCancelled) return;
  Progress->ShowModal();
  FBytesDone = 1;
  if (FAutoClose && !Browse->FCancelled) Application->Terminate();
}

void TInstall::Info_ButtonClick(TObject*) {
  if (!FNfoName.empty()) NFO_Viewer->ShowModal();
}

void TInstall::InstallClick(TObject*) { Application->Terminate(); }

void TInstall::_GlobalException(TObject*, const std::exception*) {
  const int answer =
      Application->MessageBox(kInternalException, Application->Title(), MB_YESNO | MB_ICONNONE | MB_DEFBUTTON1);
  if (answer == IDNO) Application->Terminate();
}
