// Running another program from a test, as a user would from the shell.
#pragma once

#include <cstdio>
#include <string>

namespace vbtest {

// Runs `cmd` with /bin/sh; what it wrote on its standard output, and its
// wait status in `status` (left as it was when the shell could not start).
inline std::string run_shell(const std::string &cmd, int *status) {
  std::string out;
  FILE *p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

}  // namespace vbtest
