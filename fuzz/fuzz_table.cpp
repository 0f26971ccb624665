// The export reader on any bytes. Besides crashes and sanitizer reports it
// checks that the records come back the same through a quoted CSV text, that
// every profile has one height a distance and only finite values, that errors
// name the file, and that the tarnfit.inp text of every profile reads back
// through tarnfit's own reader to the very same profile, bit for bit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/inputs.h"
#include "batch/table.h"
#include "check.h"
#include "driver/fit.h"

namespace {

using tarnfit::fuzz::check;
namespace batch = tarnfit::batch;

constexpr std::size_t kMaxProfiles = 200;

std::string quoted(const std::vector<std::string>& fields, char separator) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += separator;
    line += '"';
    for (const char c : fields[i]) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  return line + "\r\n";
}

// The records of `bytes`, or nothing when the reader refuses them.
bool records(std::string_view bytes, std::vector<std::vector<std::string>>& out, char& separator) {
  batch::StringSource source(bytes);
  batch::TableReader reader(source);
  std::vector<std::string> header;
  std::vector<std::string_view> fields;
  try {
    if (!reader.read_header(header)) return true;
    separator = reader.separator();
    out.push_back(header);
    while (reader.next(fields)) out.emplace_back(fields.begin(), fields.end());
  } catch (const batch::TableError& error) {
    check(error.line() >= 1, "a table error names a line");
    return false;
  }
  return true;
}

// The records written again with every field quoted read back the same. The
// separator is chosen from the header afresh, and quotes can hide another
// candidate differently: the records are compared when it is the same.
void check_round_trip(std::string_view bytes) {
  std::vector<std::vector<std::string>> first;
  char separator = 0;
  if (!records(bytes, first, separator) || first.empty()) return;
  // A byte order mark before a quote would be read as text: leave such out.
  if (!first[0].empty() && first[0][0].starts_with("\xEF\xBB\xBF")) return;
  std::string text;
  for (const auto& fields : first) text += quoted(fields, separator);
  std::vector<std::vector<std::string>> second;
  char second_separator = 0;
  const bool read = records(text, second, second_separator);
  if (second_separator != separator) return;
  check(read, "a quoted table reads");
  check(second == first, "records come back the same through quoted text");
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void check_profile(const batch::ProfileInput& p) {
  check(p.profile.distance.size() == p.profile.height.size(), "one height a distance");
  if (!p.error.empty()) {
    check(p.error.starts_with("fuzz.csv: "), "errors name the file");
    return;
  }
  for (std::size_t i = 0; i < p.profile.distance.size(); ++i) {
    check(std::isfinite(p.profile.distance[i]) && std::isfinite(p.profile.height[i]), "points are finite");
  }
  check(p.profile.title.size() == 60, "the title has 60 columns");
  if (p.profile.distance.empty()) return;
  check(!p.inp.empty(), "a profile with points has its tarnfit.inp text");
  const tarnfit::Profile back = tarnfit::read_inp(p.inp, "NAME.inp");
  check(back.title == p.profile.title, "the title reads back");
  check(same_bits(back.relief, p.profile.relief) && same_bits(back.axmax, p.profile.axmax), "start values read back");
  check(back.distance.size() == p.profile.distance.size(), "every point reads back");
  for (std::size_t i = 0; i < back.distance.size(); ++i) {
    check(same_bits(back.distance[i], p.profile.distance[i]) && same_bits(back.height[i], p.profile.height[i]),
          "points read back bit for bit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the reading options, the rest is the file.
  const std::uint8_t choice = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_round_trip(bytes);
  batch::ReadOptions options;
  if (choice & 1) options.profile_column = "id";
  if (choice & 2) options.base = {tarnfit::profiles::BaseRule::Kind::last, 0.0};
  if (choice & 4) options.distance_column = "x";
  if (choice & 8) options.relief = 100.0f;
  const auto reader = batch::read_table_text(bytes, "fuzz.csv", options);
  batch::ProfileInput profile;
  std::size_t count = 0;
  while (count < kMaxProfiles && reader->next(profile)) {
    check_profile(profile);
    ++count;
  }
  return 0;
}
