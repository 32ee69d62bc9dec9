// The bench's web page: plain HTML, CSS and JavaScript, served by the binary
// itself, with no reference to anything outside it.
#pragma once

#include <string>

namespace cmos_sim {

// The page, carrying the run's token for its POSTs.
std::string serve_page(const std::string &token);

}  // namespace cmos_sim
