/*
 * Turns on and keeps every trace event before placing the module, then turns kept events into
 * tuples and strings that tests compare in order. Each call reads the trace afresh, so clear()
 * decides where a sequence begins.
 */
#include "tests/support/board_test.h"

namespace vbtest {

BoardTest::BoardTest(const vb::BoardSettings &settings) : m(settings) {
  m.board.trace().enable_all();
  m.board.trace().keep(true);
  m.place_module();
}

Stores BoardTest::stores() const {
  Stores out;
  for (const vb::json &e : m.board.trace().kept(vb::Ev::reg))
    out.emplace_back(e["block"].get<std::string>(), e["off"].get<int>(), e["val"].get<int>());
  return out;
}

Stores BoardTest::stores(const std::string &block) const {
  Stores out;
  for (const Store &s : stores())
    if (std::get<0>(s) == block) out.push_back(s);
  return out;
}

std::vector<std::string> BoardTest::printks() const {
  std::vector<std::string> out;
  for (const vb::json &e : m.board.trace().kept(vb::Ev::printk)) out.push_back(e["text"].get<std::string>());
  return out;
}

}  // namespace vbtest
