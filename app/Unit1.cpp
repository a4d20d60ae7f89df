// The destination dialog: drive, folder, free space against the space needed.
#include "Unit1.h"

#include <exception>

#include "Controls.h"
#include "FileCtrl.h"
#include "Layout.h"
#include "Main_F.h"
#include "OsServices.h"
#include "StdCtrls.h"
#include "SysUtils.h"

TBrowse* Browse = nullptr;

namespace {

const char* const kNotEnoughSpace = "Error: Not enough free space on your harddisk !";
const char* const kCannotCreateDir = "Error: Can't create directory !";
const char* const kCannotWrite = "Error: Can't write to this folder !";
// The needed space turns light red when the volume has too little.
constexpr TColor kTooLittleColor = 0x8080FF;

// Bytes to megabytes, to the nearest whole number with an exact half going to the even one.
int64_t Megabytes(int64_t Bytes) {
  if (Bytes < 0) return RoundHalfEven(static_cast<double>(Bytes) / 1048576.0);
  int64_t q = Bytes >> 20;
  const int64_t r = Bytes & 0xFFFFF;
  if (r > 0x80000 || (r == 0x80000 && (q & 1))) ++q;
  return q;
}

}  // namespace

TBrowse::TBrowse(TComponent* AOwner) : TForm(AOwner) {
  SetName("Browse");
  DiskFreeQuery = [](const std::string& Root) { return Os::DiskFreeBytes(Root); };
  Publish("FormShow", TNotifyEvent([this](TObject* s) { FormShow(s); }));
  Publish("FormClose", TCloseEvent([this](TObject* s, TCloseAction& a) { FormClose(s, a); }));
  Publish("DriveComboBox1Change", TNotifyEvent([this](TObject* s) { DriveComboBox1Change(s); }));
  Publish("Edit1Change", TNotifyEvent([this](TObject* s) { Edit1Change(s); }));
  Publish("Make_DirClick", TNotifyEvent([this](TObject* s) { Make_DirClick(s); }));
  Publish("Ok_ButtonClick", TNotifyEvent([this](TObject* s) { Ok_ButtonClick(s); }));
  Publish("Cancel_ButtonClick", TNotifyEvent([this](TObject* s) { Cancel_ButtonClick(s); }));
  LoadLayout(this, "Unit1.layout");
  Image1 = LayoutComponent<TImage>(this, "Image1");
  Label3 = LayoutComponent<TLabel>(this, "Label3");
  Label4 = LayoutComponent<TLabel>(this, "Label4");
  Make_Dir = LayoutComponent<TLabel>(this, "Make_Dir");
  OK_Button = LayoutComponent<TLabel>(this, "OK_Button");
  Cancel_Button = LayoutComponent<TLabel>(this, "Cancel_Button");
  DirectoryListBox1 = LayoutComponent<TDirectoryListBox>(this, "DirectoryListBox1");
  DriveComboBox1 = LayoutComponent<TDriveComboBox>(this, "DriveComboBox1");
  Edit1 = LayoutComponent<TEdit>(this, "Edit1");
  // One folder tree spans several volumes here (a separate /home, a USB stick below /media), so
  // the list can walk onto another volume than the selector shows; the selector follows it, and
  // the space figures stay those of the volume that receives the files.
  DirectoryListBox1->OnChange = [this](TObject* s) { DirectoryListBox1Change(s); };
}

std::string TBrowse::JoinPath(const std::string& Directory, const std::string& Name) {
  return Directory == "/" ? Directory + Name : Directory + "/" + Name;
}

int64_t TBrowse::FreeMegabytes() {
  const int64_t bytes = DiskFreeQuery ? DiskFreeQuery(DriveComboBox1->Drive()) : -1;
  return Megabytes(bytes);
}

void TBrowse::ShowFreeSpace() {
  Label3->SetCaption(IntToStr(FreeMegabytes()) + " MB");
}

void TBrowse::ColorNeededSpace() {
  Label4->Font()->SetColor(FreeMegabytes() < Install->FHDSpace ? kTooLittleColor : clWhite);
}

void TBrowse::FormShow(TObject*) {
  FClosedByButton = false;
  Edit1->SetText(Install->FDefaultDir);
  ShowFreeSpace();
  Label4->SetCaption(IntToStr(Install->FHDSpace) + " MB");
  ColorNeededSpace();
}

void TBrowse::FormClose(TObject*, TCloseAction&) {
  if (!FClosedByButton) FCancelled = true;
}

void TBrowse::DriveComboBox1Change(TObject*) {
  // A volume that cannot be read leaves the list and the figures of the previous one.
  try {
    DirectoryListBox1->SetDrive(DriveComboBox1->Drive());
    ShowFreeSpace();
    ColorNeededSpace();
  } catch (const std::exception&) {
  }
}

void TBrowse::DirectoryListBox1Change(TObject*) {
  const std::string volume = DirectoryListBox1->Drive();
  if (volume == DriveComboBox1->Drive()) return;
  DriveComboBox1->SetDrive(volume);
  // Also when the volume is not one to install to and the selector shows none.
  ShowFreeSpace();
  ColorNeededSpace();
}

void TBrowse::Edit1Change(TObject*) {
  // Letters and digits of any script and the blank; a mark combining with a letter or digit
  // belongs to it. Anything else empties the whole edit, which runs this filter once more.
  const std::u32string text = Utf8Chars(Edit1->Text());
  bool afterAlnum = false;
  for (const char32_t c : text) {
    if (IsCharAlphaNumeric(c)) {
      afterAlnum = true;
    } else if (c == U' ') {
      afterAlnum = false;
    } else if (!(afterAlnum && IsCombiningMark(c))) {
      Edit1->SetText("");
      return;
    }
  }
}

void TBrowse::Make_DirClick(TObject*) {
  if (Edit1->TextLength() == 0) return;
  const std::string path = JoinPath(DirectoryListBox1->Directory(), Edit1->Text());
  bool made = Os::CreateDir(path);
  if (made) {
    try {
      DirectoryListBox1->SetDirectory(path);
    } catch (const std::exception&) {
      // The folder stays on disk; the list stays where it was.
      made = false;
    }
  }
  if (!made) Application->MessageBox(kCannotCreateDir, Application->Title(), MB_OK | MB_ICONNONE);
  DirectoryListBox1->Update();
}

void TBrowse::Ok_ButtonClick(TObject*) {
  if (FreeMegabytes() < Install->FHDSpace) {
    Application->MessageBox(kNotEnoughSpace, Application->Title(), MB_OK | MB_ICONNONE);
    return;
  }
  // Every entry would fail in a folder the user cannot write; refused here, not after the run.
  if (!Os::CanCreateFileIn(DirectoryListBox1->Directory())) {
    Application->MessageBox(kCannotWrite, Application->Title(), MB_OK | MB_ICONNONE);
    return;
  }
  Install->FDestDir = DirectoryListBox1->Directory();
  FCancelled = false;
  // Set before the close request: a close that runs at once must already see it.
  FClosedByButton = true;
  Close();
}

void TBrowse::Cancel_ButtonClick(TObject*) {
  FClosedByButton = true;
  FCancelled = true;
  Close();
}
