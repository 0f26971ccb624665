// The entry point of a module that renders pictures (tarnfit-batch's): the
// bytes of rendered_picture, or its fault in `problem`.
#pragma once

#include <string>

#include "plot/formats.h"

extern "C" bool tarnfit_render_picture(const std::string& svg, tarnfit::plot::PictureFormat format, std::string& bytes,
                                       std::string& problem) noexcept;
