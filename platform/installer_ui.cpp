// The installers' windows, alerts and file chooser: nibs are parsed from
// their text files, and answers come from a script, the terminal or nowhere.
#include "platform/installer_ui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

struct PlatformUiNib {
  // What the nib declares: its menu bars and its windows as templates.
  std::vector<std::string> menu_bars;
  std::vector<PlatformUiWindow> windows;
};

namespace {

// One answer of the event source.
struct Answer {
  enum Kind { kNone, kCommand, kCheck, kAlert, kChoose } kind = kNone;
  uint32_t command = 0;  // kCommand
  int number = 0;        // kCheck: box number; kAlert: button
  std::string path;      // kChoose: "" cancels
  std::string line;      // the line as written, for messages
};

// The event source. Guarded by nothing: the installers are single-threaded.
struct EventSource {
  bool started = false;        // the source below has been chosen
  bool has_script = false;     // answers come from `script`
  std::vector<std::string> script;  // remaining lines, in order
  size_t next = 0;             // next line of `script`
  int tty = -1;                // the terminal, when answers come from it
  bool exhausted = false;      // an answer was declined for want of one
  bool test_script = false;    // set by platform_ui_set_script
} g_source;

void split_lines(const std::string &text, std::vector<std::string> *out) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out->push_back(line);
}

// Fills the event source with the answers of the script file `path`.
void load_script_file(const std::string &path) {
  // Set before the file is read: if that fails, the script is simply empty and every question is
  // declined, with no turning to the terminal.
  g_source.has_script = true;
  std::string text, why;
  bool cut = false;
  if (platform_ui_read_file(path, kPlatformUiMaxScriptBytes, false, &text, &cut, &why) != 0) {
    fprintf(stderr, "ui: can't read the answer script %s: %s\n", platform_shown(path).c_str(),
            why.c_str());
    return;
  }
  if (cut) {
    // Cut at the last line end within the bound: no half answer is taken.
    size_t end = text.rfind('\n');
    // "check 1\nche" keeps "check 1\n", 8 bytes; a text without a line end is dropped whole.
    text.resize(end == std::string::npos ? 0 : end + 1);
    fprintf(stderr, "ui: answer script %s: what follows its first %zu bytes is ignored\n",
            platform_shown(path).c_str(), kPlatformUiMaxScriptBytes);
  }
  split_lines(text, &g_source.script);
}

void start_source() {
  if (g_source.started) return;
  g_source.started = true;
  if (g_source.test_script) return;
  if (const char *file = getenv("VAZADARA_UI_SCRIPT")) {
    load_script_file(file);
    return;
  }
  // O_NOCTTY keeps the open from giving the process a controlling terminal. Where there is no
  // terminal, tty stays -1, and next_answer then finds no source and declines.
  g_source.tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
}

// Where the trace of what is shown goes.
void trace(const std::string &text) {
  std::string t = text;
  if (t.empty() || t.back() != '\n') t += '\n';
  if (g_source.tty >= 0) {
    if (write(g_source.tty, t.data(), t.size()) < 0) { /* nothing to tell */ }
  } else {
    fputs(t.c_str(), stderr);
  }
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A command code: 'abcd' (quoted, four bytes), a bare code of up to four
// bytes padded with blanks, or a decimal number.
bool parse_code(const std::string &word, uint32_t *out) {
  std::string w = word;
  // The order of the cases matters: a bare 1234 is all digits and so the number 1234, while '1234'
  // in quotes is four characters. At most nine digits are taken, so the value fits in 32 bits. A
  // bare "ok" is padded with two blanks and packed first byte highest, giving 0x6F6B2020.
  if (w.size() == 6 && w.front() == '\'' && w.back() == '\'') {
    w = w.substr(1, 4);
  } else if (!w.empty() && w.find_first_not_of("0123456789") == std::string::npos && w.size() < 10) {
    *out = static_cast<uint32_t>(strtoul(w.c_str(), nullptr, 10));
    return true;
  } else if (w.empty() || w.size() > 4) {
    return false;
  }
  while (w.size() < 4) w += ' ';
  *out = (uint32_t(uint8_t(w[0])) << 24) | (uint32_t(uint8_t(w[1])) << 16) |
         (uint32_t(uint8_t(w[2])) << 8) | uint32_t(uint8_t(w[3]));
  return true;
}

std::string code_text(uint32_t code) {
  // Below this the first byte would be a control character, so the code is shown as a number;
  // 0x71756974 is shown as 'quit'. The largest such number, 536870911, has nine digits, so
  // parse_code can read it back.
  if (code < 0x20000000u) return std::to_string(code);
  std::string s = "'";
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xff);
  return s + "'";
}

// Parses one answer line; false when it is not an answer.
bool parse_answer(const std::string &raw, Answer *a) {
  std::string line = trim(raw);
  a->line = line;
  size_t sp = line.find(' ');
  std::string verb = line.substr(0, sp);
  std::string rest = sp == std::string::npos ? "" : trim(line.substr(sp + 1));
  if (verb == "command") {
    a->kind = Answer::kCommand;
    // A quoted code may hold blanks: take the raw text after the verb.
    std::string code = sp == std::string::npos ? "" : line.substr(sp + 1);
    // Six bytes are taken from the first quote, so "command 'ok  '" keeps the two blanks that
    // belong to the code, which splitting at blanks would lose. What follows those six bytes is
    // ignored.
    size_t q = code.find('\'');
    if (q != std::string::npos) code = code.substr(q, 6);
    else code = trim(code);
    return parse_code(code, &a->command);
  }
  if (verb == "check" || verb == "alert") {
    a->kind = verb == "check" ? Answer::kCheck : Answer::kAlert;
    // Digits alone, so a sign is refused, and at most six of them, so atoi cannot overflow.
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos || rest.size() > 6)
      return false;
    a->number = atoi(rest.c_str());
    return true;
  }
  if (verb == "choose") {
    a->kind = Answer::kChoose;
    // May hold blanks, as the line was split at the first one alone: "choose /My Disk/App" gives
    // "/My Disk/App". A bare "choose" leaves the path empty, which platform_ui_choose_item takes
    // as cancel.
    a->path = rest;
    return true;
  }
  return false;
}

// The next answer; kNone when there is none left (the caller declines).
Answer next_answer(const std::string &prompt) {
  start_source();
  Answer a;
  if (g_source.has_script) {
    while (g_source.next < g_source.script.size()) {
      const std::string &line = g_source.script[g_source.next++];
      std::string t = trim(line);
      if (t.empty() || t[0] == '#') continue;
      if (parse_answer(t, &a)) return a;
      fprintf(stderr, "ui: script line %zu is no answer: %s\n", g_source.next,
              platform_shown(t).c_str());
    }
  } else if (g_source.tty >= 0) {
    // Asks again until a line can be parsed. One byte is read at a time so that input after the
    // line end stays in the terminal for the next question.
    for (;;) {
      trace(prompt);
      std::string line;
      char c;
      ssize_t n;
      while ((n = read(g_source.tty, &c, 1)) == 1 && c != '\n') line += c;
      // A last line cut short by the end of input is still tried; a read error counts as the end.
      if (n <= 0 && line.empty()) break;  // end of input: decline
      if (trim(line).empty()) continue;
      if (parse_answer(line, &a)) return a;
      trace("Not an answer: " + platform_shown(trim(line)));
    }
  }
  g_source.exhausted = true;
  // parse_answer may have set the kind before it refused a line, as for "check x", so the answer
  // is made anew and the caller sees kNone.
  a = Answer();
  return a;
}

void trace_window(const PlatformUiWindow *w) {
  std::string t = "ui: window \"" + w->name + "\"";
  for (const auto &c : w->controls) {
    switch (c->kind) {
      case PlatformUiControl::kStaticText:
        t += "\nui:   text " + code_text(c->signature) + " " + std::to_string(c->id) + ": " + c->text;
        break;
      case PlatformUiControl::kButton:
        t += "\nui:   button " + code_text(c->command) + ": " + c->text;
        break;
      case PlatformUiControl::kCheckBox:
        t += "\nui:   check " + std::to_string(c->id) + " [" + (c->value ? "x" : " ") + "] " + c->text;
        break;
    }
  }
  trace(t);
}

// Unescapes "\n" and "\\" in a nib text.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash gives way to what follows it: 'n' makes a line end, any other character stands
    // for itself. A backslash at the very end of the text has nothing to escape and is kept.
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      out += s[i] == 'n' ? '\n' : s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads the quoted code at the start of `s` ("'abcd' rest"); false if none.
bool take_code(const std::string &s, uint32_t *code, std::string *rest) {
  // The closing quote has to be the sixth byte, so a code is exactly four bytes. parse_code cannot
  // fail on such a word, so its result is not looked at.
  if (s.size() < 6 || s[0] != '\'' || s[5] != '\'') return false;
  parse_code(s.substr(0, 6), code);
  *rest = trim(s.substr(6));
  return true;
}

}  // namespace

int platform_ui_nib_open(const std::string &bundle_dir, const std::string &nib_name,
                         PlatformUiNib **out_nib) {
  if (!out_nib) return kPlatformUiParamErr;
  *out_nib = nullptr;
  if (bundle_dir.empty() || nib_name.empty() || nib_name.find('/') != std::string::npos ||
      nib_name == "." || nib_name == "..")
    return kPlatformUiParamErr;
  // From the bundle folder down, one step at a time, never through a link:
  // a link in the bundle could lead to any file.
  int fd = open(bundle_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const char *step : {"Contents", "Resources"}) {
    if (fd < 0) break;
    // Each folder is opened relative to the last one, whose descriptor is then closed. On failure
    // fd becomes -1, which ends the loop and skips the nib file.
    int next = openat(fd, step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd >= 0) {
    int dir = fd;
    // Without O_NONBLOCK, opening a pipe of this name would wait for a writer; opened this way it
    // reaches platform_ui_nib_read, which refuses it.
    fd = openat(dir, (nib_name + ".nib").c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    close(dir);
  }
  // A missing step, or one that is no folder, means there is no such nib; other failures, such as
  // a nib file that is a link, count as a bad argument.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kPlatformUiCantFindNibFile
                                                         : kPlatformUiParamErr;
  int status = platform_ui_nib_read(fd, out_nib);
  close(fd);
  return status;
}

int platform_ui_nib_read(int fd, PlatformUiNib **out_nib) {
  if (!out_nib) return kPlatformUiParamErr;
  *out_nib = nullptr;
  // Only a regular file, up to the bound: a pipe would wait for ever, a
  // device or a huge file take all memory.
  std::string text;
  bool cut = false;
  // A nib past the bound is refused whole: half a nib could pass as valid with controls missing.
  if (platform_ui_read_fd(fd, kPlatformUiMaxNibBytes, true, &text, &cut, nullptr) != 0 || cut)
    return kPlatformUiParamErr;
  std::istringstream in(text);
  // Owned here until the end, so each early return frees the half-built nib; release() then hands
  // it to the caller, who gives it back with platform_ui_nib_dispose.
  auto nib = std::make_unique<PlatformUiNib>();
  std::string raw;
  int y = 20;  // where the next control of the current window goes
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    std::string verb = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : trim(line.substr(sp + 1));
    // Verbs are tested together with their conditions, so a menu bar or window without a name, or
    // a control before the first window, falls through to the error at the end.
    if (verb == "menubar" && !rest.empty()) {
      nib->menu_bars.push_back(rest);
    } else if (verb == "window" && !rest.empty()) {
      nib->windows.emplace_back();
      nib->windows.back().name = rest;
      y = 20;
    } else if ((verb == "text" || verb == "button") && !nib->windows.empty()) {
      auto c = std::make_unique<PlatformUiControl>();
      uint32_t code = 0;
      std::string after;
      if (!take_code(rest, &code, &after)) return kPlatformUiParamErr;
      if (verb == "text") {
        c->kind = PlatformUiControl::kStaticText;
        c->signature = code;
        // "text 'head' 2 Ready" gives signature 'head', id 2 and text "Ready"; with nothing after
        // the number the text is empty.
        size_t s2 = after.find(' ');
        c->id = atoi(after.substr(0, s2).c_str());
        c->text = s2 == std::string::npos ? "" : unescape(trim(after.substr(s2 + 1)));
      } else {
        c->kind = PlatformUiControl::kButton;
        c->command = code;
        c->text = unescape(after);
      }
      // The nib gives no positions, so controls are stacked: the first takes 20 to 40, the second
      // 50 to 70, and each window starts again at 20.
      c->top = y;
      c->left = 20;
      c->bottom = y + 20;
      c->right = 520;
      y += 30;
      nib->windows.back().controls.push_back(std::move(c));
    } else {
      return kPlatformUiParamErr;  // a nib we cannot read is as bad as none
    }
  }
  *out_nib = nib.release();
  return 0;
}

int platform_ui_window_from_nib(PlatformUiNib *nib, const std::string &window_name,
                                PlatformUiWindow **out_window) {
  if (!out_window) return kPlatformUiParamErr;
  *out_window = nullptr;
  if (!nib) return kPlatformUiParamErr;
  for (const PlatformUiWindow &t : nib->windows) {
    if (t.name != window_name) continue;
    // The first template of that name is copied, controls included, so changes to this window
    // leave the nib as it was and the nib may be disposed of first.
    PlatformUiWindow *w = platform_ui_window_create(t.name);
    for (const auto &c : t.controls) w->controls.push_back(std::make_unique<PlatformUiControl>(*c));
    *out_window = w;
    return 0;
  }
  return kPlatformUiCantFindObject;
}

int platform_ui_menu_bar_from_nib(PlatformUiNib *nib, const std::string &menu_bar_name) {
  if (!nib) return kPlatformUiParamErr;
  for (const std::string &m : nib->menu_bars)
    if (m == menu_bar_name) return 0;
  return kPlatformUiCantFindObject;
}

void platform_ui_nib_dispose(PlatformUiNib *nib) { delete nib; }

PlatformUiWindow *platform_ui_window_create(const std::string &name) {
  PlatformUiWindow *w = new PlatformUiWindow;
  w->name = name;
  return w;
}

void platform_ui_window_dispose(PlatformUiWindow *window) { delete window; }

PlatformUiControl *platform_ui_find_control(PlatformUiWindow *window, uint32_t signature,
                                            int32_t id) {
  if (!window) return nullptr;
  // A signature of 0 finds nothing, even where a control has it, so controls without a signature
  // are out of reach here.
  for (const auto &c : window->controls)
    if (c->signature == signature && c->id == id && c->signature != 0) return c.get();
  return nullptr;
}

int platform_ui_set_control_text(PlatformUiControl *control, const std::string &text) {
  if (!control) return kPlatformUiParamErr;
  control->text = text;
  return 0;
}

PlatformUiControl *platform_ui_add_check_box(PlatformUiWindow *window, const std::string &title,
                                             int top, int left, int bottom, int right) {
  if (!window) return nullptr;
  auto c = std::make_unique<PlatformUiControl>();
  c->kind = PlatformUiControl::kCheckBox;
  c->text = title;
  c->value = 1;
  c->top = top;
  c->left = left;
  c->bottom = bottom;
  c->right = right;
  window->controls.push_back(std::move(c));
  // The window owns the box. The pointer stays good when more controls are added, because the list
  // holds pointers and the control itself does not move.
  return window->controls.back().get();
}

void platform_ui_set_command_handler(PlatformUiWindow *window, PlatformUiCommandHandler handler,
                                     void *user_data) {
  if (!window) return;
  window->handler = handler;
  window->handler_data = user_data;
}

void platform_ui_show_window(PlatformUiWindow *window) {
  if (window) window->visible = true;
}

void platform_ui_hide_window(PlatformUiWindow *window) {
  if (window) window->visible = false;
}

// Runs until quit_requested is set, by the handler through platform_ui_quit_modal or by the loop
// itself when answers run out. Each accepted answer becomes one command for the handler, if there
// is one.
int platform_ui_run_modal(PlatformUiWindow *window) {
  if (!window) return kPlatformUiParamErr;
  window->in_modal_loop = true;
  window->quit_requested = false;
  bool traced = false;
  while (!window->quit_requested) {
    if (!traced) trace_window(window);
    traced = true;
    Answer a = next_answer("Answer (command CODE, check N):");
    uint32_t command = kPlatformUiCommandNot;
    switch (a.kind) {
      case Answer::kNone:
        trace("ui: no answer left: 'not!'");
        break;
      case Answer::kCommand:
        command = a.command;
        break;
      case Answer::kCheck: {
        PlatformUiControl *box = nullptr;
        for (const auto &c : window->controls)
          if (c->kind == PlatformUiControl::kCheckBox && c->id == a.number) box = c.get();
        if (!box) {
          trace("ui: no check box " + std::to_string(a.number) + "; ignored");
          continue;
        }
        box->value = !box->value;
        traced = false;
        command = box->command;
        break;
      }
      default:
        trace("ui: \"" + platform_shown(a.line) + "\" does not answer a window; ignored");
        continue;
    }
    if (window->handler) window->handler(command, window->handler_data);
    if (a.kind == Answer::kNone && !window->quit_requested) {
      // The handler would not close the window on 'not!': nothing more can
      // come, so the loop ends here.
      trace("ui: no answer left; the window is closed");
      window->quit_requested = true;
    }
  }
  window->in_modal_loop = false;
  window->quit_requested = false;
  return 0;
}

void platform_ui_quit_modal(PlatformUiWindow *window) {
  // Ignored unless the window's loop is running. The loop ends after the current handler returns,
  // not at once.
  if (window && window->in_modal_loop) window->quit_requested = true;
}

int platform_ui_run_alert(const std::string &title, const std::string &message,
                          const std::string &default_text, const std::string &cancel_text) {
  // Has to come before the first trace: trace writes to stderr until the terminal is open.
  start_source();
  std::string t = "ui: alert \"" + title + "\": " + message + "\nui:   button 1: " + default_text;
  if (!cancel_text.empty()) t += "\nui:   button 2: " + cancel_text;
  trace(t);
  for (;;) {
    Answer a = next_answer("Answer (alert N):");
    if (a.kind == Answer::kNone) {
      // Declining picks the cancel button where there is one; an alert with a single button can
      // give nothing but 1.
      int b = cancel_text.empty() ? 1 : 2;
      trace("ui: no answer left: button " + std::to_string(b));
      return b;
    }
    if (a.kind == Answer::kAlert && (a.number == 1 || (a.number == 2 && !cancel_text.empty())))
      return a.number;
    trace("ui: \"" + platform_shown(a.line) + "\" does not answer this alert; ignored");
  }
}

int platform_ui_choose_item(PlatformUiChooserFilter filter, void *user_data, std::string *out_path) {
  if (!out_path) return kPlatformUiParamErr;
  out_path->clear();
  start_source();
  trace("ui: file chooser");
  for (;;) {
    Answer a = next_answer("Answer (choose PATH, or choose to cancel):");
    if (a.kind == Answer::kNone) {
      trace("ui: no answer left: cancelled");
      return kPlatformUiUserCanceled;
    }
    if (a.kind != Answer::kChoose) {
      trace("ui: \"" + platform_shown(a.line) + "\" does not answer the chooser; ignored");
      continue;
    }
    if (a.path.empty()) return kPlatformUiUserCanceled;
    // A refused path ends the chooser with an error instead of a new question, and with a status
    // of its own rather than that of cancelling.
    if (filter && !filter(a.path, user_data)) {
      trace("ui: the chooser does not offer " + platform_shown(a.path));
      return kPlatformUiParamErr;
    }
    *out_path = a.path;
    return 0;
  }
}

bool platform_ui_input_exhausted() { return g_source.exhausted; }


int platform_ui_read_file(const std::string &path, size_t max_bytes, bool regular_only,
                          std::string *text, bool *cut, std::string *why_not) {
  text->clear();
  if (cut) *cut = false;
  // With regular_only a pipe must not hold up the open; platform_ui_read_fd then refuses it.
  // Scripts are read without it, so a pipe can serve as one.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) {
    int e = errno;
    if (why_not) *why_not = strerror(e);
    return e;
  }
  int e = platform_ui_read_fd(fd, max_bytes, regular_only, text, cut, why_not);
  close(fd);
  return e;
}

int platform_ui_read_fd(int fd, size_t max_bytes, bool regular_only, std::string *text, bool *cut,
                        std::string *why_not) {
  text->clear();
  if (cut) *cut = false;
  struct stat st;
  int e = fstat(fd, &st) != 0 ? errno : 0;
  if (e == 0 && S_ISDIR(st.st_mode)) e = EISDIR;
  if (e == 0 && regular_only && !S_ISREG(st.st_mode)) e = EINVAL;
  char buf[65536];
  while (e == 0) {
    // Asks for up to one byte more than the bound, to tell a full file from a longer one. With a
    // bound of 10, a file of 10 bytes ends with a read of 0 and is not cut; one of 11 is read
    // whole, trimmed to 10 and marked as cut.
    size_t want = std::min(sizeof buf, max_bytes + 1 - text->size());
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > max_bytes) {
      text->resize(max_bytes);
      if (cut) *cut = true;
      break;
    }
  }
  if (e != 0) {
    text->clear();
    if (why_not)
      *why_not = e == EISDIR ? "it is a folder"
                 : e == EINVAL ? "it is not a regular file"
                               : strerror(e);
  }
  return e;
}

void platform_ui_set_script(const std::string &text) {
  // The reset comes first because it would wipe the new lines; started is then set so that
  // start_source does not look at the environment or open the terminal.
  platform_ui_reset();
  g_source.started = true;
  g_source.test_script = true;
  g_source.has_script = true;
  split_lines(text, &g_source.script);
}

void platform_ui_set_script_file(const std::string &path) {
  platform_ui_reset();
  g_source.started = true;
  g_source.test_script = true;
  load_script_file(path);
}

void platform_ui_reset() {
  // Closed by hand because the assignment below just overwrites the number. Afterwards the next
  // question chooses its source anew.
  if (g_source.tty >= 0) close(g_source.tty);
  g_source = EventSource();
}
