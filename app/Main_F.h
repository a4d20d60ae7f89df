// The main window: installer state, settings reading, the install sequence and the extractor's
// progress handlers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Forms.h"

class TInstall : public TForm {
 public:
  explicit TInstall(TComponent* AOwner);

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

  // Values the settings hand to the window's texts, the scrolling strip and the extractor.
  std::string FArchiveName;
  std::string FTitleCaption, FSubtitleCaption, FNotesCaption;
  int32_t FTitleFontSize = 0, FSubtitleFontSize = 0;
  std::string FScrollLine;
  int32_t FScrollSteps = 0;
  bool FScrollVisible = true;

  // The program directory: the folder of the program file, with its trailing separator.
  static std::string ProgramDir();
  // Full path of a file named in the settings, relative to the program directory.
  static std::string ProgramPath(const std::string& Name);

  void FormCreate(TObject* Sender);
  void PopButton2Click(TObject* Sender);
  void Info_ButtonClick(TObject* Sender);
  void InstallClick(TObject* Sender);
  void _GlobalException(TObject* Sender, const std::exception* E);

 private:
  void ReadSettings();
};

extern TInstall* Install;
