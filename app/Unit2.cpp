// The progress window: the installation run with its two gauges, start and abort.
#include "Unit2.h"

#include "Layout.h"
#include "Main_F.h"
#include "OsServices.h"
#include "Shell.h"
#include "Unit1.h"

TProgress* Progress = nullptr;

TProgress::TProgress(TComponent* AOwner) : TForm(AOwner) {
  Publish("FormShow", TNotifyEvent([this](TObject* s) { FormShow(s); }));
  Publish("StartClick", TNotifyEvent([this](TObject* s) { StartClick(s); }));
  Publish("AbortClick", TNotifyEvent([this](TObject* s) { AbortClick(s); }));
  LoadLayout(this, "Unit2.layout");
  Image1 = LayoutComponent<TImage>(this, "Image1");
  Files = LayoutComponent<TLabel>(this, "Files");
  Start_Button = LayoutComponent<TLabel>(this, "Start_Button");
  Abort_Button = LayoutComponent<TLabel>(this, "Abort_Button");
  Destination = LayoutComponent<TLabel95>(this, "Destination");
  ProgressBar = LayoutComponent<TGauge>(this, "ProgressBar");
  ProgressBar2 = LayoutComponent<TGauge>(this, "ProgressBar2");
}

void TProgress::FormShow(TObject*) {
  Install->RAR->SetTargetDir(Install->FDestDir);
  Destination->SetCaption("Destination: " + Install->FDestDir);
  Files->SetCaption("");
  Start_Button->SetEnabled(true);
}

void TProgress::StartClick(TObject*) {
  TRAR* rar = Install->RAR;
  rar->SetStop(false);
  // Disabled until the next show, so one run cannot be started twice.
  Start_Button->SetEnabled(false);
  Install->BeginRun();
  const std::string mainArchive = rar->ArchiveName();
  rar->ExtractArchive();
  if (!Install->FAddOnArchive.empty() && !Install->EndRequested()) {
    rar->SetArchiveName(Install->FAddOnArchive);
    rar->ExtractArchive();
    rar->SetArchiveName(mainArchive);
  }
  if (Install->EndRequested()) {
    // The user asked the program to end: nothing more is started, and the program ends.
    Application->SetTitle("Zindra Installer");
    Install->ScrollText1->SetScrollDirection(TScrollDirection::sdRightToLeft);
    Close();
    return;
  }
  if (Install->RunIncomplete()) {
    // Files are missing: the user learns it here, once, and the program does not end by itself
    // afterwards, as after an abort.
    Application->MessageBox(IncompleteSummary(Install->FFailedEntries, Install->FEndedArchives),
                            Application->Title(), MB_OK | MB_ICONNONE);
    Browse->FCancelled = true;
  }
  const std::string regFile = TInstall::ProgramPath(Install->FRegFile);
  const std::string shortRegFile = Os::ShortPathName(regFile);
  Application->SetTitle("Zindra Installer");
  // Both files come from the package's settings: each must lie in its own folder once links and
  // ".." are resolved, or nothing is started for it.
  if (Install->FRegFile != "NoRegFile" && Os::FileExists(regFile) &&
      !Os::PathInside(TInstall::ProgramPath(""), regFile).empty())
    Os::ImportRegistryFile(shortRegFile);
  if (Install->FRunFile != "NoFileToRun") {
    const std::string runFile =
        Os::PathInside(Install->FDestDir, TBrowse::JoinPath(Install->FDestDir, Os::NativePath(Install->FRunFile)));
    if (!runFile.empty()) Os::ShellOpen(runFile);
  }
  if (Install->FOpenExplorer) Os::ShellOpen(Install->FDestDir);
  Install->ScrollText1->SetScrollDirection(TScrollDirection::sdRightToLeft);
  Close();
}

void TProgress::AbortClick(TObject*) {
  Install->RAR->SetStop(true);
  Application->SetTitle("Zindra Installer");
  Install->ScrollText1->SetScrollDirection(TScrollDirection::sdRightToLeft);
  Browse->FCancelled = true;
  Close();
}
