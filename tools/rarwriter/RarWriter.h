// Archive library layer, writer: stored (uncompressed) RAR 4 and RAR 5 archives for tests, tools
// and the demo package, from the published format notes. Names are written exactly as given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RarContainer.h"

namespace rar {

struct WriterOptions {
  Format format = Format::Rar5;
  // Split the archive into volumes of at most this many bytes (0: one file). Volumes after the
  // first are named from the first: name.part1.rar, name.part2.rar ... or, with oldNaming,
  // name.rar, name.r00, name.r01 ...
  uint64_t volumeSize = 0;
  bool oldNaming = false;
  std::string comment;  // archive comment, stored uncompressed
  bool solid = false;   // mark the archive solid (the data stays stored)
  bool endMark = true;  // close the archive with its end block
  bool blake2 = false;  // RAR 5: BLAKE2sp checksums instead of CRC-32
};

struct EntryAttributes {
  uint32_t mode = 0644;       // Unix permission bits
  int64_t mtime = 946684800;  // Unix time (2000-01-01 by default, so archives are reproducible)
  bool encrypted = false;     // only the header mark: the data stays plain
  bool solid = false;         // the entry's solid mark
};

class Writer {
 public:
  Writer(const std::string& path, WriterOptions options = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool AddFile(const std::string& name, const std::string& data, const EntryAttributes& a = {});
  // An entry of size bytes that fill produces in order, a buffer at a time (for entries too big to
  // hold in memory). fill(buffer, count, offset) writes count bytes for position offset.
  bool AddStream(const std::string& name, uint64_t size,
                 const std::function<void(uint8_t* buf, size_t n, uint64_t offset)>& fill,
                 const EntryAttributes& a = {});
  bool AddDirectory(const std::string& name, const EntryAttributes& a = {0755});
  bool AddSymlink(const std::string& name, const std::string& target, const EntryAttributes& a = {0777});
  // RAR 5 only: a link to a folder as Windows stores it (host Windows, a directory entry, target
  // with backslashes as given).
  bool AddWindowsDirectoryLink(const std::string& name, const std::string& target);
  // RAR 5 only: a hard link to an entry added before.
  bool AddHardLink(const std::string& name, const std::string& target, const EntryAttributes& a = {});
  // Writes the end block and closes the last volume. False when anything failed.
  bool Close();

  const std::string& Error() const;
  const std::vector<std::string>& Volumes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rar
