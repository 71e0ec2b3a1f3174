// The main function of every GoogleTest program (library vz_testmain, in
// place of GoogleTest's own): the tests run in a fresh folder of the
// program's own, "<program>-XXXXXX" under the temporary folder it was given
// ($TEST_TMPDIR, else $TMPDIR, else /tmp), to which TEST_TMPDIR and TMPDIR
// point while they run. The folder goes whole when they have passed, so that
// nothing a test makes there outlives the program; when one failed it is
// kept to look at, and its name is printed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/testing/scratch.h"

namespace {

// The program's name as the folder's prefix: its last part, letters, digits,
// '_', '.' and '-' only.
std::string folder_prefix(const char *argv0) {
  std::string name = argv0 ? argv0 : "";
  name = name.substr(name.rfind('/') + 1);
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') c = '_';
  return (name.empty() ? std::string("test") : name) + "-";
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string folder = testing::TempDir() + folder_prefix(argv[0]) + "XXXXXX";
  if (!mkdtemp(folder.data())) {
    fprintf(stderr, "cannot make a temporary folder like %s: %s\n", folder.c_str(), strerror(errno));
    return 1;
  }
  // Open to search as /tmp is, for the tests that act as another user in a
  // folder of their own below it.
  if (chmod(folder.c_str(), 0755) != 0) {
    fprintf(stderr, "cannot open %s to search: %s\n", folder.c_str(), strerror(errno));
    vztest::remove_tree(folder);
    return 1;
  }
  int status;
  {
    vztest::ScopedEnv test_tmpdir("TEST_TMPDIR", folder);
    vztest::ScopedEnv tmpdir("TMPDIR", folder);
    status = RUN_ALL_TESTS();
  }
  if (status != 0) {
    fprintf(stderr, "The tests' temporary files are kept in %s\n", folder.c_str());
    return status;
  }
  if (!vztest::remove_tree(folder)) {
    fprintf(stderr, "The tests passed, but what they left in %s cannot all be removed\n", folder.c_str());
    return 1;
  }
  return 0;
}
