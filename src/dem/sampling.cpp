/*
 * Turns the azimuth option into a list of directions, and a hill into elevation profiles along
 * them. A line's positions are found first, without reading a cell, by stepping a RadialLine
 * outwards until the radius or the raster's edge. Those positions then decide which cell windows
 * to read, and interpolation at them gives the samples. A sample's index is its position's place
 * in that list, and the mean over azimuths matches samples by this index. The cell window is
 * passed in and changed by sampling, so threads must not share one.
 */
#include "dem/sampling.h"

#include "io/real_scanner.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

namespace tarnfit::dem {
namespace {

// Room for rounding in radius / step, so that a radius that is a whole number
// of steps keeps its last sample.
constexpr double kStepsSlack = 1e-9;
// More than 3600 equally spaced azimuths would have to share names, as a circle holds only 3600
// tenths of a degree.
constexpr int kMaxAzimuths = 3600;  // names are to a tenth of a degree

// fmod keeps the sign, so -90 becomes 270. A tiny negative such as -1e-20 rounds to exactly 360
// when 360 is added, hence the last test, which keeps the result below 360.
double normalised(double azimuth) {
  double a = std::fmod(azimuth, 360.0);
  if (a < 0.0) a += 360.0;
  return a >= 360.0 ? 0.0 : a;
}

// Digits only: a sign, a point or a comma makes the text a list, so "8" is a count but "8.0" is
// one azimuth.
bool whole_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::vector<double> parse_azimuths(std::string_view text) {
  std::vector<double> azimuths;
  if (whole_number(text)) {
    const auto count = parse_number(text);
    if (!count || *count < 1 || *count > kMaxAzimuths) {
      throw RunError("--azimuths: the number of azimuths must be 1 to " + std::to_string(kMaxAzimuths));
    }
    const int n = static_cast<int>(*count);
    // Computed from i each time, so no rounding error builds up. With n at most 3600 the spacing
    // is at least a tenth of a degree, so the name check for lists isn't needed here.
    for (int i = 0; i < n; ++i) azimuths.push_back(360.0 * i / n);
    return azimuths;
  }
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const std::string_view field =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto value = parse_number(field);
    if (!value) throw RunError("--azimuths: \"" + io::printable_prefix(field) + "\" is not an azimuth in degrees");
    azimuths.push_back(normalised(*value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Names must be unique, not just values: 45.01 and 45.04 both become "az045.0", and 0 and 360
  // are the same azimuth. The map serves only this check; the azimuths go back in the order given.
  std::map<std::string, double> names;
  for (const double a : azimuths) {
    const auto [at, added] = names.emplace(azimuth_name(a), a);
    if (!added) throw RunError("--azimuths: two azimuths have the name " + at->first);
  }
  return azimuths;
}

std::string azimuth_name(double azimuth) {
  // Rounding can reach the full circle: 359.97 gives 3600 tenths, which the remainder takes back
  // to "az000.0".
  const long long tenths = std::llround(normalised(azimuth) * 10.0) % 3600;
  char name[16];
  std::snprintf(name, sizeof name, "az%03lld.%lld", tenths / 10, tenths % 10);
  return name;
}

RadialLine::RadialLine(const Raster& raster, const PlacedHill& hill, double azimuth)
    : raster_(&raster), centre_(hill.centre) {
  if (raster.frame() == Frame::geographic) {
    const double d = raster.degrees_per_unit();
    // DISTANCE_IN is what lets at() ask for positions by distance in metres.
    geodesic_.emplace(
        raster.geodesic(), centre_.y * d, centre_.x * d, azimuth,
        GeographicLib::Geodesic::LATITUDE | GeographicLib::Geodesic::LONGITUDE | GeographicLib::Geodesic::DISTANCE_IN);
  } else {
    const double radians = azimuth * std::numbers::pi / 180.0;
    // Azimuths run clockwise from north, so the sine goes east: at 90 degrees with 0.3048 metres
    // per unit, a metre is about 3.28 units east and 0 north.
    east_ = std::sin(radians) / raster.metres_per_unit();
    north_ = std::cos(radians) / raster.metres_per_unit();
  }
}

Pixel RadialLine::at(double metres) const {
  if (!geodesic_) return raster_->to_pixel({centre_.x + metres * east_, centre_.y + metres * north_});
  double lat = 0.0, lon = 0.0, azi = 0.0, s12 = 0.0, m12 = 0.0, M12 = 0.0, M21 = 0.0, S12 = 0.0;
  // Unrolled, the longitude runs on from the centre's instead of wrapping at
  // the antimeridian, as the raster's coordinates do.
  geodesic_->GenPosition(
      false, metres,
      GeographicLib::Geodesic::LATITUDE | GeographicLib::Geodesic::LONGITUDE | GeographicLib::Geodesic::LONG_UNROLL,
      lat, lon, azi, s12, m12, M12, M21, S12);
  const double d = raster_->degrees_per_unit();
  return raster_->to_pixel({lon / d, lat / d});
}

void find_line_positions(const Raster& raster, const PlacedHill& hill, double azimuth, LinePositions& positions) {
  // For radius 0.3 and step 0.1 the quotient comes out just below 3; the slack keeps the sample at
  // index 3.
  const int last = static_cast<int>(std::floor(hill.radius / hill.step + kStepsSlack));
  const RadialLine line(raster, hill, azimuth);
  positions.pixels.clear();
  positions.leaves_raster = false;
  for (int k = 0; k <= last; ++k) {
    const Pixel pixel = line.at(k * hill.step);
    // Stops rather than skips, so that the list has no gaps and place k always means distance k *
    // step. A centre that is itself outside leaves the list empty.
    if (!raster.interpolable(pixel)) {
      positions.leaves_raster = true;
      break;
    }
    positions.pixels.push_back(pixel);
  }
}

LinePositions line_positions(const Raster& raster, const PlacedHill& hill, double azimuth) {
  LinePositions positions;
  find_line_positions(raster, hill, azimuth, positions);
  return positions;
}

std::optional<CellBox> window_of_lines(const Raster& raster, std::span<const LinePositions> lines) {
  std::optional<CellBox> box;
  for (const LinePositions& line : lines) {
    for (const Pixel& pixel : line.pixels) {
      // Such a position uses both the first and the last column, which would stretch the box
      // across the whole raster.
      if (raster.on_seam(raster.wrapped(pixel))) continue;
      const CellBox cells = cells_around(raster, pixel);
      box = box ? box->joined(cells) : cells;
    }
  }
  return box;
}

void read_lines_ahead(const Raster& raster, CellWindow& cells, std::span<const LinePositions> lines) {
  const auto box = window_of_lines(raster, lines);
  // Above the limit nothing is read ahead, and sample_line() reads its own windows as usual.
  if (box && box->cells() <= CellWindow::kMaxCells) cells.read_ahead(*box);
}

RadialProfile sample_line(const Raster& raster, CellWindow& cells, const PlacedHill& hill, double azimuth) {
  return sample_line(raster, cells, hill, azimuth, line_positions(raster, hill, azimuth));
}

RadialProfile sample_line(const Raster& raster, CellWindow& cells, const PlacedHill& hill, double azimuth,
                          const LinePositions& positions) {
  RadialProfile profile;
  profile.hill = hill.id;
  profile.name = hill.id + "/" + azimuth_name(azimuth);
  profile.azimuth = azimuth;
  profile.edge_lines = positions.leaves_raster ? 1 : 0;
  const std::vector<Pixel>& pixels = positions.pixels;
  // The line's cells read a stretch of samples at a time, each stretch's
  // window within the most cells a window holds.
  // A position on the seam of a raster that wraps is a stretch of its own:
  // interpolate() reads its cells itself.
  const auto on_seam = [&](const Pixel& pixel) { return raster.on_seam(raster.wrapped(pixel)); };
  for (std::size_t begin = 0; begin < pixels.size();) {
    CellBox box = cells_around(raster, pixels[begin]);
    // A stretch holds at least one position, so the loop always moves on.
    std::size_t end = begin + 1;
    for (; end < pixels.size() && !on_seam(pixels[begin]); ++end) {
      if (on_seam(pixels[end])) break;
      const CellBox grown = box.joined(cells_around(raster, pixels[end]));
      // The box grows with both sides of a slanting line: 512 by 512 cells just fit, 600 by 600 do
      // not, and the rest goes to the next stretch.
      if (grown.cells() > CellWindow::kMaxCells) break;
      box = grown;
    }
    if (!on_seam(pixels[begin])) cells.read(box);
    for (std::size_t k = begin; k < end; ++k) {
      if (const auto elevation = interpolate(raster, cells, pixels[k])) {
        // A no-data sample leaves a gap in the indices, but those after it keep their true
        // distance.
        const int index = static_cast<int>(k);
        profile.samples.push_back({index, index * hill.step, *elevation, 1});
      } else {
        ++profile.nodata;
      }
    }
    begin = end;
  }
  return profile;
}

std::vector<RadialProfile> sample_hill(Raster& raster, const PlacedHill& hill, std::span<const double> azimuths) {
  return sample_hill(raster, raster.cells(), hill, azimuths);
}

std::vector<RadialProfile> sample_hill(const Raster& raster, CellWindow& cells, const PlacedHill& hill,
                                       std::span<const double> azimuths) {
  std::vector<RadialProfile> profiles;
  profiles.reserve(azimuths.size());
  for (const double azimuth : azimuths) profiles.push_back(sample_line(raster, cells, hill, azimuth));
  return profiles;
}

// Counts each profile as one line, so it expects profiles of single azimuths, not means.
void MeanProfile::add(const RadialProfile& profile) {
  if (lines_ == 0) hill_ = profile.hill;
  ++lines_;
  nodata_ += profile.nodata;
  edge_lines_ += profile.edge_lines;
  for (const Sample& sample : profile.samples) {
    // Until take() divides, the stored elevation is a sum: 100 and 104 at one index are held as
    // 204 with 2 lines, giving 102.
    auto [at, added] = by_index_.try_emplace(sample.index, sample);
    if (!added) {
      at->second.elevation += sample.elevation;
      ++at->second.lines;
    }
  }
}

RadialProfile MeanProfile::take() {
  RadialProfile mean;
  if (lines_ == 0) return mean;
  mean.hill = hill_;
  mean.name = hill_ + "/mean";
  mean.lines = lines_;
  mean.nodata = nodata_;
  mean.edge_lines = edge_lines_;
  // The map's order puts the samples in order of distance, and each is divided by its own count,
  // since lines may stop early or lack data.
  for (auto& [index, sample] : by_index_) {
    sample.elevation /= sample.lines;
    mean.samples.push_back(sample);
  }
  *this = MeanProfile();
  return mean;
}

RadialProfile mean_profile(std::span<const RadialProfile> profiles) {
  MeanProfile mean;
  for (const RadialProfile& profile : profiles) mean.add(profile);
  return mean.take();
}

}  // namespace tarnfit::dem
