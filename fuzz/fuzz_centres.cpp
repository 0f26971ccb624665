// tarnfit-profile's readers of what a user types or hands it, on any bytes:
// the centres file, --centre with --id, --azimuths and the number reader of
// the options. Besides crashes and sanitizer reports it checks that a reader
// either gives values that hold (finite coordinates, ids that an id may be and
// given once, azimuths in [0, 360)) or refuses with one short message: no
// control byte, no field of any length copied into it.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "dem/hills.h"
#include "dem/sampling.h"
#include "profiles/numbers.h"

namespace {

using tarnfit::fuzz::check;
namespace dem = tarnfit::dem;

constexpr const char* kName = "centres.csv";
// A message names the file, the line and what is wrong, with fields cut to 40
// bytes shown as \xNN: a few hundred bytes at most.
constexpr std::size_t kLongestMessage = 600;

// No control byte (a carriage return, a NUL, an escape) that a terminal would
// act on; the bytes of a UTF-8 id are shown as they are.
bool without_controls(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

void check_message(const dem::RunError& error, std::string_view start) {
  const std::string_view message = error.what();
  check(message.starts_with(start), "a message names the file or the option");
  check(message.size() <= kLongestMessage, "a message is short");
  check(without_controls(message), "a message holds no control byte");
}

void centres_file(std::string_view text) {
  try {
    const auto hills = dem::parse_centres(text, kName);
    check(!hills.empty(), "a centres file gives hills or an error");
    std::set<std::string> ids;
    for (const dem::GivenHill& hill : hills) {
      check(!dem::id_fault(hill.id), "every id is one that an id may be");
      check(hill.id.size() <= dem::kMaxIdBytes, "ids are bounded");
      check(ids.insert(hill.id).second, "every id is given once");
      check(std::isfinite(hill.x) && std::isfinite(hill.y), "coordinates are finite");
      check(!hill.radius || std::isfinite(*hill.radius), "a radius is finite");
      check(hill.origin.starts_with(std::string(kName) + ": line "), "a hill names its line");
    }
  } catch (const dem::RunError& error) {
    check_message(error, std::string(kName) + ": ");
  }
}

void options(std::string_view text) {
  // --centre X,Y with --id: the first line is the id, the rest the centre.
  const auto end = text.find('\n');
  const std::string id(text.substr(0, end));
  const std::string_view centre = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  try {
    const dem::GivenHill hill = dem::parse_centre(centre, id);
    check(std::isfinite(hill.x) && std::isfinite(hill.y), "a centre is finite");
    check(!dem::id_fault(hill.id), "--id is one that an id may be");
  } catch (const dem::RunError& error) {
    check_message(error, "--");
  }
  try {
    for (const double azimuth : dem::parse_azimuths(text)) {
      check(azimuth >= 0.0 && azimuth < 360.0, "azimuths are in [0, 360)");
    }
  } catch (const dem::RunError& error) {
    check_message(error, "--azimuths: ");
  }
  double value = 0.0;
  const auto read = tarnfit::profiles::read_number(text, value);
  if (read == tarnfit::profiles::NumberRead::number) {
    check(std::isfinite(value), "a number read is finite");
    check(text.find("+-") == std::string_view::npos && text.find("-+") == std::string_view::npos,
          "a number has one sign");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the reader, the rest is its text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    options(text);
  } else {
    centres_file(text);
  }
  return 0;
}
