// The four parameters of the hill model, in the order of the parameter table.
#pragma once

#include <array>
#include <string_view>

namespace tarnfit::model {

inline constexpr std::array<std::string_view, 4> kParameterNames = {"RELIEF", "AXMAX", "EXPO", "SCALE"};

}  // namespace tarnfit::model
