// Fuzz target: the information viewer's text, made from arbitrary file bytes. The text must be
// valid UTF-8 with one character per byte shown, every line break CR LF, and end at a zero byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NfoText.h"

namespace {

constexpr size_t kMaxInput = 4u << 20;

[[noreturn]] void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "%s at %zu\n", what, at);
  std::abort();
}

// Decodes UTF-8 strictly; fails on any malformed, overlong or surrogate sequence.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t c;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      c = b & 0x0F;
    } else {
      Fail("not a UTF-8 lead byte the viewer makes", i);
    }
    if (i + n > s.size()) Fail("cut UTF-8 sequence", i);
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) Fail("bad UTF-8 continuation", i + k);
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800)) Fail("overlong UTF-8", i);
    if (c >= 0xD800 && c <= 0xDFFF) Fail("surrogate in UTF-8", i);
    out.push_back(c);
    i += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u32string text = Decode(NfoText(bytes));

  // What the text must hold: the bytes before the first zero, each line break as CR LF.
  const size_t end = std::min(bytes.find('\0'), bytes.size());
  size_t expected = 0;
  for (size_t i = 0; i < end; ++i) {
    if (bytes[i] == '\r' && i + 1 < end && bytes[i + 1] == '\n') ++i;
    expected += bytes[i] == '\r' || bytes[i] == '\n' ? 2 : 1;
  }
  if (text.size() != expected) Fail("character count differs from the bytes shown", text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 0) Fail("zero character in the text", i);
    if (text[i] == U'\r' && (i + 1 == text.size() || text[i + 1] != U'\n')) Fail("lone CR", i);
    if (text[i] == U'\n' && (i == 0 || text[i - 1] != U'\r')) Fail("lone LF", i);
  }
  // Printable ASCII stays as it is, and every other byte becomes a character of its own.
  size_t k = 0;
  for (size_t i = 0; i < end; ++i, ++k) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r' || b == '\n') {
      if (b == '\r' && i + 1 < end && bytes[i + 1] == '\n') ++i;
      ++k;  // the CR LF pair
      continue;
    }
    if (b >= 0x20 && b < 0x7F && text[k] != b) Fail("printable byte changed", i);
    if ((b < 0x20 && b != '\t') || b >= 0x7F) {
      if (text[k] < 0x80) Fail("control or high byte shown as ASCII", i);
    }
  }
  return 0;
}
