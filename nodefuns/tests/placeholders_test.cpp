// Stand-ins for kernels and need-rect rules that are not written yet: each
// reports itself missing and aborts, never computing a wrong value.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "language/genotype.h"
#include "nodefuns/dump.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

namespace {

TEST(Placeholders, EachReportsItselfAndAbortsTheRender) {
  vztest::ScratchConfigDir config;
  vztest::ErrorCapture errors;
  node n{};
  for (int i = 0; i < n_missing_node_funs; i++) {
    const missing_node_fun &m = missing_node_funs[i];
    errors.clear();
    int code = 0;
    try {
      m.fun(&n);
    } catch (const VerorudaZuradOzudazuru &e) {
      code = e.code;
    }
    EXPECT_EQ(code, 1) << m.name;
    EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                    {8, std::string("node function ") + m.name +
                                            " is not available"}}));
  }
}

TEST(Placeholders, TheMissingListNamesDeclaredFunctionsOnce) {
  std::set<std::string> names;
  int i = 0;
  for (; missing_node_funs[i].name != nullptr; i++) {
    const missing_node_fun &m = missing_node_funs[i];
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    ASSERT_NE(node_fun_name(m.fun), nullptr) << m.name;
    EXPECT_EQ(std::string(node_fun_name(m.fun)), m.name);
  }
  EXPECT_EQ(i, n_missing_node_funs);
  EXPECT_LE(n_missing_node_funs, 283);  // 255 kernels and 28 need-rect rules at most
}

}  // namespace
