// The batch: the profiles of all inputs fitted on a number of threads, their
// rows handed on in the order of the inputs whatever the threads. The inputs
// are read as the rows go out, with at most a window of profiles in memory, so
// memory is bounded by the threads and the largest profile.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/output.h"
#include "batch/picture.h"
#include "batch/row.h"
#include "plot/formats.h"

namespace tarnfit::batch {

struct BatchOptions {
  int threads = 1;
  ReadOptions read;
  RowOptions row;
  std::string listings_dir;  // not empty: NAME.inp, NAME.lst and NAME.console of each profile there
  std::string plots_dir;     // not empty: a picture NAME.svg (.png, .pdf) of each profile there
  plot::PictureFormat plot_format = plot::PictureFormat::svg;
  PictureOptions picture;  // how the pictures are labelled
  // Set: each row's text in this form is made on the thread that fitted it
  // and handed to `write` (otherwise the text is empty).
  std::optional<Format> row_format;
  std::FILE* progress = nullptr;  // not null: a progress line there (a terminal)
  // Not empty: called after `write` with each row, in order, with its profile
  // and the stem of its files (the pictures of a field and its report).
  std::function<void(const ProfileInput&, const ProfileResult&, const std::string& stem)> observe;
  bool name_files = false;  // give stems to the profiles without --listings or --plots
  // The profiles fitted: those whose 0-based index among all the inputs'
  // profiles is in [first, end) (a shard); the others are read, not fitted.
  long first = 0;
  long end = std::numeric_limits<long>::max();
  // The size of the parts of a regular file read on threads of their own
  // (with more than one thread; 0: chosen from the file's size).
  std::uint64_t read_part_bytes = 0;
};

// The threads that read a regular file's parts beside N fitting threads: one
// for every few fitting threads, whose fits cost more than reading their points.
unsigned reading_threads(int fitting_threads);

struct BatchSummary {
  long rows = 0;
  long errors = 0;          // rows with an error flag
  bool cancelled = false;   // the cancel flag stopped the batch; rows after the last one written are lost
  int threads = 0;          // the threads the fits ran on (0: the calling thread), fewer than asked where the
                            // system refused some
  int threads_allowed = 0;  // the threads the system allowed (half of them given back where memory was short)
  // Profiles whose fit ran out of memory while other fits were in flight, and
  // ran again on fewer threads (at worst alone), and the threads at the end.
  long fitted_again = 0;
  int threads_at_end = 0;
};

// Profiles in flight at most per thread: enough to keep every thread busy
// while the rows wait for a slow one before them.
inline constexpr int kWindowPerThread = 16;

// The name of a profile's files: letters, digits, ".", "-" and "_" of its name
// (the input's file name without folders and extension when it holds one
// profile), others as "_".
std::string file_stem(const ProfileInput& input);

// The progress line (without the carriage return before it): the profiles
// done in `elapsed` seconds and their rate, and with the inputs' total size the
// share read and the time left.
std::string progress_line(long done, double elapsed, std::uint64_t bytes_read,
                          std::optional<std::uint64_t> total_bytes);

// The number of profiles in `inputs`, read through once (a shard's first pass).
long count_profiles(const std::vector<std::string>& inputs, const ReadOptions& read);

// Fits every profile of `inputs` and calls `write` with each row and its text
// (options.row_format) in order. Stops early when options.row.cancel becomes
// true.
BatchSummary run_batch(const std::vector<std::string>& inputs, const BatchOptions& options,
                       const std::function<void(const ProfileResult&, const std::string& text)>& write);

}  // namespace tarnfit::batch
