// tarnfit._core: the extension behind the Python package tarnfit. Arguments are
// checked and converted here with the GIL held.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "python/convert.h"

namespace py = pybind11;

namespace tarnfit::python {
namespace {

py::bytes as_bytes(const std::string& text) { return py::bytes(text.data(), text.size()); }

py::array_t<float> as_array(const std::vector<float>& values) {
  return py::array_t<float>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The profile a fit of these arguments takes.
py::tuple checked_profile(py::handle distance, py::handle height, py::handle relief, py::handle axmax,
                          py::handle title) {
  const Profile profile = profile_from(distance, height, relief, axmax, title);
  return py::make_tuple(as_array(profile.distance), as_array(profile.height), profile.relief, profile.axmax,
                        as_bytes(profile.title));
}

}  // namespace
}  // namespace tarnfit::python

PYBIND11_MODULE(_core, module) {
  using namespace tarnfit::python;
  module.doc() = "The compiled part of the package tarnfit; use the functions of tarnfit itself.";
  module.attr("__version__") = TARNFIT_VERSION;
  module.def("profile", &checked_profile, py::arg("distance"), py::arg("height"), py::arg("relief"),
             py::arg("axmax"), py::arg("title"),
             "profile(distance, height, relief, axmax, title: str) -> tuple[numpy.ndarray, numpy.ndarray, float, float, bytes]\n\n"
             "The checked single-precision profile of these arguments: (distance, height, relief, axmax, title).");
}
