// Archive library layer: the RAR 2.0 compression method (unpack versions 20 and 26): LZ with
// Huffman tables, and the multimedia mode that predicts audio samples per channel.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "RarUnpackState.h"

namespace rar {

namespace {

constexpr int kMainSymbols = 298;
constexpr int kDistSymbols = 48;
constexpr int kRepSymbols = 28;
constexpr int kAudioSymbols = 257;

using codes::kDist;
using codes::kLenBase;
using codes::kLenBits;
using codes::kShortBase;
using codes::kShortBits;

constexpr uint32_t kFlushMargin = 0x1000;

}  // namespace

// A solid entry keeps every table, predictor and distance from the previous entry, so only a
// non-solid start resets them.
void LegacyUnpacker::Impl::Init20(bool solid) {
  if (solid) return;
  tablesRead = false;
  audioBlock = false;
  channels = 1;
  curChannel = 0;
  channelDelta = 0;
  for (AudioChannel& a : audio) a = AudioChannel();
  std::memset(oldTable20, 0, sizeof(oldTable20));
  std::memset(oldDist, 0, sizeof(oldDist));
  oldDistPtr = 0;
  lastDist = 0;
  lastLength = 0;
}

// The first 16 header bits say three things: 0x8000 selects an audio block, 0x4000 keeps the
// previous lengths as the base for deltas, and in audio blocks bits 12-13 give the channel count
// minus one.
bool LegacyUnpacker::Impl::ReadTables20() {
  if (in.NeedFill()) in.Fill();
  const uint32_t head = in.Peek16();
  audioBlock = (head & 0x8000) != 0;
  if (!(head & 0x4000)) std::memset(oldTable20, 0, sizeof(oldTable20));
  in.Skip(2);
  int tableSize;
  if (audioBlock) {
    channels = int((head >> 12) & 3) + 1;
    // The channel count may shrink from one block to the next, so a current channel past the new
    // count starts over at channel 0.
    if (curChannel >= channels) curChannel = 0;
    in.Skip(2);
    // Two channels, for example, give 2 * 257 = 514 code lengths; a plain block needs 298 + 48 +
    // 28 = 374.
    tableSize = kAudioSymbols * channels;
  } else {
    tableSize = kMainSymbols + kDistSymbols + kRepSymbols;
  }
  uint8_t levelLengths[19];
  for (uint8_t& l : levelLengths) l = uint8_t(in.Bits(4));
  if (!bd.Build(levelLengths, 19)) return false;

  // The buffer is sized for four audio channels (1028 lengths), which also covers the 374 lengths
  // of a plain block.
  uint8_t table[4 * kAudioSymbols];
  for (int i = 0; i < tableSize;) {
    if (in.NeedFill()) {
      in.Fill();
      if (in.Overrun()) return false;
    }
    const int sym = bd.Decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      // Lengths are sent as deltas mod 16 against the previous table: an old length of 5 and a
      // symbol of 13 give (13 + 5) & 15 = 2.
      table[i] = uint8_t((sym + oldTable20[i]) & 0xf);
      ++i;
    } else if (sym == 16) {
      // A repeat copies the preceding length, so it cannot come first.
      if (i == 0) return false;
      for (uint32_t n = in.Bits(2) + 3; n > 0 && i < tableSize; --n, ++i) table[i] = table[i - 1];
    } else {
      // Symbol 17 writes 3..10 zeros and 18 writes 11..138; both stop at the table's end.
      uint32_t n = sym == 17 ? in.Bits(3) + 3 : in.Bits(7) + 11;
      for (; n > 0 && i < tableSize; --n) table[i++] = 0;
    }
  }
  if (in.Overrun()) return false;
  // Only the bytes just decoded are saved; the rest of oldTable20 keeps older values for a later,
  // larger table.
  std::memcpy(oldTable20, table, size_t(tableSize));
  if (audioBlock) {
    for (int c = 0; c < channels; ++c) {
      if (!md[c].Build(table + c * kAudioSymbols, kAudioSymbols)) return false;
    }
  } else if (!ld.Build(table, kMainSymbols) || !dd.Build(table + kMainSymbols, kDistSymbols) ||
             !rd.Build(table + kMainSymbols + kDistSymbols, kRepSymbols)) {
    return false;
  }
  tablesRead = true;
  return true;
}

// `delta` is the decoded symbol, 0..255: the difference between the predicted sample and the real
// one.
uint8_t LegacyUnpacker::Impl::DecodeAudio(int delta) {
  AudioChannel& v = audio[curChannel];
  v.byteCount++;
  // The history shifts: d[0] becomes the last delta, d[1] its change, and d[2] and d[3] the older
  // values.
  v.d[3] = v.d[2];
  v.d[2] = v.d[1];
  v.d[1] = v.lastDelta - v.d[0];
  v.d[0] = v.lastDelta;
  int predicted =
      8 * v.lastChar + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] + v.k[3] * v.d[3] + v.k[4] * channelDelta;
  // The weighted sum carries the previous sample at weight 8, so >> 3 scales it back before it
  // wraps to a byte.
  predicted = (predicted >> 3) & 0xff;
  const uint32_t ch = uint32_t(predicted - delta);
  // The delta is read as a signed byte scaled by 8: 250 becomes -6, then -48.
  const int d = int(int8_t(uint8_t(delta))) * 8;
  v.dif[0] += uint32_t(std::abs(d));
  v.dif[1] += uint32_t(std::abs(d - v.d[0]));
  v.dif[2] += uint32_t(std::abs(d + v.d[0]));
  v.dif[3] += uint32_t(std::abs(d - v.d[1]));
  v.dif[4] += uint32_t(std::abs(d + v.d[1]));
  v.dif[5] += uint32_t(std::abs(d - v.d[2]));
  v.dif[6] += uint32_t(std::abs(d + v.d[2]));
  v.dif[7] += uint32_t(std::abs(d - v.d[3]));
  v.dif[8] += uint32_t(std::abs(d + v.d[3]));
  v.dif[9] += uint32_t(std::abs(d - channelDelta));
  v.dif[10] += uint32_t(std::abs(d + channelDelta));
  // channelDelta carries this channel's sample change to the prediction of the next channel
  // decoded.
  channelDelta = v.lastDelta = int8_t(uint8_t(ch - uint32_t(v.lastChar)));
  v.lastChar = int(ch & 0xff);
  if ((v.byteCount & 0x1f) == 0) {
    // Every 32 samples the weight whose sign change would have cut the error most moves a step.
    uint32_t best = v.dif[0];
    int bestIndex = 0;
    v.dif[0] = 0;
    for (int i = 1; i < 11; ++i) {
      if (v.dif[i] < best) {
        best = v.dif[i];
        bestIndex = i;
      }
      v.dif[i] = 0;
    }
    if (bestIndex > 0) {
      // The error sums pair up by weight: dif[1] and dif[2] steer k[0], dif[3] and dif[4] steer
      // k[1], and so on up to dif[9] and dif[10] for k[4]. An odd index lowers the weight and an
      // even index raises it, within about ±16.
      int& k = v.k[(bestIndex - 1) / 2];
      if (bestIndex & 1) {
        if (k >= -16) --k;
      } else if (k < 16) {
        ++k;
      }
    }
  }
  return uint8_t(ch);
}

Stop LegacyUnpacker::Impl::Unpack20() {
  // Only the first error message is kept.
  auto damaged = [&](const char* why) {
    if (error.empty()) error = why;
    return Stop::Damaged;
  };
  if (!tablesRead && !ReadTables20()) return damaged("bad table");
  // With a 1 MiB window the limit is min(1 MiB - 4 KiB, 64 KiB) = 64 KiB. The margin leaves room
  // for the one symbol decoded after each check.
  const uint64_t flushLimit = std::min<uint64_t>(window.size() - kFlushMargin, kFlushStep);
  // The end saturates instead of wrapping, so a huge or unknown size decodes until the input runs
  // out.
  const uint64_t end = entrySize > UINT64_MAX - entryStart ? UINT64_MAX : entryStart + entrySize;
  // Every match goes into the four-slot ring and becomes the last match, for reuse by symbols
  // 256..260.
  auto copy = [&](uint32_t length, uint32_t dist) {
    lastDist = oldDist[oldDistPtr++ & 3] = dist;
    lastLength = length;
    CopyMatch(length, dist);
  };

  while (unpPos < end) {
    if (in.NeedFill()) {
      in.Fill();
      if (in.ReadError()) return Stop::ReadFailed;
      // Exhausted input ends the entry with what was decoded so far.
      if (in.Exhausted()) break;
    }
    if (unpPos - wrPos >= flushLimit && !FlushPlain()) return Stop::Cancelled;

    if (audioBlock) {
      const int sym = md[curChannel].Decode(in);
      if (sym < 0) return damaged("invalid code");
      if (sym == 256) {
        if (!ReadTables20()) return damaged("bad table");
        continue;
      }
      PutByte(DecodeAudio(sym));
      // Audio samples interleave the channels in turn.
      if (++curChannel == channels) curChannel = 0;
      continue;
    }
    const int sym = ld.Decode(in);
    if (sym < 256) {
      if (sym < 0) return damaged("invalid code");
      PutByte(uint8_t(sym));
    } else if (sym > 269) {
      // Symbols 270..297 are long matches: symbol 280 gives ls 10, base 12 + 3 plus one extra bit,
      // so a length of 15 or 16.
      const int ls = sym - 270;
      uint32_t length = kLenBase[ls] + 3u;
      if (kLenBits[ls]) length += in.Bits(kLenBits[ls]);
      const int ds = dd.Decode(in);
      if (ds < 0) return damaged("invalid distance code");
      uint32_t dist = kDist.base[ds] + 1;
      if (kDist.bits[ds]) dist += in.Bits(kDist.bits[ds]);
      // Far matches get longer: +1 from distance 8192 and +2 from 256 Ki.
      if (dist >= 0x2000) {
        ++length;
        if (dist >= 0x40000) ++length;
      }
      copy(length, dist);
    } else if (sym == 269) {
      if (!ReadTables20()) return damaged("bad table");
    } else if (sym == 256) {
      copy(lastLength, lastDist);
    } else if (sym < 261) {
      // The ring pointer sits past the newest slot, so 257 picks the newest distance and 260 the
      // oldest. For example, with the pointer at 5, 257 reads slot (5 - 1) & 3 = 0.
      const uint32_t dist = oldDist[(oldDistPtr - unsigned(sym - 256)) & 3];
      const int ls = rd.Decode(in);
      if (ls < 0) return damaged("invalid length code");
      uint32_t length = kLenBase[ls] + 2u;
      if (kLenBits[ls]) length += in.Bits(kLenBits[ls]);
      if (dist >= 0x101) {
        ++length;
        if (dist >= 0x2000) {
          ++length;
          if (dist >= 0x40000) ++length;
        }
      }
      copy(length, dist);
    } else {
      // Symbols 261..268 are short matches of length 2: symbol 263 reads 3 extra bits on base 8 +
      // 1, so distances 9..16.
      const int idx = sym - 261;
      const uint32_t dist = kShortBase[idx] + 1u + in.Bits(kShortBits[idx]);
      copy(2, dist);
    }
  }
  // The compressor may put the next solid entry's tables right after this entry's data.
  if (unpPos >= end && in.BytesLeft(5) >= 5) {
    // If the next symbol switches tables, they are read now. A failed read only marks the tables
    // unread, so the next solid entry reads its own.
    const int sym = audioBlock ? md[curChannel].Decode(in) : ld.Decode(in);
    if (sym == (audioBlock ? 256 : 269) && !ReadTables20()) tablesRead = false;
  }
  // Bytes still undelivered go out before the entry ends.
  if (!FlushPlain()) return Stop::Cancelled;
  return Stop::EndOfEntry;
}

}  // namespace rar
