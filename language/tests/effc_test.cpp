// effc end to end: the fixture files of small definitions must print exactly
// their golden dumps (trees, messages, node tables), and the file of refused
// definitions must give the system's messages without a crash.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/testing/source_path.h"
#include "runtime/testing/testing.h"

namespace {

struct run_result {
  std::string out;
  int status;  // exit status, or -1 when the program did not exit normally
};

run_result run_effc(const std::string &args) {
  std::string command = std::string(EFFC_PATH) + " " + args + " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  run_result r{"", -1};
  if (!p) return r;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, got);
  int status = pclose(p);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// Fixtures sit in tests/data of the language folder.
std::string data(const char *name) {
  return vztest::source_path(std::string("language/tests/data/") + name);
}

void expect_golden(const std::string &args, const char *golden, int status) {
  run_result r = run_effc(args);
  EXPECT_EQ(r.status, status) << r.out;
  auto expected = vztest::read_whole_file(data(golden));
  ASSERT_TRUE(expected.has_value()) << golden;
  EXPECT_EQ(r.out, *expected) << golden;
}

TEST(EffcTest, ExamplesPrintTheirDumps) {
  expect_golden("--small " + data("reader_examples.text"), "reader_examples.golden", 0);
}

TEST(EffcTest, ExamplesWithTheirNodeTables) {
  expect_golden("--small --nodes " + data("reader_examples.text"), "reader_examples_nodes.golden", 0);
}

TEST(EffcTest, RefusedDefinitionsGiveTheirMessages) {
  expect_golden("--small " + data("reader_errors.text"), "reader_errors.golden", 1);
}

TEST(EffcTest, UsageAndMissingFiles) {
  run_result r = run_effc("");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Usage: effc [--small] [--nodes] [--compile] file...\n");
  std::string missing = data("no_such_file.text");
  r = run_effc("--small " + missing);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "effc: can't open " + missing + "\n");
}

}  // namespace
