// The effect texts' decimal number reader, header only so that the
// command-line host, which does not link the engine, reads a number to the
// same float the engine does.
#pragma once

#include <cctype>
#include <cmath>

// Reads a decimal number at the start of text (white space, sign, digits, one
// '.', an 'e'/'E' exponent; anything else ends it, so "1.2.3" gives 1.2).
// Returns 1 and stores it when a digit was read, else 0 with *out unchanged.
// The digits are gathered in single precision, each digit after the point
// times a place factor that shrinks by 0.1f a digit, and the exponent is
// applied in double precision: ".9" gives the float just above 0.9.
inline int string_to_float(const char *text, float *out) {
  if (!text) return 0;
  const char *s = text;
  while (*s && isspace((unsigned char)*s)) s++;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (!*s) return 0;

  float value = 0.0f;
  float place = 1.0f;
  bool fraction = false;
  bool digits = false;
  for (; *s && !isspace((unsigned char)*s); s++) {
    char c = *s;
    if (c >= '0' && c <= '9') {
      digits = true;
      if (!fraction) {
        value = value * 10.0f + (float)(c - '0');
      } else {
        place = place * 0.1f;
        value = value + (float)(c - '0') * place;
      }
    } else if (c == '.' && !fraction) {
      fraction = true;
    } else if (c == 'e' || c == 'E') {
      // The exponent as atoi reads it (sign and digits; none is 0), held
      // within +-9999 so that a long run of digits cannot overflow.
      const char *e = s + 1;
      bool exp_negative = false;
      if (*e == '-' || *e == '+') exp_negative = *e++ == '-';
      int exponent = 0;
      for (; *e >= '0' && *e <= '9'; e++)
        if (exponent < 9999) exponent = exponent * 10 + (*e - '0');
      if (exp_negative) exponent = -exponent;
      // 0 stays 0 however large the power (0 times infinity would be NaN).
      if (value != 0.0f) value = (float)(value * pow(10.0, exponent));
      break;
    } else {
      break;  // a second '.' or any other character ends the number
    }
  }
  if (!digits) return 0;
  *out = negative ? -value : value;
  return 1;
}
