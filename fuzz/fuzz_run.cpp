// A whole run on any bytes as tarnfit.inp, in a scratch directory. A fake clock
// moves 20 seconds at every reading, so the search reaches its time limit after
// three cycles and one execution stays short. Besides crashes and sanitizer
// reports it checks the run's end: status 0 with a complete listing and console,
// or status 2 with one printable message line and no listing; the clock is read
// no more than the time limit allows.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "driver/fit.h"
#include "driver/run.h"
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

void check_complete_run(const std::string& listing, const std::string& console, const std::string& errors,
                        std::size_t points) {
  // Standard error holds only the notes on a doubtful fit: whole printable
  // lines, each "tarnfit: note: ...".
  for (std::size_t start = 0; start < errors.size();) {
    const std::size_t end = errors.find('\n', start);
    check(end != std::string::npos, "a note is a whole line");
    const std::string_view line = std::string_view(errors).substr(start, end - start);
    check(line.starts_with("tarnfit: note: "), "a normal run writes nothing but notes");
    check(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }), "notes are printable");
    start = end + 1;
  }
  check(listing.starts_with("1\n\n\n *** "), "the listing starts with the run header");
  check(listing.find("\n CALCULATIONS STARTED\n") != std::string::npos, "the listing holds the parameter table");
  // The listing ends with the fit table of the result: one row per point.
  const std::string heading = "\n     Distance     Height     Fitted Value\n  \n";
  const auto table = listing.rfind(heading);
  check(table != std::string::npos, "the listing ends with a fit table");
  const std::string_view rows = std::string_view(listing).substr(table + heading.size());
  check(count_lines(rows) == points && rows.size() == 37 * points, "one 36-column row per point");
  check(console.ends_with("\n") && console.rfind("\nQ = ") != std::string::npos, "the console ends with Q =");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tarnfit::testing::ScratchDir dir;
  const std::string input(reinterpret_cast<const char*>(data), size);
  tarnfit::testing::write_file(dir.file("tarnfit.inp"), input);
  ::unlink(dir.file("tarnfit.lst").c_str());
  tarnfit::testing::FakeTime time;
  time.advance_per_call = 20;
  MemoryStream console;
  MemoryStream errors;
  const int status = tarnfit::driver::run_program(tarnfit::driver::kBuiltInSettings, time, errors.stream(),
                                                  console.stream(), dir.path());
  const std::string console_text = console.text();
  const std::string errors_text = errors.text();
  check(time.calls <= 4, "the search stops at the time limit");
  if (status == tarnfit::driver::kExitNormal) {
    const std::size_t points = tarnfit::read_inp(input).distance.size();
    check_complete_run(tarnfit::testing::read_file(dir.file("tarnfit.lst")), console_text, errors_text, points);
  } else {
    check(status == tarnfit::driver::kExitFileError, "a run ends normally or with a file error");
    check(errors_text.starts_with("tarnfit: tarnfit.inp: line ") && errors_text.ends_with("\n") &&
              count_lines(errors_text) == 1 &&
              printable(std::string_view(errors_text).substr(0, errors_text.size() - 1)),
          "one printable message line naming the input line");
    check(!tarnfit::testing::file_exists(dir.file("tarnfit.lst")), "an input error leaves no listing");
  }
  return 0;
}
