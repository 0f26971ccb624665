// tarnfit's Python errors (tarnfit.InputError, tarnfit.ClockError, on the base
// tarnfit.Error) raised from the compiled part.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace tarnfit::python {

// Raises tarnfit.InputError (a ValueError) with `message`, naming the file and
// the line where they apply (empty and 0: none).
[[noreturn]] void raise_input_error(const std::string& message, const std::string& file = {}, long line = 0);

// Raises tarnfit.ClockError (a RuntimeError) with `message` and the stop code
// where there is one.
[[noreturn]] void raise_clock_error(const std::string& message, std::optional<int> stop_code);

// Rethrows the error in flight as the tarnfit error it is, its message after
// `where`: a file error or bad argument as InputError, a clock's fault as
// ClockError; any other error as it is.
[[noreturn]] void raise_as_python_error(const std::exception_ptr& error, const std::string& where);

}  // namespace tarnfit::python
