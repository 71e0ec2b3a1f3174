// The fixture of the tests that run vzhost on the plug-in module: a scratch
// configuration folder holding the default settings, and vzhost started on
// the built module with that folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"
#include "tools/testing/vzhost_run.h"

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

  // Copies the shipped data files (film types, lens flares, glares) into
  // the scratch folder: what the popups fill from, and what --list reads.
  void copy_data_files() { copy_shipped({"q_filmtypes.text", "q_lensflares.text", "q_glares.text"}); }
  // Copies the shipped configuration files that only names (files, or
  // folders such as "stamps") into the scratch folder.
  void copy_shipped(const std::vector<std::string> &only) {
    ASSERT_EQ(copy_shipped_config(dir, only), "");
  }

  // vzhost with the module and the scratch configuration folder.
  RunResult vzhost(const std::vector<std::string> &args) {
    return run_program(VZHOST_PATH, with_module(args), vzhost_env(), dir);
  }

  // The same, its standard output (stream 1) or standard error (2) a pipe
  // whose reader quits early (see run_into_quitting_reader).
  RunResult vzhost_into_quitting_reader(const std::vector<std::string> &args, int stream, bool takeFirst) {
    return run_into_quitting_reader(VZHOST_PATH, with_module(args), vzhost_env(), dir, stream, takeFirst);
  }

  // vzhost's arguments after the module's.
  static std::vector<std::string> with_module(const std::vector<std::string> &args) {
    std::vector<std::string> all{"--plugin", VZMODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // vzhost's environment: the scratch configuration folder, and extra_env.
  std::vector<std::string> vzhost_env() const {
    std::vector<std::string> env{"DODADIVA_DOROD_ADO=" + dir, kModuleLeakCheck};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
  }

  std::string dir;
  // More environment entries for vzhost ("NAME=value", or "NAME" to remove).
  std::vector<std::string> extra_env;
};

}  // namespace vztest
