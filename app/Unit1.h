// The destination dialog: drive, folder, free space against the space needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Forms.h"

class TImage;
class TLabel;
class TEdit;
class TDriveComboBox;
class TDirectoryListBox;

class TBrowse : public TForm {
 public:
  explicit TBrowse(TComponent* AOwner);

  // True when the last showing ended without a chosen directory, or a run was aborted.
  bool FCancelled = false;
  // True once the dialog is being closed by its OK or Cancel hot spot.
  bool FClosedByButton = false;

  // How the free bytes of a volume are asked for, by its root: the OS by default; -1 when they
  // cannot be read. Tests put exact figures here.
  std::function<int64_t(const std::string& Root)> DiskFreeQuery;

  TImage* Image1 = nullptr;
  TLabel* Label3 = nullptr;
  TLabel* Label4 = nullptr;
  TLabel* Make_Dir = nullptr;
  TLabel* OK_Button = nullptr;
  TLabel* Cancel_Button = nullptr;
  TDirectoryListBox* DirectoryListBox1 = nullptr;
  TDriveComboBox* DriveComboBox1 = nullptr;
  TEdit* Edit1 = nullptr;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void DriveComboBox1Change(TObject* Sender);
  void Edit1Change(TObject* Sender);
  void Make_DirClick(TObject* Sender);
  void Ok_ButtonClick(TObject* Sender);
  void Cancel_ButtonClick(TObject* Sender);

  // Directory, a separator and Name; no separator after a root, which ends with one already.
  static std::string JoinPath(const std::string& Directory, const std::string& Name);

  // Free megabytes of the volume in the drive selector, asked for afresh: bytes / 2^20 to the
  // nearest whole number, an exact half to the even one; 0 when they cannot be read.
  int64_t FreeMegabytes();

 private:
  void ShowFreeSpace();
  void ColorNeededSpace();
  void DirectoryListBox1Change(TObject* Sender);
};

extern TBrowse* Browse;
