// Radial profiles of a hill: elevations sampled along lines from its centre,
// at equal steps of ground distance, and their mean over the azimuths.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <GeographicLib/GeodesicLine.hpp>
#include "dem/hills.h"

#include "dem/raster.h"

namespace tarnfit::dem {

// The azimuths of --azimuths: a lone whole number N is N azimuths equally
// spaced from north (0, 360/N, ...); anything else is a comma-separated list
// of azimuths in degrees (so one azimuth is written "90.0"). Each is taken
// into [0, 360). RunError naming the option.
std::vector<double> parse_azimuths(std::string_view text);

// "az045.0": the azimuth's part of a profile name, to a tenth of a degree.
std::string azimuth_name(double azimuth);

// One sample of a profile: its index k along the line (its distance is k
// steps), its ground distance from the centre in metres and its elevation in
// the raster's units. In a mean profile, `lines` is the number of azimuths
// that have a sample at this distance.
struct Sample {
  int index = 0;
  double distance = 0.0;
  double elevation = 0.0;
  int lines = 1;
};

struct RadialProfile {
  std::string hill;
  std::string name;               // "HILL/az045.0", or "HILL/mean" for the mean of the azimuths
  std::optional<double> azimuth;  // none for a mean profile
  std::vector<Sample> samples;
  int lines = 1;       // azimuths in the profile (more than one for a mean)
  int nodata = 0;      // samples left out because a cell they use is no data
  int edge_lines = 0;  // lines that left the raster before the radius and stop there
};

// The point of a line from the hill's centre at a ground distance: along the
// grid (grid north) on a plane, along the geodesic (true north) on an ellipsoid.
class RadialLine {
 public:
  RadialLine(const Raster& raster, const PlacedHill& hill, double azimuth);
  Pixel at(double metres) const;

 private:
  const Raster* raster_;
  Point centre_;
  double east_ = 0.0;   // raster units per metre, eastwards (plane)
  double north_ = 0.0;  // raster units per metre, northwards (plane)
  std::optional<GeographicLib::GeodesicLine> geodesic_;
};

// Where the samples of one line lie: at 0, step, 2 step, ... up to the
// radius along the azimuth, as far as the line stays where a value can be
// interpolated.
struct LinePositions {
  std::vector<Pixel> pixels;
  bool leaves_raster = false;  // the line left the raster before the radius
};
// Into `positions`, whose storage is reused.
void find_line_positions(const Raster& raster, const PlacedHill& hill, double azimuth, LinePositions& positions);
LinePositions line_positions(const Raster& raster, const PlacedHill& hill, double azimuth);

// The smallest box of the cells that the windows of the samples of `lines`
// read (all but those on the seam of a raster that wraps, which are read on
// their own); nothing where there are none.
std::optional<CellBox> window_of_lines(const Raster& raster, std::span<const LinePositions> lines);
// Reads the cells of all of `lines` ahead in one window (CellWindow::read_ahead),
// where it holds at most CellWindow::kMaxCells: fewer and shorter reads than a
// window for each line.
void read_lines_ahead(const Raster& raster, CellWindow& cells, std::span<const LinePositions> lines);

// The samples at 0, step, 2 step, ... up to the radius along one azimuth,
// with the cells of `cells` (a thread's own). A sample using a no-data cell is
// left out and counted; a line that leaves the raster stops at its last
// sample inside.
RadialProfile sample_line(const Raster& raster, CellWindow& cells, const PlacedHill& hill, double azimuth);
// The same at the line's positions, found before (line_positions).
RadialProfile sample_line(const Raster& raster, CellWindow& cells, const PlacedHill& hill, double azimuth,
                          const LinePositions& positions);

// The samples at 0, step, 2 step, ... up to the radius along each azimuth.
// A sample using a no-data cell is left out and counted; a line that leaves
// the raster stops at its last sample inside.
std::vector<RadialProfile> sample_hill(Raster& raster, const PlacedHill& hill, std::span<const double> azimuths);
// The same with the cells of `cells` (a thread's own).
std::vector<RadialProfile> sample_hill(const Raster& raster, CellWindow& cells, const PlacedHill& hill,
                                       std::span<const double> azimuths);

// The mean of a hill's profiles at each distance, over the profiles that have
// a sample there.
RadialProfile mean_profile(std::span<const RadialProfile> profiles);

// The same mean gathered one profile at a time, in the order of the azimuths,
// so that a hill's lines need not be held all at once.
class MeanProfile {
 public:
  void add(const RadialProfile& profile);
  RadialProfile take();  // the mean of the profiles added, and a fresh start

 private:
  std::string hill_;
  int lines_ = 0;
  int nodata_ = 0;
  int edge_lines_ = 0;
  std::map<int, Sample> by_index_;
};

}  // namespace tarnfit::dem
