// The state of one run, made on the caller's stack and handed by reference to
// the routines that use it: nothing of a run lives beyond it, so runs on
// several threads at once give the same bits as alone.
#pragma once

#include "clock/clock.h"
#include "model/adapters.h"
#include "model/fcn.h"
#include "search/random.h"

namespace tarnfit::driver {

struct RunState {
  model::Grens grens;          // the parameter limits
  model::Savit savit;          // the profile, the pass count, the best misfit, the evaluation cache
  model::Flag flag;            // the call mode of fcn
  search::RandomState random;  // the seed of r and the carried state of z
  clock::Tcount tcount;        // the clock origin
};

}  // namespace tarnfit::driver
