// tarnfit._core: the extension behind the Python package tarnfit. Arguments are
// checked and converted here with the GIL held; the fits run on threads of
// their own with the GIL released, while the calling thread waits and answers
// Ctrl-C by cancelling them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "batch/inputs.h"
#include "driver/fit.h"
#include "host/usable_cores.h"
#include "io/errors.h"
#include "parallel/ordered_pool.h"
#include "profiles/prepare.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/fits.h"

namespace py = pybind11;

namespace tarnfit::python {
namespace {

// How often the waiting thread looks for a signal (Ctrl-C) while fits run.
constexpr std::chrono::milliseconds kSignalPoll{50};

// Runs work(i, worker, cancelled) for every i on `threads` threads with the GIL
// released, and raises the first item's error (by index) as a Python
// exception; `label(i)` names the item in the message when there is more than
// one. `worker` is below min(threads, count).
using Work = std::function<void(std::size_t i, unsigned worker, const std::atomic<bool>& cancelled)>;
void run_all(std::size_t count, unsigned threads, const Work& work,
             const std::function<std::string(std::size_t)>& label) {
  const auto used = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1)));
  std::vector<std::exception_ptr> errors(count);
  {
    py::gil_scoped_release released;
    std::optional<parallel::OrderedPool> pool;
    pool.emplace(used, std::max<std::size_t>(count, 1), work);
    for (std::size_t i = 0; i < count; ++i) pool->hand_out();
    while (pool->taken_back() < count) {
      if (pool->wait_next(kSignalPoll)) {
        errors[pool->taken_back()] = pool->next_error();
        pool->take_back();
        continue;
      }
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
    const std::exception_ptr error = errors[i];
    if (!error) continue;
    raise_as_python_error(error, label(i));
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
  run_all(
      1, 1,
      [&](std::size_t, unsigned, const std::atomic<bool>& cancel) {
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
    raise_input_error(e.what(), e.file(), e.line());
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

py::object text_value(const std::string& text) {
  // surrogateescape keeps the bytes of a title that is not UTF-8.
  auto decoded = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape"));
  if (!decoded) throw py::error_already_set();
  return decoded;
}

py::object python_value(const batch::Value& value) {
  return std::visit(
      [](const auto& v) -> py::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return py::none();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text_value(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return py::int_(v);
        } else {
          return py::float_(static_cast<double>(v));
        }
      },
      value);
}

// One result: the fields of tarnfit-batch's row, in its column order, as
// plain Python values (None for an empty cell), and the residuals.
py::dict outcome_dict(const FitOutcome& outcome) {
  py::dict row;
  for (const batch::Field& field : batch::row_fields(outcome.row)) {
    row[py::str(field.name.data(), field.name.size())] = python_value(field.value);
  }
  row["residuals"] = py::array_t<double>(static_cast<py::ssize_t>(outcome.residuals.size()), outcome.residuals.data());
  return row;
}

// `alone`: one fit at a time, whose evaluations of a long profile may use
// worker threads; fits side by side on the pool's threads do without.
batch::RowOptions row_options(bool refine, bool free_relief, bool free_axmax, bool alone, bool exact_search,
                              const std::string& intervals = "t") {
  if (intervals != "t" && intervals != "profile") {
    raise_input_error("intervals: \"" + intervals + "\" is not t or profile");
  }
  batch::RowOptions options;
  options.refinement = refine;
  options.refine.free_relief = free_relief;
  options.refine.free_axmax = free_axmax;
  options.refine.intervals = intervals == "profile" ? refine::IntervalMethod::profile : refine::IntervalMethod::t;
  options.evaluation.worker_threads = alone;
  options.search = exact_search ? batch::SearchMode::exact : batch::SearchMode::none;
  return options;
}

// A row without a search: the clock failed (tarnfit's stop code 1).
void raise_unsearched(const FitOutcome& outcome, const std::string& where) {
  if (outcome.row.clock_stopped) raise_clock_error(where + outcome.row.error, 1);
}

// Fits one profile given as Python objects.
py::dict fit_one(py::handle distance, py::handle height, py::handle relief, py::handle axmax, py::handle title,
                 py::handle name, bool refine, bool free_relief, bool free_axmax, bool exact_search,
                 const std::string& intervals) {
  const Profile profile = profile_from(distance, height, relief, axmax, title);
  const std::string profile_name = text_argument(name, "name");
  batch::RowOptions options = row_options(refine, free_relief, free_axmax, true, exact_search, intervals);
  FitOutcome outcome;
  run_all(
      1, 1,
      [&](std::size_t, unsigned, const std::atomic<bool>& cancel) {
        batch::RowOptions own = options;
        own.cancel = &cancel;
        outcome = fit_profile(profile_name, profile, own);
      },
      no_label);
  raise_unsearched(outcome, "");
  return outcome_dict(outcome);
}

// Fits profiles given as (distance, height, relief, axmax, title, name) on
// `threads` threads; the results in the order of the profiles.
py::list fit_all(const py::list& items, unsigned threads, bool refine, bool free_relief, bool free_axmax,
                 bool exact_search, const std::string& intervals) {
  std::vector<Profile> profiles;
  std::vector<std::string> names;
  profiles.reserve(items.size());
  names.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const py::tuple item = items[i].cast<py::tuple>();
    try {
      profiles.push_back(profile_from(item[0], item[1], item[2], item[3], item[4]));
      names.push_back(text_argument(item[5], "name"));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      raise_input_error("profile " + std::to_string(i) + ": " + std::string(py::str(e.value())));
    }
  }
  const batch::RowOptions options = row_options(refine, free_relief, free_axmax, threads <= 1, exact_search, intervals);
  std::vector<FitOutcome> outcomes(profiles.size());
  std::vector<FitScratch> scratches(std::max(threads, 1u));
  const auto label = [](std::size_t i) { return "profile " + std::to_string(i) + ": "; };
  run_all(
      profiles.size(), threads,
      [&](std::size_t i, unsigned worker, const std::atomic<bool>& cancel) {
        batch::RowOptions own = options;
        own.cancel = &cancel;
        fit_profile(names[i], profiles[i], own, scratches[worker], outcomes[i]);
      },
      label);
  py::list rows;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    raise_unsearched(outcomes[i], label(i));
    rows.append(outcome_dict(outcomes[i]));
  }
  return rows;
}

// Column `c` of the rows: ("float", float64 array) when its values are numbers
// and empty cells (NaN), ("int", int64 array, mask of empty cells) when whole
// numbers and empty cells, ("text", list) otherwise.
py::tuple column_of(const std::vector<std::vector<batch::Field>>& rows, std::size_t c) {
  const auto holds = [&](auto test) {
    return std::all_of(rows.begin(), rows.end(), [&](const auto& row) { return std::visit(test, row[c].value); });
  };
  const auto numbers = [](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    return !std::is_same_v<T, std::string>;
  };
  const auto whole = [](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    return std::is_same_v<T, std::monostate> || std::is_same_v<T, std::int64_t>;
  };
  const auto count = static_cast<py::ssize_t>(rows.size());
  if (holds(whole)) {
    py::array_t<std::int64_t> values(count);
    py::array_t<bool> empty(count);
    for (py::ssize_t i = 0; i < count; ++i) {
      const auto* v = std::get_if<std::int64_t>(&rows[static_cast<std::size_t>(i)][c].value);
      values.mutable_at(i) = v != nullptr ? *v : 0;
      empty.mutable_at(i) = v == nullptr;
    }
    return py::make_tuple("int", values, empty);
  }
  if (holds(numbers)) {
    py::array_t<double> values(count);
    for (py::ssize_t i = 0; i < count; ++i) {
      values.mutable_at(i) = std::visit(
          [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::string>) {
              return std::numeric_limits<double>::quiet_NaN();
            } else {
              return static_cast<double>(v);
            }
          },
          rows[static_cast<std::size_t>(i)][c].value);
    }
    return py::make_tuple("float", values);
  }
  py::list values;
  for (const auto& row : rows) values.append(python_value(row[c].value));
  return py::make_tuple("text", values);
}

// InputError "profile NAME: what is wrong", the name said once.
[[noreturn]] void raise_profile_error(const std::string& name, std::string problem) {
  if (problem.starts_with(name + ": ")) problem.erase(0, name.size() + 2);
  raise_input_error("profile " + name + ": " + problem);
}

// A long table's profiles fitted as tarnfit-batch fits an export's: points
// `begins[k]` to `begins[k + 1]` of `distance` and `elevation` are profile
// `names[k]`, made with the base and start values of `read`. The rows as
// columns (one list a column of tarnfit-batch's table, in its order). With
// `raise_errors`, the first profile with an error raises ValueError naming
// it; otherwise its row holds the error flag, as tarnfit-batch's does.
py::list fit_long_table(const py::array_t<double, py::array::c_style | py::array::forcecast>& distance,
                        const py::array_t<double, py::array::c_style | py::array::forcecast>& elevation,
                        const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& begins,
                        const std::vector<std::string>& names, unsigned threads, bool refine, bool exact_search,
                        bool free_relief, bool free_axmax, const std::string& base, std::optional<float> relief,
                        std::optional<float> axmax, bool raise_errors, const std::string& intervals) {
  batch::ReadOptions read;
  const auto base_rule = profiles::parse_base_rule(base);
  if (!base_rule) raise_input_error("base: \"" + base + "\" is not min, last or a number");
  read.base = *base_rule;
  read.relief = relief;
  read.axmax = axmax;
  const auto points = static_cast<std::int64_t>(distance.size());
  if (elevation.size() != distance.size()) raise_input_error("distance and height differ in length");
  if (begins.size() != static_cast<py::ssize_t>(names.size()) + 1) raise_input_error("one name a profile");
  const auto at = begins.unchecked<1>();
  std::vector<batch::ProfileInput> inputs(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::int64_t first = at(static_cast<py::ssize_t>(k)), end = at(static_cast<py::ssize_t>(k) + 1);
    if (first < 0 || end < first || end > points) raise_input_error("profile bounds out of order");
    const auto count = static_cast<std::size_t>(end - first);
    inputs[k] =
        batch::make_profile(names[k], {distance.data() + first, count}, {elevation.data() + first, count}, read);
    inputs[k].source.clear();  // held in memory: no file
    if (raise_errors && !inputs[k].error.empty()) raise_profile_error(names[k], inputs[k].error);
  }
  const batch::RowOptions options = row_options(refine, free_relief, free_axmax, threads <= 1, exact_search, intervals);
  std::vector<batch::ProfileResult> rows(inputs.size());
  std::vector<FitScratch> scratches(std::max(threads, 1u));
  run_all(
      inputs.size(), threads,
      [&](std::size_t i, unsigned worker, const std::atomic<bool>& cancel) {
        batch::RowOptions own = options;
        own.cancel = &cancel;
        own.workspace = &scratches[worker].search;
        own.refinement_workspace = &scratches[worker].refinement;
        batch::fit_row(inputs[i], own, rows[i]);
      },
      [&](std::size_t i) { return "profile " + names[i] + ": "; });
  std::vector<std::vector<batch::Field>> fields;
  fields.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (raise_errors && !rows[i].error.empty()) raise_profile_error(names[i], rows[i].error);
    fields.push_back(batch::row_fields(rows[i]));
  }
  py::list table;
  for (std::size_t c = 0; c < batch::column_names().size(); ++c) table.append(column_of(fields, c));
  return table;
}

// The columns of tarnfit-batch's table, in order.
std::vector<std::string> column_names() { return {batch::column_names().begin(), batch::column_names().end()}; }

}  // namespace
}  // namespace tarnfit::python

PYBIND11_MODULE(_core, module) {
  using namespace tarnfit::python;
  module.doc() = "The compiled part of the package tarnfit; use the functions of tarnfit itself.";
  module.attr("__version__") = TARNFIT_VERSION;
  module.def("run", &run_inp, py::arg("inp"), "The run of tarnfit on the bytes of a tarnfit.inp: (listing, console).");
  module.def("read_inp", &read_profile, py::arg("inp"), py::arg("file_name"),
             "The profile tarnfit reads from these bytes: (distance, height, relief, axmax, title).");
  module.def("profile", &checked_profile, py::arg("distance"), py::arg("height"), py::arg("relief"), py::arg("axmax"),
             py::arg("title"),
             "The checked single-precision profile of these arguments: (distance, height, relief, axmax, title).");
  module.def("fit", &fit_one, py::arg("distance"), py::arg("height"), py::arg("relief"), py::arg("axmax"),
             py::arg("title"), py::arg("name"), py::arg("refine"), py::arg("free_relief"), py::arg("free_axmax"),
             py::arg("exact_search") = true, py::arg("intervals") = "t",
             "One profile's result as the fields of tarnfit-batch's table, and its residuals.");
  module.def("fit_many", &fit_all, py::arg("items"), py::arg("threads"), py::arg("refine"), py::arg("free_relief"),
             py::arg("free_axmax"), py::arg("exact_search") = true, py::arg("intervals") = "t",
             "fit() of each (distance, height, relief, axmax, title, name) on threads, the results in order.");
  module.def("fit_table", &fit_long_table, py::arg("distance"), py::arg("elevation"), py::arg("begins"),
             py::arg("names"), py::arg("threads"), py::arg("refine"), py::arg("exact_search"), py::arg("free_relief"),
             py::arg("free_axmax"), py::arg("base"), py::arg("relief"), py::arg("axmax"), py::arg("raise_errors"),
             py::arg("intervals") = "t",
             "The profiles of a long table (points begins[k] to begins[k+1] are profile names[k]) fitted as\n"
             "tarnfit-batch fits an export's: the table's columns, each a list.");
  module.def("column_names", &column_names, "The columns of tarnfit-batch's table, in order.");
  module.def(
      "default_threads", [] { return tarnfit::host::usable_cores(); },
      "The cores this process may use: the least of its affinity mask, its cgroup's CPU quota, "
      "SLURM_CPUS_PER_TASK and OMP_NUM_THREADS.");
}
