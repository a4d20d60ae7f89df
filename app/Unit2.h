// The progress window: the installation run with its two gauges, start and abort.
#pragma once

#include "Controls.h"
#include "EnhLabel.h"
#include "Forms.h"

class TProgress : public TForm {
 public:
  explicit TProgress(TComponent* AOwner);

  TImage* Image1 = nullptr;
  TLabel* Files = nullptr;
  TLabel* Start_Button = nullptr;
  TLabel* Abort_Button = nullptr;
  TLabel95* Destination = nullptr;
  TGauge* ProgressBar = nullptr;
  TGauge* ProgressBar2 = nullptr;

  void FormShow(TObject* Sender);
  void StartClick(TObject* Sender);
  void AbortClick(TObject* Sender);
};

extern TProgress* Progress;
