// The information viewer's text: the bytes of an information file turned into the text shown.
// Free of the toolkit, so the conversion can be tested and fuzzed on its own.
#pragma once

#include <string>

// The text of an information file as the viewer shows it: the bytes up to the first zero byte,
// each line break (CR LF, lone CR, lone LF) made CR LF, each byte read as code page 437 unless
// the text is well-formed UTF-8 with characters beyond ASCII, which is kept as UTF-8.
std::string NfoText(const std::string& Bytes);
// Code page 437 to UTF-8, one character per byte, as the classic terminal font draws them:
// control codes show as their pictures (a smiley, arrows, ...), except that CR, LF and TAB keep
// their meaning.
std::string Cp437ToUtf8(const std::string& Bytes);
