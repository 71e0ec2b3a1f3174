// Runs a test of what happens once per process alone in a new process of
// its test program (header only, for every test program).
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vztest {

// For a test of what happens once per process (a start-up, a first use): in
// the test program's own run it runs the current test again, alone, in a new
// process of the program, fails the test with that run's output when that
// run fails, and returns false (the caller returns); in that new process it
// returns true and the test goes on.
//   if (!vztest::in_new_process()) return;
inline bool in_new_process() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const char *alone = getenv("VZ_TEST_ALONE");
  if (alone && name == alone) return true;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this program to run " << name << " alone";
    return false;
  }
  self[n] = '\0';
  const std::string filter = "--gtest_filter=" + name;
  int fd[2];
  if (pipe(fd) != 0) {
    ADD_FAILURE() << "no pipe to run " << name << " alone";
    return false;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VZ_TEST_ALONE", name.c_str(), 1);
    unsetenv("GTEST_OUTPUT");
    unsetenv("GTEST_SHUFFLE");
    // Run as a shard of the program, the new process would take only its
    // share of the one case.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    unsetenv("GTEST_FILTER");
    dup2(fd[1], 1);
    dup2(fd[1], 2);
    close(fd[0]);
    close(fd[1]);
    execl(self, self, filter.c_str(), "--gtest_also_run_disabled_tests", (char *)nullptr);
    _exit(127);
  }
  close(fd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t k; (k = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)k);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const bool ran = out.find("[       OK ] " + name) != std::string::npos;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && ran)
      << name << " run alone in a new process failed:\n" << out;
  return false;
}

}  // namespace vztest
