// tarnfit: fits an idealised hill shape to the terrain profile in "tarnfit.inp"
// and writes the listing "tarnfit.lst". The program takes no arguments.
#include <cstdio>

#include "clock/clock.h"
#include "driver/process_setup.h"
#include "driver/run.h"

int main() {
  tarnfit::driver::occupy_standard_descriptors();
  tarnfit::clock::SystemTime system_time;
  return tarnfit::driver::run_program(tarnfit::driver::kBuiltInSettings, system_time, stderr);
}
