// A record writer that keeps what is written to it, optionally tagging each
// record, so that tests can check lines and their order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/record_writer.h"

namespace tarnfit::testing {

class RecordingWriter final : public io::RecordWriter {
 public:
  explicit RecordingWriter(std::vector<std::string>* shared = nullptr, std::string tag = {})
      : sink_(shared ? shared : &own_), tag_(std::move(tag)) {}
  void record(std::string_view text) override { sink_->push_back(tag_ + std::string(text)); }
  const std::vector<std::string>& records() const { return *sink_; }

 private:
  std::vector<std::string> own_;
  std::vector<std::string>* sink_;
  std::string tag_;
};

}  // namespace tarnfit::testing
