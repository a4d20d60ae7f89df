// Archive library layer: the disk behind the extraction's file operations is the OS services'.
#include "RarOutput.h"

namespace rar {

OutputFiles& DiskOutput() {
  return Os::DiskDestination();
}

void SetDiskWriteThrottle(double bytesPerSecond) {
  Os::SetDiskWriteThrottle(bytesPerSecond);
}

}  // namespace rar
