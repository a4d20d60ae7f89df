// The progress window: the installation run with its two gauges, start and abort.
#pragma once

#include "Forms.h"

class TProgress : public TForm {
 public:
  explicit TProgress(TComponent* AOwner);
};

extern TProgress* Progress;
