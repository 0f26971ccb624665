/*
 * Builds the CSV text of sampled profiles, converts a profile to heights for fitting, and writes
 * bytes to new files or standard output. Data and error records both end through append_place,
 * which keeps their trailing columns alike. Writes to either destination share one helper that
 * turns an error number into a RunError. A NewFile is to be written, closed and then kept, because
 * its destructor removes a file that was not kept.
 */
#include "dem/output.h"

#include "io/new_file.h"
#include "profiles/numbers.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tarnfit::dem {
namespace {

using profiles::append_shortest;

void write_all(int fd, std::string_view bytes, const std::string& name) {
  std::size_t whole = 0;
  if (const int error = io::write_whole_records(fd, bytes, whole); error != 0) {
    throw RunError(name + ": " + io::cannot_write(error));
  }
}

// "hill,azimuth,<hill columns>" and the end of the record.
void append_place(std::string& text, std::string_view hill, std::optional<double> azimuth,
                  std::string_view hill_columns) {
  text += hill;
  text += ',';
  // Without an azimuth the field stays empty but both commas remain, so later columns do not
  // shift.
  if (azimuth) append_shortest(text, *azimuth);
  text += ',';
  text += hill_columns;
  text += '\n';
}

}  // namespace

std::string sample_flags(const RadialProfile& profile, const Sample& sample) {
  std::string flags;
  const auto add = [&flags](const std::string& flag) {
    if (!flags.empty()) flags += ';';
    flags += flag;
  };
  if (profile.nodata > 0) add("nodata=" + std::to_string(profile.nodata));
  if (profile.edge_lines > 0) add(profile.lines > 1 ? "edge=" + std::to_string(profile.edge_lines) : "edge");
  if (sample.lines < profile.lines) add("lines=" + std::to_string(sample.lines));
  return flags;
}

std::string hill_fields(const std::optional<double>& base, const Point& centre, std::string_view crs, double radius) {
  std::string text;
  if (base) append_shortest(text, *base);
  text += ',';
  append_shortest(text, centre.x);
  text += ',';
  append_shortest(text, centre.y);
  text += ',';
  text += crs;
  text += ',';
  append_shortest(text, radius);
  return text;
}

std::string crs_name(const OGRSpatialReference* crs) {
  if (crs == nullptr) return {};
  const char* authority = crs->GetAuthorityName(nullptr);
  const char* code = crs->GetAuthorityCode(nullptr);
  if (authority == nullptr || code == nullptr) return {};
  return std::string(authority) + ":" + code;
}

void append_error_record(std::string& text, std::string_view name, std::string_view problem, std::string_view hill,
                         std::optional<double> azimuth, std::string_view hill_columns) {
  text += name;
  // The commas leave distance and elevation empty, and the quote opens the flags field.
  text += ",,,\"error: ";
  for (const char c : problem) {
    // A quote is doubled and a line break becomes a space, so the problem stays one field on one
    // line.
    if (c == '"') text += '"';
    text += c == '\n' || c == '\r' ? ' ' : c;
  }
  text += "\",";
  append_place(text, hill, azimuth, hill_columns);
}

void append_csv_records(std::string& text, const RadialProfile& profile, std::string_view hill_columns) {
  // The fields that every record of the profile ends with, made once.
  std::string place(",");
  append_place(place, profile.hill, profile.azimuth, hill_columns);
  for (const Sample& sample : profile.samples) {
    text.append(profile.name).append(",");
    append_shortest(text, sample.distance);
    text += ',';
    append_shortest(text, sample.elevation);
    text += ',';
    text += sample_flags(profile, sample);  // empty, without allocating, where none applies
    // `place` starts with the comma that ends the flags field, even an empty one.
    text += place;
  }
}

Profile fit_profile(const RadialProfile& radial, const profiles::BaseRule& base, std::string_view source) {
  std::vector<double> elevations;
  elevations.reserve(radial.samples.size());
  for (const Sample& sample : radial.samples) elevations.push_back(sample.elevation);
  const double base_elevation = profiles::choose_base(base, elevations);
  Profile profile;
  profile.title = radial.name + " from " + std::string(source);
  for (const Sample& sample : radial.samples) {
    profile.distance.push_back(static_cast<float>(sample.distance));
    // Subtracting in double before narrowing spends float precision on the height, not on the
    // altitude of the base.
    profile.height.push_back(static_cast<float>(sample.elevation - base_elevation));
  }
  const auto start = profiles::default_start_values(profile.distance, profile.height);
  profile.relief = start.relief;
  profile.axmax = start.axmax;
  return profile;
}

std::string inp_file_name(const RadialProfile& profile) {
  std::string name = profile.name;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name + ".inp";
}

NewFile::NewFile(std::string path) : path_(std::move(path)) {
  fd_ = io::create_new_file(path_);
  // A throw here means the destructor never runs, so a file that already existed is not unlinked.
  if (fd_ < 0) {
    if (errno == EEXIST) throw RunError(io::already_exists(path_));
    throw RunError(path_ + ": cannot create: " + std::strerror(errno));
  }
}

NewFile::NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_), kept_(other.kept_) {
  // The moved-from object must neither close the descriptor nor unlink the file its new owner
  // holds.
  other.fd_ = -1;
  other.kept_ = true;
}

NewFile::~NewFile() {
  // A close error is lost here; call close() before keep() to learn of it.
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) ::unlink(path_.c_str());
}

void NewFile::write(std::string_view bytes) { write_all(fd_, bytes, path_); }

void NewFile::close() {
  const int fd = fd_;
  // Cleared before closing, so that the destructor cannot close the same number again, even after
  // a throw; a second call does nothing.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw RunError(path_ + ": cannot write: " + std::strerror(errno));
}

void write_standard_output(std::string_view bytes) { write_all(STDOUT_FILENO, bytes, "standard output"); }

}  // namespace tarnfit::dem
