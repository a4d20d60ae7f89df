// The destination dialog: drive, folder, free space against the space needed.
#include "Unit1.h"

TBrowse* Browse = nullptr;

TBrowse::TBrowse(TComponent* AOwner) : TForm(AOwner) {
  SetName("Browse");
  SetCaption("Zindra Installer");
  SetBorderNone(true);
  SetClientSize(250, 270);
  OnClose = [this](TObject*, TCloseAction&) {
    if (ModalResult() != mrOk) FCancelled = true;
  };
}


std::string TBrowse::JoinPath(const std::string& Directory, const std::string& Name) {
  return Directory == "/" ? Directory + Name : Directory + "/" + Name;
}
