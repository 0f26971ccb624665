// A whole run on any bytes as tarnfit.inp, in a scratch directory. A fake clock
// moves 20 seconds at every reading, so the search reaches its time limit after
// three cycles and one execution stays short. Besides crashes and sanitizer
// reports it checks the run's end: status 0 with a complete listing and console,
// or status 2 with one printable message line; the clock is read no more than
// the time limit allows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "driver/run.h"
#include "model/fcn.h"
#include "support/scratch_dir.h"

namespace {

using tarnfit::fuzz::check;
using tarnfit::fuzz::printable;

// A stream into memory; text() closes it and returns what was written.
class MemoryStream {
 public:
  MemoryStream() : stream_(::open_memstream(&buffer_, &size_)) { check(stream_ != nullptr, "open_memstream"); }
  ~MemoryStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* stream() const { return stream_; }
  std::string text() {
    std::fclose(stream_);
    stream_ = nullptr;
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

void check_complete_run(const std::string& listing, const std::string& console, const std::string& errors) {
  check(errors.empty(), "a normal run writes no error");
  check(listing.starts_with("1\n\n\n *** "), "the listing starts with the run header");
  check(listing.find("\n CALCULATIONS STARTED\n") != std::string::npos, "the listing holds the parameter table");
  // The listing ends with the fit table of the result: one row per point.
  const std::string heading = "\n     Distance     Height     Fitted Value\n  \n";
  const auto table = listing.rfind(heading);
  check(table != std::string::npos, "the listing ends with a fit table");
  const std::string_view rows = std::string_view(listing).substr(table + heading.size());
  const auto points = static_cast<std::size_t>(tarnfit::model::savit.npoints);
  check(count_lines(rows) == points && rows.size() == 37 * points, "one 36-column row per point");
  check(console.ends_with("\n") && console.rfind("\nQ = ") != std::string::npos, "the console ends with Q =");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The run works in the working directory; libFuzzer's own paths may be
  // relative to the one it was started in, so each run goes there and back.
  static const tarnfit::testing::ScratchDir dir;
  const tarnfit::testing::InDirectory in_scratch(dir.path());
  tarnfit::testing::write_file("tarnfit.inp", std::string(reinterpret_cast<const char*>(data), size));
  ::unlink("tarnfit.lst");
  tarnfit::driver::reset_shared_state();
  tarnfit::testing::FakeTime time;
  time.advance_per_call = 20;
  MemoryStream console;
  MemoryStream errors;
  const int status = tarnfit::driver::run_program(tarnfit::driver::kBuiltInSettings, time, errors.stream(),
                                                  console.stream());
  const std::string console_text = console.text();
  const std::string errors_text = errors.text();
  const std::string listing = tarnfit::testing::read_file("tarnfit.lst");
  check(time.calls <= 4, "the search stops at the time limit");
  if (status == tarnfit::driver::kExitNormal) {
    check_complete_run(listing, console_text, errors_text);
  } else {
    check(status == tarnfit::driver::kExitFileError, "a run ends normally or with a file error");
    check(errors_text.starts_with("tarnfit: tarnfit.inp: line ") && errors_text.ends_with("\n") &&
              count_lines(errors_text) == 1 && printable(std::string_view(errors_text).substr(0, errors_text.size() - 1)),
          "one printable message line naming the input line");
  }
  return 0;
}
