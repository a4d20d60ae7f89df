// Seed inputs for the fuzz targets: small archives made with the project's writer (every kind of
// entry, both formats, the hostile names and links), and the packed data of the compressed
// entries of the shared archives, framed as the two decoder targets read their input.
// Usage: zindra-fuzz-seeds <output folder> [shared fixtures folder]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RarContainer.h"
#include "RarWriter.h"

namespace fs = std::filesystem;

namespace {

// Fills n bytes with letters from 'a' to 'g' chosen by an xorshift generator, so the same n and
// seed always give the same text. The +1 keeps seed 0 from starting at a zero state, which
// xorshift would never leave.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 7);  // compressible, not constant
  }
  return s;
}

// Writes every archive once per format into dir, with a "rar4-" or "rar5-" prefix on the name.
// That gives eight archives in RAR 4 and nine in RAR 5, since "blake2" is only made for RAR 5, so
// the count returned is 17.
int WriterSeeds(const fs::path& dir) {
  fs::create_directories(dir);
  int count = 0;
  for (const rar::Format format : {rar::Format::Rar4, rar::Format::Rar5}) {
    const std::string tag = format == rar::Format::Rar4 ? "rar4-" : "rar5-";
    // The options come in by value, so setting the format here leaves the caller's options
    // untouched. Close runs before the count goes up.
    auto make = [&](const std::string& name, rar::WriterOptions o, auto&& fill) {
      o.format = format;
      rar::Writer w((dir / (tag + name + ".rar")).string(), o);
      fill(w);
      w.Close();
      ++count;
    };
    make("files", {}, [](rar::Writer& w) {
      w.AddFile("readme.txt", "hello\r\n");
      w.AddFile("empty", "");
      w.AddFile("bin/app.bin", Pattern(3000, 1));
    });
    make("folders", {}, [](rar::Writer& w) {
      w.AddDirectory("docs");
      w.AddDirectory("docs/deep/er");
      w.AddFile("docs/deep/er/x.txt", "x");
    });
    make("links", {}, [&](rar::Writer& w) {
      w.AddFile("f", "target");
      w.AddSymlink("sub/inside", "../f");
      w.AddSymlink("up", "../outside");
      w.AddSymlink("abs", "/etc/passwd");
      w.AddDirectory("d");
      w.AddSymlink("s", "d");
      w.AddFile("s/through.txt", "through a link");
      // The hard link is added only to the RAR 5 archive.
      if (format == rar::Format::Rar5) w.AddHardLink("hl", "f");
    });
    make("names", {}, [](rar::Writer& w) {
      w.AddFile("../evil.txt", "1");
      w.AddFile("/abs/evil.txt", "2");
      w.AddFile("C:\\win\\evil.txt", "3");
      w.AddFile("a/../../evil.txt", "4");
      w.AddFile("ünïcode/名前.txt", "5");
      w.AddFile(std::string(300, 'n'), "6");
    });
    rar::WriterOptions commented;
    commented.comment = "A comment\r\nof two lines";
    make("comment", commented, [](rar::Writer& w) { w.AddFile("a.txt", "a"); });
    rar::WriterOptions solid;
    solid.solid = true;
    // The archive is flagged solid, and so is the second entry's attributes, so "two" follows on
    // from "one".
    make("solid", solid, [](rar::Writer& w) {
      rar::EntryAttributes a;
      a.solid = true;
      w.AddFile("one", "1111");
      w.AddFile("two", "2222", a);
    });
    rar::WriterOptions open;
    // This archive is written without its end mark.
    open.endMark = false;
    make("noend", open, [](rar::Writer& w) { w.AddFile("a", "a"); });
    make("encrypted", {}, [](rar::Writer& w) {
      rar::EntryAttributes a;
      a.encrypted = true;
      w.AddFile("secret", "plain", a);
      w.AddFile("open", "open");
    });
    if (format == rar::Format::Rar5) {
      rar::WriterOptions b;
      b.blake2 = true;
      make("blake2", b, [](rar::Writer& w) { w.AddFile("b", Pattern(500, 2)); });
    }
  }
  return count;
}

// The decoder target's frame: version and window in the first byte, the declared size in the
// next three (the top bit of the second byte: size unknown), then the packed data.
int LegacySeeds(const fs::path& shared, const fs::path& dir) {
  fs::create_directories(dir);
  int count = 0;
  std::error_code ec;
  for (const char* sub : {"rar", "rar-legacy"}) {
    for (const auto& f : fs::directory_iterator(shared / sub, ec)) {
      if (f.path().extension() != ".rar") continue;
      rar::Container c;
      if (c.Open(f.path().string()) != rar::Status::Ok) continue;
      // Reads at most 64 entries from each fixture archive.
      for (int i = 0; i < 64 && c.Next() == rar::Status::Ok; ++i) {
        const rar::Entry& e = c.Current();
        int index = -1;
        // The entry's position in this table becomes the low three bits of the first byte. An
        // unpack version not in the table leaves index at -1, and the entry is skipped below.
        const int versions[5] = {15, 20, 26, 29, 36};
        for (int k = 0; k < 5; ++k)
          if (e.unpackVersion == versions[k]) index = k;
        if (e.format != rar::Format::Rar4 || e.method == 0 || e.encrypted || e.solid || e.splitAfter || index < 0 ||
            e.packedSize > (256u << 10) || e.unpackedSize >= (1u << 23))
          continue;
        // Finds the smallest window from 0 to 6 for which 64 KiB shifted left by window covers the
        // dictionary, and stops at 6. For example, 1 MiB gives 4 and 4 MiB gives 6.
        unsigned window = 0;
        while (window < 6 && (uint64_t{64} << 10 << window) < e.dictionarySize) ++window;
        std::string seed;
        seed += static_cast<char>(index | (window << 3));
        // The declared size goes in big-endian over three bytes. Since unpackedSize is below 1 <<
        // 23, the top bit of the second byte stays clear, which marks the size as known.
        seed += static_cast<char>(e.unpackedSize >> 16);
        seed += static_cast<char>(e.unpackedSize >> 8);
        seed += static_cast<char>(e.unpackedSize);
        std::vector<uint8_t> buf(64 << 10);
        // Packed data is appended until ReadData returns zero or less. A negative result drops
        // this seed.
        ptrdiff_t r;
        while ((r = c.ReadData(buf.data(), buf.size())) > 0) seed.append(reinterpret_cast<char*>(buf.data()), r);
        if (r < 0) continue;
        // The seed file is named after the archive's stem and the entry's index, so seeds from
        // different archives do not clash.
        const std::string name = f.path().stem().string() + "-" + std::to_string(i);
        std::ofstream(dir / name, std::ios::binary) << seed;
        ++count;
      }
    }
  }
  return count;
}

// The libarchive decoder target's frame: format, method and dictionary in the first byte, the
// declared size in the next three, then the packed data of a compressed RAR 5 or RAR 2.9 entry.
int DecoderSeeds(const fs::path& shared, const fs::path& dir) {
  fs::create_directories(dir);
  int count = 0;
  std::error_code ec;
  for (const char* sub : {"rar", "rar-legacy"}) {
    for (const auto& f : fs::directory_iterator(shared / sub, ec)) {
      if (f.path().extension() != ".rar") continue;
      rar::Container c;
      if (c.Open(f.path().string()) != rar::Status::Ok) continue;
      for (int i = 0; i < 64 && c.Next() == rar::Status::Ok; ++i) {
        const rar::Entry& e = c.Current();
        const bool rar5 = e.format == rar::Format::Rar5;
        if (e.method == 0 || e.encrypted || e.solid || e.splitAfter || e.splitBefore ||
            e.unpackVersion != (rar5 ? 50 : 29) || e.packedSize > (256u << 10) || e.unpackedSize >= (1u << 23))
          continue;
        // Picks a dictionary code from 0 to 7 for which 128 KiB shifted left by dict covers the
        // entry's dictionary. For example, 4 MiB gives 5.
        unsigned dict = 0;
        while (dict < 7 && (uint64_t{128} << 10 << dict) < e.dictionarySize) ++dict;
        std::string seed;
        // Bit 0 marks RAR 5, bits 1 to 3 hold (method - 1) % 5 and bits 4 to 6 hold the dictionary
        // code. Entries with method 0 were already skipped, so the subtraction starts at 1.
        seed += static_cast<char>((rar5 ? 1 : 0) | (((e.method - 1) % 5) << 1) | (dict << 4));
        seed += static_cast<char>(e.unpackedSize >> 16);
        seed += static_cast<char>(e.unpackedSize >> 8);
        seed += static_cast<char>(e.unpackedSize);
        std::vector<uint8_t> buf(64 << 10);
        ptrdiff_t r;
        while ((r = c.ReadData(buf.data(), buf.size())) > 0) seed.append(reinterpret_cast<char*>(buf.data()), r);
        if (r < 0) continue;
        std::ofstream(dir / (f.path().stem().string() + "-" + std::to_string(i)), std::ios::binary) << seed;
        ++count;
      }
    }
  }
  return count;
}

// The RAR 5 targets' frames: the dictionary in the first byte (plain target: its low four bits;
// differential target: modulo 10), the declared size in the next three, for the differential
// target the CRC-32 in the next four, then the packed data of a compressed non-solid RAR 5 entry.
int Rar5Seeds(const fs::path& shared, const fs::path& plain, const fs::path& diff) {
  fs::create_directories(plain);
  fs::create_directories(diff);
  int count = 0;
  std::error_code ec;
  for (const char* sub : {"rar", "rar-legacy"}) {
    for (const auto& f : fs::directory_iterator(shared / sub, ec)) {
      if (f.path().extension() != ".rar") continue;
      rar::Container c;
      if (c.Open(f.path().string()) != rar::Status::Ok) continue;
      for (int i = 0; i < 64 && c.Next() == rar::Status::Ok; ++i) {
        const rar::Entry& e = c.Current();
        // Only entries whose parts WalkParts reaches without error are kept. The size must be
        // below 1 << 24 so it fits the three size bytes.
        if (e.format != rar::Format::Rar5 || e.method == 0 || e.encrypted || e.solid || e.directory ||
            e.unpackVersion != 50 || !e.hasCrc || e.unpackedSize >= (1u << 24) || c.WalkParts() != rar::Status::Ok)
          continue;
        // The code can reach 15, so it still fits the plain target's low four bits.
        unsigned dict = 0;
        while (dict < 15 && (uint64_t{128} << 10 << dict) < e.dictionarySize) ++dict;
        std::string packed;
        std::vector<uint8_t> buf(64 << 10);
        ptrdiff_t r;
        while ((r = c.ReadData(buf.data(), buf.size())) > 0) packed.append(reinterpret_cast<char*>(buf.data()), r);
        // Packed data over 200 KiB is dropped along with read errors.
        if (r < 0 || packed.size() > (200u << 10)) continue;
        std::string size;
        size += static_cast<char>(e.unpackedSize >> 16);
        size += static_cast<char>(e.unpackedSize >> 8);
        size += static_cast<char>(e.unpackedSize);
        std::string crc;
        // The CRC-32 goes in least significant byte first.
        for (int k = 0; k < 4; ++k) crc += static_cast<char>(e.crc >> (8 * k));
        const std::string name = f.path().stem().string() + "-" + std::to_string(i);
        // Both seeds share one name: the plain one has the dictionary code as is, the differential
        // one has it modulo 10 followed by the CRC.
        std::ofstream(plain / name, std::ios::binary) << static_cast<char>(dict) << size << packed;
        std::ofstream(diff / name, std::ios::binary) << static_cast<char>(dict % 10) << size << crc << packed;
        ++count;
      }
    }
  }
  return count;
}

}  // namespace

// Takes the output folder, which is required, and a shared fixtures folder, which is optional.
// Without the second argument only the written archives are made. A missing output folder prints
// the usage and exits with code 2.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder> [shared fixtures folder]\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  // Each kind of seed goes to its own subfolder of the output folder. The RAR 5 seeds fill both
  // "rar5" and "rar5diff".
  const int archives = WriterSeeds(out / "unrar");
  const int legacy = argc > 2 ? LegacySeeds(argv[2], out / "legacy") : 0;
  const int decoder = argc > 2 ? DecoderSeeds(argv[2], out / "decoder") : 0;
  const int rar5 = argc > 2 ? Rar5Seeds(argv[2], out / "rar5", out / "rar5diff") : 0;
  std::printf("seeds: %d written archives, %d packed RAR 1.5-4.x streams, %d for libarchive, %d RAR 5 streams\n",
              archives, legacy, decoder, rar5);
  return 0;
}
