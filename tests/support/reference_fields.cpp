/*
 * Renders integers and binary floating-point values as fixed-width decimal text, using big-integer
 * arithmetic so that rounding adds no error of its own. A finite floating value becomes a Fraction
 * in exact; decimal_exponent finds its decimal magnitude, and round_at turns it into a whole count
 * of units of a power of ten. The text helpers then place sign, point and exponent around those
 * digits, and fit pads the result or replaces it with asterisks. The field functions send NaN and
 * infinities to special first, because exact needs a finite value. exact_decimal skips the
 * rounding and expands the value completely.
 */
#include "support/reference_fields.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tarnfit::testing::reference {
namespace {

// A non-negative integer of any size, in 32-bit limbs, least significant first.
class Natural {
 public:
  explicit Natural(std::uint64_t value = 0) {
    for (; value != 0; value >>= 32) limbs_.push_back(static_cast<std::uint32_t>(value));
  }

  bool is_zero() const { return limbs_.empty(); }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      // Even (2^32 - 1)^2 plus a 32-bit carry stays below 2^64, so the product cannot overflow.
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    // A factor of zero leaves every limb zero; trimming turns that back into the empty form of
    // zero.
    trim();
  }

  void multiply_by_power_of_ten(int exponent) {
    for (; exponent >= 9; exponent -= 9) multiply(1000000000u);
    for (; exponent > 0; --exponent) multiply(10u);
  }

  // Divides by `divisor` and returns the remainder.
  std::uint32_t divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (auto it = limbs_.rbegin(); it != limbs_.rend(); ++it) {
      // The remainder is below the divisor, so each quotient digit fits in 32 bits. The divisor
      // must not be zero.
      const std::uint64_t current = (remainder << 32) | *it;
      *it = static_cast<std::uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(remainder);
  }

  void add(const Natural& other) {
    // One limb more than the longer operand leaves room for the last carry; trim drops it when it
    // stays zero.
    limbs_.resize(std::max(limbs_.size(), other.limbs_.size()) + 1, 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint64_t sum = std::uint64_t{limbs_[i]} + (i < other.limbs_.size() ? other.limbs_[i] : 0) + carry;
      limbs_[i] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    trim();
  }

  void shift_left(int bits) {
    // Inserting low limbs into an empty vector would give a zero that is_zero does not recognise.
    if (is_zero()) return;
    limbs_.insert(limbs_.begin(), static_cast<std::size_t>(bits / 32), 0);
    const int rest = bits % 32;
    // The loop below would otherwise shift a 32-bit limb by 32, which is undefined.
    if (rest == 0) return;
    std::uint32_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint32_t next = limb >> (32 - rest);
      limb = (limb << rest) | carry;
      carry = next;
    }
    if (carry != 0) limbs_.push_back(carry);
  }

  // Floor division by 2^bits.
  void shift_right(int bits) {
    const auto whole = static_cast<std::size_t>(bits / 32);
    if (whole >= limbs_.size()) {
      limbs_.clear();
      return;
    }
    limbs_.erase(limbs_.begin(), limbs_.begin() + static_cast<std::ptrdiff_t>(whole));
    const int rest = bits % 32;
    if (rest != 0) {
      for (std::size_t i = 0; i < limbs_.size(); ++i) {
        const std::uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << (32 - rest) : 0;
        limbs_[i] = (limbs_[i] >> rest) | high;
      }
    }
    trim();
  }

  // Keeps the remainder of the division by 2^bits.
  void keep_low_bits(int bits) {
    const auto whole = static_cast<std::size_t>(bits / 32);
    // The value is then already below 2^bits and is its own remainder.
    if (whole >= limbs_.size()) return;
    limbs_.resize(whole + 1);
    const int rest = bits % 32;
    // When bits is a multiple of 32, no bit of this limb belongs to the remainder, so it is
    // cleared and then trimmed.
    limbs_[whole] &= rest == 0 ? 0u : (0xFFFFFFFFu >> (32 - rest));
    trim();
  }

  bool less_than(const Natural& other) const {
    // More limbs means a larger value only because the top limb is never zero.
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() < other.limbs_.size();
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i];
    }
    return false;
  }

  std::uint32_t lowest_limb() const { return limbs_.empty() ? 0 : limbs_.front(); }

  // Decimal digits, most significant first; "0" for zero.
  std::string decimal() const {
    if (is_zero()) return "0";
    // divide overwrites its operand, so the digits are taken from a copy, lowest first, and
    // reversed at the end.
    Natural rest = *this;
    std::string text;
    while (!rest.is_zero()) text += static_cast<char>('0' + rest.divide(10));
    std::reverse(text.begin(), text.end());
    return text;
  }

  static Natural from_decimal(const std::string& digits) {
    Natural value;
    for (const char c : digits) {
      value.multiply(10);
      value.add(Natural(static_cast<std::uint64_t>(c - '0')));
    }
    return value;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  // Between operations the last limb is nonzero, and zero is the empty vector. is_zero and
  // less_than depend on this, so an operation that can leave zero limbs at the top must end with
  // trim.
  std::vector<std::uint32_t> limbs_;
};

Natural power_of_two(int exponent) {
  Natural value(1);
  value.shift_left(exponent);
  return value;
}

// A finite non-negative binary value exactly: numerator / 2^shift.
struct Fraction {
  Natural numerator;
  int shift = 0;
};

Fraction exact(double magnitude) {
  Fraction x;
  if (magnitude == 0.0) return x;
  int binary_exponent = 0;
  const double mantissa = std::frexp(magnitude, &binary_exponent);  // in [0.5, 1)
  // 53 bits hold every significand, subnormal ones included.
  x.numerator = Natural(static_cast<std::uint64_t>(std::ldexp(mantissa, 53)));
  // The fraction is not reduced: 1.0 has mantissa 0.5 and binary exponent 1, which gives numerator
  // 2^52 and shift 52.
  const int exponent = binary_exponent - 53;
  if (exponent >= 0) {
    x.numerator.shift_left(exponent);
  } else {
    x.shift = -exponent;
  }
  return x;
}

// The k with 10^(k-1) <= x < 10^k, for x > 0.
int decimal_exponent(const Fraction& x) {
  // This is the value 1 in units of 1 / 2^shift, so comparing numerators compares x with 1.
  const Natural one = power_of_two(x.shift);
  if (!x.numerator.less_than(one)) {
    Natural whole = x.numerator;
    whole.shift_right(x.shift);
    return static_cast<int>(whole.decimal().size());
  }
  Natural scaled = x.numerator;
  int k = 1;
  // For 0.05 the steps are 0.5 with k = 0, then 5 with k = -1, and indeed 10^-2 <= 0.05 < 10^-1. A
  // zero x would never leave this loop, so callers test for it first.
  while (scaled.less_than(one)) {
    scaled.multiply(10);
    --k;
  }
  return k;
}

// floor(x / 10^r + 1/2): x rounded to a multiple of 10^r, a half away from zero,
// counted in units of 10^r.
Natural round_at(const Fraction& x, int r) {
  Natural numerator = x.numerator;
  Natural half_unit = power_of_two(x.shift);  // 2^s: one half after the doubling below
  // A negative r scales x up; a positive r scales the added half up instead, which keeps
  // everything an integer until the final divisions. For x = 25 and r = 1: 2 * 25 + 10 = 60,
  // halved to 30, divided by ten to 3.
  if (r <= 0) {
    numerator.multiply_by_power_of_ten(-r);
  } else {
    half_unit.multiply_by_power_of_ten(r);
  }
  numerator.multiply(2);
  numerator.add(half_unit);
  numerator.shift_right(x.shift + 1);
  // Repeated floor divisions by 10 give the same result as one floor division by 10^r, so the
  // rounding stays exact.
  for (int i = 0; i < r; ++i) numerator.divide(10);
  return numerator;
}

std::string fit(const std::string& text, int w) {
  // general_field passes w - 4, which can be negative; the width is then taken as zero.
  const auto width = static_cast<std::size_t>(std::max(w, 0));
  if (text.size() > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
}

bool special(double value, int w, std::string& out) {
  if (std::isnan(value)) {
    out = fit("NaN", w);
  } else if (std::isinf(value)) {
    out = fit(value < 0 ? "-Inf" : "Inf", w);
  } else {
    return false;
  }
  return true;
}

// Fixed-point text of the integer `scaled` = value x 10^d.
std::string fixed_text(const Natural& scaled, bool negative, int w, int d) {
  // Zero gives no digits here, so the padding below produces exactly d zeros and leaves the whole
  // part empty.
  std::string digits = scaled.is_zero() ? "" : scaled.decimal();
  const auto decimals = static_cast<std::size_t>(d);
  if (digits.size() < decimals) digits.insert(0, decimals - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - decimals);
  const std::string part = digits.substr(digits.size() - decimals);
  const std::string sign = negative ? "-" : "";
  // The zero before the point is optional and appears only if there is a column for it. With
  // scaled = 5 and d = 2, w = 4 gives "0.05" and w = 3 gives ".05".
  if (whole.empty() && sign.size() + 2 + decimals <= static_cast<std::size_t>(w)) whole = "0";
  return fit(sign + whole + "." + part, w);
}

// x rounded to p significant digits: value = 0.digits x 10^e, p digits.
struct Significant {
  std::string digits;
  int e = 0;
};

Significant significant(const Fraction& x, int p) {
  const int k = decimal_exponent(x);
  // Keeping p digits of a value below 10^k means rounding to multiples of 10^(k - p). For 9.96 and
  // p = 2, k is 1 and the count is 100, one digit too many; it becomes "10" with e = 2, which is
  // 0.10 x 10^2.
  Significant result{round_at(x, k - p).decimal(), k};
  if (static_cast<int>(result.digits.size()) == p + 1) {  // rounded up to 10^p
    result.digits.pop_back();
    ++result.e;
  }
  if (static_cast<int>(result.digits.size()) != p) throw std::logic_error("reference rounding");
  return result;
}

std::string exponent_text(const std::string& digits, int e, bool negative, int w, char letter) {
  const int magnitude = e < 0 ? -e : e;
  if (magnitude > 999) return std::string(static_cast<std::size_t>(w), '*');
  std::string tail;
  // A three-digit exponent takes the place of the letter, so the tail is four characters either
  // way: "E+05" or "+105".
  if (magnitude <= 99) tail += letter;
  tail += e < 0 ? '-' : '+';
  if (magnitude > 99) tail += static_cast<char>('0' + magnitude / 100);
  tail += static_cast<char>('0' + magnitude / 10 % 10);
  tail += static_cast<char>('0' + magnitude % 10);
  std::string text = (negative ? "-" : "") + std::string(".") + digits + tail;
  // The leading zero goes after the minus sign, and only when a column is left over.
  if (static_cast<int>(text.size()) < w) text.insert(negative ? 1 : 0, "0");
  return fit(text, w);
}

}  // namespace

std::string integer_field(std::int64_t value, int w) {
  // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit in the
  // signed type.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string text;
  // The body runs once even for zero, so that zero prints as "0".
  do {
    text.insert(text.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text.insert(text.begin(), '-');
  return fit(text, w);
}

std::string fixed_field(double value, int digit_limit, int w, int d) {
  std::string out;
  if (special(value, w, out)) return out;
  const Fraction x = exact(std::fabs(value));
  int r = -d;  // the place value of the last digit kept
  if (!x.numerator.is_zero()) {
    const int k = decimal_exponent(x);
    // At most digit_limit significant digits are kept, and zeros fill the places below them. For
    // 12345678912 with a limit of 9 and d = 2, k is 11 and r becomes 2; the count 123456789 is
    // then scaled by 10^4 and prints as 12345678900.00.
    if (k + d > digit_limit) r = k - digit_limit;
  }
  Natural scaled = round_at(x, r);
  scaled.multiply_by_power_of_ten(r + d);
  // The sign comes from the original value, so -0.001 with d = 2 keeps its minus although its
  // digits round to zero.
  return fixed_text(scaled, std::signbit(value), w, d);
}

std::string exponent_field(double value, int digit_limit, int w, int d, char letter) {
  std::string out;
  if (special(value, w, out)) return out;
  const Fraction x = exact(std::fabs(value));
  const int p = std::min(d, digit_limit);
  // Zero has no decimal exponent, so it keeps these preset digits and the exponent 0.
  Significant rounded{std::string(static_cast<std::size_t>(p), '0'), 0};
  if (!x.numerator.is_zero()) rounded = significant(x, p);
  rounded.digits.append(static_cast<std::size_t>(d - p), '0');
  return exponent_text(rounded.digits, rounded.e, std::signbit(value), w, letter);
}

// The fixed form of a general field is followed by 4 blanks; when it is too wide
// for its w - 4 columns, the whole field is asterisks.
std::string general_fixed(const std::string& text, int w) {
  if (text.find('*') != std::string::npos) return std::string(static_cast<std::size_t>(w), '*');
  return text + "    ";
}

std::string general_field(double value, int digit_limit, int w, int d) {
  std::string out;
  if (special(value, w, out)) return out;
  const Fraction x = exact(std::fabs(value));
  const bool negative = std::signbit(value);
  if (x.numerator.is_zero()) return general_fixed(fixed_text(Natural(0), negative, w - 4, d - 1), w);
  const int p = std::min(d, digit_limit);
  // The form is chosen from the rounded value. With d = 2, 0.0996 rounds to "10" with e = 0 and so
  // takes the fixed form, although its unrounded exponent is -1.
  const Significant rounded = significant(x, p);
  // 0.1 <= m < 10^d for the rounded value m = 0.digits x 10^e.
  if (rounded.e >= 0 && rounded.e <= d) {
    Natural scaled = Natural::from_decimal(rounded.digits);
    scaled.multiply_by_power_of_ten(d - p);  // m x 10^(d - e)
    return general_fixed(fixed_text(scaled, negative, w - 4, d - rounded.e), w);
  }
  return exponent_text(rounded.digits + std::string(static_cast<std::size_t>(d - p), '0'), rounded.e, negative, w, 'E');
}

ExactDecimal exact_decimal(double value) {
  const Fraction x = exact(std::fabs(value));
  Natural whole = x.numerator;
  whole.shift_right(x.shift);
  Natural rest = x.numerator;
  rest.keep_low_bits(x.shift);
  ExactDecimal result;
  result.digits = whole.is_zero() ? "" : whole.decimal();
  // The exponent is fixed by the length of the whole part before trailing zeros are stripped, so
  // 1200 ends as "12" with e = 4.
  result.e = static_cast<int>(result.digits.size());
  // Fraction digits by long division: each is floor(10 * rest / 2^s).
  while (!rest.is_zero()) {
    rest.multiply(10);
    Natural digit = rest;
    digit.shift_right(x.shift);
    rest.keep_low_bits(x.shift);
    // Zeros ahead of the first significant digit only lower the exponent: 0.0625 gives one such
    // zero, then "625" with e = -1. The loop ends because each multiplication by ten cancels a
    // factor of two in the denominator.
    if (result.digits.empty() && digit.is_zero()) {
      --result.e;
    } else {
      result.digits += static_cast<char>('0' + digit.lowest_limb());
    }
  }
  while (!result.digits.empty() && result.digits.back() == '0') result.digits.pop_back();
  if (result.digits.empty()) result.e = 0;
  return result;
}

}  // namespace tarnfit::testing::reference
