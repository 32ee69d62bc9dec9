// Every example scenario users can copy runs to the end and meets its expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cmos-sim/runner.h"

namespace {

// Finds the scenario files in the source tree and turns each into a test of its own, so a new
// example is covered without touching this code. The list holds bare names; the test adds the
// directory and extension again to open the file, then checks the exit status and searches the
// trace for faults.
std::vector<std::string> example_scenarios() {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(CMOS_SOURCE_DIR "/scenarios"))
    if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  // Directory order is unspecified; sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  return names;
}

class ExampleScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleScenario, RunsToTheEnd) {
  std::ifstream in(std::string(CMOS_SOURCE_DIR "/scenarios/") + GetParam() + ".json");
  ASSERT_TRUE(in);
  std::ostringstream trace, err;
  int status = cmos_sim::run_scenario(in, trace, err);
  EXPECT_EQ(status, cmos_sim::kExitOk) << err.str();
  EXPECT_FALSE(trace.str().empty());
  EXPECT_EQ(trace.str().find("\"ev\":\"fault\""), std::string::npos) << "the board reported a fault";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ExampleScenario, ::testing::ValuesIn(example_scenarios()),
                         [](const ::testing::TestParamInfo<std::string> &param_info) {
                           std::string name = param_info.param;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

// With no files found, the parameterized suite would have no cases and nothing would fail.
TEST(ExampleScenarios, ThereAreSome) { EXPECT_GE(example_scenarios().size(), 4u); }

}  // namespace
