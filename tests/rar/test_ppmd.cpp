// PPMd variant H decoder: real PPM streams from RAR archives (checked by their CRCs and against
// unar), model parameter limits, and termination on damaged, truncated and random input.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "RarPpmd.h"
#include "RarPpmdModel.h"
#include "support/Rar4TestWalk.h"
#include "support/TempDir.h"

namespace {

const std::string kFixtures = std::string(ZINDRA_SHARED_DIR) + "/fixtures/";

class BytesInput : public rar::ByteInput {
 public:
  BytesInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int GetByte() override { return pos_ < size_ ? data_[pos_++] : (++past_end_, -1); }
  size_t past_end_ = 0;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Endless input: each byte is zero with the given chance, random otherwise. Mostly-zero input
// keeps the decoder inside valid intervals for long runs, so the model grows and restarts.
class NoiseInput : public rar::ByteInput {
 public:
  NoiseInput(uint32_t seed, int zero_percent) : rng_(seed), zero_percent_(zero_percent) {}
  int GetByte() override {
    if (static_cast<int>(rng_() % 100) < zero_percent_) return 0;
    return static_cast<int>(rng_() & 0xFF);
  }

 private:
  std::mt19937 rng_;
  int zero_percent_;
};

enum class Outcome { Ok, Damaged, NotPpm };

// The framing of PPM blocks in the RAR 2.9 method, enough to decode entries made only of PPM
// blocks: a header byte (PPM flag 0x80, model reset 0x20 followed by the memory in MiB - 1, new
// escape character 0x40, order - 1 in the low bits), then symbols in which the escape character
// introduces 0 (new block), 2 (end of entry), 4 (long match), 5 (run) or stands for itself.
struct PpmEntryDecoder {
  rar::PpmdDecoder ppm;
  int esc = 2;

  bool BlockHeader(rar::ByteInput& in, bool* not_ppm) {
    const int flags = in.GetByte();
    if (flags < 0) return false;
    if (!(flags & 0x80)) return *not_ppm = true, false;
    int mb = 0;
    if ((flags & 0x20) && (mb = in.GetByte()) < 0) return false;
    if (flags & 0x40) {
      const int e = in.GetByte();
      if (e < 0) return false;
      esc = e;
    }
    if (flags & 0x20) {
      int order = (flags & 0x1F) + 1;
      if (order > 16) order = 16 + (order - 16) * 3;
      if (!ppm.Restart(order, (size_t(mb) + 1) << 20)) return false;
    }
    return ppm.StartDecoding(in);
  }

  Outcome Decode(rar::ByteInput& in, uint64_t size, std::vector<uint8_t>* out) {
    bool not_ppm = false;
    if (!BlockHeader(in, &not_ppm)) return not_ppm ? Outcome::NotPpm : Outcome::Damaged;
    auto copy = [&](size_t len, size_t dist) {
      if (dist == 0 || dist > out->size() || out->size() + len > size) return false;
      for (size_t i = 0; i < len; ++i) out->push_back((*out)[out->size() - dist]);
      return true;
    };
    // Symbols past the entry's size are only the end-of-entry code, which the model must see
    // so that a solid successor continues from the same state.
    for (;;) {
      const int c = ppm.DecodeChar(in);
      if (c < 0) return out->size() == size ? Outcome::Ok : Outcome::Damaged;
      if (c != esc) {
        if (out->size() == size) return Outcome::Damaged;
        out->push_back(static_cast<uint8_t>(c));
        continue;
      }
      const int code = ppm.DecodeChar(in);
      if (code < 0) return Outcome::Damaged;
      if (code == 0) {
        if (!BlockHeader(in, &not_ppm)) return not_ppm ? Outcome::NotPpm : Outcome::Damaged;
      } else if (code == 2) {
        return out->size() == size ? Outcome::Ok : Outcome::Damaged;
      } else if (code == 3) {
        return Outcome::NotPpm;  // filter code belongs to the LZ decoder's tests
      } else if (code == 4) {
        uint32_t dist = 0;
        int len = 0;
        for (int i = 0; i < 4; ++i) {
          const int b = ppm.DecodeChar(in);
          if (b < 0) return Outcome::Damaged;
          if (i == 3) {
            len = b;
          } else {
            dist = dist << 8 | static_cast<uint32_t>(b);
          }
        }
        if (!copy(len + 32, dist + 2)) return Outcome::Damaged;
      } else if (code == 5) {
        const int len = ppm.DecodeChar(in);
        if (len < 0 || !copy(len + 4, 1)) return Outcome::Damaged;
      } else {
        if (out->size() == size) return Outcome::Damaged;
        out->push_back(static_cast<uint8_t>(c));
      }
    }
  }
};

bool IsPpmCandidate(const rartest::Rar4Entry& e) {
  return !e.comment && !e.directory && !e.encrypted && e.method != 0x30 && e.version == 29;
}

// --- real archives ---

struct ArchiveCase {
  const char* name;
  const char* path;  // below fixtures/
  int ppm_entries;   // entries expected to be pure PPM streams
};

class RealPpmStreams : public ::testing::TestWithParam<ArchiveCase> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kFixtures + GetParam().path))
      GTEST_SKIP() << "shared RAR fixture not found: " << kFixtures + GetParam().path;
  }
};

TEST_P(RealPpmStreams, DecodeToTheirChecksumsCarryingTheModelAcrossSolidEntries) {
  const rartest::Rar4Archive a = rartest::WalkRar4(kFixtures + GetParam().path);
  ASSERT_TRUE(a.ok) << a.error;
  PpmEntryDecoder dec;
  int decoded = 0;
  for (const auto& e : a.entries) {
    if (!IsPpmCandidate(e)) continue;
    if (!e.solid) dec.esc = 2;
    BytesInput in(a.bytes.data() + e.packed_offset, e.packed_size);
    std::vector<uint8_t> out;
    const Outcome r = dec.Decode(in, e.unpackedSize, &out);
    ASSERT_EQ(r, Outcome::Ok) << e.name;
    EXPECT_EQ(out.size(), e.unpackedSize) << e.name;
    EXPECT_EQ(rartest::Crc32(out.data(), out.size()), e.crc) << e.name;
    EXPECT_EQ(in.past_end_, 0u) << e.name << ": read past the packed data";
    ++decoded;
  }
  EXPECT_EQ(decoded, GetParam().ppm_entries);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealPpmStreams,
                         ::testing::Values(ArchiveCase{"CompressBest", "rar/test_read_format_rar_compress_best.rar", 3},
                                           ArchiveCase{"Unicode", "rar-legacy/unicode.rar", 2}),
                         CaseName());

TEST(PpmOracle, AgreesByteForByteWithUnar) {
  const std::string archive = kFixtures + "rar/test_read_format_rar_compress_best.rar";
  if (!std::filesystem::exists(archive)) GTEST_SKIP() << "shared RAR fixture not found: " << archive;
  if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar is not installed";
  TempDir dir;
  const std::string cmd = "unar -q -f -D -o '" + dir.Path + "' '" + archive + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir / "LibarchiveAddingTest.html", std::ios::binary);
  const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(f), {}};
  ASSERT_FALSE(expected.empty());

  const rartest::Rar4Archive a = rartest::WalkRar4(archive);
  ASSERT_TRUE(a.ok) << a.error;
  const auto& e = a.entries.front();
  ASSERT_EQ(e.name, "LibarchiveAddingTest.html");
  PpmEntryDecoder dec;
  BytesInput in(a.bytes.data() + e.packed_offset, e.packed_size);
  std::vector<uint8_t> out;
  ASSERT_EQ(dec.Decode(in, e.unpackedSize, &out), Outcome::Ok);
  EXPECT_EQ(out, expected);
}

// --- round trips through our own PPM streams ---

// Encoder for test archives: it steps the decoder's own model, choosing every coded interval
// from the wanted symbol instead of from input, and writes the carry-less range code for it.
// Only the choice of interval is the encoder's; every model update is the decoder's code.
class PpmTestEncoder {
 public:
  bool Start(int order, size_t memory) { return model_.Init(order, memory); }

  bool Put(int symbol) {
    rar::ppmd::Model& d = model_;
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (d.NumStats(d.minCtx) != 1) {
      const uint32_t scale = d.SummFreq(d.minCtx);
      Steer(Position(symbol, false), scale);
      const uint32_t r = range_ / scale;
      if (!d.DecodeFirst(d.minCtx, &lo, &hi)) return false;
      Code(r, lo, hi);
    } else {
      // Count 0 selects the context's one symbol; the top of the scale always escapes.
      d.low = 0;
      d.range = 0xFFFFFFFFu;
      d.code = d.m[rar::ppmd::Model::OneState(d.minCtx)] == symbol ? 0 : (d.range >> 14) * ((1u << 14) - 1);
      d.DecodeBinary(d.minCtx, &lo, &hi);
      Code(range_ >> 14, lo, hi);
    }
    while (!d.found) {
      if (!d.EscapeToSuffix()) return false;
      const uint32_t scale = d.MaskedScale(d.minCtx);
      if (scale == 0) return false;
      Steer(Position(symbol, true), scale);
      const uint32_t r = range_ / scale;
      if (!d.DecodeMasked(d.minCtx, &lo, &hi)) return false;
      Code(r, lo, hi);
    }
    return d.m[d.found] == symbol && d.Advance();
  }

  std::vector<uint8_t> Finish() {
    for (int i = 0; i < 4; ++i, low_ <<= 8) out_.push_back(static_cast<uint8_t>(low_ >> 24));
    return std::move(out_);
  }

 private:
  // Cumulative frequency below the symbol among the context's (unmasked) states, or the sum
  // of them all when it is absent, which is where the escape interval starts.
  uint32_t Position(int symbol, bool skip_masked) const {
    const rar::ppmd::Model& d = model_;
    uint32_t cum = 0;
    uint32_t s = d.Stats(d.minCtx);
    for (uint32_t i = 0; i < d.NumStats(d.minCtx); ++i, s += rar::ppmd::kStateSize) {
      if (skip_masked && d.mask[d.m[s]] == d.maskGen) continue;
      if (d.m[s] == symbol) return cum;
      cum += d.m[s + 1];
    }
    return cum;
  }
  // Sets the decoder registers so the next decoding step reads `count` out of `scale`.
  void Steer(uint32_t count, uint32_t scale) {
    model_.low = 0;
    model_.range = 0xFFFFFFFFu;
    model_.code = count * (model_.range / scale);
  }
  void Code(uint32_t r, uint32_t lo, uint32_t hi) {
    low_ += r * lo;
    range_ = r * (hi - lo);
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= rar::ppmd::kTop) {
        if (range_ >= rar::ppmd::kBot) return;
        range_ = (0u - low_) & (rar::ppmd::kBot - 1);
      }
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  rar::ppmd::Model model_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  std::vector<uint8_t> out_;
};

// One PPM block holding `data`, framed as the RAR 2.9 method frames it, ending with the
// end-of-entry code. The escape character itself is sent as escape + 1.
std::vector<uint8_t> MakePpmBlock(const std::vector<uint8_t>& data, int order, int memory_mb) {
  PpmTestEncoder enc;
  if (!enc.Start(order, size_t(memory_mb) << 20)) return {};
  const int order_bits = order <= 16 ? order - 1 : (order - 16) / 3 + 15;
  std::vector<uint8_t> block = {static_cast<uint8_t>(0x80 | 0x20 | order_bits), static_cast<uint8_t>(memory_mb - 1)};
  constexpr int kEsc = 2;
  for (uint8_t b : data) {
    if (!enc.Put(b) || (b == kEsc && !enc.Put(1))) return {};
  }
  if (!enc.Put(kEsc) || !enc.Put(2)) return {};
  const std::vector<uint8_t> code = enc.Finish();
  block.insert(block.end(), code.begin(), code.end());
  return block;
}

void PutLe(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A one-entry RAR 4 archive around a packed RAR 2.9 stream ("best" method, 4 MiB window).
std::vector<uint8_t> MakeRar(const std::string& name, const std::vector<uint8_t>& data,
                             const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> rar = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  auto add_block = [&rar](std::vector<uint8_t> h) {
    const uint32_t crc = rartest::Crc32(h.data() + 2, h.size() - 2) & 0xFFFF;
    h[0] = static_cast<uint8_t>(crc);
    h[1] = static_cast<uint8_t>(crc >> 8);
    rar.insert(rar.end(), h.begin(), h.end());
  };
  add_block({0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> file = {0, 0, 0x74};
  PutLe(file, 0x8000 | 0x00C0, 2);
  PutLe(file, static_cast<uint32_t>(32 + name.size()), 2);
  PutLe(file, static_cast<uint32_t>(packed.size()), 4);
  PutLe(file, static_cast<uint32_t>(data.size()), 4);
  file.push_back(3);  // Unix host
  PutLe(file, rartest::Crc32(data.data(), data.size()), 4);
  PutLe(file, 0x5A210000, 4);  // a DOS date in 2025
  file.push_back(29);
  file.push_back(0x35);
  PutLe(file, static_cast<uint32_t>(name.size()), 2);
  PutLe(file, 0100644, 4);
  file.insert(file.end(), name.begin(), name.end());
  add_block(file);
  rar.insert(rar.end(), packed.begin(), packed.end());
  add_block({0, 0, 0x7B, 0x00, 0x40, 7, 0});
  return rar;
}

// Word salad with lines and numbers: compressible like text, varied enough to fill the model.
std::vector<uint8_t> MakeText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the",    "installer", "package", "archive", "folder", "window",  "progress",
                                       "of",     "and",       "to",      "file",    "setup",  "version", "copy",
                                       "return", "value",     "struct",  "int",     "const",  "for",     "while",
                                       "if",     "else",      "static",  "void",    "char",   "size_t",  "nullptr"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    const size_t words = 3 + rng() % 12;
    for (size_t i = 0; i < words; ++i) {
      // Squaring skews the choice towards the first words, as word frequencies are skewed.
      const uint32_t r = rng() % 1000;
      s += kWords[(r * r / 1000) * std::size(kWords) / 1000];
      s += (rng() % 9 == 0) ? std::to_string(rng() % 5000) + " " : " ";
    }
    s += (rng() % 3 == 0) ? ";\n" : "\n";
  }
  s.resize(size);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Text with stretches of arbitrary bytes, so every byte value (the escape character too) occurs.
std::vector<uint8_t> MakeMixed(size_t size, uint32_t seed) {
  std::vector<uint8_t> v = MakeText(size, seed);
  std::mt19937 rng(seed + 1);
  for (size_t at = 0; at + 4096 < v.size(); at += 16384)
    for (size_t i = 0; i < 4096; ++i) v[at + i] = static_cast<uint8_t>(rng());
  return v;
}

struct RoundTripCase {
  const char* name;
  bool mixed;
  size_t size;
  int order;
  int memory_mb;
};

class PpmRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The model must run out of memory and restart at exactly the symbols where an independent
// decoder does; small model memory against large input makes that happen many times.
TEST_P(PpmRoundTrip, DecodesOurStreamsAndSoDoesUnar) {
  const RoundTripCase& c = GetParam();
  const std::vector<uint8_t> data = c.mixed ? MakeMixed(c.size, 7) : MakeText(c.size, 11);
  const std::vector<uint8_t> packed = MakePpmBlock(data, c.order, c.memory_mb);
  ASSERT_FALSE(packed.empty()) << c.name << ": encoding failed";

  PpmEntryDecoder dec;
  BytesInput in(packed.data(), packed.size());
  std::vector<uint8_t> out;
  ASSERT_EQ(dec.Decode(in, data.size(), &out), Outcome::Ok) << c.name;
  EXPECT_TRUE(out == data) << c.name << ": our decoder disagrees with the model that encoded";
  EXPECT_EQ(in.past_end_, 0u);

  if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar is not installed";
  TempDir dir;
  const std::vector<uint8_t> rar = MakeRar("data.bin", data, packed);
  const std::string archive = dir.Write("ppm.rar", std::string(rar.begin(), rar.end()));
  const std::string cmd = "unar -q -f -D -o '" + dir.Path + "/out' '" + archive + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
  std::ifstream f(dir / "out/data.bin", std::ios::binary);
  const std::vector<uint8_t> theirs{std::istreambuf_iterator<char>(f), {}};
  EXPECT_TRUE(theirs == data) << c.name << ": unar decodes our stream differently (" << theirs.size() << " bytes)";
}

INSTANTIATE_TEST_SUITE_P(Table, PpmRoundTrip,
                         ::testing::Values(RoundTripCase{"order 2, roomy", false, 200000, 2, 8},
                                           RoundTripCase{"order 8, 1 MiB, restarts", false, 1500000, 8, 1},
                                           RoundTripCase{"order 64, 1 MiB, restarts", false, 1000000, 64, 1},
                                           RoundTripCase{"order 25, 2 MiB", false, 800000, 25, 2},
                                           RoundTripCase{"binary stretches, order 6", true, 600000, 6, 1}),
                         CaseName());

// --- damaged copies of a real stream ---

struct Damage {
  const char* name;
  size_t keep;  // bytes of packed data kept (truncation); SIZE_MAX keeps all
  size_t flip;  // offset of a byte to invert; SIZE_MAX for none
};

class DamagedPpmStream : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedPpmStream, EndsWithoutReproducingTheEntry) {
  const std::string archive = kFixtures + "rar/test_read_format_rar_compress_best.rar";
  if (!std::filesystem::exists(archive)) GTEST_SKIP() << "shared RAR fixture not found: " << archive;
  const rartest::Rar4Archive a = rartest::WalkRar4(archive);
  ASSERT_TRUE(a.ok) << a.error;
  const auto& e = a.entries.front();
  std::vector<uint8_t> packed(a.bytes.begin() + e.packed_offset, a.bytes.begin() + e.packed_offset + e.packed_size);
  const Damage& d = GetParam();
  if (d.keep < packed.size()) packed.resize(d.keep);
  if (d.flip < packed.size()) packed[d.flip] ^= 0xFF;

  PpmEntryDecoder dec;
  BytesInput in(packed.data(), packed.size());
  std::vector<uint8_t> out;
  const Outcome r = dec.Decode(in, e.unpackedSize, &out);
  EXPECT_FALSE(r == Outcome::Ok && rartest::Crc32(out.data(), out.size()) == e.crc) << d.name;
  EXPECT_LE(out.size(), e.unpackedSize);
  // The coder gives up once its register holds nothing but padding.
  EXPECT_LE(in.past_end_, 8u) << d.name;
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, DamagedPpmStream,
    ::testing::Values(Damage{"empty", 0, SIZE_MAX}, Damage{"header only", 2, SIZE_MAX},
                      Damage{"half the coder start", 4, SIZE_MAX}, Damage{"coder start only", 6, SIZE_MAX},
                      Damage{"first symbols", 40, SIZE_MAX}, Damage{"half", 2900, SIZE_MAX},
                      Damage{"all but the end", 5800, SIZE_MAX}, Damage{"block header", SIZE_MAX, 0},
                      Damage{"coder start", SIZE_MAX, 3}, Damage{"early symbol", SIZE_MAX, 60},
                      Damage{"middle symbol", SIZE_MAX, 3000}, Damage{"late symbol", SIZE_MAX, 5500}),
    CaseName());

// --- parameters and state ---

struct RestartCase {
  const char* name;
  int order;
  size_t memory;
  bool accepted;
};

class ModelParameters : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ModelParameters, AreAcceptedOnlyWithinTheFormatsLimits) {
  const RestartCase& c = GetParam();
  rar::PpmdDecoder d;
  EXPECT_EQ(d.Restart(c.order, c.memory), c.accepted) << "order " << c.order << ", memory " << c.memory;
  EXPECT_EQ(d.HasModel(), c.accepted);
  const uint8_t zeros[8] = {};
  BytesInput in(zeros, sizeof zeros);
  EXPECT_EQ(d.StartDecoding(in), c.accepted);
  if (c.accepted) {
    EXPECT_GE(d.DecodeChar(in), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelParameters,
    ::testing::Values(RestartCase{"Order2", 2, 1 << 20, true}, RestartCase{"Order64", 64, 1 << 20, true},
                      RestartCase{"Order255", 255, 1 << 20, true}, RestartCase{"Order8With4KiB", 8, 4096, true},
                      RestartCase{"Order8With256MiB", 8, size_t{256} << 20, true},
                      RestartCase{"Order1Refused", 1, 1 << 20, false}, RestartCase{"Order0Refused", 0, 1 << 20, false},
                      RestartCase{"NegativeOrderRefused", -3, 1 << 20, false},
                      RestartCase{"Order256Refused", 256, 1 << 20, false}, RestartCase{"NoMemoryRefused", 8, 0, false},
                      RestartCase{"Memory1000Refused", 8, 1000, false},
                      RestartCase{"MemoryPast256MiBRefused", 8, (size_t{256} << 20) + 1, false},
                      RestartCase{"Memory1TiBRefused", 8, size_t{1} << 40, false}),
    CaseName());

TEST(PpmdState, DecodesNothingWithoutAModelOrAStartedCoder) {
  rar::PpmdDecoder d;
  const uint8_t bytes[8] = {};
  BytesInput in(bytes, sizeof bytes);
  EXPECT_FALSE(d.HasModel());
  EXPECT_FALSE(d.StartDecoding(in));
  EXPECT_EQ(d.DecodeChar(in), -1);
  ASSERT_TRUE(d.Restart(6, 1 << 20));
  EXPECT_EQ(d.DecodeChar(in), -1) << "the coder was never started";
  EXPECT_FALSE(d.Restart(1, 1 << 20));
  EXPECT_FALSE(d.HasModel()) << "a refused restart leaves no model behind";
}

// --- termination on hostile input ---

struct NoiseCase {
  const char* name;
  int order;
  size_t memory;
  int zero_percent;
  size_t length;  // bytes of input before it ends
};

class NoiseStreams : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseStreams, EndInAnErrorThatStaysUntilTheNextRestart) {
  const NoiseCase& c = GetParam();
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    NoiseInput noise(seed, c.zero_percent);
    std::vector<uint8_t> bytes(c.length);
    for (auto& b : bytes) b = static_cast<uint8_t>(noise.GetByte());
    BytesInput in(bytes.data(), bytes.size());
    rar::PpmdDecoder d;
    ASSERT_TRUE(d.Restart(c.order, c.memory));
    ASSERT_TRUE(d.StartDecoding(in));
    // Even the likeliest symbol costs a few thousandths of a bit, so finite input yields
    // finitely many symbols; the cap only turns a hang into a failure.
    constexpr size_t kCap = 50'000'000;
    size_t symbols = 0;
    while (symbols < kCap && d.DecodeChar(in) >= 0) ++symbols;
    ASSERT_LT(symbols, kCap) << "seed " << seed;
    EXPECT_LE(in.past_end_, 8u);
    EXPECT_EQ(d.DecodeChar(in), -1);
    EXPECT_FALSE(d.HasModel());
    EXPECT_FALSE(d.StartDecoding(in));
    ASSERT_TRUE(d.Restart(c.order, c.memory));
    EXPECT_TRUE(d.HasModel());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NoiseStreams,
                         ::testing::Values(NoiseCase{"Order2Short", 2, 4096, 0, 64},
                                           NoiseCase{"Order64Noise", 64, 1 << 20, 0, 4096},
                                           NoiseCase{"Order8MostlyZeros", 8, 16384, 90, 20000},
                                           NoiseCase{"Order16AlmostAllZeros", 16, 4096, 99, 20000},
                                           NoiseCase{"Order255AlmostAllZeros", 255, 65536, 99, 20000},
                                           NoiseCase{"Order6AllZeros", 6, 1 << 20, 100, 256}),
                         CaseName());

// Small model memory forces the allocator through block gluing, allocation from the text area
// and full model restarts within a few thousand symbols.
TEST(NoiseStreams, ExhaustSmallModelMemoryRepeatedlyWithoutFault) {
  for (int order : {2, 5, 16, 64}) {
    for (size_t memory : {size_t{4096}, size_t{12000}, size_t{65536}}) {
      NoiseInput in(static_cast<uint32_t>(order * 131 + memory), 99);
      rar::PpmdDecoder d;
      ASSERT_TRUE(d.Restart(order, memory));
      ASSERT_TRUE(d.StartDecoding(in));
      size_t symbols = 0;
      while (symbols < 300000 && d.DecodeChar(in) >= 0) ++symbols;
      EXPECT_GT(symbols, 1000u) << "order " << order << ", memory " << memory;
    }
  }
}

}  // namespace
