// The progress window: the installation run with its two gauges, start and abort.
#include "Unit2.h"

TProgress* Progress = nullptr;

TProgress::TProgress(TComponent* AOwner) : TForm(AOwner) {
  SetName("Progress");
  SetCaption("Zindra Installer");
  SetBorderNone(true);
  SetClientSize(350, 100);
}
