// From the Python objects that a caller passes to the profile that a fit takes:
// every check of the values, with a message that names the argument and the
// element at fault. Needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile.h"

namespace tarnfit::python {

// A sequence or one-dimensional array of numbers as single-precision values,
// each rounded to the nearest one (ties to even). Text, booleans, values that
// are not numbers, infinities and values beyond the range of single precision
// raise ValueError naming `name` and the index.
std::vector<float> single_values(pybind11::handle values, std::string_view name);

// A start value: a number above zero, within the range of single precision.
float start_value(pybind11::handle value, std::string_view name);

// A str argument as UTF-8 bytes (surrogateescape gives back the bytes of a
// text decoded with it); anything else raises ValueError naming `name`.
std::string text_argument(pybind11::handle text, std::string_view name);

// The run title: a str, used as tarnfit uses its title record (its first 60
// columns); a line break raises ValueError, since no title record holds one.
std::string title_text(pybind11::handle title);

// The whole profile of one fit; distance and height of equal, non-zero length.
Profile profile_from(pybind11::handle distance, pybind11::handle height, pybind11::handle relief,
                     pybind11::handle axmax, pybind11::handle title);

}  // namespace tarnfit::python
