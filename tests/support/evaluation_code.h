// An evaluation code forced for a test: the fastest code again when the test
// ends, however it ends (an ASSERT returns early), and a test of a code that
// this processor lacks skipped rather than run quietly on a narrower one.
#pragma once

#include <string>

#include "model/fast_fit.h"

namespace tarnfit::testing {

// Whether this processor runs `code` itself: choose_evaluation_code() takes
// the next narrower code where it does not.
inline bool processor_runs(model::EvaluationCode code) {
  model::choose_evaluation_code(code);
  const bool runs = code == model::EvaluationCode::fastest || model::evaluation_code() == code;
  model::choose_evaluation_code(model::EvaluationCode::fastest);
  return runs;
}

// Why a test of `code` is skipped here ("this processor has no AVX2").
inline std::string lacking(model::EvaluationCode code) {
  return std::string("this processor has no ") + (code == model::EvaluationCode::avx512 ? "AVX-512" : "AVX2");
}

// `code` until the object goes, then the fastest code.
class ForcedEvaluationCode {
 public:
  explicit ForcedEvaluationCode(model::EvaluationCode code) { model::choose_evaluation_code(code); }
  ~ForcedEvaluationCode() { model::choose_evaluation_code(model::EvaluationCode::fastest); }
  ForcedEvaluationCode(const ForcedEvaluationCode&) = delete;
  ForcedEvaluationCode& operator=(const ForcedEvaluationCode&) = delete;
};

}  // namespace tarnfit::testing
