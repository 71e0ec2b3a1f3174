// What the host adapter's files share and nothing outside needs.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#define HOST_HIDDEN __attribute__((visibility("hidden")))

// printf into a string of whatever length the text needs.
HOST_HIDDEN inline std::string string_printf(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
inline std::string string_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize((size_t)n + 1);
    vsnprintf(out.data(), out.size(), format, ap2);
    out.resize((size_t)n);
  }
  va_end(ap2);
  return out;
}
