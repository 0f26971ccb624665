// tarnfit._core: the extension behind the Python package tarnfit. Arguments are
// checked and converted here with the GIL held; the fits run on threads of
// their own with the GIL released, while the calling thread waits and answers
// Ctrl-C by cancelling them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "driver/fit.h"
#include "io/errors.h"
#include "python/convert.h"
#include "python/pool.h"

namespace py = pybind11;

namespace tarnfit::python {
namespace {

// How often the waiting thread looks for a signal (Ctrl-C) while fits run.
constexpr std::chrono::milliseconds kSignalPoll{50};

// Runs work(i) for every i on `threads` threads with the GIL released, and
// raises the first item's error (by index) as a Python exception; `label(i)`
// names the item in the message when there is more than one.
void run_all(std::size_t count, unsigned threads, const OrderedPool::Work& work,
             const std::function<std::string(std::size_t)>& label) {
  std::optional<OrderedPool> pool;
  {
    py::gil_scoped_release released;
    pool.emplace(count, threads, work);
    while (!pool->wait_for(kSignalPoll)) {
      py::gil_scoped_acquire held;
      if (PyErr_CheckSignals() != 0) {
        pool->cancel();
        {
          py::gil_scoped_release waiting;
          pool.reset();
        }
        throw py::error_already_set();
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::exception_ptr error = pool->error(i);
    if (!error) continue;
    const std::string where = label(i);
    try {
      std::rethrow_exception(error);
    } catch (const io::FileError& e) {
      throw py::value_error(where + e.what());
    } catch (const std::invalid_argument& e) {
      throw py::value_error(where + e.what());
    } catch (const driver::StopRun& e) {
      throw std::runtime_error(where + "stop code " + std::to_string(e.code()) +
                               ": the clock delivered a character that is not a digit");
    }
  }
}

std::string no_label(std::size_t) { return {}; }

py::bytes as_bytes(const std::string& text) { return py::bytes(text.data(), text.size()); }

py::array_t<float> as_array(const std::vector<float>& values) {
  return py::array_t<float>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The exact run of tarnfit on the bytes of a tarnfit.inp: its listing and its
// console output.
py::tuple run_inp(const std::string& text) {
  FitResult result;
  run_all(1, 1,
          [&](std::size_t, const std::atomic<bool>& cancel) {
            FitOptions options;
            options.keep_texts = true;
            options.cancel = &cancel;
            result = fit(read_inp(text), options);
          },
          no_label);
  return py::make_tuple(as_bytes(result.listing), as_bytes(result.console));
}

// The profile that tarnfit reads from these bytes.
py::tuple read_profile(const std::string& text, const std::string& file_name) {
  Profile profile;
  try {
    profile = read_inp(text, file_name);
  } catch (const io::FileError& e) {
    throw py::value_error(e.what());
  }
  return py::make_tuple(as_array(profile.distance), as_array(profile.height), profile.relief, profile.axmax,
                        as_bytes(profile.title));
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
  module.def("run", &run_inp, py::arg("inp"),
             "run(inp: bytes) -> tuple[bytes, bytes]\n\n"
             "The run of tarnfit on the bytes of a tarnfit.inp: (listing, console).");
  module.def("read_inp", &read_profile, py::arg("inp"), py::arg("file_name"),
             "read_inp(inp: bytes, file_name: str) -> tuple[numpy.ndarray, numpy.ndarray, float, float, bytes]\n\n"
             "The profile tarnfit reads from these bytes: (distance, height, relief, axmax, title).");
  module.def("profile", &checked_profile, py::arg("distance"), py::arg("height"), py::arg("relief"),
             py::arg("axmax"), py::arg("title"),
             "profile(distance, height, relief, axmax, title: str) -> tuple[numpy.ndarray, numpy.ndarray, float, float, bytes]\n\n"
             "The checked single-precision profile of these arguments: (distance, height, relief, axmax, title).");
  module.def("default_threads", &default_thread_count,
             "default_threads() -> int\n\nThe processors this process may run on.");
}
