// Archive library layer: the caller's window goes on while extraction waits for its writes.
#pragma once

#include "UnRAR.h"

// Called on the caller's thread while the extraction waits for its writes to reach the disk (no
// free block to fill, or the end of an entry), after every slice of at most 10 ms of waiting, so
// that the caller can let pending messages run. It must not call back into the handle.
using IDLEPROC = void (*)();
void RARSetIdleProc(RARHandle hArcData, IDLEPROC IdleProc);
