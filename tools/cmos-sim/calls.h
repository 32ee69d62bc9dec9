// The functions the module exports to other kernel modules, as a scenario's
// `call` step reaches them: name, parameters with the range of their C type,
// and a way to call each with integer arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/cmosmod/cmos_module.h"
#include "vboard/trace/trace.h"

namespace cmos_sim {

struct Param {
  std::string name;
  std::int64_t min;  // the range of the parameter's C type
  std::int64_t max;
};

struct ExportedFn {
  std::string name;
  std::vector<Param> params;
  // Calls the function with one argument per parameter, each inside its
  // range; the result as JSON, null for a function without one.
  std::function<vb::json(const std::vector<std::int64_t> &args)> invoke;
  // The same call on a module: directly for the host build, through the
  // target object's own function (arguments as APCS words) on the ARM core.
  std::function<vb::json(vb::CmosModule &module, const std::vector<std::int64_t> &args)> invoke_on;
};

// Every exported function of the module, in the order of its interface.
const std::vector<ExportedFn> &exported_functions();
const ExportedFn *find_exported(std::string_view name);

}  // namespace cmos_sim
