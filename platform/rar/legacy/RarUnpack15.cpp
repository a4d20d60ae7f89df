// Archive library layer: the RAR 1.5 compression method (unpack version 15): fixed prefix codes
// over adaptively ordered symbol lists, with flag bytes choosing between literals and matches.
#include <algorithm>
#include <cstring>

#include "RarUnpackState.h"

namespace rar {

namespace {

// The method's fixed codes, given as the number of codes of each length from the shortest
// one on; every code covers the whole 16-bit space.
struct FixedCode {
  // limit[n] is the first 16-bit left-aligned value past all codes of length n or less. Lengths
  // after the last listed one repeat the final limit and count, so a decoder scanning upward
  // always stops by length 16.
  uint32_t limit[17];  // first left-aligned value past the codes of length n
  uint32_t first[17];  // number of codes shorter than n
  int shortest;
  constexpr FixedCode(int shortestLen, std::initializer_list<int> counts) : limit(), first(), shortest(shortestLen) {
    uint32_t code = 0, count = 0;
    int n = shortestLen;
    for (int c : counts) {
      first[n] = count;
      code += uint32_t(c) << (16 - n);
      limit[n] = code;
      count += uint32_t(c);
      ++n;
    }
    for (; n <= 16; ++n) {
      first[n] = count;
      limit[n] = code;
    }
  }
};

constexpr FixedCode kHuff0(4, {8, 8, 8, 9, 0, 0, 0, 0, 224});
constexpr FixedCode kHuff1(5, {4, 40, 16, 16, 4, 0, 47, 130});
constexpr FixedCode kHuff2(5, {2, 5, 46, 64, 116, 24});
constexpr FixedCode kHuff3(6, {2, 14, 202, 33, 6});
constexpr FixedCode kHuff4(8, {255, 2});
constexpr FixedCode kLen1(2, {2, 1, 2, 2, 4, 5, 4, 4, 8, 0, 224});
constexpr FixedCode kLen2(3, {5, 2, 2, 4, 5, 4, 4, 8, 2, 220});

// Codes of the short matches, as bit patterns left-aligned in a byte and their lengths; two
// tables, chosen by the running average of recent match lengths.
constexpr uint8_t kShortLen1[15] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4};
constexpr uint8_t kShortCode1[15] = {0x00, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe,
                                     0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};
constexpr uint8_t kShortLen2[15] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4};
constexpr uint8_t kShortCode2[15] = {0x00, 0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8,
                                     0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};

constexpr uint32_t kFlushMargin = 0x1000;

}  // namespace

// Finds the code length as the first n with bits below limit[n], consumes n bits, and adds the
// offset inside that length to the number of shorter codes. For a code built with shortest length
// 1 and counts {1, 2}, bits 0xC123 give n = 2 and a base of 0x8000, so the result is 1 + (0x4123
// >> 14) = 2.
uint32_t LegacyUnpacker::Impl::DecodeNum15(uint32_t bits, int start, const uint32_t* limits, const uint32_t* first) {
  int n = start;
  while (n < 16 && bits >= limits[n]) ++n;
  in.Skip(unsigned(n));
  // Codes of length n begin where the shorter lengths end; codes of the shortest length begin at
  // 0.
  const uint32_t base = n > start ? limits[n - 1] : 0;
  return first[n] + ((bits - base) >> (16 - n));
}

#define DECODE15(code) DecodeNum15(in.Peek16(), code.shortest, code.limit, code.first)

// Each entry's low byte is a use count. Entries 0..31 are reset to count 7, 32..63 to 6, and so on
// down to 0 for 224..255. numToPlace[g] then points at the first slot of count g's 32-entry group,
// so g = 7 maps to 0 (left by the memset) and g = 0 maps to 224.
void LegacyUnpacker::Impl::CorrHuff15(uint16_t* charSet, uint8_t* numToPlace) {
  for (int group = 7, k = 0; group >= 0; --group) {
    for (int j = 0; j < 32; ++j, ++k) charSet[k] = uint16_t((charSet[k] & ~0xff) | group);
  }
  std::memset(numToPlace, 0, 256);
  for (int i = 6; i >= 0; --i) numToPlace[i] = uint8_t((7 - i) * 32);
}

// The high byte holds the symbol and the low byte its count; chSetA holds plain distances without
// a count. Only chSetB starts grouped, so in the other lists every count is 0 and the first update
// swaps with slot 0.
void LegacyUnpacker::Impl::InitHuff15() {
  for (int i = 0; i < 256; ++i) {
    chSet[i] = chSetB[i] = uint16_t(i << 8);
    chSetA[i] = uint16_t(i);
    chSetC[i] = uint16_t(((-i) & 0xff) << 8);
  }
  std::memset(nToPl, 0, sizeof(nToPl));
  std::memset(nToPlB, 0, sizeof(nToPlB));
  std::memset(nToPlC, 0, sizeof(nToPlC));
  CorrHuff15(chSetB, nToPlB);
}

void LegacyUnpacker::Impl::Init15(bool solid) {
  // Only a fresh stream resets the adaptive averages and lists. The flag state, run mode and
  // repeat counter restart for every entry.
  if (!solid) {
    avrPlcB = avrLn1 = avrLn2 = avrLn3 = numHuf = 0;
    buf60 = 0;
    avrPlc = 0x3500;
    maxDist3 = 0x2001;
    nhfb = nlzb = 0x80;
    std::memset(oldDist, 0, sizeof(oldDist));
    oldDistPtr = 0;
    lastDist = lastLength = 0;
    InitHuff15();
  }
  flagsCnt = 0;
  flagBuf = 0;
  st_mode = 0;
  lCount = 0;
}

// The decoded position selects a chSetC entry whose high byte becomes the next 8 flags, read from
// the top bit down. A position of 256 or more leaves flagBuf as it was.
void LegacyUnpacker::Impl::GetFlags15() {
  const uint32_t place = DECODE15(kHuff2);
  if (place >= 256) return;
  uint32_t flags;
  uint32_t newPlace;
  for (;;) {
    flags = chSetC[place];
    flagBuf = flags >> 8;
    newPlace = nToPlC[flags++ & 0xff]++;
    // If the count wraps from 255 to 0, the counts are regrouped and the lookup is retried with
    // the new groups.
    if ((flags & 0xff) != 0) break;
    CorrHuff15(chSetC, nToPlC);
  }
  // The used entry trades places with the slot for its new count, which moves it towards the front
  // as it is used.
  chSetC[place] = chSetC[newPlace];
  chSetC[newPlace] = uint16_t(flags);
}

void LegacyUnpacker::Impl::HuffDecode15() {
  uint32_t raw;
  // Higher running averages of recent positions select codes built for positions further down the
  // list.
  if (avrPlc > 0x75ff) {
    raw = DECODE15(kHuff4);
  } else if (avrPlc > 0x5dff) {
    raw = DECODE15(kHuff3);
  } else if (avrPlc > 0x35ff) {
    raw = DECODE15(kHuff2);
  } else if (avrPlc > 0x0dff) {
    raw = DECODE15(kHuff1);
  } else {
    raw = DECODE15(kHuff0);
  }
  uint32_t place = raw & 0xff;
  if (st_mode) {
    // In the literal-run mode place 0 is an escape: a short match or the end of the run.
    if (raw == 256) place = 256;
    if (place == 0) {
      const uint32_t b = in.Peek16();
      in.Skip(1);
      // A set first bit ends the literal run and clears the literal counter.
      if (b & 0x8000) {
        numHuf = 0;
        st_mode = 0;
        return;
      }
      // The next bit picks length 4 or 3. The distance is the kHuff2 index shifted left by 5,
      // joined with 5 more bits; for example, index 3 with bits 00010 gives 98.
      const uint32_t length = (b & 0x4000) ? 4 : 3;
      in.Skip(1);
      uint32_t dist = DECODE15(kHuff2);
      dist = (dist << 5) | (in.Peek16() >> 11);
      in.Skip(5);
      CopyMatch(length, dist);
      return;
    }
    // Outside the escape, positions shift down by one. Raw 256, whose low byte would read as the
    // escape, becomes position 255.
    --place;
  } else if (numHuf++ >= 16 && flagsCnt == 0) {
    st_mode = 1;
  }
  // A moving average: the decoded position is added and 1/256 of the total decays away.
  avrPlc += place;
  avrPlc -= avrPlc >> 8;
  // The nhfb and nlzb weights decide which action a flag bit means in Unpack15. When a literal
  // pushes nhfb past 0xff, nhfb drops to 0x90 and the match weight halves; LongLZ15 mirrors this.
  nhfb += 16;
  if (nhfb > 0xff) {
    nhfb = 0x90;
    nlzb >>= 1;
  }
  PutByte(uint8_t(chSet[place] >> 8));
  uint32_t cur;
  uint32_t newPlace;
  for (;;) {
    cur = chSet[place];
    newPlace = nToPl[cur++ & 0xff]++;
    // A count above 0xa1 forces a regroup, and the update is redone with the reset counts.
    if ((cur & 0xff) > 0xa1) {
      CorrHuff15(chSet, nToPl);
    } else {
      break;
    }
  }
  chSet[place] = chSet[newPlace];
  chSet[newPlace] = uint16_t(cur);
}

void LegacyUnpacker::Impl::ShortLZ15() {
  numHuf = 0;
  uint32_t bits = in.Peek16();
  // After two consecutive repeats, a single bit decides whether to repeat the last match again; a
  // clear bit is consumed and resets the counter.
  if (lCount == 2) {
    in.Skip(1);
    if (bits >= 0x8000) {
      CopyMatch(lastLength, lastDist);
      return;
    }
    bits <<= 1;
    lCount = 0;
  }
  // Only the top 8 bits are matched against the codes, which are left-aligned in a byte.
  bits >>= 8;
  const bool firstTable = avrLn1 < 37;
  const uint8_t* lens = firstTable ? kShortLen1 : kShortLen2;
  const uint8_t* codes = firstTable ? kShortCode1 : kShortCode2;
  const int variable = firstTable ? 1 : 3;  // the entry whose length a toggle bit changes
  uint32_t length = 0;
  unsigned codeLen = 0;
  for (;; ++length) {
    if (length >= 15) {
      error = "invalid short match code";
      damaged15 = true;
      return;
    }
    // The variable entry's length is buf60 + 3, so toggling buf60 changes how long that code is.
    codeLen = int(length) == variable ? unsigned(buf60 + 3) : lens[length];
    // The mask keeps the top codeLen bits of the byte; for example, codeLen 3 compares under 0xe0.
    if (((bits ^ codes[length]) & (~(0xffu >> codeLen)) & 0xff) == 0) break;
  }
  in.Skip(codeLen);

  // Index 9 repeats the last match. Index 14 reads a new 15-bit distance with its top bit forced,
  // giving 0x8000..0xffff. Indices 10 to 13 reuse the distance 0 to 3 steps back in the history.
  if (length >= 9) {
    if (length == 9) {
      ++lCount;
      CopyMatch(lastLength, lastDist);
      return;
    }
    if (length == 14) {
      lCount = 0;
      length = DECODE15(kLen2) + 5;
      const uint32_t dist = (in.Peek16() >> 1) | 0x8000;
      in.Skip(15);
      lastLength = length;
      lastDist = dist;
      CopyMatch(length, dist);
      return;
    }
    lCount = 0;
    const uint32_t which = length;
    const uint32_t dist = oldDist[(oldDistPtr - (which - 9)) & 3];
    length = DECODE15(kLen1) + 2;
    // Index 10 combined with length 0x101 toggles buf60 and produces no output.
    if (length == 0x101 && which == 10) {
      buf60 ^= 1;
      return;
    }
    if (dist > 256) ++length;
    if (dist >= maxDist3) ++length;
    oldDist[oldDistPtr++] = dist;
    oldDistPtr &= 3;
    lastLength = length;
    lastDist = dist;
    CopyMatch(length, dist);
    return;
  }
  // Indices 0 to 8 are new short matches of length index + 2. The distance comes from chSetA,
  // which stores distance minus one.
  lCount = 0;
  avrLn1 += length;
  avrLn1 -= avrLn1 >> 4;
  const uint32_t place = DECODE15(kHuff2) & 0xff;
  uint32_t dist = chSetA[place];
  if (place > 0) {
    // Move the distance used one step towards the front of the list.
    chSetA[place] = chSetA[place - 1];
    chSetA[place - 1] = uint16_t(dist);
  }
  length += 2;
  ++dist;
  oldDist[oldDistPtr++] = dist;
  oldDistPtr &= 3;
  lastLength = length;
  lastDist = dist;
  CopyMatch(length, dist);
}

void LegacyUnpacker::Impl::LongLZ15() {
  numHuf = 0;
  nlzb += 16;
  if (nlzb > 0xff) {
    nlzb = 0x90;
    nhfb >>= 1;
  }
  const uint32_t oldAvr2 = avrLn2;
  uint32_t bits = in.Peek16();
  uint32_t length;
  // The length code follows avrLn2. Below 64 the length is read directly: 16 raw bits when the
  // value is under 0x100, otherwise the count of leading zeros. For example, bits 0x2000 give
  // length 2 and consume 3 bits, including the terminating one.
  if (avrLn2 >= 122) {
    length = DECODE15(kLen2);
  } else if (avrLn2 >= 64) {
    length = DECODE15(kLen1);
  } else if (bits < 0x100) {
    length = bits;
    in.Skip(16);
  } else {
    for (length = 0; ((bits << length) & 0x8000) == 0; ++length) {
    }
    in.Skip(length + 1);
  }
  avrLn2 += length;
  avrLn2 -= avrLn2 >> 5;

  uint32_t place;
  if (avrPlcB > 0x28ff) {
    place = DECODE15(kHuff2);
  } else if (avrPlcB > 0x6ff) {
    place = DECODE15(kHuff1);
  } else {
    place = DECODE15(kHuff0);
  }
  avrPlcB += place;
  avrPlcB -= avrPlcB >> 8;
  uint32_t dist;
  uint32_t newPlace;
  for (;;) {
    dist = chSetB[place & 0xff];
    newPlace = nToPlB[dist++ & 0xff]++;
    if (!(dist & 0xff)) {
      CorrHuff15(chSetB, nToPlB);
    } else {
      break;
    }
  }
  chSetB[place & 0xff] = chSetB[newPlace];
  chSetB[newPlace] = uint16_t(dist);
  // The list entry supplies the high byte and the next 8 bits the low byte, and the whole is
  // shifted right by one. Only 7 bits are consumed, so the dropped bit stays in the stream.
  dist = ((dist & 0xff00) | (in.Peek16() >> 8)) >> 1;
  in.Skip(7);

  // Lengths 1 and 4 leave avrLn3 alone. A zero length at a close distance raises it; any other
  // length lowers it. maxDist3 is then chosen from the values before this match.
  const uint32_t oldAvr3 = avrLn3;
  if (length != 1 && length != 4) {
    if (length == 0 && dist <= maxDist3) {
      ++avrLn3;
      avrLn3 -= avrLn3 >> 8;
    } else if (avrLn3 > 0) {
      --avrLn3;
    }
  }
  length += 3;
  if (dist >= maxDist3) ++length;
  if (dist <= 256) length += 8;
  maxDist3 = (oldAvr3 > 0xb0 || (avrPlc >= 0x2a00 && oldAvr2 < 0x40)) ? 0x7f00 : 0x2001;
  oldDist[oldDistPtr++] = dist;
  oldDistPtr &= 3;
  lastLength = length;
  lastDist = dist;
  CopyMatch(length, dist);
}

Stop LegacyUnpacker::Impl::Unpack15() {
  // Decoding pauses to write once the unwritten backlog reaches kFlushStep or the window size
  // minus kFlushMargin, whichever is smaller.
  const uint64_t flushLimit = std::min<uint64_t>(window.size() - kFlushMargin, kFlushStep);
  // The end position saturates for kUnknownSize instead of overflowing.
  const uint64_t end = entrySize > UINT64_MAX - entryStart ? UINT64_MAX : entryStart + entrySize;
  damaged15 = false;
  // The first flag byte is fetched only when output is still due, and all 8 of its bits are
  // available.
  if (unpPos < end) {
    GetFlags15();
    flagsCnt = 8;
  }
  while (unpPos < end && !damaged15) {
    if (in.NeedFill()) {
      in.Fill();
      if (in.ReadError()) return Stop::ReadFailed;
      // Running out of input ends the entry normally; Unpack then judges whether the output is too
      // short.
      if (in.Exhausted()) break;
    }
    if (unpPos - wrPos >= flushLimit && !FlushPlain()) return Stop::Cancelled;
    if (st_mode) {
      HuffDecode15();
      continue;
    }
    if (--flagsCnt < 0) {
      GetFlags15();
      flagsCnt = 7;
    }
    // A set flag picks the action favoured by the weights. A clear flag reads a second flag: a set
    // second flag picks the other action, and a clear one means a short match. Each consumed flag
    // can pull in a new flag byte.
    if (flagBuf & 0x80) {
      flagBuf <<= 1;
      if (nlzb > nhfb) {
        LongLZ15();
      } else {
        HuffDecode15();
      }
    } else {
      flagBuf <<= 1;
      if (--flagsCnt < 0) {
        GetFlags15();
        flagsCnt = 7;
      }
      if (flagBuf & 0x80) {
        flagBuf <<= 1;
        if (nlzb > nhfb) {
          HuffDecode15();
        } else {
          LongLZ15();
        }
      } else {
        flagBuf <<= 1;
        ShortLZ15();
      }
    }
  }
  // On damage, the decoded bytes not yet written are never delivered.
  if (damaged15) return Stop::Damaged;
  if (!FlushPlain()) return Stop::Cancelled;
  return Stop::EndOfEntry;
}

#undef DECODE15

}  // namespace rar
