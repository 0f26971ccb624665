// The input reader on any bytes: the title, the two start records, the heading
// and the point records, read the way a run reads them. Besides crashes and
// sanitizer reports it checks that the title is the first record's 60 columns,
// that every value read is finite, that the reader ends on the file's last
// record, and that every error names a line within the file in printable text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "driver/fit.h"
#include "io/errors.h"
#include "io/files.h"
#include "support/scratch_dir.h"

namespace {

using tarnfit::fuzz::check;
using tarnfit::fuzz::printable;

const tarnfit::testing::ScratchDir& scratch() {
  static const tarnfit::testing::ScratchDir dir;
  return dir;
}

// The records as the reader sees them: the text between line ends, and a last
// piece without a line end when it is not empty.
std::vector<std::string_view> records(std::string_view bytes) {
  std::vector<std::string_view> result;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    result.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return result;
}

std::string expected_title(std::string_view record) {
  if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
  std::string title(record.substr(0, 60));
  title.resize(60, ' ');
  return title;
}

// The line number that a message "FILE: line N: ..." names.
long message_line(std::string_view message, std::string_view file) {
  const std::string prefix = std::string(file) + ": line ";
  check(message.starts_with(prefix), "a reading error names its line");
  return std::strtol(std::string(message.substr(prefix.size())).c_str(), nullptr, 10);
}

void check_parse_real(std::string_view token) {
  float value = 0.0f;
  bool out_of_range = false;
  if (!tarnfit::io::parse_real(token, value, out_of_range)) return;
  check(token.find_first_not_of("+-.0123456789eEdD") == std::string_view::npos, "only a number's characters");
  if (!out_of_range) check(std::isfinite(value), "a number read is finite");
}

// The profile's values, or the error's message.
template <class Read>
std::string outcome(Read read) {
  try {
    const tarnfit::Profile profile = read();
    std::string text = profile.title;
    for (const float value : {profile.relief, profile.axmax}) text.append(reinterpret_cast<const char*>(&value), 4);
    text.append(reinterpret_cast<const char*>(profile.distance.data()), 4 * profile.distance.size());
    text.append(reinterpret_cast<const char*>(profile.height.data()), 4 * profile.height.size());
    return text;
  } catch (const tarnfit::io::FileError& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = scratch().file("tarnfit.inp");
  tarnfit::testing::write_file(path, bytes);
  const std::vector<std::string_view> lines = records(bytes);
  const auto line_count = static_cast<long>(lines.size());
  try {
    const std::string text = tarnfit::io::read_input_file(path);
    tarnfit::io::RecordReader input(text, path);
    const std::string title = input.read_title();
    check(!lines.empty() && title == expected_title(lines.front()), "the title is columns 1 to 60");
    const float relief = input.read_value("RELIEF start value");
    const float axmax = input.read_value("AXMAX start value");
    check(std::isfinite(relief) && std::isfinite(axmax), "start values are finite");
    input.skip_record("point heading record");
    float point[2] = {0.0f, 0.0f};
    for (long item = 1; input.read_values(point, "point", item); ++item) {
      check(std::isfinite(point[0]) && std::isfinite(point[1]), "points are finite");
      check(input.line_number() <= line_count, "a point lies within the file");
    }
    check(input.line_number() == line_count, "the reader ends on the last record");
  } catch (const tarnfit::io::FileError& error) {
    const std::string_view message = error.what();
    check(printable(message), "messages are printable");
    const long line = message_line(message, path);
    check(line >= 1 && line <= line_count + 1, "the line named lies within the file or just after it");
  }
  // The program reads the file in blocks as the records come: the same values
  // and the same errors as the text read whole.
  const std::string in_blocks = outcome([&] { return tarnfit::read_inp_file(path, path); });
  check(in_blocks == outcome([&] { return tarnfit::read_inp(bytes, path); }),
        "the file read in blocks reads as the text held whole");
  check_parse_real(std::string_view(bytes).substr(0, 64));
  return 0;
}
