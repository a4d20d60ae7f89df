// The main window: installer state, settings reading, the install sequence and the extractor's
// progress handlers.
#include "Main_F.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Layout.h"
#include "OsServices.h"
#include "SysUtils.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

TInstall* Install = nullptr;

namespace {

const char* const kInternalException =
    "Internal Exception raised !\r\rDo you want to execute the programm further ?";

// Only ASCII letters change case; other bytes of a UTF-8 name stay as they are.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The directory part of an entry name: up to and including its last separator or colon.
std::string EntryDirectory(const std::string& Name) {
  const size_t cut = Name.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : Name.substr(0, cut + 1);
}

std::string EntryName(const RARHeaderData& eFile) { return std::string(eFile.FileName, strnlen(eFile.FileName, sizeof eFile.FileName)); }

int32_t Nearest(double Value) {
  const double r = std::nearbyint(Value);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Characters of a UTF-8 text: every byte but those that continue a character.
size_t CharacterCount(const std::string& Text) {
  size_t n = 0;
  for (const char c : Text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The archive's own name, without its folder.
std::string ArchiveFileName(const std::string& Path) { return Path.substr(Os::ExtractFilePath(Path).size()); }

// Lines of the summary that name entries; the rest are counted.
constexpr size_t kSummaryEntries = 10;

}  // namespace

uint64_t UnpackedSize(const RARHeaderData& eFile) {
  return (static_cast<uint64_t>(eFile.UnpSizeHigh) << 32) | eFile.UnpSize;
}

std::string IncompleteSummary(const std::vector<TRunFailure>& Entries, const std::vector<TRunFailure>& Archives) {
  std::string text = "Error: Installation incomplete !\n";
  text += IntToStr(static_cast<int64_t>(Entries.size())) +
          (Entries.size() == 1 ? " file could not be extracted" : " files could not be extracted");
  text += Entries.empty() ? "." : ":";
  for (size_t i = 0; i < Entries.size() && i < kSummaryEntries; ++i)
    text += "\n" + Entries[i].Name + ": " + Entries[i].Reason;
  if (Entries.size() > kSummaryEntries)
    text += "\n... and " + IntToStr(static_cast<int64_t>(Entries.size() - kSummaryEntries)) + " more";
  for (const TRunFailure& a : Archives)
    text += "\n" + a.Name + ": " + a.Reason + "; the rest of this archive was not extracted.";
  return text;
}

TOverallProgress OverallProgress(uint64_t BytesDone, uint64_t Position, int32_t HDSpace) {
  TOverallProgress p{};
  const uint64_t total = Position > UINT64_MAX - BytesDone ? UINT64_MAX : BytesDone + Position;
  p.Megabytes = total >> 20;
  // Nothing is needed or the figure makes no sense: count any data as complete.
  p.Quotient = HDSpace > 0 ? static_cast<double>(p.Megabytes) * 100.0 / HDSpace : (p.Megabytes > 0 ? 100.0 : 0.0);
  p.Percent = Nearest(p.Quotient);
  p.Title = p.Percent > 100 ? "100% done ..." : IntToStr(p.Percent) + "% done ...";
  return p;
}

TColor CycleColor(double Quotient) {
  const int32_t k = Nearest(Quotient * 2.5);
  const int g = static_cast<int>(static_cast<uint32_t>(k) & 0xFF);
  return RGB(255 - g, g, 255);
}

TInstall::TInstall(TComponent* AOwner) : TForm(AOwner) {
  Publish("FormCreate", TNotifyEvent([this](TObject* s) { FormCreate(s); }));
  Publish("PopButton2Click", TNotifyEvent([this](TObject* s) { PopButton2Click(s); }));
  Publish("Info_ButtonClick", TNotifyEvent([this](TObject* s) { Info_ButtonClick(s); }));
  Publish("InstallClick", TNotifyEvent([this](TObject* s) { InstallClick(s); }));
  Publish("RARExtracting",
          TFileBeingExtracted([this](TObject* s, const RARHeaderData& f) { RARExtracting(s, f); }));
  Publish("RARExtract",
          TFileExtracted([this](TObject* s, const RARHeaderData& f, bool r) { RARExtract(s, f, r); }));
  Publish("RARError", TErrorProc([this](TObject* s, int32_t e) { RARError(s, e); }));
  Publish("RARProcessData", TProcessDataProcN([this](TObject* s, unsigned char* a, int32_t b, int32_t p) {
            return RARProcessData(s, a, b, p);
          }));
  LoadLayout(this, "Main_F.layout");
  Image1 = LayoutComponent<TImage>(this, "Image1");
  Destination = LayoutComponent<TLabel95>(this, "Destination");
  ScrollText1 = LayoutComponent<TVurodede>(this, "ScrollText1");
  Install_Notes = LayoutComponent<TLabel>(this, "Install_Notes");
  Copyright = LayoutComponent<TLabel>(this, "Copyright");
  Install_Button = LayoutComponent<TLabel>(this, "Install_Button");
  GetInfo_Button = LayoutComponent<TLabel>(this, "GetInfo_Button");
  Exit_Button = LayoutComponent<TLabel>(this, "Exit_Button");
  Application_Title = LayoutComponent<TLabel>(this, "Application_Title");
  Hint = LayoutComponent<TLabel>(this, "Hint");
  RAR = LayoutComponent<TRAR>(this, "RAR");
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

  RAR->SetArchiveName(ProgramPath(text("General", "RarName")));
  const std::string addOn = text("General", "ADDONRAR");
  if (!addOn.empty()) FAddOnArchive = ProgramPath(addOn);
  Install_Notes->SetCaption(text("General", "Notes"));
  FDefaultDir = text("General", "DefaultDir");
  Application_Title->SetCaption(text("General", "MAINTITLE"));
  Application_Title->Font()->SetSize(integer("General", "MTFSIZE", 14));
  Copyright->SetCaption(text("General", "SUBTITLE"));
  Copyright->Font()->SetSize(integer("General", "STFSIZE", 9));
  ScrollText1->Items()->SetStrings(0, text("General", "ScrollText"));
  FHDSpace = integer("General", "HDSpace", 1);
  FNfoName = text("General", "NfoName");
  FRegFile = text("General", "RegFile", "NoRegFile");
  FRunFile = text("General", "RunFile", "NoFileToRun");
  FColorCycle = flag("Optional", "ColorCycle", false);
  FOpenExplorer = flag("General", "OPENEXPLORER", true);
  FShowCurrentFile = flag("General", "SHOWCURRENTFILE", false);
  FAutoClose = flag("General", "AUTOCLOSE", false);

  // One hundred steps for every 30 characters of the scrolling line, plus the closing one.
  const std::string& line = ScrollText1->Items()->Strings(0);
  ScrollText1->SetSteps(static_cast<int>(100 * RoundHalfEven(static_cast<double>(CharacterCount(line)) / 30.0) + 1));
  if (FRunFile.empty()) FRunFile = "NoFileToRun";
  ScrollText1->SetEnabled(true);
  ScrollText1->SetCurrentStep(0);
  if (line.empty()) {
    ScrollText1->SetScrollDirection(TScrollDirection::sdStatic);
    ScrollText1->Hide();
  }
}

void TInstall::PopButton2Click(TObject*) {
  Browse->ShowModal();
  if (Browse->FCancelled) return;
  ScrollText1->Hide();
  ScrollText1->SetScrollDirection(TScrollDirection::sdStatic);
  Install_Notes->Hide();
  Progress->ShowModal();
  Install_Notes->Show();
  FBytesDone = 1;
  Progress->ProgressBar2->SetProgress(0);
  Progress->ProgressBar->SetProgress(0);
  Destination->SetCaption(" ");
  ScrollText1->Show();
  ScrollText1->SetScrollDirection(TScrollDirection::sdRightToLeft);
  if (FAutoClose && !Browse->FCancelled) Application->Terminate();
}

void TInstall::Info_ButtonClick(TObject*) {
  if (!FNfoName.empty()) NFO_Viewer->ShowModal();
}

void TInstall::InstallClick(TObject*) { Application->Terminate(); }

void TInstall::_GlobalException(TObject*, const std::exception*) {
  const int answer =
      Application->MessageBox(kInternalException, Application->Title(), MB_YESNO | MB_ICONNONE | MB_DEFBUTTON1);
  if (answer == IDNO) {
    Application->Terminate();
    // A run on the stack ends before its next entry and starts nothing more.
    FEndRequested = true;
    if (RAR) RAR->SetStop(true);
  }
}

void TInstall::BeginRun() {
  FFailedEntries.clear();
  FEndedArchives.clear();
  FEndRequested = false;
  FEntryFailed = false;
  FEntryName.clear();
}

bool TInstall::EndRequested() const { return FEndRequested || Application->Terminated(); }

void TInstall::RARExtracting(TObject*, const RARHeaderData& eFile) {
  const uint64_t size = UnpackedSize(eFile);
  FEntryDone = 0;
  // A needed space below 1 would make the gauge's range invalid; the gauge then counts to 1.
  Progress->ProgressBar2->SetMinValue(0);
  Progress->ProgressBar2->SetMaxValue(FHDSpace > 0 ? FHDSpace : 1);
  Progress->ProgressBar->SetMinValue(0);
  Progress->ProgressBar->SetProgress(0);
  Progress->ProgressBar->SetMaxValue(std::max(0, Nearest(static_cast<double>(size) * 0.0005)));
  Application->ProcessMessages();
  const std::string name = EntryName(eFile);
  Progress->Destination->SetCaption("Destination: " +
                                    TBrowse::JoinPath(UpperAscii(FDestDir), UpperAscii(EntryDirectory(name))));
  if (FShowCurrentFile)
    Destination->SetCaption(TBrowse::JoinPath(
        UpperAscii(FDestDir),
        UpperAscii(name) + " (" + IntToStr(RoundHalfEven(static_cast<double>(size) / 1024.0)) + " kb)"));
}

void TInstall::RARExtract(TObject*, const RARHeaderData& eFile, bool Result) {
  // An entry that brought more data than its header told (a size the header did not know) counts
  // with what it brought, so the overall figures never go back at the next entry.
  // A size of all ones (an archive written from a stream) must not wrap the count around.
  const uint64_t add = std::max(UnpackedSize(eFile), FEntryDone);
  FBytesDone = add > UINT64_MAX - FBytesDone ? UINT64_MAX : FBytesDone + add;
  // The code of a failed entry follows in RARError, which lists it under this name.
  FEntryFailed = !Result;
  if (!Result) FEntryName = EntryName(eFile);
  Application->ProcessMessages();
  // A terminate request taken from the queue just now ends the run before the next entry.
  if (Application->Terminated()) RAR->SetStop(true);
}

void TInstall::RARError(TObject*, int32_t Error) {
  const std::string text = TRAR::ErrorText(Error);
  // Damaged data and files that cannot be created cost only their entry; any other code of a
  // failed entry, and every code without one (open, header read, skip), ends the archive.
  bool archiveEnded = true;
  if (FEntryFailed) {
    FEntryFailed = false;
    FFailedEntries.push_back({FEntryName, text});
    archiveEnded = Error != 12 && Error != 16;
  }
  if (archiveEnded) FEndedArchives.push_back({ArchiveFileName(RAR->ArchiveName()), text});
  if (text == "File open error")
    Application->MessageBox("Error: Archive missing !", Application->Title(), MB_OK);
  else if (text == "Write error")
    Application->MessageBox("Error: Can't write to disk! Disk full ?", Application->Title(), MB_OK);
}

int32_t TInstall::RARProcessData(TObject*, unsigned char*, int32_t, int32_t Position) {
  Application->ProcessMessages();
  // The event's position wraps at 2 GiB; blocks are far smaller than 4 GiB, so the step from the
  // last position, taken modulo 2^32, carries the count on in 64 bits.
  FEntryDone += static_cast<uint32_t>(static_cast<uint32_t>(Position) - static_cast<uint32_t>(FEntryDone));
  const TOverallProgress p = OverallProgress(FBytesDone, FEntryDone, FHDSpace);
  Application->SetTitle(p.Title);
  Progress->ProgressBar2->SetProgress(static_cast<int>(std::min<uint64_t>(p.Megabytes, INT32_MAX)));
  Progress->ProgressBar->SetProgress(Nearest(static_cast<double>(FEntryDone) * 0.0005));
  if (FColorCycle) {
    const TColor c = CycleColor(p.Quotient);
    Progress->ProgressBar2->SetForeColor(c);
    Progress->ProgressBar->SetForeColor(c);
  }
  Application->ProcessMessages();
  return 1;
}
