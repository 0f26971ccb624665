// Fixed-width field rendering for every output line of tarnfit.
//
// Each function appends exactly `w` characters to `out`: the value right-aligned,
// or `w` asterisks when it does not fit. Reals are rendered from their exact binary
// value; a half rounds away from zero. A float is converted with at most 9
// significant digits and a double with at most 16; positions beyond are written as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnfit::io {

// Significant decimal digits a real of each precision is converted with.
inline constexpr int kFloatDigits = 9;
inline constexpr int kDoubleDigits = 16;

void append_integer(std::string& out, std::int64_t value, int w);

// Fixed-point, w columns, d decimals (Fw.d), of a float.
void append_fixed(std::string& out, float value, int w, int d);

// The same field always by the value's exact decimal expansion, which
// append_fixed takes for the values its short way does not fit; for the tests
// that compare the two.
void append_fixed_exact(std::string& out, float value, int w, int d);

// Exponent form 0.d1..dd followed by letter, sign and two exponent digits (Ew.d / Dw.d).
void append_exponent(std::string& out, float value, int w, int d, char letter = 'E');
void append_exponent(std::string& out, double value, int w, int d, char letter = 'E');

// General form, w columns, d significant digits (Gw.d), of a double.
void append_general(std::string& out, double value, int w, int d);

// Character field: the first w characters, or right-aligned when shorter.
void append_chars(std::string& out, std::string_view text, int w);

}  // namespace tarnfit::io
