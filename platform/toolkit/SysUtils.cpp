// Toolkit layer, run-time helpers.
#include "SysUtils.h"

#include <cmath>

int32_t StrToIntDef(const std::string& Text, int32_t Default) {
  std::string s = Text;
  // "0x" stands for "$" only when something follows it.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size()) return Default;
  if (s[i] == '$') {
    ++i;
    const size_t start = i;
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return Default;
      // Checked before the shift, so a ninth digit gives Default instead of pushing the top four
      // bits out.
      if (i - start >= 8) return Default;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    // A lone "$" has no digits and gives Default, as does an empty decimal run after a sign.
    if (i == start) return Default;
    return static_cast<int32_t>(v);  // eight digits from 8 up are two's complement
  }
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  const size_t start = i;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return Default;
    v = v * 10 + (c - '0');
    // Stops any longer run of digits before int64_t can overflow; 2147483648 itself passes so that
    // "-2147483648" can be negated into range.
    if (v > 2147483648LL) return Default;
  }
  if (i == start) return Default;
  if (negative) v = -v;
  // Here a positive 2147483648 is refused: it is the one value the loop lets through that fits
  // only with the minus sign.
  if (v > 2147483647LL || v < -2147483648LL) return Default;
  return static_cast<int32_t>(v);
}

// std::nearbyint rounds by the current floating-point mode, which by default sends a half to the
// even neighbour: 2.5 gives 2, 3.5 gives 4.
int64_t RoundHalfEven(double Value) { return static_cast<int64_t>(std::nearbyint(Value)); }

std::string IntToStr(int64_t Value) { return std::to_string(Value); }
