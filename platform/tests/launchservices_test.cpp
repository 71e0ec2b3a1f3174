/*
 * Opens files and URLs through a replaceable command and checks what that command received. The
 * fixture writes small shell scripts into a scratch folder and installs the recording one before
 * each test. A test then builds an FSRef or CFURLRef, opens it, and compares the returned status,
 * the run counter and the recorded arguments. The chosen command outlives a test, so teardown
 * clears it before removing the folder.
 */
#include "platform/launchservices.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include "runtime/testing/scratch.h"

namespace {

// A scratch folder with an opener that records how it was called: its
// argument count and each argument on a line of its own.
class LaunchServices : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = vztest::temp_folder("vzopen");
    ASSERT_FALSE(dir_.empty());
    record_ = dir_ + "/called";
    // The count comes first, so a name split at its spaces would show up as a number above 1. The
    // single > truncates, so the record holds the last call only.
    write(dir_ + "/opener", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + record_ +
                                 "'\nexit 0\n");
    chmod((dir_ + "/opener").c_str(), 0755);
    write(dir_ + "/failing", "#!/bin/sh\nexit 3\n");
    chmod((dir_ + "/failing").c_str(), 0755);
    platform_set_open_command((dir_ + "/opener").c_str());
  }
  void TearDown() override {
    platform_set_open_command(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }
  static void write(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
  }
  // Deletes the record after reading it, so a later check cannot mistake an old call for a new
  // one. If the opener has not run, the result is empty.
  std::string called() {
    std::ifstream in(record_);
    std::stringstream s;
    s << in.rdbuf();
    unlink(record_.c_str());
    return s.str();
  }
  CFURLRef url(const char *text) {
    return CFURLCreateWithBytes(nullptr, (const UInt8 *)text, (CFIndex)strlen(text), kCFStringEncodingUTF8, nullptr);
  }
  std::string dir_, record_;
};

}  // namespace

TEST_F(LaunchServices, PathMakeRef) {
  FSRef ref;
  Boolean is_dir = 7;
  EXPECT_EQ(FSPathMakeRef((const UInt8 *)dir_.c_str(), &ref, &is_dir), noErr);
  EXPECT_TRUE(is_dir);
  std::string opener = dir_ + "/opener";
  EXPECT_EQ(FSPathMakeRef((const UInt8 *)opener.c_str(), &ref, &is_dir), noErr);
  EXPECT_FALSE(is_dir);
  EXPECT_STREQ(ref.path, opener.c_str());
  EXPECT_EQ(FSPathMakeRef((const UInt8 *)(dir_ + "/none").c_str(), &ref, nullptr), fnfErr);
  EXPECT_EQ(FSPathMakeRef((const UInt8 *)"", &ref, nullptr), paramErr);
  EXPECT_EQ(FSPathMakeRef(nullptr, &ref, nullptr), paramErr);
  // Repeated slashes still name the root folder, so it is the length that makes this path an
  // error, not a missing file.
  std::string too_long(2000, '/');
  EXPECT_EQ(FSPathMakeRef((const UInt8 *)too_long.c_str(), &ref, nullptr), paramErr);
}

TEST_F(LaunchServices, FileGoesAsOneArgumentWithoutAShell) {
  // A name full of shell syntax must reach the opener unchanged and run
  // nothing.
  std::string name = dir_ + "/a b;touch pwned $(touch pwned2) `touch pwned3`";
  write(name, "x");
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef((const UInt8 *)name.c_str(), &ref, nullptr), noErr);
  // The counter runs on across tests, so only its difference is meaningful.
  int runs = platform_open_runs();
  EXPECT_EQ(LSOpenFSRef(&ref, nullptr), noErr);
  EXPECT_EQ(platform_open_runs(), runs + 1);
  EXPECT_EQ(called(), "1\n" + name + "\n");
  struct stat st;
  // A shell would create these relative names in its working directory, so that is searched as
  // well as the scratch folder.
  for (const char *f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_NE(stat(f, &st), 0) << f;
    EXPECT_NE(stat((dir_ + "/" + f).c_str(), &st), 0) << f;
  }
}

TEST_F(LaunchServices, UrlNeedsASchemeAndGoesUnchanged) {
  const char *text = "http://example.com/a?x=1&y=$(id);z";
  CFURLRef u = url(text);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(LSOpenCFURLRef(u, nullptr), noErr);
  EXPECT_EQ(called(), std::string("1\n") + text + "\n");
  CFRelease(u);

  int runs = platform_open_runs();
  // Two of these would read as options to the opener; the others have no colon, a scheme starting
  // with a digit, or nothing before the colon.
  for (const char *bad : {"--help", "-x", "www.example.com", "1http://x", ":x"}) {
    CFURLRef b = url(bad);
    ASSERT_NE(b, nullptr) << bad;
    EXPECT_EQ(LSOpenCFURLRef(b, nullptr), kLSApplicationNotFoundErr) << bad;
    CFRelease(b);
  }
  EXPECT_EQ(platform_open_runs(), runs);  // the opener never ran
  EXPECT_EQ(LSOpenCFURLRef(nullptr, nullptr), paramErr);
}

TEST_F(LaunchServices, OpenerFailuresAreStatuses) {
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef((const UInt8 *)dir_.c_str(), &ref, nullptr), noErr);
  // An opener that runs but exits with 3 gives a different status from one that cannot be found,
  // whether named by path or by bare name.
  platform_set_open_command((dir_ + "/failing").c_str());
  EXPECT_EQ(LSOpenFSRef(&ref, nullptr), kLSUnknownErr);
  platform_set_open_command((dir_ + "/no-such-opener").c_str());
  EXPECT_EQ(LSOpenFSRef(&ref, nullptr), kLSApplicationNotFoundErr);
  platform_set_open_command("vz-no-such-opener-on-path");
  EXPECT_EQ(LSOpenFSRef(&ref, nullptr), kLSApplicationNotFoundErr);
  FSRef empty{};
  EXPECT_EQ(LSOpenFSRef(&empty, nullptr), paramErr);
  EXPECT_EQ(LSOpenFSRef(nullptr, nullptr), paramErr);
}
