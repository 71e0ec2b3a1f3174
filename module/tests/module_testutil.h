// The fixture of the tests that run vzhost on the plug-in module: a scratch
// configuration folder holding the default settings, and vzhost started on
// the built module with that folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/vzhost_run.h"
#include "runtime/testing/scratch.h"

namespace vztest {

class ModuleHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vztest::temp_folder("vz_module_");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/q_config.text") << "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\n"
                                             "scale_pixel_aspect_ratio: 0\n";
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const std::string &name) const { return dir + "/" + name; }

  // vzhost with the module and the scratch configuration folder.
  RunResult vzhost(const std::vector<std::string> &args) {
    std::vector<std::string> all{"--plugin", VZMODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env{"DODADIVA_DOROD_ADO=" + dir, kModuleLeakCheck};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run_program(VZHOST_PATH, all, env, dir);
  }

  std::string dir;
  // More environment entries for vzhost ("NAME=value", or "NAME" to remove).
  std::vector<std::string> extra_env;
};

}  // namespace vztest
