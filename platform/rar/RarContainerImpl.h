// Archive library layer, container reader (private): the state of a Container and its parts,
// shared by the walk (RarContainer.cpp) and the RAR 4 and RAR 5 header readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RarContainer.h"
#include "RarNames.h"

namespace rar {

enum class BlockKind { File, Service, End, Main, Other };

struct Block {
  BlockKind kind = BlockKind::Other;
  uint64_t start = 0;
  uint64_t dataOffset = 0;  // first byte after the header
  uint64_t dataSize = 0;
  uint32_t flags = 0;  // RAR 4 head flags or RAR 5 header flags
  std::vector<uint8_t> header;
  // RAR 4: head type; RAR 5: header type.
  unsigned type = 0;
  // RAR 5: position and size of the type-specific fields and of the extra area in header.
  size_t bodyPos = 0;
  size_t extraPos = 0;
  size_t extraSize = 0;
  uint64_t next() const { return dataOffset + dataSize; }
};

// Returned by ReadBlock at the physical end of a volume.
constexpr int kEndOfVolume = 1;

struct Container::Impl {
  ArchiveInfo info;
  CommentBlock comment;
  VolumeHook hook;
  std::vector<std::string> volumes;
  std::vector<std::pair<uint64_t, uint64_t>> volumeFiles;  // device and inode of each volume
  uint32_t vol = 0;
  int fd = -1;
  uint64_t volSize = 0;
  uint64_t pos = 0;
  uint64_t firstVolumeNumber = 0;
  bool ended = false;
  Status sticky = Status::Ok;  // a failure that every later call repeats
  unsigned entriesSeen = 0;
  bool decryptHeaders = false;  // the blocks after this volume's main header are encrypted
  std::string headerPassword;
  // RAR 5 encrypted headers: the key's salt and iteration count, the password check, and whether
  // the first volume's main header still waits for a password.
  uint8_t headerSalt5[16] = {};
  unsigned headerKdf5 = 0;
  bool headerHasCheck5 = false;
  uint8_t headerCheck5[12] = {};
  bool mainPending5 = false;

  Entry cur;
  bool haveEntry = false;
  std::string curRawName;
  bool moreParts = false;  // the last part found so far continues in a later volume
  size_t segIndex = 0;     // segment being read
  uint64_t segPos = 0, segLeft = 0;
  int dataFd = -1;  // a volume other than the cursor's, opened again to read an earlier part
  uint32_t dataVol = 0;
  bool dataDone = true;
  Status dataStatus = Status::Ok;

  // The walk: volumes, blocks of either format, entries and their data (RarContainer.cpp).
  ~Impl();
  Status Fail(Status s);
  Status ReadAt(uint64_t off, void* buf, size_t n);
  Status OpenFile(const std::string& path, int& outFd, uint64_t& outSize);
  Status ReadVolumeStart(bool first);
  bool DataInside(const Block& b) const;
  Status MovePast(const Block& b);
  Status ReadBlock(Block& b, int& eov);
  bool ParseFile(const Block& b, Entry& e, std::string& rawName);
  bool EndHasNextVolume(const Block& b);
  void ReadCommentBlock();
  bool NewVolumeFile(int f);
  Status SwitchVolume();
  void StartEntry(const Block& b);
  Status Next();
  Status ContinueEntry();
  Status WalkParts();
  int FdFor(uint32_t volume);
  ptrdiff_t ReadData(uint8_t* buf, size_t n);
  Status SkipData();

  // RAR 1.5-4.x headers (Rar4Headers.cpp).
  Status ReadMain4(bool first);
  void ReadOldComment(const Block& b);
  Status ReadEncryptedHeader4(Block& b);
  Status ReadBlock4(Block& b, int& eov, bool checkCrc);
  bool ParseFile4(const Block& b, Entry& e, std::string& rawName);
  void ParseExtTime4(Bytes& r, Entry& e);

  // RAR 5 headers (Rar5Headers.cpp).
  Status ReadMain5(bool first);
  Status ReadEncryptedMain5(bool first);
  Status ParseMain5(const Block& b, bool first);
  Status ReadEncryptedHeader5(Block& b, uint64_t& dataOffset);
  Status ReadBlock5(Block& b, int& eov);
  bool ParseFile5(const Block& b, Entry& e, std::string& rawName);
  void ParseExtra5(const uint8_t* p, size_t n, Entry& e);
};

}  // namespace rar
