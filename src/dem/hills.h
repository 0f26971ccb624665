// The hills to profile: their centres from --centre or a centres file, and
// their placing on the raster (centre in the raster's reference system, radius
// and sampling step in metres).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dem/raster.h"
#include "driver/stop_request.h"

namespace tarnfit::dem {

// A hill as given: its id, its centre in the coordinates given, its own radius
// when it has one, and where it was given ("FILE: line N" or "--centre"), for
// messages.
struct GivenHill {
  std::string id;
  double x = 0.0;
  double y = 0.0;
  std::optional<double> radius;
  std::string origin;
  std::optional<double> base;  // the elevation of the plain around it, when given
};

// Why this text cannot be a hill id, or nothing when it can. An id names files
// and profiles: at most kMaxIdBytes bytes, no blanks, control characters,
// quotes, commas, slashes or backslashes, and it does not start with "." or "-".
std::optional<std::string> id_fault(std::string_view id);

// "X,Y" of --centre; RunError naming the option.
GivenHill parse_centre(std::string_view text, const std::string& id);

// The hills of a centres file: comma-separated records "id,x,y" or
// "id,x,y,radius", blanks around fields ignored, blank records and records
// starting with "#" passed over; a first record whose coordinates are not
// numbers is a heading. RunError "FILE: line N: ..." for any fault.
// The file is read as it arrives (a FIFO or a pipe too), at most
// kMaxCentresBytes, each line at most kMaxCentreLineBytes, and a read waiting
// for input ends at `stop` (FitCancelled). A UTF-8 byte order mark at
// the start is passed over. Fields in messages are shown as
// io::printable_prefix shows them (40 characters, other bytes as \xNN).
std::vector<GivenHill> read_centres(const std::string& path, const driver::StopRequest& stop = {});

// The same for a text held in memory, named `path` in messages.
std::vector<GivenHill> parse_centres(std::string_view text, const std::string& path);

inline constexpr std::size_t kMaxCentresBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxCentreLineBytes = 4096;
inline constexpr std::size_t kMaxIdBytes = 200;

struct PlacingOptions {
  // The reference system of the centres when it is not the raster's (any text
  // that GDAL takes: "EPSG:4326", WKT, a PROJ string).
  std::optional<std::string> centre_crs;
  std::optional<double> radius;  // metres, for hills without their own
  std::optional<double> step;    // metres; default: one cell (its shorter side)
};

struct PlacedHill {
  std::string id;
  Point centre;  // in the raster's reference system
  double radius = 0.0;
  double step = 0.0;
};

// Places every hill on the raster; RunError for a centre outside it, a
// missing or non-positive radius, a reference system that cannot be used.
std::vector<PlacedHill> place_hills(const Raster& raster, const std::vector<GivenHill>& hills,
                                    const PlacingOptions& options);

// One cell's shorter side in metres at a point of the raster: the default
// sampling step.
double default_step(const Raster& raster, const Point& centre);

// Parses a whole decimal number; nothing unless the text is one finite number.
std::optional<double> parse_number(std::string_view text);

}  // namespace tarnfit::dem
