// Text as a terminal or a window may show it: names and values that come
// from outside (file names, command-line values, the lines of a file) pass
// through platform_shown before they are put into a message, so that no
// control character reaches the terminal raw: a name cannot end the line and
// write one of its own, nor move the cursor or erase what was written. Header
// only: the installers and the command-line host share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// `text` with every control character (C0, DEL, C1, the line and paragraph
// separators, the marks that turn the direction of text) and every byte that
// is no UTF-8 escaped: "\n", "\r", "\t", "\x1b" for the other C0 bytes, DEL
// and stray bytes, "\u009b" for the characters beyond. A backslash becomes
// "\\", so that the escapes cannot be told apart from a name that holds them,
// unless `backslashes` is false: then the text is taken to hold escaped
// names already and only its control characters are escaped (a message that
// may have been built without escaping, passed through once more).
inline std::string platform_shown(const std::string &text, bool backslashes = true) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto hex_byte = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\\') out += backslashes ? "\\\\" : "\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == 0x7f) hex_byte(c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One UTF-8 sequence: its length by the lead byte, and the range its
    // second byte must lie in (no overlong forms, no surrogates, nothing
    // above U+10FFFF).
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      lo = c == 0xe0 ? 0xa0 : 0x80;
      hi = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      lo = c == 0xf0 ? 0x90 : 0x80;
      hi = c == 0xf4 ? 0x8f : 0xbf;
    }
    bool valid = n > 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) {
      unsigned char b = static_cast<unsigned char>(text[i + k]);
      valid = k == 1 ? b >= lo && b <= hi : b >= 0x80 && b <= 0xbf;
    }
    if (!valid) {
      hex_byte(c);
      ++i;
      continue;
    }
    uint32_t cp = c & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    // C1 controls, the line and paragraph separators and the marks that
    // turn the direction of text.
    bool control = cp <= 0x9f || cp == 0x2028 || cp == 0x2029 || (cp >= 0x200e && cp <= 0x200f) ||
                   (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
    if (control) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}
