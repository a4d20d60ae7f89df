// The information viewer's text: the bytes of an information file turned into the text shown,
// apart from any window so that it can be tested and fuzzed on its own.
#include "NfoText.h"

#include <algorithm>

namespace {

// Code page 437, bytes 0x80 to 0xFF: accented letters, then the box-drawing and block
// characters (0xB0 to 0xDF), then Greek and mathematical signs.
constexpr char16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The pictures the terminal font has in the places of the control codes 0x00 to 0x1F.
constexpr char16_t kControlPictures[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

constexpr char16_t kHouse = 0x2302;  // the picture of 0x7F

void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) and hold at least one character beyond ASCII.
bool IsUtf8Text(const std::string& Bytes) {
  bool wide = false;
  size_t i = 0;
  while (i < Bytes.size()) {
    const auto b = static_cast<unsigned char>(Bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    char32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    if (Bytes.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(Bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 2 && c < 0x800) || (n == 3 && c < 0x10000) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    wide = true;
    i += n + 1;
  }
  return wide;
}

// UTF-8 text as shown: characters beyond ASCII stay, control codes become the terminal font's
// pictures as in code page 437.
std::string Utf8Shown(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char ch : Text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F))
      out += ch;
    else if (b < 0x20)
      AppendUtf8(out, kControlPictures[b]);
    else
      AppendUtf8(out, kHouse);
  }
  return out;
}

}  // namespace

std::string Cp437ToUtf8(const std::string& Bytes) {
  std::string out;
  out.reserve(Bytes.size() + Bytes.size() / 2);
  for (const char ch : Bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F))
      out += ch;
    else if (b < 0x20)
      AppendUtf8(out, kControlPictures[b]);
    else if (b == 0x7F)
      AppendUtf8(out, kHouse);
    else
      AppendUtf8(out, kUpperHalf[b - 0x80]);
  }
  return out;
}

std::string NfoText(const std::string& Bytes) {
  // The text area takes the text as one zero-terminated string: a zero byte ends it.
  const size_t end = std::min(Bytes.find('\0'), Bytes.size());
  std::string lines;
  lines.reserve(end + end / 16);
  for (size_t i = 0; i < end; ++i) {
    const char c = Bytes[i];
    if (c == '\r') {
      lines += "\r\n";
      if (i + 1 < end && Bytes[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      lines += "\r\n";
    } else {
      lines += c;
    }
  }
  // A file written as UTF-8 reads as such; everything else, NFO art above all, is code page 437.
  return IsUtf8Text(lines) ? Utf8Shown(lines) : Cp437ToUtf8(lines);
}
