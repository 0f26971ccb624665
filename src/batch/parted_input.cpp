// A regular file of a grouped export read in parts on threads of its own: the
// file is cut at the first record of a profile after every few hundred
// kilobytes, each part is read whole by one thread, and the parts' profiles
// are handed on in the order of the file. A part whose reading does not end
// where the next one was planned to begin (a quoted field across the cut)
// makes the parts after it be planned anew from where it ended, so the
// profiles are always those of reading the file from its start.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/inputs.h"
#include "batch/table_input.h"
#include "parallel/ordered_pool.h"

namespace tarnfit::batch {
namespace {

// A part's size: a few parts a thread, so that the profiles come from all of
// them at once, and no part holds many profiles (a profile of one point takes
// fifty times its bytes in memory). The first parts are small; then the bytes
// a profile has taken so far set the size.
constexpr std::uint64_t kMinPartBytes = std::uint64_t{4} << 10;
constexpr std::uint64_t kMaxPartBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kPartsPerThread = 8;
constexpr std::uint64_t kProfilesPerPart = 256;
// A part that holds more ends there, and the parts after it are planned anew.
constexpr std::size_t kMaxProfilesPerPart = 1024;
// A smaller file is read whole.
constexpr std::uint64_t kLeastPartedBytes = std::uint64_t{64} << 10;
// The parts read ahead of the one being handed on, per reading thread.
constexpr std::size_t kPartsInFlightPerThread = 2;
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

// An open file's descriptor, closed when it goes: however the making of a
// reader ends, the file is closed.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The bytes of a file from an offset on; the readers share the descriptor.
class FileRange final : public ByteSource {
 public:
  FileRange(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}
  void seek(std::uint64_t offset) { offset_ = offset; }
  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw TableError(0, std::string("cannot read: ") + std::strerror(errno));
      offset_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::uint64_t offset_;
};

struct Part {
  std::uint64_t begin = 0;  // in the file: the first record of a profile
  long first_line = 0;
  std::uint64_t end = 0;  // where the next part is planned to begin (the file's size for the last)
  long end_line = 0;
  std::vector<ProfileInput> profiles;  // kept from use to use, for their storage
  std::size_t count = 0;               // the profiles read
  PartEnd how;
};

// A reading thread's reader, made for its first part and used for the next.
struct PartReader {
  FileRange* bytes = nullptr;  // the reader's own
  std::unique_ptr<TableInputReader> table;
};

class PartedInput final : public InputReader {
 public:
  PartedInput(OwnedFd fd, std::string source, ReadOptions options, const TableLayout& layout, std::uint64_t size,
              unsigned threads, std::uint64_t part_bytes)
      : fd_(std::move(fd)),
        source_(std::move(source)),
        options_(std::move(options)),
        layout_(layout),
        size_(size),
        fixed_part_bytes_(part_bytes),
        most_part_bytes_(std::clamp(size / (kPartsPerThread * threads), kMinPartBytes, kMaxPartBytes)),
        next_begin_(layout.body),
        next_line_(layout.body_line),
        plan_reader_(plan_bytes_, layout.separator, 1),
        parts_(kPartsInFlightPerThread * threads + 2),
        readers_(threads),
        pool_(threads, parts_.size(), [this](std::size_t index, unsigned worker, const std::atomic<bool>&) {
          read_part(parts_[index % parts_.size()], readers_[worker]);
        }) {
    plan_parts();
  }

  ~PartedInput() override {
    pool_.cancel();
    drain();
  }
  PartedInput(const PartedInput&) = delete;
  PartedInput& operator=(const PartedInput&) = delete;

  bool next(ProfileInput& out) override {
    if (serial_) return serial_->next(out);
    for (;;) {
      if (current_ != nullptr && taken_ < current_->count) {
        std::swap(out, current_->profiles[taken_++]);
        any_ = true;
        return true;
      }
      if (current_ != nullptr) finish_part();
      if (pool_.taken_back() == pool_.handed_out()) {
        if (any_) return false;
        // No profile at all: the file's own reading says why (a header alone).
        serial_ = table_input(std::make_unique<FileRange>(fd_.get(), 0), source_, options_);
        return serial_->next(out);
      }
      pool_.wait_next();
      if (const std::exception_ptr error = pool_.next_error()) std::rethrow_exception(error);
      current_ = &parts_[pool_.taken_back() % parts_.size()];
      taken_ = 0;
    }
  }

  std::uint64_t bytes_read() const override { return serial_ ? serial_->bytes_read() : std::min(size_, read_to_); }

 private:
  // On a reading thread: the part's profiles, and how its reading ended.
  void read_part(Part& part, PartReader& reader) const {
    TablePart where{layout_, part.first_line,
                    part.end >= size_ ? std::numeric_limits<std::uint64_t>::max() : part.end - part.begin};
    if (reader.table) {
      reader.bytes->seek(part.begin);
      reader.table->start_part(where);
    } else {
      auto bytes = std::make_unique<FileRange>(fd_.get(), part.begin);
      reader.bytes = bytes.get();
      reader.table = table_input(std::move(bytes), source_, options_, where);
    }
    TableInputReader& table = *reader.table;
    part.count = 0;
    for (;;) {
      if (part.count == part.profiles.size()) part.profiles.emplace_back();
      if (!table.next(part.profiles[part.count])) break;
      if (++part.count == kMaxProfilesPerPart) table.end_before_next_profile();
    }
    part.how = table.end();
  }

  // Done with the part handed on: plans the parts after it anew where it did
  // not end where the next one began, and none where it ended the input.
  void finish_part() {
    const Part& part = *current_;
    const bool at_limit = part.how.at_limit;
    const std::uint64_t ended = part.begin + part.how.offset;
    const bool as_planned = at_limit && ended == part.end && part.how.line == part.end_line;
    const long line = part.how.line;
    read_to_ = at_limit ? ended : size_;
    profiles_ += part.count;
    current_ = nullptr;
    pool_.take_back();
    if (!as_planned) {
      // The parts planned after this one began at a wrong place: read again.
      drain();
      next_begin_ = at_limit ? ended : size_;
      next_line_ = line;
    }
    plan_parts();
  }

  // Takes back every part in flight, unread.
  void drain() {
    while (pool_.taken_back() < pool_.handed_out()) {
      pool_.wait_next();
      pool_.take_back();
    }
  }

  void plan_parts() {
    while (pool_.has_room() && next_begin_ < size_) {
      Part& part = parts_[pool_.handed_out() % parts_.size()];
      part.begin = next_begin_;
      part.first_line = next_line_;
      part.end = profile_start_after(part.begin + part_bytes());
      part.end_line = part.first_line + line_ends(part.begin, part.end);
      next_begin_ = part.end;
      next_line_ = part.end_line;
      pool_.hand_out();
    }
  }

  // The offset of the first record at `from` or after it that begins a
  // profile (whose profile cell differs from the record's before it), or the
  // file's size. Read as the table would be from there: a quoted field
  // across `from` may mislead it, which the part before finds out.
  std::uint64_t profile_start_after(std::uint64_t from) {
    while (from < size_) {
      const std::uint64_t record = record_start_after(from);
      if (record >= size_) return size_;
      try {
        plan_bytes_.seek(record);
        plan_reader_.restart(layout_.separator, 1);
        if (!plan_reader_.next(fields_)) return size_;
        group_.assign(cell());
        while (plan_reader_.next(fields_)) {
          if (cell() != group_) return record + plan_reader_.record_offset();
        }
        return size_;
      } catch (const TableError&) {
        // Cut further on; the part before reads the fault as the table does.
        from = record + part_bytes();
      }
    }
    return size_;
  }

  std::uint64_t part_bytes() const {
    if (fixed_part_bytes_ > 0) return fixed_part_bytes_;
    if (profiles_ == 0) return kMinPartBytes;
    const std::uint64_t per_profile = (read_to_ - layout_.body) / profiles_;
    return std::clamp(per_profile * kProfilesPerPart, kMinPartBytes, most_part_bytes_);
  }

  std::string_view cell() const {
    return *layout_.profile < fields_.size() ? fields_[*layout_.profile] : std::string_view();
  }

  // The offset after the first line end at `from` − 1 or after it.
  std::uint64_t record_start_after(std::uint64_t from) {
    for (std::uint64_t at = from - 1; at < size_;) {
      const std::size_t count = FileRange(fd_.get(), at).read(block_.data(), block_.size());
      if (count == 0) break;
      for (std::size_t i = 0; i < count; ++i) {
        if (block_[i] == '\n') return at + i + 1;
        if (block_[i] == '\r') {
          const bool crlf = i + 1 < count ? block_[i + 1] == '\n' : next_byte(at + i + 1) == '\n';
          return at + i + (crlf ? 2 : 1);
        }
      }
      at += count;
    }
    return size_;
  }

  int next_byte(std::uint64_t at) {
    char byte = 0;
    return FileRange(fd_.get(), at).read(&byte, 1) == 1 ? static_cast<unsigned char>(byte) : -1;
  }

  // The line ends in [begin, end) as the table counts them: LF, CR LF, CR.
  long line_ends(std::uint64_t begin, std::uint64_t end) {
    long lines = 0;
    bool cr_before = false;
    for (std::uint64_t at = begin; at < end;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), end - at));
      const std::size_t count = FileRange(fd_.get(), at).read(block_.data(), want);
      if (count == 0) break;
      const char* const data = block_.data();
      lines += std::count(data, data + count, '\n');
      if (cr_before && data[0] != '\n') ++lines;
      // A CR alone ends a line; one before an LF does not count twice.
      for (const void* found = std::memchr(data, '\r', count); found != nullptr;) {
        const auto i = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (i + 1 < count && data[i + 1] != '\n') ++lines;
        found = i + 1 < count ? std::memchr(data + i + 1, '\r', count - i - 1) : nullptr;
      }
      cr_before = data[count - 1] == '\r';
      at += count;
    }
    if (cr_before && next_byte(end) != '\n') ++lines;
    return lines;
  }

  OwnedFd fd_;  // first: closed after the threads that read it have ended
  std::string source_;
  ReadOptions options_;
  TableLayout layout_;
  std::uint64_t size_;
  std::uint64_t fixed_part_bytes_;  // 0: from the bytes a profile takes
  std::uint64_t most_part_bytes_;
  std::uint64_t profiles_ = 0;  // handed on
  std::uint64_t next_begin_;    // of the next part to plan
  long next_line_;
  std::uint64_t read_to_ = 0;  // the end of the parts handed on
  bool any_ = false;           // a profile was handed on
  Part* current_ = nullptr;    // the part whose profiles are being handed on
  std::size_t taken_ = 0;      // of its profiles
  std::unique_ptr<InputReader> serial_;
  std::vector<char> block_ = std::vector<char>(kBlockBytes);
  FileRange plan_bytes_{fd_.get(), 0};  // where the parts are planned
  TableReader plan_reader_;
  std::vector<std::string_view> fields_;
  std::string group_;
  std::vector<Part> parts_;
  std::vector<PartReader> readers_;  // by reading thread
  parallel::OrderedPool pool_;       // last: its threads end before the parts and readers go
};

}  // namespace

std::unique_ptr<InputReader> open_input_in_parts(const std::string& argument, const ReadOptions& options,
                                                 unsigned threads, std::uint64_t part_bytes) {
  if (threads == 0 || argument == "-" || is_inp(argument, options.format) || options.profile_column.empty()) {
    return open_input(argument, options);
  }
  OwnedFd fd(::open(argument.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return open_input(argument, options);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) < (part_bytes > 0 ? 2 * part_bytes : kLeastPartedBytes)) {
    return open_input(argument, options);
  }
  FileRange header(fd.get(), 0);
  const std::optional<TableLayout> layout = grouped_layout(header, options);
  if (!layout) return open_input(argument, options);
  return std::make_unique<PartedInput>(std::move(fd), argument, options, *layout,
                                       static_cast<std::uint64_t>(status.st_size), threads, part_bytes);
}

}  // namespace tarnfit::batch
