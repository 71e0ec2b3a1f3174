// Opening documents and URLs in their default applications, standing in for
// the host system's Launch Services on this machine: the opener program
// (xdg-open unless set otherwise) is started directly with the target as its
// one argument, never through a shell, and waited for.
#pragma once

#include "platform/corefoundation.h"

// A file-system object, found by FSPathMakeRef.
struct FSRef {
  char path[1024];
};

constexpr OSStatus kLSApplicationNotFoundErr = -10814;  // the opener could not be started
constexpr OSStatus kLSUnknownErr = -10810;              // the opener reported a failure

// Finds an existing file or folder: fnfErr when the path does not exist,
// paramErr for a null, empty or over-long path.
OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *is_directory);

// Opens the file or the URL. A URL must start with a scheme ("name:"), so
// that the opener can never take it for an option; otherwise the result is
// kLSApplicationNotFoundErr, as for a scheme no application handles.
OSStatus LSOpenFSRef(const FSRef *ref, FSRef *out_launched);
OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef *out_launched);

// Test hooks: the program started to open things (found through PATH); null
// restores "xdg-open". And how many opener runs were started.
void platform_set_open_command(const char *program);
int platform_open_runs();
