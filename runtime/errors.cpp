// Provisional error reporting; replaced by the full error log.
#include "runtime/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void Q_error(int level, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  fprintf(stderr, "%d: %s\n", level, buf);
  if (level == 9) exit(1);
}
