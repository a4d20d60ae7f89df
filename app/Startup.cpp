// Program start-up and shutdown: the title, the four windows in their fixed order, the loop.
#include "Startup.h"

#include "Controls.h"
#include "EnhLabel.h"
#include "FileCtrl.h"
#include "Forms.h"
#include "Layout.h"
#include "Qel_UNRARDLL_HANDLER.h"
#include "Vurodede.h"
#include "Main_F.h"
#include "Memo.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

// The classes that window layouts may name. One line per class.
void RegisterInstallerClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterLayoutClass<TMemo>("TMemo");
  RegisterLayoutClass<TImage>("TImage");
  RegisterLayoutClass<TLabel>("TLabel");
  RegisterLayoutClass<TLabel95>("TLabel95");
  RegisterLayoutClass<TGauge>("TGauge");
  RegisterLayoutClass<TVurodede>("TVurodede");
  RegisterLayoutClass<TRAR>("TRAR");
  RegisterLayoutClass<TEdit>("TEdit");
  RegisterLayoutClass<TDriveComboBox>("TDriveComboBox");
  RegisterLayoutClass<TDirectoryListBox>("TDirectoryListBox");
}

void CreateInstallerWindows() {
  RegisterInstallerClasses();
  Application->SetTitle("Zindra Installer");
  // The main window reads the settings, so it comes first; the viewer needs FNfoName.
  Application->CreateForm(Install);
  Application->CreateForm(Progress);
  Application->CreateForm(Browse);
  Application->CreateForm(NFO_Viewer);
}

void DestroyInstallerWindows() {
  Application->DestroyForms();
  Install = nullptr;
  Progress = nullptr;
  Browse = nullptr;
  NFO_Viewer = nullptr;
}

int RunInstaller() {
  CreateInstallerWindows();
  Application->Run();
  DestroyInstallerWindows();
  return 0;
}
