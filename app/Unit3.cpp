// The information viewer: the package's information text in a terminal font.
#include "Unit3.h"

TNFO_Viewer* NFO_Viewer = nullptr;

TNFO_Viewer::TNFO_Viewer(TComponent* AOwner) : TForm(AOwner) {
  SetName("NFO_Viewer");
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
}

void TNFO_Viewer::FormCreate(TObject*) {}
