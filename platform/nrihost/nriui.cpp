// The user-interface declarations, recorded as text.
#include "platform/nrihost/nriui.h"

#include <cstdarg>
#include <mutex>

namespace {

// Turns each user-interface declaration into one line of text that looks like the call, and keeps
// the lines in a single list in the order they were recorded. Declarations with a fixed argument
// list go through record, which joins their arguments; the radio button one builds its own line
// because its labels are variadic. The list is shared by all threads under one mutex, can be read
// back as a copy, and grows until it is cleared.
struct Recorder {
  std::mutex mutex;  // guards calls
  std::vector<std::string> calls;
};

// Created on first use, so declarations made from static constructors find it ready whatever the
// initialization order.
Recorder &recorder() {
  static Recorder *r = new Recorder;
  return *r;
}

// One argument in text form.
struct Arg {
  std::string text;
  // A std::string can't be built from a null pointer, so null is written as the word null, which
  // reads the same as a string with that text.
  Arg(const char *s) : text(s ? s : "null") {}  // NOLINT: every argument converts
  Arg(int v) : text(std::to_string(v)) {}       // NOLINT
};

// Strings are written without quotes or escapes: name "Blur", command "run" and flags 3 give
// nuiToolBoxItem(Blur, run, 3). An empty list gives just the name and "()". The line is built
// before locking, so the mutex is held only for the append.
void record(const char *fn, std::initializer_list<Arg> args) {
  std::string line = fn;
  line += '(';
  bool first = true;
  for (const Arg &a : args) {
    if (!first) line += ", ";
    line += a.text;
    first = false;
  }
  line += ')';
  Recorder &r = recorder();
  std::lock_guard<std::mutex> lk(r.mutex);
  r.calls.push_back(line);
}

}  // namespace

void nuiPushToolBox(const char *tab) { record("nuiPushToolBox", {tab}); }
void nuiToolBoxItem(const char *name, const char *command, int flags) {
  record("nuiToolBoxItem", {name, command, flags});
}
void nuiPopToolBox() { record("nuiPopToolBox", {}); }
void nuiDefTweakerNumCol(const char *panel, const char *count) { record("nuiDefTweakerNumCol", {panel, count}); }
void nuiDefTweakerCol(const char *panel, const char *column, const char *title, const char *vspace,
                      const char *width, const char *extra) {
  record("nuiDefTweakerCol", {panel, column, title, vspace, width, extra});
}
void nuiDefPCtrlLoc(const char *plug, const char *column) { record("nuiDefPCtrlLoc", {plug, column}); }
void nuiDefSlider(const char *plug, const char *low, const char *high, const char *granularity,
                  const char *notch, const char *extra, const char *more) {
  record("nuiDefSlider", {plug, low, high, granularity, notch, extra, more});
}
void nriDefStdPCtrl(const char *plug) { record("nriDefStdPCtrl", {plug}); }
void nriDefNoKeyPCtrl(const char *plug) { record("nriDefNoKeyPCtrl", {plug}); }
void nuiGroupExcludeControl(const char *plug) { record("nuiGroupExcludeControl", {plug}); }
void nuiAddPointOsc(const char *plug) { record("nuiAddPointOsc", {plug}); }
void nuiPushControlGroup(const char *group) { record("nuiPushControlGroup", {group}); }
void nuiGroupControl(const char *plug) { record("nuiGroupControl", {plug}); }
void nuiPopControlGroup() { record("nuiPopControlGroup", {}); }
void nuiPushControlWidget(const char *plug, const char *widget) { record("nuiPushControlWidget", {plug, widget}); }
void nuxDefMultiChoice(const char *plug, const char *choices, int flags) {
  record("nuxDefMultiChoice", {plug, choices, flags});
}

// The caller must pass as many const char * labels as count implies, since va_arg can't detect the
// end of the list. With count 7, three labels are read; with 4 or less, none.
void nuxDefRadioBtnOCtrl(int count, const char *plug, int a, int b, int c, ...) {
  std::string line = "nuxDefRadioBtnOCtrl(" + std::to_string(count) + ", " + (plug ? plug : "null") + ", " +
                     std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c);
  va_list ap;
  va_start(ap, c);
  // The labels: count less the four leading arguments (plug and three ints).
  for (int i = 4; i < count && i < 4 + 64; i++) {
    // At most 64 labels are read, while the line still shows count as given: a count of 100
    // implies 96 labels, and the last 32 are left out.
    const char *label = va_arg(ap, const char *);
    line += ", ";
    line += label ? label : "null";
  }
  va_end(ap);
  line += ')';
  Recorder &r = recorder();
  std::lock_guard<std::mutex> lk(r.mutex);
  r.calls.push_back(line);
}

void nuxDefToggle(int kind, const char *plug, int flags) { record("nuxDefToggle", {kind, plug, flags}); }
void nuxDefButtonCtrl(const char *plug, int a, int b, const char *icons) {
  record("nuxDefButtonCtrl", {plug, a, b, icons});
}

// Returns a copy, so later declarations or a clear don't change what the caller holds.
std::vector<std::string> nri_ui_calls() {
  Recorder &r = recorder();
  std::lock_guard<std::mutex> lk(r.mutex);
  return r.calls;
}

void nri_ui_clear() {
  Recorder &r = recorder();
  std::lock_guard<std::mutex> lk(r.mutex);
  r.calls.clear();
}
