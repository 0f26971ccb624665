/*
 * Turns hill centres given as text, on the command line or in a file, into hills placed on a
 * raster with a radius and a sampling step. Text is first parsed into GivenHill records, each
 * keeping its origin (an option name or a file line) so that later errors can still point at it.
 * place_hills() then transforms the centres, checks them against the raster and fills in radius
 * and step from the options where a hill has none. Bad input is refused with RunError at the first
 * fault, so a caller gets a complete list or none.
 */
#include "dem/hills.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <ogr_spatialref.h>

#include "io/real_scanner.h"
#include "io/wait_read.h"
#include "profiles/numbers.h"

namespace tarnfit::dem {
namespace {

// More samples than this on one line is a step or radius given in the wrong unit.
constexpr double kMaxSamplesPerLine = 1e7;

// Strips blanks and tabs but no carriage return, which parse_centres() removes beforehand. The
// result is a view into the caller's text, empty when there is nothing but blanks.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A record with n commas gives n + 1 fields, so "a,,b," yields "a", "", "b" and "", and an empty
// record yields one empty field. Quotes have no meaning here. The fields are views and must not
// outlive the record's text.
std::vector<std::string_view> split_fields(std::string_view record) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const auto comma = record.find(',', start);
    fields.push_back(
        trim(record.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::string format_number(double value) {
  std::ostringstream text;
  text.precision(12);
  text << value;
  return text.str();
}

std::string format_coordinates(double x, double y) {
  std::ostringstream text;
  text.precision(12);
  text << x << ',' << y;
  return text.str();
}

// GDAL creates the transformation, so it goes back through GDAL's own destroy call.
struct TransformDeleter {
  void operator()(OGRCoordinateTransformation* transform) const { OGRCoordinateTransformation::DestroyCT(transform); }
};

// Moves a longitude by whole turns onto the raster when that puts it there.
Point onto_raster(const Raster& raster, Point centre) {
  // Only a geographic raster wraps around. A full turn is expressed in the raster's angular unit,
  // and one turn each way is tried: longitude 190 on a raster from -180 to 180 degrees becomes
  // -170. If neither helps, the centre comes back unchanged and place_hills() reports it as
  // outside.
  if (raster.frame() != Frame::geographic || raster.interpolable(raster.to_pixel(centre))) return centre;
  const double turn = 360.0 / raster.degrees_per_unit();
  for (const double shift : {-turn, turn}) {
    const Point moved{centre.x + shift, centre.y};
    if (raster.interpolable(raster.to_pixel(moved))) return moved;
  }
  return centre;
}

}  // namespace

// The default step: the whole number of steps of at most one cell that ends
// on the radius, so that the last sample lies on it (AXMAX is the radius
// asked for). A radius within a millionth of a step of a whole number of
// cells keeps the cell's own step.
namespace {
// A radius of 100 with cells of 30 needs 3.33 steps, rounded up to 4 steps of 25. A radius so
// small that the tolerance brings the count to zero becomes a single step, which avoids dividing
// by zero.
double step_to_radius(double cell, double radius) {
  const double steps = std::ceil(radius / cell - 1e-6);
  return steps < 1.0 ? radius : radius / steps;
}
}  // namespace

// On a projected raster the shorter cell side, converted to metres, holds everywhere. In a
// geographic frame the ground width of a column changes with latitude, so the distances to the
// points one column and one row away are measured at this centre and the shorter one is taken.
double default_step(const Raster& raster, const Point& centre) {
  const auto sides = raster.cell_sides();
  if (raster.frame() != Frame::geographic) return std::min(sides[0], sides[1]) * raster.metres_per_unit();
  const Pixel p = raster.to_pixel(centre);
  double shortest = std::numeric_limits<double>::infinity();
  for (const Pixel q : {Pixel{p.column + 1.0, p.row}, Pixel{p.column, p.row + 1.0}}) {
    shortest = std::min(shortest, raster.ground_distance(centre, raster.to_point(q)));
  }
  return shortest;
}

// Every outcome of read_number() other than a number becomes nullopt, so callers word the error
// themselves.
std::optional<double> parse_number(std::string_view text) {
  double value = 0.0;
  if (profiles::read_number(text, value) != profiles::NumberRead::number) return std::nullopt;
  return value;
}

// Returns the complaint without a prefix, so that callers can put the option or file line before
// it. The empty case comes first because front() needs a character.
std::optional<std::string> id_fault(std::string_view id) {
  if (id.empty()) return "the hill id is empty";
  if (id.size() > kMaxIdBytes) {
    return "the hill id \"" + io::printable_prefix(id) + "\" is longer than " + std::to_string(kMaxIdBytes) + " bytes";
  }
  if (id.front() == '.' || id.front() == '-')
    return "the hill id \"" + io::printable_prefix(id) + "\" starts with '" + id.front() + "'";
  for (const char c : id) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be refused as control
    // characters; unsigned, they pass, so ids may hold UTF-8 letters. A zero byte is caught by the
    // first comparison, before strchr could match its own terminator.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || std::strchr("\"',/\\", c) != nullptr) {
      return "the hill id \"" + io::printable_prefix(id) +
             "\" holds a character that an id cannot (blanks, control characters, quotes, commas, slashes)";
    }
  }
  return std::nullopt;
}

// The hill has no radius of its own, so place_hills() will insist on the one from the options.
GivenHill parse_centre(std::string_view text, const std::string& id) {
  const auto fields = split_fields(text);
  std::optional<double> x;
  std::optional<double> y;
  if (fields.size() == 2) {
    x = parse_number(fields[0]);
    y = parse_number(fields[1]);
  }
  if (!x || !y) throw RunError("--centre: \"" + io::printable_prefix(text) + "\" is not two numbers X,Y");
  if (const auto fault = id_fault(id)) throw RunError("--id: " + *fault);
  return GivenHill{id, *x, *y, std::nullopt, "--centre", std::nullopt};
}

namespace {

// The columns of a heading that names them: id, x and y, and radius and base
// where it has them (any others are passed over, as in the summits of
// tarnfit-hills).
struct NamedColumns {
  // The width of the heading; named_hill() holds each row to it before using the indexes below.
  std::size_t fields = 0;
  std::size_t id = 0, x = 0, y = 0;
  std::optional<std::size_t> radius, base;
};

// Names must match exactly, case included, and the first of two equal names wins. Without id, x
// and y the result is nullopt, and parse_centres() then reads the rows by position.
std::optional<NamedColumns> named_columns(const std::vector<std::string_view>& heading) {
  std::optional<std::size_t> id, x, y, radius, base;
  for (std::size_t i = 0; i < heading.size(); ++i) {
    for (auto& [name, column] : {std::pair<std::string_view, std::optional<std::size_t>*>{"id", &id},
                                 {"x", &x},
                                 {"y", &y},
                                 {"radius", &radius},
                                 {"base", &base}}) {
      if (heading[i] == name && !*column) *column = i;
    }
  }
  if (!id || !x || !y) return std::nullopt;
  return NamedColumns{heading.size(), *id, *x, *y, radius, base};
}

GivenHill named_hill(const NamedColumns& columns, const std::vector<std::string_view>& fields,
                     const std::string& where) {
  // This check must precede any indexing, since the column numbers come from the heading and a
  // shorter row would be read past its end.
  if (fields.size() != columns.fields) {
    throw RunError(where + ": " + std::to_string(fields.size()) + " fields where the heading has " +
                   std::to_string(columns.fields));
  }
  if (const auto fault = id_fault(fields[columns.id])) throw RunError(where + ": " + *fault);
  GivenHill hill{std::string(fields[columns.id]), 0.0, 0.0, std::nullopt, where, std::nullopt};
  const auto number = [&](std::size_t column, const char* what) {
    const auto value = parse_number(fields[column]);
    if (!value) {
      throw RunError(where + ": the " + what + " \"" + io::printable_prefix(fields[column]) + "\" is not a number");
    }
    return *value;
  };
  hill.x = number(columns.x, "x coordinate");
  hill.y = number(columns.y, "y coordinate");
  // An empty radius or base counts as not given, whereas an empty coordinate is an error.
  if (columns.radius && !fields[*columns.radius].empty()) hill.radius = number(*columns.radius, "radius");
  if (columns.base && !fields[*columns.base].empty()) hill.base = number(*columns.base, "base");
  return hill;
}

}  // namespace

std::vector<GivenHill> parse_centres(std::string_view text, const std::string& path) {
  // A UTF-8 byte order mark would otherwise stick to the first field, so that a heading's "id"
  // would not be recognised.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<GivenHill> hills;
  std::set<std::string, std::less<>> ids;
  bool first = true;
  std::optional<NamedColumns> named;
  // Blank and comment lines are counted too, so the numbers in messages match the file. The last
  // line may lack its newline.
  for (int line = 1; !text.empty(); ++line) {
    const auto end = text.find('\n');
    std::string_view record = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string where = path + ": line " + std::to_string(line);
    if (record.size() > kMaxCentreLineBytes) {
      throw RunError(where + ": a line longer than " + std::to_string(kMaxCentreLineBytes) +
                     " bytes: this is not a file of hill centres");
    }
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    const std::string_view content = trim(record);
    if (content.empty() || content.front() == '#') continue;
    const auto fields = split_fields(content);
    // Only the first line with content can be a heading, and only if its second and third fields
    // both fail as numbers. So "id,x,y" is a heading, while "a,1,z" is a hill whose bad y is
    // reported rather than silently skipped.
    const bool heading = first && fields.size() >= 3 && !parse_number(fields[1]) && !parse_number(fields[2]);
    first = false;
    if (heading) {
      // An unrecognised heading leaves this empty; the line is still skipped and the rows are read
      // as id,x,y with an optional radius.
      named = named_columns(fields);
      continue;
    }
    if (named) {
      hills.push_back(named_hill(*named, fields, where));
      if (!ids.insert(hills.back().id).second)
        throw RunError(where + ": hill \"" + hills.back().id + "\" is given twice");
      continue;
    }
    if (fields.size() < 3 || fields.size() > 4) {
      throw RunError(where + ": " + std::to_string(fields.size()) +
                     " fields; a hill is \"id,x,y\" or \"id,x,y,radius\"");
    }
    if (const auto fault = id_fault(fields[0])) throw RunError(where + ": " + *fault);
    GivenHill hill{std::string(fields[0]), 0.0, 0.0, std::nullopt, where, std::nullopt};
    const char* names[] = {"", "x", "y", "radius"};
    for (std::size_t i = 1; i < 3; ++i) {
      const auto value = parse_number(fields[i]);
      if (!value) {
        throw RunError(where + ": the " + names[i] + " coordinate \"" + io::printable_prefix(fields[i]) +
                       "\" is not a number");
      }
      (i == 1 ? hill.x : hill.y) = *value;
    }
    // A trailing comma, as in "a,1,2,", leaves the radius to the options.
    if (fields.size() == 4 && !fields[3].empty()) {
      const auto radius = parse_number(fields[3]);
      if (!radius) throw RunError(where + ": the radius \"" + io::printable_prefix(fields[3]) + "\" is not a number");
      hill.radius = *radius;
    }
    if (!ids.insert(hill.id).second) throw RunError(where + ": hill \"" + hill.id + "\" is given twice");
    hills.push_back(std::move(hill));
  }
  if (hills.empty()) throw RunError(path + ": holds no hills");
  return hills;
}

std::vector<GivenHill> read_centres(const std::string& path, const driver::StopRequest& stop) {
  // Not waiting in open() for a FIFO's writer: the read waits, and a stop ends it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw RunError(path + ": cannot open: " + std::strerror(errno));
  // Closes the descriptor on each way out, including the exceptions thrown inside the loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } const closer{fd};
  std::string text;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = io::read_or_stop(fd, block, sizeof block, stop.flag, stop.wake_fd);
    // A stop is tested before the failure case so that it surfaces as a cancelled fit and not as a
    // read error.
    if (n == io::kReadStopped) throw FitCancelled();
    if (n < 0) throw RunError(path + ": cannot read: " + std::strerror(errno));
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
    // A line that never ends is refused as it comes, not at the end of the file.
    const auto last_end = text.rfind('\n');
    // The bytes after the last newline: in "ab\ncde" that is 6 - 2 - 1 = 3.
    const std::size_t open_line = last_end == std::string::npos ? text.size() : text.size() - last_end - 1;
    // One byte over the line limit is let through here; parse_centres() applies the exact limit,
    // also to finished lines. Checking the total after each block keeps memory within the file
    // limit plus one block.
    if (open_line > kMaxCentreLineBytes + 1 || text.size() > kMaxCentresBytes) {
      const auto lines = std::count(text.begin(), text.end(), '\n');
      throw RunError(path + ": line " + std::to_string(lines + 1) + ": " +
                     (text.size() > kMaxCentresBytes
                          ? "the file is longer than " + std::to_string(kMaxCentresBytes >> 20) + " MiB"
                          : "a line longer than " + std::to_string(kMaxCentreLineBytes) + " bytes") +
                     ": this is not a file of hill centres");
    }
  }
  return parse_centres(text, path);
}

// The result has one entry per given hill in the same order, so the two lists can be matched by
// index. A hill's given base is not carried over.
std::vector<PlacedHill> place_hills(const Raster& raster, const std::vector<GivenHill>& hills,
                                    const PlacingOptions& options) {
  std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> transform;
  if (options.centre_crs) {
    OGRSpatialReference given;
    if (given.SetFromUserInput(options.centre_crs->c_str()) != OGRERR_NONE) {
      throw RunError("--centre-crs: \"" + *options.centre_crs + "\" is not a reference system that GDAL knows");
    }
    // Makes x the easting or longitude, whatever axis order the reference system defines. Without
    // it GDAL would take EPSG:4326 centres as latitude first and swap them.
    given.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (raster.crs() == nullptr) {
      throw RunError(raster.path() + ": has no reference system, so centres given in " + *options.centre_crs +
                     " cannot be placed on it");
    }
    transform.reset(OGRCreateCoordinateTransformation(&given, raster.crs()));
    if (!transform) {
      throw RunError("--centre-crs: no transformation from " + *options.centre_crs +
                     " to the raster's reference system");
    }
  }
  // Written as a negated "above zero" so that NaN, which fails every comparison, is refused too.
  if (options.step && !(*options.step > 0.0 && std::isfinite(*options.step))) {
    throw RunError("--step: must be a finite number above zero");
  }
  if (options.radius && !(*options.radius > 0.0 && std::isfinite(*options.radius))) {
    throw RunError("--radius: must be a finite number above zero");
  }

  std::vector<PlacedHill> placed;
  placed.reserve(hills.size());
  for (const GivenHill& hill : hills) {
    Point centre{hill.x, hill.y};
    // The transformation overwrites the centre in place, which is why the messages below quote
    // hill.x and hill.y, the numbers the user gave.
    if (transform && !transform->Transform(1, &centre.x, &centre.y)) {
      throw RunError(hill.origin + ": centre " + format_coordinates(hill.x, hill.y) + " of hill " + hill.id +
                     " cannot be transformed to the raster's reference system");
    }
    centre = onto_raster(raster, centre);
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !raster.interpolable(raster.to_pixel(centre))) {
      throw RunError(hill.origin + ": centre " + format_coordinates(hill.x, hill.y) + " of hill " + hill.id +
                     " is outside the raster " + raster.path());
    }
    // A hill's own radius takes precedence over --radius.
    const std::optional<double> radius = hill.radius ? hill.radius : options.radius;
    if (!radius) throw RunError(hill.origin + ": hill " + hill.id + " has no radius: give --radius");
    if (!(*radius > 0.0)) {
      throw RunError(hill.origin + ": the radius of hill " + hill.id + " must be above zero");
    }
    // A step from --step is used as given and need not divide the radius evenly; the derived one
    // does.
    const double step = options.step ? *options.step : step_to_radius(default_step(raster, centre), *radius);
    if (*radius / step > kMaxSamplesPerLine) {
      throw RunError(hill.origin + ": hill " + hill.id + ": its radius over a step of " + format_number(step) +
                     " m makes more than ten million samples per line");
    }
    placed.push_back({hill.id, centre, *radius, step});
  }
  return placed;
}

}  // namespace tarnfit::dem
