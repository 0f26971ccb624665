/*
 * Reads the measured profile and checks that a listing belongs to it, by title, held parameters
 * and number of points, stopping at the first difference.
 */
#include "plot/profile.h"

#include "driver/fit.h"
#include "io/errors.h"
#include "io/fields.h"
#include "io/input_file.h"
#include "model/parameters.h"

namespace tarnfit::plot {

Profile read_profile(const std::string& name) { return read_inp_file(name, name); }

void check_same_run(const Profile& profile, const FinalReport& report, const std::string& listing_name) {
  const std::string not_this_run = ": the listing is not of the run on " + std::string(io::kInputName);
  if (report.title != profile.title) {
    throw io::FileError(listing_name, 4,
                        "its title differs from the title in " + std::string(io::kInputName) + not_this_run);
  }
  // RELIEF and AXMAX are held at their start values, so the listing shows them
  // as the program renders the values read.
  const float held[2] = {profile.relief, profile.axmax};
  for (std::size_t i = 0; i < 2; ++i) {
    std::string field;
    // The comparison is between texts, so the value must be rendered in the form the listing used;
    // a number compared directly could differ through rounding.
    if (report.double_form) {
      io::append_exponent(field, static_cast<double>(held[i]), 15, 5, 'D');
    } else {
      io::append_fixed(field, held[i], 15, 5);
    }
    // The listing's fields were stored trimmed, so the padding is dropped here too.
    const auto first = field.find_first_not_of(' ');
    if (first == std::string::npos || field.substr(first) != report.param_fields[i]) {
      throw io::FileError(
          listing_name, report.params_line + 1 + static_cast<long>(i),
          std::string(model::kParameterNames[i]) + " differs from its start value in " + io::kInputName + not_this_run);
    }
  }
  // Also catches a table cut at the end of a row, which parse_listing accepts.
  if (report.fit_rows != profile.distance.size()) {
    throw io::FileError(listing_name, report.fit_table_line,
                        "the final fit table has " + std::to_string(report.fit_rows) + " rows but " + io::kInputName +
                            " has " + std::to_string(profile.distance.size()) +
                            " points: the listing is unfinished or not of this input");
  }
}

}  // namespace tarnfit::plot
