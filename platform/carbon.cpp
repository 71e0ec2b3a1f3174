// Alerts, controls, windows, nibs and Gestalt of the Carbon stand-in.
#include "platform/carbon.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Keeps alerts, windows, controls and nibs as plain heap records and turns a release text into a
// packed version number. An alert is built by CreateStandardAlert, then printed, answered,
// recorded for the test hooks and deleted by RunStandardAlert, so its reference is good for one
// run. Windows own their controls, and a nib only proves that its path exists before a window is
// made by name. The test hooks share state with the alert and version calls through globals, with
// one mutex for alerts and one for the release text.
struct PlatformDialog {
  PlatformAlertShown shown;
  DialogItemIndex default_item;
};

struct PlatformControl {
  ControlID id;
  std::string text;
  Str255 title;
};

struct PlatformWindow {
  std::string name;
  std::vector<PlatformControl *> controls;
  // Controls die with their window, so a ControlRef got from it must not be used after
  // DisposeWindow.
  ~PlatformWindow() {
    for (PlatformControl *c : controls) delete c;
  }
};

struct PlatformNib {
  std::string folder;  // the bundle folder holding the nib
  std::string name;
};

namespace {

std::mutex g_alert_mutex;  // guards the three below
PlatformAlertShown g_last_alert{};
int g_alerts_run = 0;
DialogItemIndex g_next_answer = 0;

std::mutex g_release_mutex;
bool g_release_overridden = false;
std::string g_release;

// The fallback also stands in when the conversion fails, not just for a null string; snprintf then
// cuts the text to the field and ends it with a zero.
void copy_text(char *dest, size_t size, CFStringRef s, const char *fallback) {
  char buf[1024];
  const char *text = fallback;
  if (s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) text = buf;
  snprintf(dest, size, "%s", text);
}

// Reads a decimal number at *p, moving past it; -1 when none is there.
long read_number(const char *&p) {
  if (!isdigit((unsigned char)*p)) return -1;
  long n = 0;
  while (isdigit((unsigned char)*p)) {
    // Growth stops once n reaches a million, so a long run of digits can't overflow, yet the
    // remaining digits are still skipped and p ends up behind the whole number.
    if (n < 1000000) n = n * 10 + (*p - '0');
    p++;
  }
  return n;
}

// Keeps a version part within its 4-bit field, so that 18 becomes 15 instead of spilling into the
// field above.
long min15(long v) { return v > 15 ? 15 : v; }

}  // namespace

OSStatus CreateStandardAlert(AlertType type, CFStringRef message, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec *param, DialogRef *out_alert) {
  if (!out_alert) return paramErr;
  PlatformDialog *d = new PlatformDialog{};
  d->shown.type = type;
  d->shown.movable = param && param->movable;
  copy_text(d->shown.message, sizeof d->shown.message, message, "");
  copy_text(d->shown.explanation, sizeof d->shown.explanation, explanation, "");
  copy_text(d->shown.default_text, sizeof d->shown.default_text,
            param ? param->defaultText : nullptr, "OK");
  copy_text(d->shown.cancel_text, sizeof d->shown.cancel_text, param ? param->cancelText : nullptr,
            "");
  // A zero defaultButton counts as not given and falls back to the OK button.
  d->default_item = param && param->defaultButton ? param->defaultButton : kAlertStdAlertOKButton;
  *out_alert = d;
  return noErr;
}

OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP, DialogItemIndex *out_item) {
  if (!alert) return paramErr;
  fprintf(stderr, "%s: %s\n", alert->shown.message, alert->shown.explanation);
  fflush(stderr);
  DialogItemIndex item = alert->default_item;
  {
    std::lock_guard<std::mutex> lk(g_alert_mutex);
    // A planned Cancel is taken only if the alert has a cancel text; otherwise the default button
    // answers.
    if (g_next_answer == kAlertStdAlertOKButton ||
        (g_next_answer == kAlertStdAlertCancelButton && alert->shown.cancel_text[0]))
      item = g_next_answer;
    // Cleared even when it was not used, so a planned answer never carries over to a later alert.
    g_next_answer = 0;
    g_last_alert = alert->shown;
    g_alerts_run++;
  }
  delete alert;
  if (out_item) *out_item = item;
  return noErr;
}

OSStatus SetControlData(ControlRef control, ControlPartCode, ResType tag, Size size,
                        const void *data) {
  if (!control) return errInvalidControl;
  if (tag != kControlEditTextTextTag) return errDataNotSupported;
  if (size < 0 || (size > 0 && !data)) return paramErr;
  // The length comes from size, not from a terminating zero; size 0 empties the text and may come
  // with null data.
  control->text.assign((const char *)data, (size_t)size);
  return noErr;
}

void SetControlTitle(ControlRef control, ConstStr255Param title) {
  if (!control || !title) return;
  // The first byte is the length, so a title of 2 letters copies 3 bytes; the most it can ask for
  // is 256, which just fills a Str255.
  memcpy(control->title, title, (size_t)title[0] + 1);
}

OSStatus GetControlByID(WindowRef window, const ControlID *id, ControlRef *out_control) {
  if (!window || !id || !out_control) return paramErr;
  // With duplicate IDs the control added first is found. The window keeps ownership of it.
  for (PlatformControl *c : window->controls) {
    if (c->id.signature == id->signature && c->id.id == id->id) {
      *out_control = c;
      return noErr;
    }
  }
  return errUnknownControl;
}

void DisposeWindow(WindowRef window) { delete window; }

OSStatus CreateNibReferenceWithCFBundle(CFBundleRef bundle, CFStringRef nib_name,
                                        IBNibRef *out_nib) {
  if (!bundle || !nib_name || !out_nib) return paramErr;
  char name[256], folder[1024];
  if (!CFStringGetCString(nib_name, name, sizeof name, kCFStringEncodingUTF8)) return paramErr;
  CFURLRef url = CFBundleCopyBundleURL(bundle);
  bool ok = CFURLGetFileSystemRepresentation(url, true, (UInt8 *)folder, sizeof folder);
  // The Copy call handed over a reference, so it is released before the result is checked, on
  // success and failure alike.
  CFRelease(url);
  if (!ok) return fnfErr;
  std::string path = std::string(folder) + "/" + name + ".nib";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fnfErr;
  *out_nib = new PlatformNib{folder, name};
  return noErr;
}

OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef window_name, WindowRef *out_window) {
  if (!nib || !window_name || !out_window) return paramErr;
  char name[256];
  if (!CFStringGetCString(window_name, name, sizeof name, kCFStringEncodingUTF8)) return paramErr;
  *out_window = platform_window_create(name);
  return noErr;
}

void DisposeNibReference(IBNibRef nib) { delete nib; }

void c2pstrcpy(Str255 dest, const char *src) {
  size_t n = strlen(src);
  if (n > 255) n = 255;
  // The length was measured first and memmove allows overlap, so a string can be converted in
  // place: "abc" becomes 3, a, b, c.
  memmove(dest + 1, src, n);
  dest[0] = (unsigned char)n;
}

OSErr Gestalt(OSType selector, SInt32 *response) {
  if (selector != gestaltSystemVersion) return gestaltUndefSelectorErr;
  if (!response) return paramErr;
  std::string release;
  bool overridden;
  {
    // The text is copied under the lock, so parsing works on its own copy while a test may set
    // another release.
    std::lock_guard<std::mutex> lk(g_release_mutex);
    overridden = g_release_overridden;
    release = g_release;
  }
  if (!overridden) {
    struct utsname u;
    if (uname(&u) != 0) return gestaltUndefSelectorErr;
    release = u.release;
  }
  const char *p = release.c_str();
  long major = read_number(p);
  // The major number has just two decimal digits in the result, so anything above 99 is refused.
  if (major < 0 || major > 99) return gestaltUndefSelectorErr;
  long minor = 0, patch = 0;
  if (*p == '.') {
    p++;
    minor = read_number(p);
    if (minor < 0) return gestaltUndefSelectorErr;
    if (*p == '.') {
      p++;
      patch = read_number(p);
      // A second dot with no digit after it counts as patch 0, whereas a missing minor number
      // after the first dot is an error.
      if (patch < 0) patch = 0;
    }
  }
  *response = (SInt32)((major / 10) << 12 | (major % 10) << 8 | min15(minor) << 4 | min15(patch));
  return noErr;
}

const PlatformAlertShown *platform_last_alert() { return &g_last_alert; }

int platform_alerts_run() {
  std::lock_guard<std::mutex> lk(g_alert_mutex);
  return g_alerts_run;
}

void platform_alert_answer_next(DialogItemIndex item) {
  std::lock_guard<std::mutex> lk(g_alert_mutex);
  g_next_answer = item;
}

WindowRef platform_window_create(const char *name) {
  PlatformWindow *w = new PlatformWindow;
  w->name = name ? name : "";
  return w;
}

ControlRef platform_window_add_control(WindowRef window, OSType signature, SInt32 id) {
  if (!window) return nullptr;
  PlatformControl *c = new PlatformControl{};
  c->id = ControlID{signature, id};
  window->controls.push_back(c);
  return c;
}

const char *platform_window_name(WindowRef window) { return window ? window->name.c_str() : ""; }

const char *platform_control_text(ControlRef control) {
  return control ? control->text.c_str() : "";
}

const unsigned char *platform_control_title(ControlRef control) {
  return control ? control->title : nullptr;
}

void platform_set_system_release(const char *release) {
  std::lock_guard<std::mutex> lk(g_release_mutex);
  // A separate flag lets an empty release text still count as an override; only null goes back to
  // uname.
  g_release_overridden = release != nullptr;
  g_release = release ? release : "";
}
