// Toolkit layer, run-time helpers: text-to-number conversion and text helpers the units share.
#pragma once

#include <cstdint>
#include <string>

// Converts a decimal ("-12", "+7") or hexadecimal ("$1F", "0x1F") text to a 32-bit integer;
// any other text, or a value out of range, gives Default.
int32_t StrToIntDef(const std::string& S, int32_t Default);

// Rounds to the nearest integer, an exact half going to the even neighbour.
int64_t RoundHalfEven(double Value);

std::string IntToStr(int64_t Value);
