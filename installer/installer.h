// The installer support library that `hostfinder` and `uninstall` share:
// their bundle's nibs and menu bar, modal windows run with a command handler,
// the error alert, one error function that counts every report, prints it to
// standard error and appends it to the installer error file, and simple
// questions about paths. Plain functions; the few pieces of state are
// file-scope variables (the programs are single-threaded).
//
// Every fixed path of the installers ("/Applications/...", "/tmp/...") lies
// under the install root: "" (the machine's own root) unless
// VAZADARA_INSTALL_ROOT names a folder to stand in for it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/installer_ui.h"

// The number of messages reported through `error`.
extern int global_error_count;
// The result of the most recent modal window: 1 confirmed, 0 declined.
extern int dialog_result;

constexpr const char *kInstallerErrorFile = "/tmp/vazadara-install-errs.txt";
constexpr const char *kInstallerRootVariable = "VAZADARA_INSTALL_ROOT";

// The install root ("" or a folder without a trailing slash) and a fixed
// absolute path under it.
std::string installer_root();
std::string installer_path(const std::string &absolute);
// Opens the install root's folder ("/" for ""). Every folder from "/" down
// to it, itself included, must be one that no user other than root and the
// caller may write or replace (installer_folder_fault); a link on the way is
// followed only when it is root's or the caller's. And it must be the very
// folder this process found there first (by device and inode), or the one
// installer_expect_root_identity names: a tree put at its name since is
// refused. Answers the descriptor, or -1 with *why_not (when given) saying
// why, and errno set (EPERM for a refusal).
int installer_open_root(std::string *why_not = nullptr);
// Whether the install root may be used: when installer_open_root cannot
// open it, for whatever reason (another user could change it or choose what
// lies in it, a folder on its way is missing or is being swapped), the error
// alert says why and the answer is false. Once it answers true, the root's
// identity is known (installer_root_identity).
bool installer_root_usable();
// The identity ("device:inode") of the install root as this process first
// opened it; "" when it has not been opened.
std::string installer_root_identity();
// Takes the identity of the install root another pass opened: a folder of
// any other identity is refused as the root. False when `identity` is no
// identity.
bool installer_expect_root_identity(const std::string &identity);
// The variable that carries the identity to the removal pass.
constexpr const char *kInstallerRootIdentityVariable = "VAZADARA_INSTALL_ROOT_ID";
// Why the folder `fd` holds, of status `st`, is one that a user other than
// root and the caller may write or replace ("" when none may), with `noun`
// naming it: another user owns it, or group or others may write it without
// the sticky bit (which leaves each entry to its owner), by its mode or
// through an access list beside it that lets a user or group other than
// its owner write it (a list that cannot be read counts so too; with a
// list, the mode's group bits show its mask and are not looked at).
std::string installer_folder_fault(int fd, const struct stat &st, const std::string &noun = "it");
// Opens the folder `path` (absolute, or from the current folder) as the
// system would, but following a link only when it is root's or the caller's
// and lies in a folder no other user may write or replace (see
// installer_folder_fault): one that no other user could have put there or
// changed. With `every_folder`, each folder from "/" down to it (from the
// current folder's own path for a relative one), itself included, must
// pass installer_folder_fault as well: the folder of a file the caller
// writes, which is named "its folder" in *why_not. Answers the descriptor,
// or -1 with errno (EPERM for a refusal) and *why_not (when given) saying
// why.
int installer_open_folder(const std::string &path, std::string *why_not = nullptr,
                          bool every_folder = false);
// Why the file `fd` holds (its entry `entry`, when given, not followed
// when a link), of status `st`, may not be trusted ("" when it may): what
// another user could read, rewrite or replace. It must be a regular file of
// this user's own with one link (a hard link is another name of a file that
// must not change) that neither group nor others may write, by its mode or
// through its access list (as installer_folder_fault reads it).
std::string installer_file_fault(int fd, const char *entry, const struct stat &st);
// The folders below a host installation that the plug-in's files lie in:
// every step on the way into them is walked without following a link.
inline const char *const kInstallerHostFolders[] = {"Contents/PlugIns/startup/ui",
                                                    "Contents/Resources/icons"};
// Opens the folder `rel` ("a/b") below the open folder `dir_fd`, one step
// at a time, never following a link; "." and ".." are refused. Answers the
// descriptor, or -1 with errno set (ELOOP when a step is a link). With
// `why_not` given, each folder opened must pass installer_folder_fault too
// (EPERM), and *why_not says why a step failed, naming the folder as
// `shown_base` + "/" + the steps so far.
int installer_open_folder_below(int dir_fd, const std::string &rel, std::string *why_not = nullptr,
                                const std::string &shown_base = "");
// Opens the host installation `host` ("/Applications/X/shake.app"), a path
// below the open folder `dir_fd` shown as `shown_base`, as the removal
// reaches it to delete below it: one step at a time without following a
// link, and it and every folder on its way must pass
// installer_folder_fault. Answers the descriptor, or -1 with errno (EPERM
// for a refusal) and *why_not (when given) saying why: the folders above
// it are named as its folders, the host itself as "it".
int installer_open_host(int dir_fd, const std::string &host, std::string *why_not = nullptr,
                        const std::string &shown_base = "");
// Why a path could not be opened, in words (for ELOOP, ENOTDIR and the
// system's texts).
std::string installer_why(int e);
// `text` as it may be shown in a window or on a terminal: every control
// character (C0, DEL, C1, line and paragraph separators, direction marks)
// and every byte that is no UTF-8 is escaped ("\r", "\x1b", "\u009b"), and so
// is the backslash ("\\"). Names and log text pass through it before they are
// put into a message.
std::string installer_shown(const std::string &text);
// `text` with every character that glob would take as special escaped.
std::string installer_glob_escape(const std::string &text);
// Where `error` appends: -1 (the default) for the installer error file, or a
// descriptor that takes the reports instead (the administrator pass writes
// no file; its reports reach the user pass through a pipe).
void installer_set_report_fd(int fd);
// Sends one record to the report descriptor: kind 'E' for an error, 'N' for
// a notice. False (nothing sent) when reports go to the error file.
bool installer_write_record(char kind, const std::string &text);
// Appends text to the installer error file as `error` does, uncounted.
// Its folder is opened from the install root step by step without following
// a link, and the file itself without following one and without waiting.
// A file this process creates (with O_EXCL) gets the mode 0666; otherwise
// only a regular file of the user's own with one link is appended to, and
// after installer_remove_error_file only the file this process created
// since. Nothing reads it back: another user may have put anything at its
// name, in a folder all share.
bool installer_append_error_file(const std::string &text);
// Deletes the installer error file (reached as above), as each program does
// when it starts; the next report creates it anew.
void installer_remove_error_file();
// Takes the answers for the windows from the file VAZADARA_UI_SCRIPT names,
// once per process and only when it is set, as platform_ui_set_script_file
// reads it: at most its first kMaxAnswerScriptBytes (a device without end,
// or a huge file, cannot take the memory), what follows ignored with a word
// on standard error; a folder gives no answers, with a word. The modal
// windows and the alert call it before they ask; a script given to the
// interface otherwise (platform_ui_set_script) stays as it is when the
// variable is unset.
constexpr size_t kMaxAnswerScriptBytes = kPlatformUiMaxScriptBytes;
void installer_ui_begin();
// What this process has reported into the error file (through `error` and
// `installer_add_report`) since the start or installer_clear_reports: what
// the file would hold had nobody else touched it.
const std::string &installer_reports();
void installer_clear_reports();
// A report that came from elsewhere (another pass): kept with this
// process's reports and appended to the error file, uncounted.
void installer_add_report(const std::string &text);

// The bundle's folder; "" when there is none.
std::string get_bundle_dir();
// Why the program running from the open file `fd`, named `path`, may not be
// trusted ("" when it may): the file, or a folder on its way from "/", is
// one that a user other than root and the caller may write or replace
// (installer_folder_fault), or another file stands at its name now.
std::string installer_program_fault(const std::string &path, int fd);
// Whether the program may take its windows from its bundle, checked once
// for each bundle folder, before any window is shown: with
// `check_program`, the running program passes installer_program_fault
// (a pass that runs from a file another pass opened and checked, whose
// name may lead elsewhere by now, leaves that out); the bundle folder and every folder from
// "/" down to it pass installer_folder_fault; the program's way below it
// (Contents/MacOS) is walked from that very folder without following a
// link and leads to the program running; and so do "Contents" and
// "Contents/Resources", and the nib `nib_name` there, when there is one,
// passes the rule the program file passes (installer_open_bundle_resource).
// Otherwise the error alert says which file or folder and why, and the
// answer is false. A missing nib or resource folder is left to the
// resource check to report.
bool installer_bundle_usable(const char *nib_name, bool check_program = true);
// The file `name` of the bundle's "Contents/Resources", reached from the
// bundle folder the check above opened, one step at a time without
// following a link, every folder on the way passing
// installer_folder_fault; the file must be a regular file of root's or the
// caller's that neither group nor others may write. Answers the
// descriptor (read-only), or -1 with errno (ENOENT when it is missing,
// EPERM for a refusal) and *why_not (when given) saying why.
int installer_open_bundle_resource(const std::string &name, std::string *why_not = nullptr);
// The running program as the check above opened it: its descriptor, and
// its name in *path (when given); -1 with *why_not (when given) saying why
// when it may not be trusted.
int installer_own_program(std::string *path, std::string *why_not = nullptr);
// A window of a nib of the bundle; null after an error has been reported.
PlatformUiWindow *create_window_from_nib(const char *nib, const char *window_name);
void set_menu_bar_from_nib(const char *nib, const char *menu_name);
// Reports, like create_window_from_nib, each of the windows that the nib
// lacks; answers the number missing.
int check_nib_windows(const char *nib, const char *const *window_names, int count);
// 1 when the control exists (*out set), else 0 (*out null).
int get_control(PlatformUiWindow *window, uint32_t signature, int32_t id, PlatformUiControl **out);

// What a command handler receives: the window and the caller's data.
struct ModalWindowContext {
  PlatformUiWindow *window;
  void *data;
};
typedef void (*ModalSetupFunction)(PlatformUiWindow *window, void *data);
// Answers 0 when the command was handled (every handler answers 0).
typedef int (*ModalCommandHandler)(uint32_t command, ModalWindowContext *context);
// Runs the window modally and disposes of it; answers dialog_result. A null
// window is reported and answers 0.
int run_modal_window(PlatformUiWindow *window, ModalSetupFunction setup, void *data,
                     ModalCommandHandler handler);
// Hides the window, ends its modal loop and sets dialog_result.
void end_modal_window(ModalWindowContext *context, int result);

// Reports the message and shows it in the error alert: 1 for "OK", 0 for "Quit".
int show_error_dialog(const char *message);
void error_dialog_setup(PlatformUiWindow *window, const char *text);
// Sets a static text control's text, reporting a failure.
void set_dialog_text(PlatformUiControl *control, const std::string &text);

void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void _dbgprint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Path questions; they answer 0 on every failure and never report.
int exists_p(const char *path);
int is_dir_p(const char *path);
int is_file_p(const char *path);
int32_t file_size(const char *path);
int getstat(const char *path, struct stat *st);
int get_path_info(const char *path, int *is_dir);
