// The main window: installer state, settings reading, the install sequence and the extractor's
// progress handlers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "Controls.h"
#include "EnhLabel.h"
#include "Forms.h"
#include "Qel_UNRARDLL_HANDLER.h"
#include "Vurodede.h"

// Something of a run that did not come out: an entry, or an archive that ended early, with the
// text of its code.
struct TRunFailure {
  std::string Name;
  std::string Reason;
};

class TInstall : public TForm {
 public:
  explicit TInstall(TComponent* AOwner);

  // Controls, in their stacking order (the picture lowest).
  TImage* Image1 = nullptr;
  TLabel95* Destination = nullptr;
  TVurodede* ScrollText1 = nullptr;
  TLabel* Install_Notes = nullptr;
  TLabel* Copyright = nullptr;
  TLabel* Install_Button = nullptr;
  TLabel* GetInfo_Button = nullptr;
  TLabel* Exit_Button = nullptr;
  TLabel* Application_Title = nullptr;
  TLabel* Hint = nullptr;
  TRAR* RAR = nullptr;

  // Installer state, read and written by the other windows through Install.
  std::string FDefaultDir;
  int32_t FHDSpace = 0;
  std::string FNfoName;
  std::string FRegFile;
  std::string FDestDir;
  std::string FRunFile;
  std::string FAddOnArchive;
  bool FColorCycle = false;
  bool FOpenExplorer = false;
  bool FShowCurrentFile = false;
  bool FAutoClose = false;
  // Bytes of the run so far; 64 bits, so that runs past 4 GiB keep counting up.
  uint64_t FBytesDone = 0;

  // What the current run left out, collected by the handlers and shown once at its end.
  std::vector<TRunFailure> FFailedEntries;
  std::vector<TRunFailure> FEndedArchives;
  // The user asked the program to end during the run: nothing more is extracted or started.
  bool FEndRequested = false;

  // Clears what the previous run collected.
  void BeginRun();
  // True when the user asked the program to end since the run started.
  bool EndRequested() const;
  // True when an entry failed or an archive ended early in this run.
  bool RunIncomplete() const { return !FFailedEntries.empty() || !FEndedArchives.empty(); }

  // The program directory: the folder of the program file, with its trailing separator.
  static std::string ProgramDir();
  // Full path of a file named in the settings, relative to the program directory.
  static std::string ProgramPath(const std::string& Name);

  void FormCreate(TObject* Sender);
  void PopButton2Click(TObject* Sender);
  void Info_ButtonClick(TObject* Sender);
  void InstallClick(TObject* Sender);
  void _GlobalException(TObject* Sender, const std::exception* E);

  void RARExtracting(TObject* Sender, const RARHeaderData& eFile);
  void RARExtract(TObject* Sender, const RARHeaderData& eFile, bool Result);
  void RARError(TObject* Sender, int32_t Error);
  int32_t RARProcessData(TObject* Sender, unsigned char* Addr, int32_t BlockSize, int32_t Position);

 private:
  void ReadSettings();

  // The entry being extracted: its bytes so far in 64 bits (the event's position wraps at
  // 2 GiB), and whether it failed, so that its code goes with its name.
  uint64_t FEntryDone = 0;
  bool FEntryFailed = false;
  std::string FEntryName;
};

extern TInstall* Install;

// The percentage of the title and the overall gauge's position for a byte total, against the
// megabytes the installation needs. Exposed for tests.
struct TOverallProgress {
  uint64_t Megabytes;  // whole megabytes done
  double Quotient;     // megabytes * 100 / needed, unrounded
  int32_t Percent;     // the quotient rounded halves to even
  std::string Title;   // what the application title shows
};
TOverallProgress OverallProgress(uint64_t BytesDone, uint64_t Position, int32_t HDSpace);
// The summary of an incomplete run: its first line, the count of entries that could not be
// extracted, up to ten of them with their reasons, and the archives that ended early.
std::string IncompleteSummary(const std::vector<TRunFailure>& Entries, const std::vector<TRunFailure>& Archives);
// The unpacked size of a header, its high 32 bits included.
uint64_t UnpackedSize(const RARHeaderData& eFile);
// The gauges' colour for an unrounded quotient, when the colour cycle is on.
TColor CycleColor(double Quotient);
