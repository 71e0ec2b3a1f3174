// Quoted files: what the engine says while it reads a file of its own
// may quote the file, and the error log (0666) is read by every user. A
// reader holds a quoted_file_scope while it reads and reports; log_error
// (runtime/errors.h) asks it what the log may take.
#pragma once

#include <cstdio>
#include <string>

// Inside the scope of a file that not every user may read (judged as the
// diagnostic log judges what it copies: open_config_file with
// OPEN_FILE_PUBLIC), a message reaches the error handler, which shows it
// to the user who ran the engine, whole, and the log gets only the file's
// name, the line the reader had reached (for a text file given as file)
// and why the words are left out. Scopes nest on each thread; a message is
// kept from the log when any enclosing file is private, and the innermost
// such file is named.
class quoted_file_scope {
 public:
  // path: the file as the reader opened it; file: its stream, for the line
  // (null for a binary file or a text read into memory).
  explicit quoted_file_scope(const char *path, FILE *file = nullptr);
  ~quoted_file_scope();
  quoted_file_scope(const quoted_file_scope &) = delete;
  quoted_file_scope &operator=(const quoted_file_scope &) = delete;
  // What the log gets in place of a message, or "" when the message may be
  // logged as it is.
  static std::string log_text_for_this_thread();

 private:
  std::string path_;          // the file as named by the reader
  FILE *file_;                // its stream, or null
  std::string private_;       // why not every user may read it, or "" when every user may
  quoted_file_scope *outer_;  // the enclosing scope on this thread, or null
};
