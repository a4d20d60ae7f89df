// OS services layer, reading archive volumes: opening a file for reading, reading at an offset,
// telling two names of one file apart and closing it. The archive layer holds the descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace Os {

// Opens Path for reading and sets Size; -1 when it cannot be opened or is no regular file (a pipe
// in its place is refused at once instead of waiting for a writer). Size is left alone on failure.
int OpenRegularFile(const std::string& Path, uint64_t& Size);
// Reads up to Count bytes at Offset, trying again when a signal interrupts: the count read, 0 at
// the end of the file, -1 on an error.
ptrdiff_t ReadFileAt(int Fd, void* Buf, size_t Count, uint64_t Offset);
// The device and inode of an open file, the same for every name and link that leads to it;
// false when they cannot be read.
bool FileIdentity(int Fd, std::pair<uint64_t, uint64_t>& Id);
void CloseFile(int Fd);

}  // namespace Os
