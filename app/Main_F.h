// The main window: installer state, settings reading, the install sequence and the extractor's
// progress handlers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Controls.h"
#include "EnhLabel.h"
#include "Forms.h"
#include "Qel_UNRARDLL_HANDLER.h"
#include "Vurodede.h"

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
  uint32_t FBytesDone = 0;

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
};

extern TInstall* Install;

// The percentage of the title and the overall gauge's position for a byte total, against the
// megabytes the installation needs. Exposed for tests.
struct TOverallProgress {
  uint32_t Megabytes;  // whole megabytes done
  double Quotient;     // megabytes * 100 / needed, unrounded
  int32_t Percent;     // the quotient rounded halves to even
  std::string Title;   // what the application title shows
};
TOverallProgress OverallProgress(uint32_t BytesDone, int32_t Position, int32_t HDSpace);
// The gauges' colour for an unrounded quotient, when the colour cycle is on.
TColor CycleColor(double Quotient);
