// tarnfit-plot: draws the fit of a finished tarnfit run as an SVG picture on
// standard output, from "tarnfit.inp" and "tarnfit.lst" in the working
// directory. It takes no arguments and writes no file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/errors.h"
#include "io/input_file.h"
#include "io/listing_file.h"
#include "plot/listing.h"
#include "plot/profile.h"
#include "plot/svg.h"

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitError = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "tarnfit-plot: %s\n", message.c_str());
  return kExitError;
}

}  // namespace

int main(int argc, char** /*argv*/) {
  using namespace tarnfit;
  if (argc > 1) {
    return fail("takes no arguments: run it in the directory that holds tarnfit.inp and tarnfit.lst");
  }
  std::string svg;
  try {
    const plot::Profile profile = plot::read_profile(io::kInputName);
    const plot::FinalReport report = plot::read_listing(io::kListingName);
    plot::check_same_run(profile, report, io::kListingName);
    svg = plot::render_svg(profile, report);
  } catch (const io::FileError& error) {
    return fail(error.what());
  }
  if (std::fwrite(svg.data(), 1, svg.size(), stdout) != svg.size() || std::fflush(stdout) != 0) {
    return fail(std::string("standard output: cannot write: ") + std::strerror(errno));
  }
  return kExitNormal;
}
