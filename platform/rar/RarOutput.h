// Archive library layer: where extraction writes. Every file operation of the extraction goes
// through OutputFiles, the OS services' destination files: the disk, or a tree in memory that a
// test or fuzz target puts in its place. Users of this header link zindra_os as well.
#pragma once

#include <chrono>

#include "DestinationFiles.h"
#include "RarIdle.h"
#include "UnRAR.h"

namespace rar {

// Write is called on the handle's writer thread, at the same time as the other operations but
// never on a descriptor they use.
using OutputFiles = Os::DestinationFiles;

// The real file system.
OutputFiles& DiskOutput();

// Benchmarks only: from now on every write to the real file system takes at least
// size / bytesPerSecond seconds, as on a slow stick or network folder (0 turns it off).
void SetDiskWriteThrottle(double bytesPerSecond);

// Tests only: told the longest time of each slice of waiting for the writer thread before the
// slice, and zero once the wait is over.
void SetWaitSliceObserver(void (*observer)(std::chrono::microseconds bound));

}  // namespace rar

// Extraction of the handle's entries goes to Output from now on (the disk when null). Output
// must outlive the handle.
void RARSetOutputFiles(RARHandle hArcData, rar::OutputFiles* Output);
