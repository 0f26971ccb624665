// A tarnfit.inp input, read with tarnfit's own reader.
#include "batch/inputs.h"
#include "driver/fit.h"
#include "io/errors.h"

namespace tarnfit::batch {

ProfileInput read_inp_text(std::string text, const std::string& name) {
  ProfileInput input;
  input.name = input.source = name;
  try {
    input.profile = read_inp(text, name);
    input.inp = std::move(text);
  } catch (const io::FileError& error) {
    input.error = error.what();
    input.profile.title = title_record(name);
  }
  return input;
}

}  // namespace tarnfit::batch
