// Archive library layer: the RAR 2.9 compression method (unpack versions 29 and 36): LZ blocks
// with Huffman tables that may reuse the previous ones, PPMd blocks, and filters.
#include <algorithm>
#include <cstring>

#include "RarUnpackState.h"

namespace rar {

namespace {

// Main symbols: 0..255 literals, 256 block end, 257 filter, 258 repeat, 259..262 old distances,
// 263..270 short matches, and 271..298 long lengths.
constexpr int kMainSymbols = 299;
constexpr int kDistSymbols = 60;
// Sixteen values for the low four distance bits, plus 16, which repeats the previous value.
constexpr int kLowSymbols = 17;
constexpr int kRepSymbols = 28;
constexpr int kTableSize = kMainSymbols + kDistSymbols + kLowSymbols + kRepSymbols;

using codes::kDist;
using codes::kLenBase;
using codes::kLenBits;
using codes::kShortBase;
using codes::kShortBits;

constexpr uint32_t kFlushMargin = 0x1000;
// These cap the queued filters and the stored programs; AddFilter rejects a command that would
// pass either cap.
constexpr size_t kMaxPendingFilters = 8192;
constexpr size_t kMaxPrograms = 1024;

// MSB-first reader over a filter command's bytes; reads past the end give zeros.
class ArrayBits {
 public:
  ArrayBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Peek16() const {
    uint32_t v = 0;
    const size_t byte = pos_ >> 3;
    // Three bytes are read so that any bit offset still yields 16 bits; bits past the end read as
    // 0.
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (byte + k < size_ ? data_[byte + k] : 0);
    return (v >> (8 - (pos_ & 7))) & 0xffff;
  }
  void Skip(unsigned n) { pos_ += n; }
  // Since reads past the end quietly give zeros, callers check this once they have finished
  // reading.
  bool Overrun() const { return pos_ > size_ * 8; }

  // The variable-length numbers of filter commands: 4, 8, 16 or 32 bits after a 2-bit tag.
  uint32_t Number() {
    uint32_t v = Peek16();
    switch (v & 0xc000) {
      case 0:
        Skip(6);
        // For example, 0x2800 has tag 00 and the next four bits 1010, so it returns 10 and uses 6
        // bits.
        return (v >> 10) & 0xf;
      case 0x4000:
        // An 8-bit value whose top four bits are zero instead takes the following 8 bits as a
        // negative number, 0xffffff00 | b, using 14 bits in all.
        if ((v & 0x3c00) == 0) {
          Skip(14);
          return 0xffffff00u | ((v >> 2) & 0xff);
        }
        Skip(10);
        return (v >> 6) & 0xff;
      case 0x8000:
        Skip(2);
        v = Peek16();
        Skip(16);
        return v;
      default: {
        Skip(2);
        const uint32_t hi = Peek16();
        Skip(16);
        const uint32_t lo = Peek16();
        Skip(16);
        return (hi << 16) | lo;
      }
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class PpmInput : public ByteInput {
 public:
  explicit PpmInput(BitInput& in) : in_(in) {}
  int GetByte() override {
    const int b = in_.ReadByte();
    // Unpack29 counts these reads past the end and calls the data damaged once there are more than
    // 8.
    if (b < 0) ++pastEnd;
    return b;
  }
  int pastEnd = 0;

 private:
  BitInput& in_;
};

}  // namespace

void LegacyUnpacker::Impl::Init29(bool solid) {
  if (solid) return;
  tablesRead = false;
  ppmBlock = false;
  // A new stream has no model to continue: its first PPM block must start one.
  if (ppm) ppm->Forget();
  // The escape character starts at 2 until a PPM header changes it.
  ppmEsc = 2;
  std::memset(oldTable, 0, sizeof(oldTable));
  std::memset(oldDist, 0, sizeof(oldDist));
  lastLength = 0;
  prevLowDist = 0;
  lowDistReps = 0;
  // A non-solid stream carries over no filter programs or queued blocks.
  programs.clear();
  pending.clear();
  lastProgram = 0;
}

bool LegacyUnpacker::Impl::ReadTables29() {
  // Each block header starts on a byte boundary.
  in.AlignByte();
  in.Fill();
  const uint32_t head = in.Peek16();
  if (head & 0x8000) {
    // PPM block: a flags byte (whose top bit is the block type), the model size when a new
    // model starts, the escape character when it changes, then the range decoder's bytes.
    const int flags = in.ReadByte();
    int maxMb = 0;
    if (flags & 0x20) {
      maxMb = in.ReadByte();
      if (maxMb < 0) return false;
    }
    if (flags & 0x40) {
      const int esc = in.ReadByte();
      if (esc < 0) return false;
      ppmEsc = esc;
    }
    if (!ppm) ppm = std::make_unique<PpmdDecoder>();
    if (flags & 0x20) {
      // The order is the low five bits plus one; above 16 it is stretched: 20 gives 21, then 16 +
      // 5 * 3 = 31.
      int order = (flags & 0x1f) + 1;
      if (order > 16) order = 16 + (order - 16) * 3;
      if (order == 1) {
        error = "PPM block with model order 1";
        return false;
      }
      // The model gets maxMb + 1 MiB: a size byte of 24 gives 25 MiB.
      if (!ppm->Restart(order, (size_t(maxMb) + 1) << 20)) {
        error = "PPM model could not be set up";
        return false;
      }
    } else if (!ppm->HasModel()) {
      error = "PPM block continues a model that does not exist";
      return false;
    }
    PpmInput pin(in);
    if (!ppm->StartDecoding(pin)) {
      error = "PPM block could not start";
      return false;
    }
    ppmBlock = true;
    tablesRead = true;
    return true;
  }

  ppmBlock = false;
  // The repeated low distance bits never carry across LZ blocks.
  prevLowDist = 0;
  lowDistReps = 0;
  if (!(head & 0x4000)) std::memset(oldTable, 0, sizeof(oldTable));
  in.Skip(2);

  uint8_t levelLengths[20];
  // A 15 is followed by a 4-bit count. A count of 0 means a real length of 15; otherwise it means
  // count + 2 zeros, so 15 then 3 gives 5 zeros.
  for (int i = 0; i < 20;) {
    const uint32_t len = in.Bits(4);
    if (len == 15) {
      uint32_t zeros = in.Bits(4);
      if (zeros == 0) {
        levelLengths[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < 20; --zeros) levelLengths[i++] = 0;
      }
    } else {
      levelLengths[i++] = uint8_t(len);
    }
  }
  if (!bd.Build(levelLengths, 20)) return false;

  uint8_t table[kTableSize];
  for (int i = 0; i < kTableSize;) {
    if (in.NeedFill()) {
      in.Fill();
      if (in.Overrun()) return false;
    }
    const int sym = bd.Decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      table[i] = uint8_t((sym + oldTable[i]) & 0xf);
      ++i;
    } else if (sym < 18) {
      // Symbol 16 repeats the previous length 3..10 times and 17 repeats it 11..138 times; 18 and
      // 19 write zeros the same way.
      uint32_t n = sym == 16 ? in.Bits(3) + 3 : in.Bits(7) + 11;
      if (i == 0) return false;
      for (; n > 0 && i < kTableSize; --n, ++i) table[i] = table[i - 1];
    } else {
      uint32_t n = sym == 18 ? in.Bits(3) + 3 : in.Bits(7) + 11;
      for (; n > 0 && i < kTableSize; --n) table[i++] = 0;
    }
  }
  if (in.Overrun()) return false;
  std::memcpy(oldTable, table, kTableSize);
  // The four decoders take consecutive slices of the one table, in the order of oldTable.
  if (!ld.Build(table, kMainSymbols) || !dd.Build(table + kMainSymbols, kDistSymbols) ||
      !ldd.Build(table + kMainSymbols + kDistSymbols, kLowSymbols) ||
      !rd.Build(table + kMainSymbols + kDistSymbols + kLowSymbols, kRepSymbols)) {
    return false;
  }
  tablesRead = true;
  return true;
}

bool LegacyUnpacker::Impl::AddFilter(const uint8_t* cmd, size_t size) {
  // Flags: 0x80 names a program (0 clears all), 0x40 adds 258 to the start, 0x20 sends a length,
  // and 0x10 sends register values. ReadFilter29 passes at least 2 bytes.
  const uint8_t first = cmd[0];
  ArrayBits bits(cmd + 1, size - 1);
  size_t index = lastProgram;
  if (first & 0x80) {
    const uint32_t n = bits.Number();
    if (n == 0) {
      programs.clear();
      pending.clear();
      index = 0;
    } else {
      index = n - 1;
    }
  }
  // A program number may equal the count, which appends a program, but may not pass it: with 3
  // programs, n = 4 adds one and n = 5 is rejected.
  if (index > programs.size() || index >= kMaxPrograms) return false;
  lastProgram = index;
  const bool isNew = index == programs.size();
  if (isNew) {
    programs.emplace_back();
  } else {
    // A reused program counts its runs; the count goes to register 5.
    programs[index].execCount++;
  }
  FilterProgram& prog = programs[index];

  uint32_t blockStart = bits.Number();
  if (first & 0x40) blockStart += 258;
  // Without its own length the block reuses this program's last length.
  const uint32_t blockLength = (first & 0x20) ? bits.Number() : prog.lastLength;
  prog.lastLength = blockLength;

  PendingFilter f;
  f.params.regs[3] = 0x3c000;
  f.params.regs[4] = blockLength;
  f.params.regs[5] = prog.execCount;
  if (first & 0x10) {
    // The top 7 bits form a mask, and bit r set means register r is sent.
    const uint32_t initMask = bits.Peek16() >> 9;
    bits.Skip(7);
    for (int r = 0; r < 7; ++r) {
      if (initMask & (1u << r)) f.params.regs[r] = bits.Number();
    }
  }
  if (isNew) {
    // Only a new program carries bytecode. Its kind is found once and stored, so later calls reuse
    // it.
    const uint32_t codeSize = bits.Number();
    if (codeSize == 0 || codeSize >= 0x10000) return false;
    std::vector<uint8_t> code(codeSize);
    for (uint32_t k = 0; k < codeSize; ++k) {
      code[k] = uint8_t(bits.Peek16() >> 8);
      bits.Skip(8);
    }
    if (bits.Overrun()) return false;
    prog.kind = IdentifyFilterProgram(code.data(), code.size());
    if (prog.kind == FilterKind::Unknown) {
      error = "filter program that is not a standard RAR filter";
      return false;
    }
  }
  // Global data for the program is ignored: no standard filter reads it.
  if (bits.Overrun()) return false;
  if (blockLength == 0 || blockLength >= kFilterMemory || pending.size() >= kMaxPendingFilters) return false;
  // The start is relative to the decode position: at unpPos 1000 a blockStart of 10 puts the block
  // at absolute 1010.
  f.start = unpPos + (blockStart & mask);
  f.length = blockLength;
  f.kind = prog.kind;
  pending.push_back(f);
  return true;
}

bool LegacyUnpacker::Impl::ReadFilter29(bool fromPpm) {
  std::vector<uint8_t> cmd;
  if (fromPpm) {
    PpmInput pin(in);
    auto next = [&]() { return ppm->DecodeChar(pin); };
    const int first = next();
    if (first < 0) return false;
    // The low three bits give the command length minus one. A 6 there means a byte follows holding
    // length - 7, and a 7 means a 16-bit length follows.
    uint32_t length = (first & 7) + 1;
    if (length == 7) {
      const int b = next();
      if (b < 0) return false;
      length = uint32_t(b) + 7;
    } else if (length == 8) {
      const int hi = next();
      const int lo = next();
      if (hi < 0 || lo < 0) return false;
      length = uint32_t(hi) * 256 + uint32_t(lo);
    }
    cmd.resize(length + 1);
    cmd[0] = uint8_t(first);
    for (uint32_t k = 0; k < length; ++k) {
      const int b = next();
      if (b < 0) return false;
      cmd[k + 1] = uint8_t(b);
    }
  } else {
    const uint32_t first = in.Bits(8);
    uint32_t length = (first & 7) + 1;
    if (length == 7) {
      length = in.Bits(8) + 7;
    } else if (length == 8) {
      length = in.Bits(16);
    }
    cmd.resize(length + 1);
    cmd[0] = uint8_t(first);
    for (uint32_t k = 0; k < length; ++k) {
      // A command can reach 65535 bytes, so the input is refilled while it is read.
      if (in.NeedFill()) {
        in.Fill();
        if (in.Overrun()) return false;
      }
      cmd[k + 1] = uint8_t(in.Bits(8));
    }
  }
  // A command needs its flags byte and at least one more; a 16-bit length of 0 fails here.
  if (cmd.size() < 2) return false;
  return AddFilter(cmd.data(), cmd.size());
}

Stop LegacyUnpacker::Impl::Unpack29() {
  auto damaged = [&](const char* why) {
    if (error.empty()) error = why;
    return Stop::Damaged;
  };
  if (!tablesRead && !ReadTables29()) return damaged("bad block header");
  const uint64_t windowLimit = window.size() - kFlushMargin;
  // A sound stream ends at the size its header declares, give or take a few symbols decoded from
  // the last byte's padding. The entry's bytes are complete well before this limit; decoding on
  // only burns time (a model can spin out megabytes from a few bytes of junk).
  constexpr uint64_t kOverrunSlack = 4096;
  // The limit saturates instead of wrapping, for sizes near the top of the range.
  const uint64_t outputLimit =
      entrySize > UINT64_MAX - entryStart - kOverrunSlack ? UINT64_MAX : entryStart + entrySize + kOverrunSlack;
  // A single reader for the whole call makes pastEnd count every read past the end in this entry.
  PpmInput pin(in);
  // One comparison per symbol: the next flush comes at the flush step, before the window fills
  // up, or once the output passes its limit, whichever is first. A filter block still open at a
  // flush holds back its bytes until it is complete.
  auto nextFlushAfter = [&]() { return std::min({unpPos + kFlushStep, wrPos + windowLimit, outputLimit + 1}); };
  uint64_t nextFlush = nextFlushAfter();

  for (;;) {
    if (in.NeedFill()) {
      in.Fill();
      if (in.ReadError()) return Stop::ReadFailed;
      // A PPM block keeps going on exhausted input, because the range decoder can still yield
      // symbols; pastEnd bounds how far it goes.
      if (!ppmBlock && in.Exhausted()) break;
    }
    if (unpPos >= nextFlush) {
      if (!Flush29()) return cancelled ? Stop::Cancelled : damaged("bad filter");
      // An open filter block can hold back bytes at a flush. If those held bytes still fill the
      // window, going on would overwrite them.
      if (unpPos - wrPos >= windowLimit) return damaged("filter block larger than the window");
      if (unpPos > outputLimit) return Stop::Overran;
      nextFlush = nextFlushAfter();
    }

    if (ppmBlock) {
      const int ch = ppm->DecodeChar(pin);
      if (ch < 0 || pin.pastEnd > 8) return damaged("damaged PPM data");
      // The escape character introduces a control code; any other character is a literal.
      if (ch != ppmEsc) {
        PutByte(uint8_t(ch));
        continue;
      }
      const int code = ppm->DecodeChar(pin);
      switch (code) {
        case 0:  // end of the PPM block: a new block header follows
          if (!ReadTables29()) return damaged("bad block header");
          continue;
        case 2:  // end of the entry; a solid successor starts with a block header
          tablesRead = false;
          goto done;
        case 3:
          if (!ReadFilter29(true)) return damaged("bad filter");
          continue;
        // Three bytes give a big-endian distance and one more gives the length: 0, 1, 0 and then 5
        // copy 37 bytes from 258 back.
        case 4: {
          uint32_t dist = 0;
          for (int k = 0; k < 3; ++k) {
            const int b = ppm->DecodeChar(pin);
            if (b < 0) return damaged("damaged PPM data");
            dist = (dist << 8) | uint32_t(b);
          }
          const int len = ppm->DecodeChar(pin);
          if (len < 0) return damaged("damaged PPM data");
          CopyMatch(uint32_t(len) + 32, dist + 2);
          continue;
        }
        // This repeats the previous byte len + 4 times.
        case 5: {
          const int len = ppm->DecodeChar(pin);
          if (len < 0) return damaged("damaged PPM data");
          CopyMatch(uint32_t(len) + 4, 1);
          continue;
        }
        case -1:
          return damaged("damaged PPM data");
        // Any other code after an escape outputs the escape character itself.
        default:
          PutByte(uint8_t(ch));
          continue;
      }
    }

    const int sym = ld.Decode(in);
    if (sym < 256) {
      if (sym < 0) return damaged("invalid code");
      PutByte(uint8_t(sym));
      continue;
    }
    if (sym >= 271) {
      const int ls = sym - 271;
      uint32_t length = kLenBase[ls] + 3u;
      if (kLenBits[ls]) length += in.Bits(kLenBits[ls]);
      const int ds = dd.Decode(in);
      if (ds < 0) return damaged("invalid distance code");
      uint32_t dist = kDist.base[ds] + 1;
      const unsigned bits = kDist.bits[ds];
      // Slots 10 and up carry at least four extra bits. The top bits, if any, come first, shifted
      // past the low four.
      if (ds > 9) {
        // Wide distances send their lowest four bits through a table of their own, which
        // can repeat its last value without sending it again.
        if (bits > 4) dist += in.Bits(bits - 4) << 4;
        if (lowDistReps > 0) {
          --lowDistReps;
          dist += prevLowDist;
        } else {
          const int low = ldd.Decode(in);
          if (low < 0) return damaged("invalid distance code");
          if (low == 16) {
            // Code 16 reuses the previous low bits now and for the next 15 wide distances without
            // reading them.
            lowDistReps = 15;
            dist += prevLowDist;
          } else {
            dist += uint32_t(low);
            prevLowDist = uint32_t(low);
          }
        }
      } else if (bits > 0) {
        dist += in.Bits(bits);
      }
      if (dist >= 0x2000) {
        ++length;
        if (dist >= 0x40000) ++length;
      }
      // New distances go to the front of the history, and the oldest drops out.
      oldDist[3] = oldDist[2];
      oldDist[2] = oldDist[1];
      oldDist[1] = oldDist[0];
      oldDist[0] = dist;
      lastLength = length;
      CopyMatch(length, dist);
      continue;
    }
    if (sym == 256) {
      // At block end, a 1 bit means new tables follow. A 0 bit ends the entry, and the bit after
      // it says whether the next solid entry must read fresh tables.
      if (in.Bits(1)) {
        if (!ReadTables29()) return damaged("bad block header");
        continue;
      }
      tablesRead = in.Bits(1) == 0;
      break;
    }
    if (sym == 257) {
      if (!ReadFilter29(false)) return damaged("bad filter");
      continue;
    }
    if (sym == 258) {
      // This repeats the last match, and does nothing until a match has set a length.
      if (lastLength) CopyMatch(lastLength, oldDist[0]);
      continue;
    }
    if (sym < 263) {
      const int idx = sym - 259;
      // Symbols 259..262 reuse a stored distance and move it to the front: 261 moves oldDist[2] to
      // the front and pushes entries 0 and 1 down.
      const uint32_t dist = oldDist[idx];
      for (int k = idx; k > 0; --k) oldDist[k] = oldDist[k - 1];
      oldDist[0] = dist;
      const int ls = rd.Decode(in);
      if (ls < 0) return damaged("invalid length code");
      uint32_t length = kLenBase[ls] + 2u;
      if (kLenBits[ls]) length += in.Bits(kLenBits[ls]);
      lastLength = length;
      CopyMatch(length, dist);
      continue;
    }
    {
      // Symbols 263..270 are short matches with a fixed length of 2.
      const int idx = sym - 263;
      uint32_t dist = kShortBase[idx] + 1u;
      dist += in.Bits(kShortBits[idx]);
      oldDist[3] = oldDist[2];
      oldDist[2] = oldDist[1];
      oldDist[1] = oldDist[0];
      oldDist[0] = dist;
      lastLength = 2;
      CopyMatch(2, dist);
    }
  }
done:
  // The last flush runs the filters whose blocks are now complete.
  if (!Flush29()) return cancelled ? Stop::Cancelled : damaged("bad filter");
  return Stop::EndOfEntry;
}

}  // namespace rar
