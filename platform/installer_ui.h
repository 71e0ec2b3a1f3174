// The installers' user interface, standing in for the host system's windows,
// nibs, modal loops, alerts and file chooser on this machine, where there is
// no window server. A nib is a text file "<name>.nib" in a bundle's
// resources listing a menu bar and windows with their texts and buttons:
//
//   # comment
//   menubar Main Menu
//   window Install Dirs
//   text 'idir' 2 Help text, "\n" for a line break
//   button 'ok  ' Continue
//
// Every answer a user would give comes from one event source, in this order:
// the script given to platform_ui_set_script, else the script file named by
// VAZADARA_UI_SCRIPT, else the terminal (/dev/tty, never standard output),
// else nothing. A nib or a script is read up to a bound (a huge file or a
// device without end cannot take the memory), and a nib only when it is a
// regular file (a pipe there would wait for ever). A script holds one
// answer a line:
//
//   command 'ok  '     a button's command (also: command ok, command 101)
//   check 3            toggles check box number 3 and sends its command
//   alert 2            presses an alert's button 2
//   choose /some/path  picks that item in the file chooser; "choose" cancels
//
// When the answers run out, everything is declined: a modal window gets
// 'not!', an alert its cancel button, the chooser is cancelled; so no run can
// wait for ever. What is shown is traced to standard error (or the terminal).
// Functions answer a status: 0 for success, else one of the codes below.
#pragma once

#include "platform/shown.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kPlatformUiParamErr = -50;           // a null or malformed argument
constexpr int kPlatformUiUserCanceled = -128;      // the user cancelled
constexpr int kPlatformUiCantFindNibFile = -10960; // no such nib in the bundle
constexpr int kPlatformUiCantFindObject = -10962;  // no such window or menu bar in the nib
constexpr int kPlatformUiUnknownControl = -30584;  // no control with that ID

constexpr uint32_t kPlatformUiCommandOK = 0x6f6b2020;    // 'ok  '
constexpr uint32_t kPlatformUiCommandNot = 0x6e6f7421;   // 'not!'
constexpr uint32_t kPlatformUiCommandQuit = 0x71756974;  // 'quit'

// A four-character code from its text, e.g. "ok  ".
constexpr uint32_t platform_ui_code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// One control of a window.
struct PlatformUiControl {
  enum Kind { kStaticText, kButton, kCheckBox } kind;
  uint32_t signature = 0;  // the control ID: signature and number
  int32_t id = 0;
  uint32_t command = 0;    // command a button or check box sends; 0: none
  std::string text;        // static text, or the title of a button or check box
  int value = 0;           // a check box's value (0 or 1)
  int top = 0, left = 0, bottom = 0, right = 0;  // bounds within the window
};

// A command handler: receives each command sent to its window and answers
// 0 when it handled it.
typedef int (*PlatformUiCommandHandler)(uint32_t command, void *user_data);

// A window: its nib name, controls in creation order and modal state.
struct PlatformUiWindow {
  std::string name;
  std::vector<std::unique_ptr<PlatformUiControl>> controls;
  bool visible = false;
  bool in_modal_loop = false;  // platform_ui_run_modal is running for it
  bool quit_requested = false; // platform_ui_quit_modal was called
  PlatformUiCommandHandler handler = nullptr;
  void *handler_data = nullptr;
};

struct PlatformUiNib;  // an opened nib

// Nibs. platform_ui_nib_open reads "<bundle>/Contents/Resources/<name>.nib",
// reached from the bundle folder one step at a time without following a
// link; platform_ui_nib_read reads the nib open as `fd` (which stays open),
// for a caller that has reached and checked the file itself.
int platform_ui_nib_open(const std::string &bundle_dir, const std::string &nib_name,
                         PlatformUiNib **out_nib);
int platform_ui_nib_read(int fd, PlatformUiNib **out_nib);
int platform_ui_window_from_nib(PlatformUiNib *nib, const std::string &window_name,
                                PlatformUiWindow **out_window);
int platform_ui_menu_bar_from_nib(PlatformUiNib *nib, const std::string &menu_bar_name);
void platform_ui_nib_dispose(PlatformUiNib *nib);

// Windows and controls. A window made here or from a nib goes back with
// platform_ui_window_dispose.
PlatformUiWindow *platform_ui_window_create(const std::string &name);
void platform_ui_window_dispose(PlatformUiWindow *window);
PlatformUiControl *platform_ui_find_control(PlatformUiWindow *window, uint32_t signature,
                                            int32_t id);
int platform_ui_set_control_text(PlatformUiControl *control, const std::string &text);
// Adds a check box that toggles itself when clicked.
PlatformUiControl *platform_ui_add_check_box(PlatformUiWindow *window, const std::string &title,
                                             int top, int left, int bottom, int right);
void platform_ui_set_command_handler(PlatformUiWindow *window, PlatformUiCommandHandler handler,
                                     void *user_data);
void platform_ui_show_window(PlatformUiWindow *window);
void platform_ui_hide_window(PlatformUiWindow *window);
// Runs the window's modal loop: each answer of the event source goes to the
// window's command handler until platform_ui_quit_modal is called for it.
int platform_ui_run_modal(PlatformUiWindow *window);
void platform_ui_quit_modal(PlatformUiWindow *window);

// A standard alert with a default button (1) and an optional cancel button
// (2; none when cancel_text is empty); answers the button pressed.
int platform_ui_run_alert(const std::string &title, const std::string &message,
                          const std::string &default_text, const std::string &cancel_text);

// The file chooser: filter answers whether an item may be shown (and so
// chosen). Answers 0 with the chosen path, kPlatformUiUserCanceled, or
// kPlatformUiParamErr when the item picked is one the filter hides.
typedef bool (*PlatformUiChooserFilter)(const std::string &path, void *user_data);
int platform_ui_choose_item(PlatformUiChooserFilter filter, void *user_data, std::string *out_path);

// True once an answer was declined because the event source had none left.
bool platform_ui_input_exhausted();

// The most read of an answer script and of a nib.
constexpr size_t kPlatformUiMaxScriptBytes = size_t(1) << 20;
constexpr size_t kPlatformUiMaxNibBytes = size_t(1) << 20;
// Reads at most `max_bytes` of the file `path` into *text; *cut says
// whether more followed. A folder is refused. With `regular_only` so is
// anything but a regular file, and the open does not wait (on a pipe
// without a writer); otherwise a pipe or a device is read as it comes.
// Answers 0, or an errno value with *why_not saying why in words.
int platform_ui_read_file(const std::string &path, size_t max_bytes, bool regular_only,
                          std::string *text, bool *cut, std::string *why_not);
// The same for a file open as `fd` (which stays open; it is read from where
// it stands).
int platform_ui_read_fd(int fd, size_t max_bytes, bool regular_only, std::string *text, bool *cut,
                        std::string *why_not);

// The answers to give, replacing VAZADARA_UI_SCRIPT and the terminal;
// platform_ui_reset forgets them and the exhausted state.
void platform_ui_set_script(const std::string &text);
void platform_ui_reset();
// The answers of the script file `path`, read as VAZADARA_UI_SCRIPT's is:
// its first kPlatformUiMaxScriptBytes, cut at the last line end within
// them, with a word on standard error when more followed. A pipe is waited
// on, as a person would be; a folder, or a file that cannot be read, gives
// no answers at all, with a word on standard error.
void platform_ui_set_script_file(const std::string &path);
