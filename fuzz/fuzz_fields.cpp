// The field renderer on any value, for every field of the program's lines and
// for fields of other widths, against the exact reference renderer of the
// tests. Input: one selector byte (a program field, or a free field described
// by three more bytes), then the value's bytes (4 for a float, 8 for a double
// or an integer), zero-padded when short.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "check.h"
#include "io/fields.h"
#include "support/reference_fields.h"

namespace {

namespace io = tarnfit::io;
namespace reference = tarnfit::testing::reference;

struct Field {
  char form;  // 'F', 'E', 'G' or 'I'
  bool single;
  int w;
  int d;
  char letter;
};

// Every field of the program's lines.
constexpr Field kProgramFields[] = {
    {'F', true, 12, 1, 'E'}, {'F', true, 15, 5, 'E'},  {'F', true, 20, 5, 'E'},  {'F', true, 6, 0, 'E'},
    {'E', true, 10, 4, 'E'}, {'E', false, 10, 4, 'E'}, {'E', false, 15, 5, 'D'}, {'G', false, 12, 6, 'E'},
    {'I', false, 2, 0, 'E'}, {'I', false, 3, 0, 'E'},  {'I', false, 4, 0, 'E'},
};
constexpr std::size_t kProgramFieldCount = sizeof(kProgramFields) / sizeof(kProgramFields[0]);

// A free field: the form, the precision (F fields are of floats and G fields of
// doubles, as the renderer has them), the letter, w in 1..40 and a d that fits
// it (G needs room for its 4 trailing blanks and the point).
Field free_field(const std::uint8_t* bytes) {
  static constexpr char kForms[] = {'F', 'E', 'G'};
  const char form = kForms[bytes[0] % 3];
  const bool single = form == 'F' || (form == 'E' && (bytes[0] & 4) != 0);
  Field field{form, single, 1 + bytes[1] % 40, 0, (bytes[0] & 8) != 0 ? 'D' : 'E'};
  if (field.form == 'G' && field.w < 6) field.w += 6;
  const int most = std::min(field.form == 'F' ? field.w - 1 : field.w, 20);
  field.d = field.form == 'F' ? bytes[2] % (most + 1) : 1 + bytes[2] % most;
  return field;
}

std::string real_field(const Field& field, double value, float single, std::int64_t integer) {
  std::string out;
  switch (field.form) {
    case 'F': io::append_fixed(out, single, field.w, field.d); break;
    case 'E':
      field.single ? io::append_exponent(out, single, field.w, field.d, field.letter)
                   : io::append_exponent(out, value, field.w, field.d, field.letter);
      break;
    case 'G': io::append_general(out, value, field.w, field.d); break;
    default: io::append_integer(out, integer, field.w); break;
  }
  return out;
}

std::string reference_field(const Field& field, double value, std::int64_t integer) {
  const int limit = field.single ? io::kFloatDigits : io::kDoubleDigits;
  switch (field.form) {
    case 'F': return reference::fixed_field(value, limit, field.w, field.d);
    case 'E': return reference::exponent_field(value, limit, field.w, field.d, field.letter);
    case 'G': return reference::general_field(value, limit, field.w, field.d);
    default: return reference::integer_field(integer, field.w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t bytes[12] = {};
  std::memcpy(bytes, data, std::min(size, sizeof bytes));
  const bool program_field = bytes[0] < 11 * 20;
  const Field field = program_field ? kProgramFields[bytes[0] % kProgramFieldCount] : free_field(bytes + 1);
  const std::uint8_t* value_bytes = bytes + (program_field ? 1 : 4);

  float single = 0.0f;
  double value = 0.0;
  std::int64_t integer = 0;
  if (field.single) {
    std::memcpy(&single, value_bytes, sizeof single);
    value = static_cast<double>(single);
  } else {
    std::memcpy(&value, value_bytes, sizeof value);
    std::memcpy(&integer, value_bytes, sizeof integer);
  }

  const std::string actual = real_field(field, value, single, integer);
  const std::string expected = reference_field(field, value, integer);
  if (actual != expected || actual.size() != static_cast<std::size_t>(field.w)) {
    std::fprintf(stderr, "%c%d.%d %s of %a: \"%s\", expected \"%s\"\n", field.form, field.w, field.d,
                 field.single ? "float" : "double", value, actual.c_str(), expected.c_str());
    tarnfit::fuzz::check(false, "the renderer agrees with the exact reference");
  }
  return 0;
}
