// The tests' copy of the shipped configuration (runtime/testing/source_path.h):
// it takes the files the project ships in config/ and nothing that use left
// there beside them, whole or only the files and folders asked for, as a
// user's copy under the creation mask would be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"

namespace {

namespace fs = std::filesystem;

std::string bytes_of(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The files below folder, relative to it, sorted.
std::vector<std::string> files_below(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class ShippedConfig : public ::testing::Test {
 protected:
  // A source tree of the shipped files and what use leaves in config/: the
  // error log, its backup (a folder here), the diagnostic log, a user's own
  // files, one of them in a stamp collection's folder.
  void SetUp() override {
    dir = vztest::temp_folder("vz_shipped_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(mkdir((dir + "/src").c_str(), 0755), 0);
    ASSERT_EQ(vztest::copy_shipped_config(dir + "/src/config"), "") << "from the source tree";
    const std::string config = dir + "/src/config";
    std::ofstream(config + "/q_error_log.txt") << "Mon Mar  2 10:14:07 2026: Convolve would be slow\n";
    fs::create_directory(config + "/q_error_log.txt.bak");
    std::ofstream(config + "/q_error_log.txt.bak/old") << "an older log\n";
    std::ofstream(config + "/q_log.text") << "run level 1\n";
    std::ofstream(config + "/notes.txt") << "mine\n";
    std::ofstream(config + "/stamps/dust/mine.gmi") << "GMIF";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
};

TEST_F(ShippedConfig, TakesTheShippedFilesAndNothingUseLeft) {
  vztest::ScopedEnv source("VZ_SOURCE_DIR", dir + "/src");
  std::vector<std::string> shipped = vztest::shipped_config_files();
  std::sort(shipped.begin(), shipped.end());
  const struct {
    std::vector<std::string> only;
    std::vector<std::string> files;  // what the copy holds
  } cases[] = {
      {{}, shipped},
      {{"stamps"}, {"stamps/dust/dust.gmi", "stamps/film-stains/film-stains.gmi", "stamps/hairs/hairs.gmi"}},
      {{"q_glares.text", "stamps/hairs"}, {"q_glares.text", "stamps/hairs/hairs.gmi"}},
  };
  int n = 0;
  for (const auto &c : cases) {
    const std::string to = dir + "/copy" + std::to_string(n++);
    ASSERT_EQ(vztest::copy_shipped_config(to, c.only), "");
    EXPECT_EQ(files_below(to), c.files);
    for (const std::string &f : c.files) EXPECT_EQ(bytes_of(to + "/" + f), bytes_of(dir + "/src/config/" + f)) << f;
  }
  // What use leaves is not the project's to copy.
  for (const char *left : {"q_error_log.txt", "q_log.text", "notes.txt", "stamps/dust/mine.gmi"})
    EXPECT_EQ(vztest::copy_shipped_config(dir + "/refused", {left}), std::string("the project ships no config/") + left);
}

// Folders 0777 and files 0666, less the creation mask; a file there by a
// shipped name is replaced.
TEST_F(ShippedConfig, CopiesAsAUsersCopyUnderTheMask) {
  for (mode_t mask : {(mode_t)022, (mode_t)077}) {
    SCOPED_TRACE(mask);
    const std::string to = dir + "/mask" + std::to_string(mask);
    ASSERT_EQ(mkdir(to.c_str(), 0777), 0);
    std::ofstream(to + "/q_config.text") << "not the shipped settings\n";
    {
      vztest::ScopedUmask scoped(mask);
      ASSERT_EQ(vztest::copy_shipped_config(to), "");
    }
    EXPECT_EQ(bytes_of(to + "/q_config.text"), bytes_of(vztest::source_path("config/q_config.text")));
    struct stat st;
    ASSERT_EQ(stat((to + "/stamps/dust").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
    ASSERT_EQ(stat((to + "/stamps/dust/dust.gmi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

// The list names what the project ships: what git holds in config/ of the
// source tree the tests read.
TEST(ShippedConfigList, IsWhatGitHoldsInConfig) {
  const std::string top = vztest::source_path("");
  if (top.find('\'') != std::string::npos) GTEST_SKIP() << "the source tree's name holds a quote: " << top;
  // Any user's checkout: git asks that its owner be the user running it.
  const std::string command = "git -c safe.directory='*' -C '" + top + "' ls-files -z -- config 2>/dev/null";
  FILE *git = popen(command.c_str(), "r");
  ASSERT_NE(git, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, git)) > 0;) out.append(buf, n);
  const int status = pclose(git);
  if (status != 0 || out.empty()) GTEST_SKIP() << "no git checkout at " << top << " to list";
  std::vector<std::string> held;
  for (size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1)
    held.push_back(out.substr(at + strlen("config/"), end - at - strlen("config/")));
  std::sort(held.begin(), held.end());
  std::vector<std::string> shipped = vztest::shipped_config_files();
  std::sort(shipped.begin(), shipped.end());
  EXPECT_EQ(shipped, held);
}

}  // namespace
