// libFuzzer entry: each input is a sequence of actions on a fresh board
// (vboard/check/action_fuzz.h gives the encoding), with every invariant
// checked after each action. A violated invariant is a crash, so that the
// fuzzer keeps the input that shows it.
#include <cstdio>
#include <cstdlib>

#include "vboard/check/action_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const vb::ActionFuzzResult r = vb::run_action_fuzz(data, size);
  if (!r.violations.empty()) {
    std::fprintf(stderr, "invariant violated after %zu actions, %.3f s virtual:\n%s", r.actions, r.virtual_s,
                 r.violations.c_str());
    std::abort();
  }
  return 0;
}
