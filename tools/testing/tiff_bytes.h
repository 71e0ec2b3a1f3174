// Test support for TIFF files built byte by byte: writing a file whole and
// putting little-endian numbers into the bytes of one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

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

}  // namespace vztest
