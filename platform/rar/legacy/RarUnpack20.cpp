// Archive library layer: the RAR 2.0 compression method (unpack versions 20 and 26): LZ with
// Huffman tables, and the multimedia mode that predicts audio samples per channel.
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

void LegacyUnpacker::Impl::Init20(bool solid) {
  if (solid) return;
  tables_read = false;
  audio_block = false;
  channels = 1;
  cur_channel = 0;
  channel_delta = 0;
  for (AudioChannel& a : audio) a = AudioChannel();
  std::memset(old_table20, 0, sizeof(old_table20));
  std::memset(old_dist, 0, sizeof(old_dist));
  old_dist_ptr = 0;
  last_dist = 0;
  last_length = 0;
}

bool LegacyUnpacker::Impl::ReadTables20() {
  if (in.NeedFill()) in.Fill();
  const uint32_t head = in.Peek16();
  audio_block = (head & 0x8000) != 0;
  if (!(head & 0x4000)) std::memset(old_table20, 0, sizeof(old_table20));
  in.Skip(2);
  int table_size;
  if (audio_block) {
    channels = int((head >> 12) & 3) + 1;
    if (cur_channel >= channels) cur_channel = 0;
    in.Skip(2);
    table_size = kAudioSymbols * channels;
  } else {
    table_size = kMainSymbols + kDistSymbols + kRepSymbols;
  }
  uint8_t level_lengths[19];
  for (uint8_t& l : level_lengths) l = uint8_t(in.Bits(4));
  if (!bd.Build(level_lengths, 19)) return false;

  uint8_t table[4 * kAudioSymbols];
  for (int i = 0; i < table_size;) {
    if (in.NeedFill()) {
      in.Fill();
      if (in.Overrun()) return false;
    }
    const int sym = bd.Decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      table[i] = uint8_t((sym + old_table20[i]) & 0xf);
      ++i;
    } else if (sym == 16) {
      if (i == 0) return false;
      for (uint32_t n = in.Bits(2) + 3; n > 0 && i < table_size; --n, ++i) table[i] = table[i - 1];
    } else {
      uint32_t n = sym == 17 ? in.Bits(3) + 3 : in.Bits(7) + 11;
      for (; n > 0 && i < table_size; --n) table[i++] = 0;
    }
  }
  if (in.Overrun()) return false;
  std::memcpy(old_table20, table, size_t(table_size));
  if (audio_block) {
    for (int c = 0; c < channels; ++c) {
      if (!md[c].Build(table + c * kAudioSymbols, kAudioSymbols)) return false;
    }
  } else if (!ld.Build(table, kMainSymbols) || !dd.Build(table + kMainSymbols, kDistSymbols) ||
             !rd.Build(table + kMainSymbols + kDistSymbols, kRepSymbols)) {
    return false;
  }
  tables_read = true;
  return true;
}

uint8_t LegacyUnpacker::Impl::DecodeAudio(int delta) {
  AudioChannel& v = audio[cur_channel];
  v.byte_count++;
  v.d[3] = v.d[2];
  v.d[2] = v.d[1];
  v.d[1] = v.last_delta - v.d[0];
  v.d[0] = v.last_delta;
  int predicted =
      8 * v.last_char + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] + v.k[3] * v.d[3] + v.k[4] * channel_delta;
  predicted = (predicted >> 3) & 0xff;
  const uint32_t ch = uint32_t(predicted - delta);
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
  v.dif[9] += uint32_t(std::abs(d - channel_delta));
  v.dif[10] += uint32_t(std::abs(d + channel_delta));
  channel_delta = v.last_delta = int8_t(uint8_t(ch - uint32_t(v.last_char)));
  v.last_char = int(ch & 0xff);
  if ((v.byte_count & 0x1f) == 0) {
    // Every 32 samples the weight whose sign change would have cut the error most moves a step.
    uint32_t best = v.dif[0];
    int best_index = 0;
    v.dif[0] = 0;
    for (int i = 1; i < 11; ++i) {
      if (v.dif[i] < best) {
        best = v.dif[i];
        best_index = i;
      }
      v.dif[i] = 0;
    }
    if (best_index > 0) {
      int& k = v.k[(best_index - 1) / 2];
      if (best_index & 1) {
        if (k >= -16) --k;
      } else if (k < 16) {
        ++k;
      }
    }
  }
  return uint8_t(ch);
}

Stop LegacyUnpacker::Impl::Unpack20() {
  auto damaged = [&](const char* why) {
    if (error.empty()) error = why;
    return Stop::Damaged;
  };
  if (!tables_read && !ReadTables20()) return damaged("bad table");
  const uint64_t window_limit = window.size() - kFlushMargin;
  const uint64_t end = entry_size > UINT64_MAX - entry_start ? UINT64_MAX : entry_start + entry_size;
  auto copy = [&](uint32_t length, uint32_t dist) {
    last_dist = old_dist[old_dist_ptr++ & 3] = dist;
    last_length = length;
    CopyMatch(length, dist);
  };

  while (unp_pos < end) {
    if (in.NeedFill()) {
      in.Fill();
      if (in.ReadError()) return Stop::ReadFailed;
      if (in.Exhausted()) break;
    }
    if (unp_pos - wr_pos >= window_limit && !FlushPlain()) return Stop::Cancelled;

    if (audio_block) {
      const int sym = md[cur_channel].Decode(in);
      if (sym < 0) return damaged("invalid code");
      if (sym == 256) {
        if (!ReadTables20()) return damaged("bad table");
        continue;
      }
      PutByte(DecodeAudio(sym));
      if (++cur_channel == channels) cur_channel = 0;
      continue;
    }
    const int sym = ld.Decode(in);
    if (sym < 256) {
      if (sym < 0) return damaged("invalid code");
      PutByte(uint8_t(sym));
    } else if (sym > 269) {
      const int ls = sym - 270;
      uint32_t length = kLenBase[ls] + 3u;
      if (kLenBits[ls]) length += in.Bits(kLenBits[ls]);
      const int ds = dd.Decode(in);
      if (ds < 0) return damaged("invalid distance code");
      uint32_t dist = kDist.base[ds] + 1;
      if (kDist.bits[ds]) dist += in.Bits(kDist.bits[ds]);
      if (dist >= 0x2000) {
        ++length;
        if (dist >= 0x40000) ++length;
      }
      copy(length, dist);
    } else if (sym == 269) {
      if (!ReadTables20()) return damaged("bad table");
    } else if (sym == 256) {
      copy(last_length, last_dist);
    } else if (sym < 261) {
      const uint32_t dist = old_dist[(old_dist_ptr - unsigned(sym - 256)) & 3];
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
      const int idx = sym - 261;
      const uint32_t dist = kShortBase[idx] + 1u + in.Bits(kShortBits[idx]);
      copy(2, dist);
    }
  }
  // The compressor may put the next solid entry's tables right after this entry's data.
  if (unp_pos >= end && in.BytesLeft(5) >= 5) {
    const int sym = audio_block ? md[cur_channel].Decode(in) : ld.Decode(in);
    if (sym == (audio_block ? 256 : 269) && !ReadTables20()) tables_read = false;
  }
  if (!FlushPlain()) return Stop::Cancelled;
  return Stop::EndOfEntry;
}

}  // namespace rar
