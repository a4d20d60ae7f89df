// Archive library layer, container reader: the block headers of RAR 1.5-4.x and RAR 5 archives,
// volume sets, entry names, sizes, flags, checksums and the archive comment. Decoders never see
// the container; this reader is the one source of truth for what an archive holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Checksums.h"

namespace rar {

enum class Format { Rar4, Rar5 };

enum class LinkKind { None, UnixSymlink, WindowsSymlink, Junction, HardLink, FileCopy };

// How a container operation ended; the extraction layer maps these to the library's codes.
enum class Status {
  Ok,
  EndOfArchive,
  Damaged,           // a header or the data is broken or truncated
  NotRar,            // no signature, or the main header is broken
  OpenFailed,        // the archive or a volume cannot be opened
  ReadFailed,        // the file system reported a read error
  HeadersEncrypted,  // the headers are encrypted and no password is at hand
  VolumeAborted,     // the volume hook refused to go on
};

// A run of an entry's packed bytes inside one volume.
struct Segment {
  uint32_t volume = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// RAR 5 file encryption record, kept as stored so a decryptor can be added beside the decoders.
struct Rar5Encryption {
  uint32_t version = 0;
  uint32_t flags = 0;
  uint8_t kdfCount = 0;
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 16> iv{};
  bool hasCheck = false;
  std::array<uint8_t, 12> check{};
};

struct Entry {
  Format format = Format::Rar4;
  // The full name, UTF-8, with '/' between components, exactly as far as the archive gives it;
  // nothing is made safe here.
  std::string name;
  bool directory = false;
  LinkKind link = LinkKind::None;
  // Target of a RAR 5 redirection record. A RAR 4 symbolic link keeps its target in its data.
  std::string linkTarget;
  bool linkTargetIsDirectory = false;

  uint64_t unpackedSize = 0;
  bool unpackedSizeKnown = true;
  uint64_t packedSize = 0;  // of all parts read so far
  // Checksums of the unpacked data. For entries split across volumes they are only known once
  // the last part's header has been read (earlier parts carry a checksum of their packed data).
  bool hasCrc = false;
  uint32_t crc = 0;
  uint32_t storedCrc = 0;  // the CRC field of the first part's header, as stored
  bool hasBlake2 = false;
  std::array<uint8_t, 32> blake2{};

  // As stored: RAR 4 host 0 MS-DOS, 1 OS/2, 2 Win32, 3 Unix, 4 Mac OS, 5 BeOS; RAR 5 0 Windows, 1 Unix.
  uint8_t hostOS = 0;
  uint32_t attributes = 0;
  bool unixAttributes = false;  // attributes are a Unix mode, not Windows/DOS attribute bits
  uint32_t dosTime = 0;         // modification time in MS-DOS form, local time
  bool hasMtime = false;
  int64_t mtimeSec = 0;  // Unix time
  uint32_t mtimeNsec = 0;

  // Compression: RAR 4 unpack version (15, 20, 26, 29, 36); RAR 5 50 + algorithm version.
  int unpackVersion = 0;
  int method = 0;  // 0 stored .. 5 best
  uint64_t dictionarySize = 0;
  bool solid = false;  // decoding continues from the previous entry's state

  bool encrypted = false;
  bool hasSalt = false;  // RAR 3 key derivation salt
  std::array<uint8_t, 8> salt{};
  bool hasRar5Encryption = false;
  Rar5Encryption rar5Encryption;

  bool splitBefore = false;       // the first part read continues an entry of an earlier volume
  bool splitAfter = false;        // the entry continues in a later volume
  std::vector<Segment> segments;  // grows as the entry's parts are walked
};

// Packed form of the archive comment as found at open; decoding it is the caller's business.
struct CommentBlock {
  bool present = false;
  Format format = Format::Rar4;
  std::vector<uint8_t> packed;
  uint64_t unpackedSize = 0;
  int unpackVersion = 0;
  int method = 0;
  uint64_t dictionarySize = 0;
  int crcBits = 0;  // 0 none, 16 (old comments: low half of the CRC-32), 32
  uint32_t crc = 0;
  bool encrypted = false;
};

struct ArchiveInfo {
  Format format = Format::Rar4;
  bool volume = false;
  bool firstVolume = false;
  bool solid = false;
  bool newNumbering = false;  // volumes are called name.partN.rar
  bool locked = false;
  // The blocks after the main header (RAR 5: the main header too) are encrypted; Next() reads
  // them only once SetHeaderPassword has given a password. Until then a RAR 5 archive's flags
  // (volume, solid) are not known.
  bool headersEncrypted = false;
};

enum class VolumeEvent { Ask, Notify };
// Told before a volume is read (Notify) and asked when one cannot be found (Ask, when it may
// change the name). Returning false ends the operation.
using VolumeHook = std::function<bool(VolumeEvent event, std::string& name)>;

// MS-DOS date and time (local time, 2-second steps) to and from Unix time.
int64_t DosTimeToUnix(uint32_t dos);
uint32_t UnixToDosTime(int64_t t);

// The name of the volume that follows Name in a set.
std::string NextVolumeName(const std::string& name, bool newNumbering);

// Reads an archive (and its further volumes) front to back.
class Container {
 public:
  Container();
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Opens the archive, reads its main header and, when it follows, its comment (behind encrypted
  // headers only when the password was given before).
  Status Open(const std::string& path);
  const ArchiveInfo& Info() const;
  const CommentBlock& Comment() const;
  void SetVolumeHook(VolumeHook hook);
  // The password (UTF-8) that decrypts the headers of an archive whose headers are encrypted; it
  // may be given (or changed) before any call. A header that fails its checksum under it is
  // damaged, as a wrong password cannot be told from damage (RAR 5: nor one that fails the
  // archive's password check value).
  void SetHeaderPassword(const std::string& password);
  const std::string& VolumeName(uint32_t index) const;

  // Reads the next entry's header; the rest of the previous entry is passed over first. Service
  // blocks are passed over; volume ends lead into the next volume.
  Status Next();
  // The entry last read by Next; its parts, segments and final checksums fill in as its data is
  // read or skipped.
  const Entry& Current() const;

  // The current entry's packed bytes, joined across volumes: a positive count, 0 at the end of
  // the entry's data, or -1 after a failure that DataStatus() describes.
  ptrdiff_t ReadData(uint8_t* buf, size_t n);
  Status DataStatus() const;
  // Finds every later part of the current entry (opening the volumes that hold them) without
  // reading data, so that its segments, packed size and final checksums are complete. Reading
  // then starts from the first part again.
  Status WalkParts();
  // Moves past the current entry's data, walking its later parts without reading them.
  Status SkipData();
  // True once every part of the current entry has been found and its data consumed or skipped.
  bool DataDone() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rar
