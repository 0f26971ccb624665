// Numbers as a figure shows them: a value to the precision of its uncertainty,
// from the exact binary value, a half rounded away from zero.
#pragma once

#include <optional>
#include <string>

namespace tarnfit::plot {

// `value` with `decimals` decimals; a negative count rounds to tens, hundreds
// and so on ("351" at 0, "350" at -1). Never "-0"; "nan", "inf", "-inf" for
// values that are not finite.
std::string fixed_text(double value, int decimals);

// `value` with `digits` significant digits, but never fewer than its whole
// part ("0.00671", "1235" for 1234.5 at three digits).
std::string significant_text(double value, int digits);

// As significant_text between 0.001 and a million, in exponent form outside
// ("1.36e-11", "2.5e6").
std::string compact_text(double value, int digits);

// The decimals that two significant digits of `uncertainty` take, after the
// rounding (0.0996 takes two, as 0.10); empty where there is no uncertainty
// (missing, zero, negative or not finite).
std::optional<int> uncertainty_decimals(std::optional<double> uncertainty);

// "1.689 ± 0.047": the uncertainty to two significant digits, the value to
// the same decimal. Without an uncertainty the value alone, to four
// significant digits.
std::string with_uncertainty(double value, std::optional<double> uncertainty);

}  // namespace tarnfit::plot
