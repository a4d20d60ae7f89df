// Structure-aware mutations of RAR archives for the archive fuzz target. Byte-level mutation
// rarely gets past the header checksums, and never sets a 64-bit size field to the one value
// that matters; these edits know where the blocks and their size fields are, aim sizes at the
// places a walk can be sent (another block, the block itself, the end of the file, past it,
// around the 64-bit range) and repair the header checksums afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace fuzz {

enum class ArchiveKind { None, Rar4, Rar5 };

// A block as a walk that trusts the declared sizes sees it.
struct ArchiveBlock {
  size_t start = 0;
  size_t headerSize = 0;  // the whole header, checksum included
  uint64_t dataSize = 0;
  unsigned type = 0;
};

struct ArchiveLayout {
  ArchiveKind kind = ArchiveKind::None;
  size_t firstBlock = 0;  // just past the signature
  std::vector<ArchiveBlock> blocks;
};

// The blocks from the signature on, up to the first one whose header does not fit in the file
// or whose successor would not lie further on. Checksums are not looked at.
ArchiveLayout Layout(const uint8_t* data, size_t size);

// Sets the header checksum of every block of the layout to what its bytes give. Stops at an
// encrypted header: what follows is not plain.
void RepairChecksums(uint8_t* data, size_t size);

// Data sizes worth trying anywhere: zero, one, powers of two near the field widths, all ones.
std::vector<uint64_t> PlainDataSizes();

// Places worth sending the walk to from block `index`: the signature, the first block, the start
// of any block up to and including this one, the end of the file and either side of it.
std::vector<uint64_t> Targets(const ArchiveLayout& layout, size_t index, size_t fileSize);

// Gives block `index` the data size `value`, widening the field where the format allows (the
// large-file fields of a RAR 1.5-4.x file header, a longer number in RAR 5), and repairs the
// checksums. Returns the new size of the archive, or 0 when the edit does not fit in maxSize
// or the block cannot hold such a size.
size_t SetDataSize(uint8_t* data, size_t size, size_t maxSize, size_t index, uint64_t value);

// Sets block `index`'s data size so that the next block's position, computed in 64 bits as a
// walk that trusts it would, is `target`: past the end, or wrapped around to an earlier place.
// Returns what SetDataSize returns.
size_t AimNext(uint8_t* data, size_t size, size_t maxSize, size_t index, uint64_t target);

// One structural edit chosen by rng: a plain data size or one aimed at a target, a header size off
// by a little, or a flag bit of a block flipped; checksums repaired. Returns the new size, or
// 0 when the input is no archive this knows.
size_t MutateArchive(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& rng);

}  // namespace fuzz
