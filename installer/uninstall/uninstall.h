// `uninstall`: removes the plug-in's files from every host installation in
// the install log, and then the install folder. The user pass asks for
// administrator rights and for confirmation, runs the same program again as
// administrator with "-r" for the removal, and shows the result.
//
// The removal runs no shell: each fixed path below a host installation is
// walked from an open folder without following links, files are unlinked
// and folders removed depth first, never through a link. It deletes only in
// folders that no other user may write or replace (installer_folder_fault,
// from the install root down), or in the install folder whose log it read,
// known by its device and inode; any other folder is left and named.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "installer/installer.h"

constexpr const char *kInstallLog = "/Applications/CorvexaVazadaraShake/config/install_dirs.txt";
constexpr const char *kInstallFolder = "/Applications/CorvexaVazadaraShake";
constexpr const char *kDefaultEntry = "/Applications/*/shake.app";

// What is read of an install log: its first 100 lines, of its first MiB.
constexpr int kMaxLogLines = 100;
constexpr size_t kMaxLogLine = 1023;  // bytes, line ends not counted
constexpr size_t kMaxLogBytes = 1 << 20;
// The most parts of an entry with wildcards, and the most matches taken.
constexpr int kMaxWildParts = 2;
constexpr int kMaxMatches = 100;

// The entries of an install log, in order ("DIR:: " taken off, line ends
// dropped), of its first kMaxLogLines lines within kMaxLogBytes; *cut (when
// given) says whether more followed. A line longer than kMaxLogLine comes
// back cut to kMaxLogLine + 1 bytes, which install_log_entry_fault refuses.
// False when the log cannot be read, with *why_not (when given) saying why:
// it must be a regular file of the reading user's own with one link (see
// install_log_file_fault), not reached through a link.
bool read_install_log(const std::string &path, std::vector<std::string> *entries,
                      bool *cut = nullptr, std::string *why_not = nullptr);
bool read_install_log_fd(int fd, std::vector<std::string> *entries, bool *cut = nullptr,
                         std::string *why_not = nullptr);
// Why the open file `fd`, of status `st`, may not be taken as the install
// log ("" when it may): not a regular file, another user's, more than one
// link, or one that others may write (by its mode or its access list).
std::string install_log_file_fault(int fd, const struct stat &st);
// Why an entry may not steer a removal ("" when it may): relative, "~",
// "..", too long, too many parts with wildcards.
std::string install_log_entry_fault(const std::string &entry);
// The removal: every host installation the install log (`log`, a path
// below the install root) names, then the install folder. Failures other
// than "no such file" go through `error`; rejected entries and matches, and
// what is skipped, through `notice`.
void do_uninstall(const std::string &log);
// How many names (files, links, folders) the removal has taken away so far.
int removed_count();
// Removes the plug-in's files from one host installation, given as a path
// below the install root ("/Applications/X/shake.app").
void remove_from_host(int root_fd, const std::string &host);

// The exit status of a removal pass that met a failure or skipped anything
// (0 when it did neither), and of a user pass whose result is Failure. The
// user pass takes it as Failure whatever the pass's report said.
constexpr int kRemovalFailedStatus = 2;

// A notice: something skipped on purpose, shown with the result; the
// result is then no success (the plug-in stays where it was skipped).
void notice(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A word shown with the result, success or not: which hosts a pattern
// reached.
void inform(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Administrator rights and the administrator pass. get_rights answers 0
// when granted, else 1 with *why_not (when given) saying why.
int get_rights(const char *path, std::string *why_not = nullptr);
void free_rights();
// Whether the install root (when one is set) reaches the administrator pass
// that the rights held start: only when that pass runs as this user. A pass
// without it would work on the machine's own "/"; the user pass refuses to
// start it then.
bool install_root_reaches_admin_pass();
int do_exec_single_arg(const char *tool, const char *arg);
int do_exec(const char *tool, const char *const *args);
int do_exec_single_string(const char *command);
std::string get_executable_path();
std::string get_resource(const char *name);
void sleep_msec(int msec);

// Windows.
int show_confirm_dialog();
int show_quit_dialog();
void create_final_dialog_windows(PlatformUiWindow **success, PlatformUiWindow **failure);
void show_final_dialog(PlatformUiWindow *success, PlatformUiWindow *failure);
void final_dialog_setup(PlatformUiWindow *window, void *data);
int uninstall_command_handler(uint32_t command, ModalWindowContext *context);

int uninstall_main(int argc, char **argv);
