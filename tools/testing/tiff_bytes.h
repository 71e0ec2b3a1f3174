// Test support for TIFF files built byte by byte: writing a file whole,
// putting little-endian numbers into the bytes of one, and a fixture that
// gives each test a folder of its own for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/testing/scratch.h"

namespace vztest {

// Writes data to path whole, failing the test where it cannot.
inline void write_bytes(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
  fclose(f);
}

// Appends the n low bytes of v to *to, lowest first.
inline void put(std::string *to, uint32_t v, int n) {
  for (int i = 0; i < n; i++) *to += (char)(v >> (8 * i));
}

// A fresh temporary folder (its name starting with prefix) for each test,
// removed after it.
class TiffFolderTest : public ::testing::Test {
 protected:
  explicit TiffFolderTest(const char *prefix) : prefix_(prefix) {}

  void SetUp() override {
    dir = temp_folder(prefix_);
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  std::string dir;

 private:
  const char *prefix_;
};

}  // namespace vztest
