/*
 * Builds tarnfit's Python exceptions and throws them through C++ as error_already_set. The
 * exception types are looked up by name in tarnfit._errors and called with the message and its
 * details. A stored C++ exception is sorted by type to one of the two raisers. All of this touches
 * Python objects, so the GIL must be held.
 */
#include "python/errors.h"

#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>

#include "clock/clock.h"
#include "io/errors.h"

namespace py = pybind11;

namespace tarnfit::python {
namespace {

py::object error_type(const char* name) { return py::module_::import("tarnfit._errors").attr(name); }

[[noreturn]] void raise(const py::object& type, const py::object& error) {
  PyErr_SetObject(type.ptr(), error.ptr());
  // Takes over the pending Python error when constructed, so the error must be set before.
  throw py::error_already_set();
}

py::object or_none(const std::string& text) { return text.empty() ? py::none() : py::object(py::str(text)); }

}  // namespace

void raise_input_error(const std::string& message, const std::string& file, long line) {
  const py::object type = error_type("InputError");
  raise(type, type(message, or_none(file), line > 0 ? py::object(py::int_(line)) : py::none()));
}

void raise_clock_error(const std::string& message, std::optional<int> stop_code) {
  const py::object type = error_type("ClockError");
  raise(type, type(message, stop_code ? py::object(py::int_(*stop_code)) : py::none()));
}

void raise_as_python_error(const std::exception_ptr& error, const std::string& where) {
  try {
    // `error` must not be null. A type that no handler below names leaves this function unchanged.
    std::rethrow_exception(error);
  } catch (const io::FileError& e) {
    raise_input_error(where + e.what(), e.file(), e.line());
  } catch (const std::invalid_argument& e) {
    raise_input_error(where + e.what());
  } catch (const StopRun& e) {
    raise_clock_error(where + e.what(), e.code());
  } catch (const clock::ClockFault& e) {
    raise_clock_error(where + e.what(), std::nullopt);
  }
}

}  // namespace tarnfit::python
