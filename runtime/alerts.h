// Thin wrappers over the desktop system: a modal alert for errors, dialog
// control helpers, opening documents and URLs in their default applications
// (the effects' help pages are opened this way), and the paths of bundles and
// bundle resources.
//
// Texts handed to the system are converted with the system encoding, and
// every system object made here is released before returning unless it is
// the result. Main thread only: alerts, controls and windows belong to the
// user-interface thread. Missing bundles, resources and URLs give null, 0 or
// -1 as stated, without reports.
#pragma once

#include "platform/carbon.h"
#include "platform/corefoundation.h"
#include "platform/launchservices.h"

// The bundle identifiers of the plug-in's own bundle and of its companion
// plug-in bundle.
extern const char *const vazadara_bundle_identifier;
extern const char *const vazadara_companion_bundle_identifier;

// Status of LaunchURL_LS for bytes that make no URL.
constexpr OSStatus LAUNCH_INVALID_URL = -30773;

// A movable caution alert with OK, and Quit when with_quit is non-zero;
// 1 when OK was pressed, else 0. A null text leaves that part empty.
int show_error_dialog(const char *message, const char *explanation, int with_quit);

// Opens a file (a target starting with '/') or a URL; 0 on success, -1 when
// the URL cannot be made or the open fails.
int browse_url(const char *target);
OSStatus LaunchURL_LS(const char *bytes, int length);
void LaunchFileFromPath(const char *path);
OSStatus LaunchFile(const FSRef *file);

void set_control_text(ControlRef control, const char *text);
// Turns text into a length-prefixed string in place and sets it as the
// control's title.
void set_button_title(ControlRef control, char *text);
OSStatus get_control(WindowRef window, OSType signature, SInt32 id, ControlRef *control_out);

// The path of a location of the main bundle chosen by kind (below), at most
// size - 1 bytes, in out; returns out, or null when the bundle or the
// location is missing or the path does not fit.
//   1 executable, 2 support files, 3 resources, 4 built-in plug-ins,
//   5 the resource resource_name, 6 the plug-in's own bundle folder,
//   7 the fixed install configuration folder, other: the main bundle folder.
char *get_bundle_dir(char *out, int size, int kind, const char *resource_name);

WindowRef create_vazadara_window_from_nib(CFStringRef nib_name, CFStringRef window_name);
int get_vazadara_ae_resource(const char *name, char *out, int size);
char *get_vazadara_ae_bundle_dir(char *out, int size);
