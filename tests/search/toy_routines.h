// Toy problems and recording routines for the generic search methods.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnfit::testing {

// A clock that advances by `step` seconds after every reading.
struct FakeClock {
  float now = 0.0f;
  float step = 0.0f;
  int calls = 0;
  std::vector<std::string>* log = nullptr;
  float operator()(float /*dummy*/) {
    ++calls;
    if (log) log->push_back("clock");
    const float value = now;
    now += step;
    return value;
  }
};

// Keeps a log of the calls made to each routine, in order.
struct CallLog {
  std::vector<std::string> events;
  void add(const std::string& event) { events.push_back(event); }
  long count(const std::string& event) const {
    long n = 0;
    for (const auto& e : events) n += (e == event);
    return n;
  }
};

}  // namespace tarnfit::testing
