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
#include "python/fits.h"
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

py::object optional_value(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// One result as the fields of tarnfit-batch's table (plus the residuals):
// plain Python values, None where the table has an empty cell.
py::dict outcome_dict(const Profile& profile, const FitOutcome& outcome) {
  const FitResult& search = outcome.search;
  py::dict row;
  row["title"] = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(profile.title.data(), static_cast<py::ssize_t>(profile.title.size()), "surrogateescape"));
  row["points"] = profile.distance.size();
  row["relief"] = profile.relief;
  row["axmax"] = profile.axmax;
  row["search_code"] = search.code;
  row["search_message"] = search.message;
  row["search_evaluations"] = search.evaluations;
  row["search_misfit"] = search.misfit;
  row["search_expo"] = search.params[2];
  row["search_scale"] = search.params[3];
  const bool refined = outcome.refined && outcome.refined->ok;
  const auto refined_value = [&](std::size_t k) -> py::object {
    return refined ? py::object(py::float_(outcome.refined->params[k])) : py::object(py::none());
  };
  row["misfit"] = refined ? py::object(py::float_(outcome.refined->misfit)) : py::object(py::none());
  row["expo"] = refined_value(refine::kExpo);
  row["scale"] = refined_value(refine::kScale);
  row["expo_se"] = refined ? optional_value(outcome.refined->standard_error[refine::kExpo]) : py::object(py::none());
  row["scale_se"] = refined ? optional_value(outcome.refined->standard_error[refine::kScale]) : py::object(py::none());
  row["expo_scale_corr"] = refined ? optional_value(outcome.refined->expo_scale_correlation) : py::object(py::none());
  row["residuals"] = py::array_t<double>(static_cast<py::ssize_t>(outcome.residuals.size()), outcome.residuals.data());
  return row;
}

FitRequest fit_request(bool refine, bool free_relief, bool free_axmax) {
  FitRequest request;
  request.refine = refine;
  request.refine_options.free_relief = free_relief;
  request.refine_options.free_axmax = free_axmax;
  return request;
}

// Fits one profile given as Python objects.
py::dict fit_one(py::handle distance, py::handle height, py::handle relief, py::handle axmax, py::handle title,
                 bool refine, bool free_relief, bool free_axmax) {
  const Profile profile = profile_from(distance, height, relief, axmax, title);
  const FitRequest request = fit_request(refine, free_relief, free_axmax);
  FitOutcome outcome;
  run_all(1, 1, [&](std::size_t, const std::atomic<bool>& cancel) { outcome = fit_profile(profile, request, &cancel); },
          no_label);
  return outcome_dict(profile, outcome);
}

// Fits profiles given as (distance, height, relief, axmax, title) on
// `threads` threads; the results in the order of the profiles.
py::list fit_all(const py::list& items, unsigned threads, bool refine, bool free_relief, bool free_axmax) {
  std::vector<Profile> profiles;
  profiles.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const py::tuple item = items[i].cast<py::tuple>();
    try {
      profiles.push_back(profile_from(item[0], item[1], item[2], item[3], item[4]));
    } catch (py::value_error& e) {
      throw py::value_error("profile " + std::to_string(i) + ": " + e.what());
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      throw py::value_error("profile " + std::to_string(i) + ": " + std::string(py::str(e.value())));
    }
  }
  const FitRequest request = fit_request(refine, free_relief, free_axmax);
  std::vector<FitOutcome> outcomes(profiles.size());
  run_all(profiles.size(), threads,
          [&](std::size_t i, const std::atomic<bool>& cancel) { outcomes[i] = fit_profile(profiles[i], request, &cancel); },
          [](std::size_t i) { return "profile " + std::to_string(i) + ": "; });
  py::list rows;
  for (std::size_t i = 0; i < profiles.size(); ++i) rows.append(outcome_dict(profiles[i], outcomes[i]));
  return rows;
}

}  // namespace
}  // namespace tarnfit::python

PYBIND11_MODULE(_core, module) {
  using namespace tarnfit::python;
  module.doc() = "The compiled part of the package tarnfit; use the functions of tarnfit itself.";
  module.attr("__version__") = TARNFIT_VERSION;
  module.def("run", &run_inp, py::arg("inp"),
             "The run of tarnfit on the bytes of a tarnfit.inp: (listing, console).");
  module.def("read_inp", &read_profile, py::arg("inp"), py::arg("file_name"),
             "The profile tarnfit reads from these bytes: (distance, height, relief, axmax, title).");
  module.def("profile", &checked_profile, py::arg("distance"), py::arg("height"), py::arg("relief"),
             py::arg("axmax"), py::arg("title"),
             "The checked single-precision profile of these arguments: (distance, height, relief, axmax, title).");
  module.def("fit", &fit_one, py::arg("distance"), py::arg("height"), py::arg("relief"), py::arg("axmax"),
             py::arg("title"), py::arg("refine"), py::arg("free_relief"), py::arg("free_axmax"),
             "One profile's result as the fields of tarnfit-batch's table, and its residuals.");
  module.def("fit_many", &fit_all, py::arg("items"), py::arg("threads"), py::arg("refine"), py::arg("free_relief"),
             py::arg("free_axmax"),
             "fit() of each (distance, height, relief, axmax, title) on threads, the results in order.");
  module.def("default_threads", &default_thread_count,
             "The processors this process may run on.");
}
