#include "python/convert.h"

#include <pybind11/numpy.h>

#include <charconv>
#include <cmath>

#include "clock/fpenv.h"
#include "python/errors.h"

namespace py = pybind11;

namespace tarnfit::python {
namespace {

// The smallest magnitude that rounds to infinity in single precision: halfway
// between the largest single and 2^128.
constexpr double kSingleOverflow = 0x1.ffffffp127;

[[noreturn]] void bad(const std::string& message) { raise_input_error(message); }

// numpy's functions and types that the checks use, looked up once. The
// references are kept to the end of the process (never released at exit,
// when the interpreter may be gone).
struct Numpy {
  py::handle asarray;
  py::handle bool_type;
  py::handle is_masked_array;
  py::handle mask_array;
};
const Numpy& numpy() {
  static const Numpy found = [] {
    py::module_ module = py::module_::import("numpy");
    py::module_ masked = py::module_::import("numpy.ma");
    return Numpy{py::object(module.attr("asarray")).release(), py::object(module.attr("bool_")).release(),
                 py::object(masked.attr("isMaskedArray")).release(), py::object(masked.attr("getmaskarray")).release()};
  }();
  return found;
}

std::string type_name(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

// The shortest text that reads back as `value`.
std::string shown(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The single-precision value of one number; `what` names it in a message.
float single_value(double value, const std::string& what) {
  if (std::isnan(value)) bad(what + " is not a number (NaN)");
  if (std::isinf(value)) bad(what + " is infinite");
  if (std::fabs(value) >= kSingleOverflow)
    bad(what + " = " + shown(value) + " is beyond the range of single precision");
  return static_cast<float>(value);
}

// The value of a Python object that stands for one number: anything with
// __float__ or __index__ (int, float, numpy scalars, Decimal, Fraction), but
// not text, bytes or a boolean.
double number_value(py::handle object, const std::string& what) {
  if (PyUnicode_Check(object.ptr()) || PyBytes_Check(object.ptr()) || PyByteArray_Check(object.ptr())) {
    bad(what + " is the text " + std::string(py::repr(object)) + ", not a number");
  }
  if (PyBool_Check(object.ptr()) || py::isinstance(object, numpy().bool_type)) {
    bad(what + " is a boolean, not a number");
  }
  const double value = PyFloat_AsDouble(object.ptr());
  if (value == -1.0 && PyErr_Occurred()) {
    const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
    PyErr_Clear();
    if (overflow) bad(what + " is beyond the range of single precision");
    bad(what + " is " + std::string(py::repr(object)) + " (" + type_name(object) + "), not a number");
  }
  return value;
}

std::string element(std::string_view name, py::ssize_t index) {
  return std::string(name) + "[" + std::to_string(index) + "]";
}

}  // namespace

std::vector<float> single_values(py::handle values, std::string_view name) {
  const std::string label(name);
  if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr())) {
    bad(label + " must be a sequence of numbers, not " + type_name(values));
  }
  // A masked array's masked values are points without data; the two arrays'
  // masks may differ, so they are refused rather than dropped one by one.
  if (py::bool_(numpy().is_masked_array(values)) && py::bool_(numpy().mask_array(values).attr("any")())) {
    bad(label +
        " is a masked array with masked values: give only the points with data (the same ones of "
        "distance and height)");
  }
  // Rounded to single precision to nearest, as the programs read numbers,
  // whatever the caller's rounding mode.
  const clock::FloatingPointGuard nearest;
  py::array array;
  try {
    array = numpy().asarray(values);
  } catch (py::error_already_set& error) {
    bad(label + " is not a sequence of numbers: " + std::string(py::str(error.value())));
  }
  if (array.ndim() == 0) bad(label + " must be a sequence of numbers, not " + type_name(values));
  if (array.ndim() != 1) {
    bad(label + " must be one-dimensional (it has shape " + std::string(py::str(array.attr("shape"))) + ")");
  }
  const char kind = array.dtype().kind();
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(array.size()));
  if (kind == 'f' || kind == 'i' || kind == 'u') {
    // Every integer and floating type widened to double first, which keeps a
    // single-precision array exact.
    auto wide = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!wide) throw py::error_already_set();
    const auto view = wide.unchecked<1>();
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
      const double value = view(i);
      // The element's name is made only for a message.
      const bool plain = std::fabs(value) < kSingleOverflow;
      out.push_back(plain ? static_cast<float>(value) : single_value(value, element(name, i)));
    }
  } else if (kind == 'O') {
    for (py::ssize_t i = 0; i < array.size(); ++i) {
      const std::string what = element(name, i);
      py::object item = array.attr("__getitem__")(i);
      out.push_back(single_value(number_value(item, what), what));
    }
  } else if (kind == 'U' || kind == 'S') {
    bad(label + " holds text, not numbers");
  } else if (kind == 'b') {
    bad(label + " holds booleans, not numbers");
  } else {
    bad(label + " holds " + std::string(py::str(array.dtype())) + " values, not real numbers");
  }
  return out;
}

float start_value(py::handle value, std::string_view name) {
  const std::string label(name);
  if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && PySequence_Check(value.ptr())) {
    bad(label + " must be one number, not " + type_name(value));
  }
  const clock::FloatingPointGuard nearest;
  const float single = single_value(number_value(value, label), label);
  if (!(single > 0.0f)) bad(label + " must be above zero (it is " + shown(single) + ")");
  return single;
}

std::string text_argument(py::handle text, std::string_view name) {
  if (!PyUnicode_Check(text.ptr())) bad(std::string(name) + " must be a str, not " + type_name(text));
  const auto encoded =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
  if (!encoded) throw py::error_already_set();
  return py::bytes(encoded);
}

std::string title_text(py::handle title) {
  std::string text = text_argument(title, "title");
  if (text.find_first_of("\r\n") != std::string::npos) bad("title must be one line (it holds a line break)");
  return text;
}

Profile profile_from(py::handle distance, py::handle height, py::handle relief, py::handle axmax, py::handle title) {
  Profile profile;
  profile.title = title_text(title);
  profile.relief = start_value(relief, "relief");
  profile.axmax = start_value(axmax, "axmax");
  profile.distance = single_values(distance, "distance");
  profile.height = single_values(height, "height");
  if (profile.distance.size() != profile.height.size()) {
    bad("distance and height differ in length (" + std::to_string(profile.distance.size()) + " and " +
        std::to_string(profile.height.size()) + " values)");
  }
  if (profile.distance.empty()) bad("the profile has no points (distance and height are empty)");
  return profile;
}

}  // namespace tarnfit::python
