// The information viewer: the package's information text in a terminal font.
#pragma once

#include "Forms.h"

class TNFO_Viewer : public TForm {
 public:
  explicit TNFO_Viewer(TComponent* AOwner);
  void FormCreate(TObject* Sender);
};

extern TNFO_Viewer* NFO_Viewer;
