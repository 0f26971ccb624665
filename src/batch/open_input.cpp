// Opening the inputs: a file, standard input or a text in memory, as an
// export or as a tarnfit.inp; a fault in opening or reading is a profile with
// an error.
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/inputs.h"
#include "batch/table_input.h"
#include "io/errors.h"

namespace tarnfit::batch {
namespace {

// Hands out one profile made beforehand, then reports the end. A fully read tarnfit.inp and a
// failed opening both take this form, so a caller meets either through next() like any other
// input.
class SingleInput final : public InputReader {
 public:
  explicit SingleInput(ProfileInput profile, std::uint64_t bytes = 0) : profile_(std::move(profile)), bytes_(bytes) {}
  bool next(ProfileInput& out) override {
    if (done_) return false;
    // The profile is moved out, so done_ must stop a second call from handing on the emptied one.
    out = std::move(profile_);
    done_ = true;
    return true;
  }
  // The count is fixed at construction, so it is the full figure even before next() is called; it
  // stays 0 for an input that could not be opened.
  std::uint64_t bytes_read() const override { return bytes_; }

 private:
  ProfileInput profile_;
  std::uint64_t bytes_;
  bool done_ = false;
};

class OwnedStringSource final : public ByteSource {
 public:
  // source_ is made from the member text_, not from the parameter, which has been moved from by
  // then.
  explicit OwnedStringSource(std::string text) : text_(std::move(text)), source_(text_) {}
  std::size_t read(char* buffer, std::size_t size) override { return source_.read(buffer, size); }

 private:
  // Must stay declared before source_: members are initialised in this order, and source_ is built
  // from it.
  std::string text_;
  StringSource source_;
};

ProfileInput failed(const std::string& argument, const std::string& problem) {
  ProfileInput profile;
  profile.name = profile.source = argument;
  profile.error = io::FileError(argument, 0, problem).what();
  profile.profile.title = title_record(argument);
  return profile;
}

// A tarnfit.inp input: read whole (at most kMaxInpBytes), then with tarnfit's
// own reader.
std::unique_ptr<InputReader> read_inp_file(FileSource& file, const std::string& argument) {
  // Declared outside the try so that the handlers can still tell how many bytes had arrived when a
  // read failed.
  std::string text;
  try {
    char block[1 << 16];
    for (std::size_t count; (count = file.read(block, sizeof block)) > 0;) {
      // Tested before the append, so the text never grows past the limit. A file of exactly
      // kMaxInpBytes passes; one byte more is refused, and the count reported includes the block
      // that went over.
      if (text.size() + count > kMaxInpBytes) {
        return std::make_unique<SingleInput>(
            failed(argument, "larger than " + std::to_string(kMaxInpBytes >> 20) +
                                 " MiB: this is not a tarnfit.inp (the rest is not read)"),
            text.size() + count);
      }
      text.append(block, count);
    }
    // Taken before the text is moved into the parser.
    const std::uint64_t bytes = text.size();
    ProfileInput profile = read_inp_text(std::move(text), argument);
    // A profile that already has an error keeps it; the limit on points is tested only on one read
    // without a fault.
    if (profile.error.empty() && profile.profile.distance.size() > kMaxProfilePoints) {
      profile = failed(
          argument, "more than " + std::to_string(kMaxProfilePoints) + " points: a profile may hold at most that many");
    }
    return std::make_unique<SingleInput>(std::move(profile), bytes);
  } catch (const TableError& error) {
    return std::make_unique<SingleInput>(failed(argument, error.problem()), text.size());
  } catch (const std::bad_alloc&) {
    // Taken before the text is emptied, or the count would be 0.
    const std::uint64_t bytes = text.size();
    text = {};
    return std::make_unique<SingleInput>(
        failed(argument, "out of memory: the file needs more memory than the system allows"), bytes);
  }
}

}  // namespace

// A format set by the caller overrides the name. Otherwise the ending decides, so "-" counts as a
// table unless the format says inp.
bool is_inp(const std::string& argument, InputFormat format) {
  if (format != InputFormat::automatic) return format == InputFormat::inp;
  // Something must precede the ending: "a.inp" (5 characters) matches, a bare ".inp" (4) does not.
  return argument.size() > 4 && argument.ends_with(".inp");
}

std::unique_ptr<InputReader> read_table_text(std::string text, const std::string& name, const ReadOptions& options) {
  return table_input(std::make_unique<OwnedStringSource>(std::move(text)), name, options);
}

std::unique_ptr<InputReader> open_input(const std::string& argument, const ReadOptions& options) {
  std::unique_ptr<FileSource> file;
  if (argument == "-") {
    file = std::make_unique<FileSource>(STDIN_FILENO, false, options.stop);
  } else {
    // Not waiting in open() for a FIFO's writer: the read waits, and a stop ends it.
    const int fd = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      return std::make_unique<SingleInput>(failed(argument, std::string("cannot open: ") + std::strerror(errno)));
    }
    file = std::make_unique<FileSource>(fd, true, options.stop);
    struct stat status {};
    // open() for reading succeeds on a directory, and only a later read would fail, so it is
    // caught here with a clear reason. If fstat itself fails, reading goes ahead.
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      return std::make_unique<SingleInput>(failed(argument, "cannot open: it is a directory"));
    }
  }
  // A table's reader takes the source over; a tarnfit.inp is read to its end before the return, so
  // lending the source is enough.
  if (!is_inp(argument, options.format)) return table_input(std::move(file), argument, options);
  return read_inp_file(*file, argument);
}

// The bytes still to be read, or nothing for a pipe, a terminal or a path that cannot be examined.
std::optional<std::uint64_t> known_size(const std::string& argument) {
  struct stat status {};
  if (argument == "-") {
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    // Standard input may already be partly consumed: at offset 300 of 1000 bytes, 700 remain. A
    // failed lseek or an offset past the end gives 0, since the unsigned difference would
    // otherwise wrap to a huge size.
    return offset >= 0 && offset <= status.st_size ? static_cast<std::uint64_t>(status.st_size - offset) : 0;
  }
  if (::stat(argument.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace tarnfit::batch
