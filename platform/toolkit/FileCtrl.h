// Toolkit layer, file controls: the drive selector (the mounted volumes, by mount point) and the
// directory list (the path from the root to the open folder, then that folder's subfolders).
#pragma once

#include <string>
#include <vector>

#include "StdCtrls.h"

class TDirectoryListBox;

// The directory list: the root "/", each folder on the way to the open folder, each one step
// further indented, then the open folder's subfolders. A double click or the Enter key opens the
// highlighted entry. For each volume the list keeps the last folder opened on it, as the OS keeps
// a current directory per drive, so that choosing a volume again returns there.
class TDirectoryListBox : public TStdWinControl {
 public:
  explicit TDirectoryListBox(TComponent* AOwner);

  // The open folder, an absolute path without a trailing separator (except the root itself).
  const std::string& Directory() const { return FDirectory; }
  // Opens a folder (relative paths start at the process's current directory). Does nothing when
  // it is the open folder already; throws EToolkitError when the folder cannot be read, and then
  // nothing changes. Raises OnChange after a change.
  void SetDirectory(const std::string& Value);

  // The mount point of the volume that holds the open folder.
  std::string Drive() const;
  // Opens the folder last opened on the volume mounted at Value, or the volume's root; throws
  // EToolkitError when that cannot be read.
  void SetDrive(const std::string& Value);

  // Reads the open folder again and repaints, so folders made or removed since show up.
  void Update();

  // The entries as the list shows them, and the folder each one stands for.
  int ItemCount() const { return static_cast<int>(FPaths.size()); }
  std::string ItemText(int Index) const;
  const std::string& ItemPath(int Index) const { return FPaths.at(static_cast<size_t>(Index)); }
  // The highlighted entry; -1 for none.
  int ItemIndex() const;
  void SetItemIndex(int Index);
  // Opens the folder of an entry, as a double click on it does. False when it cannot be read.
  bool OpenItem(int Index);

  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int Value);

  TNotifyEvent OnChange;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 protected:
  void ApplyLook() override;

 private:
  void Fill(const std::vector<std::string>& SubDirs);
  std::string FDirectory;
  // One folder per entry; the first FOpenLevel + 1 entries are the path to the open folder.
  std::vector<std::string> FPaths;
  int FOpenLevel = 0;
  int FItemHeight = 16;
};

// The drive selector: the mounted volumes a user can install to, shown by their mount points.
// It starts on the volume of the process's current directory (without a volume when that one is
// not listed). The list is read again each time it drops down, so newly mounted media show up.
class TDriveComboBox : public TStdWinControl {
 public:
  explicit TDriveComboBox(TComponent* AOwner);

  // The chosen volume's mount point; empty when none is chosen.
  const std::string& Drive() const { return FDrive; }
  // Chooses a volume. Does nothing when it is the chosen one; a mount point that is not listed
  // clears the choice. Moves a linked directory list, then raises OnChange.
  void SetDrive(const std::string& Value);
  // The text the selector shows.
  std::string Text() const;

  // The listed mount points.
  const std::vector<std::string>& Drives() const { return FDrives; }
  // Reads the mounted volumes again; the chosen one stays listed even when it went away.
  void UpdateDrives();

  // A directory list that follows the chosen volume; none by default.
  TDirectoryListBox* DirList() const { return FDirList; }
  void SetDirList(TDirectoryListBox* Value) { FDirList = Value; }

  TNotifyEvent OnChange;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 protected:
  void ApplyLook() override;

 private:
  friend class ZDriveCombo;
  void Picked(int Index);
  void ShowChoice();
  std::vector<std::string> FDrives;
  std::string FDrive;
  TDirectoryListBox* FDirList = nullptr;
};
