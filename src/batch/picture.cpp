#include "batch/picture.h"

#include <cmath>
#include <cstdio>

#include "batch/output.h"
#include "model/hill.h"
#include "plot/svg.h"

namespace tarnfit::batch {
namespace {

// Six significant digits: enough to read, short enough for the line.
std::string short_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string with_error(double value, const std::optional<double>& error) {
  std::string text = short_number(value);
  if (error) text += " \xC2\xB1 " + short_number(*error);
  return text;
}

}  // namespace

std::string fit_picture(const Profile& profile, const ProfileResult& row) {
  plot::Picture picture;
  picture.title = row.title;
  picture.distance = profile.distance;
  picture.height = profile.height;
  picture.relief = profile.relief;
  picture.axmax = profile.axmax;
  const auto& s = row.search;
  std::array<double, 4> search{s.params[0], s.params[1], s.params[2], s.params[3]};
  picture.notes.push_back({"search", "search: misfit " + number_text(s.misfit) + ", EXPO " + number_text(s.params[2]) +
                                         ", SCALE " + number_text(s.params[3]) + "   \xC2\xB7   " + s.message});
  picture.curves.push_back({"search-hill", "search (tarnfit)", "#d2691e", 1.5, "6 4", search, true, 0.0});
  std::array<double, 4> residual_params = search;
  if (row.refined.ok) {
    const auto& r = row.refined;
    picture.notes.push_back({"refined", "refined: misfit " + short_number(r.misfit) + ", EXPO " +
                                            with_error(r.params.expo, r.standard_error.expo) + ", SCALE " +
                                            with_error(r.params.scale, r.standard_error.scale)});
    const std::array<double, 4> refined{r.params.relief, r.params.axmax, r.params.expo, r.params.scale};
    picture.curves.push_back({"refined-hill", "least-squares minimum", "#1f5fbf", 2.0, "", refined, true, 0.0});
    residual_params = refined;
  }
  picture.residuals.reserve(profile.distance.size());
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    const auto& q = residual_params;
    picture.residuals.push_back(
        model::height_residual(profile.distance[i], profile.height[i], {q[0], q[1], q[2], q[3]}));
  }
  picture.residual_label = row.refined.ok ? "residual" : "residual (search)";
  return plot::render_picture(picture);
}

}  // namespace tarnfit::batch
