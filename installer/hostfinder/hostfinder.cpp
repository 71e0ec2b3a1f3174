// `hostfinder`: the list of candidate installations, the directory and quit
// windows with their command handler, the file chooser's filter, the
// output, and the main flow.
#include "installer/hostfinder/hostfinder.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *kNib = "dialogs";
constexpr const char *kHelpText =
    "To add a new location, find your shake application in the file chooser.";
constexpr const char *kNoneFound =
    "No Shake installation dirs found.  If you want to find the Shake plugin directory manually, "
    "click Continue and then on the next screen click Add Another Directory.  Otherwise, please "
    "quit this installer now,install Shake, and then reinstall Vazadara.  ";
constexpr const char *kSearchPattern = "/Applications/Shake*/shake.app";
constexpr size_t kSearchLimit = 6;  // matches taken from the search
constexpr uint32_t kFirstBoxCommand = 100;
constexpr uint32_t kCommandAdd = platform_ui_code("addf");

// The output file name; "-" is standard output.
std::string out_file_name = "-";
// Where the next check box goes, and how many the window has; reset each
// time the directory window is filled.
int next_check_box_top = 60;
int check_box_count = 0;

// Why uninstall would skip the host installation at `path` ("" when it
// would not): it reaches a host from the install root (a path outside the
// root from "/") one folder at a time, and follows no link on the way, nor
// on the plug-in's way inside the host (kInstallerHostFolders); and it
// deletes only in folders that no other user may write or replace, from the
// root down to the host and on to the plug-in's folders
// (installer_open_host, installer_folder_fault). A folder inside the host
// that is not there yet is no fault: the plug-in's installation makes it.
std::string host_fault(const std::string &path) {
  std::string root = installer_root();
  bool inside = root.empty() || path.compare(0, root.size() + 1, root + "/") == 0;
  int base = inside ? installer_open_root() : open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string why;
  int fd = base < 0 ? -1
                    : installer_open_host(base, path.substr(inside ? root.size() : 0), &why,
                                          inside ? root : "");
  int e = errno;
  if (base < 0) return installer_why(e);
  close(base);
  if (fd < 0) return why;
  std::string fault;
  for (const char *folder : kInstallerHostFolders) {
    int at = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::string rel;  // the steps taken so far
    for (size_t i = 0; at >= 0 && fault.empty();) {
      std::string_view rest = std::string_view(folder).substr(i);
      size_t slash = rest.find('/');
      std::string step(rest.substr(0, slash));
      std::string above = path + (rel.empty() ? "" : "/" + rel);
      rel += (rel.empty() ? "" : "/") + step;
      int next = installer_open_folder_below(at, step, &why, above);
      e = errno;
      std::string shown = installer_shown(path + "/" + rel);
      if (next < 0 && e == ELOOP)
        fault = "its folder " + shown + " is a link, which is not followed";
      else if (next < 0 && e == ENOTDIR)
        fault = "its " + shown + " is not a folder";
      else if (next < 0 && e == EPERM)
        fault = why;  // another user may write or replace it
      close(at);
      at = next;
      if (slash == std::string_view::npos) break;
      i += slash + 1;
    }
    if (at >= 0) close(at);
    if (!fault.empty()) break;
  }
  close(fd);
  return fault;
}

bool valid_index(int i, const dir_list *list) {
  return list && i >= 0 && static_cast<size_t>(i) < list->dirs.size();
}

}  // namespace

void init_dir_list(dir_list *list) { *list = dir_list(); }

void free_dir_list(dir_list *list) { *list = dir_list(); }

int add_dir_to_list(const char *dir, const char *product, dir_list *list) {
  if (!dir || !*dir || !product) {
    error("Can't add an empty installation path.");
    return 0;
  }
  if (strpbrk(dir, "\n\x01") || strpbrk(product, "\n\x01")) {
    error("Can't use an installation path holding a line break or a 0x01 byte.");
    return 0;
  }
  list->dirs.push_back(dir);
  list->products.push_back(product);
  list->enabled.push_back(1);
  return 1;
}

void enable_dir_list_item(int i, dir_list *list) {
  if (valid_index(i, list)) list->enabled[i] = 1;
}

void disable_dir_list_item(int i, dir_list *list) {
  if (valid_index(i, list)) list->enabled[i] = 0;
}

void toggle_dir_list_item(int i, dir_list *list) {
  if (valid_index(i, list)) list->enabled[i] = !list->enabled[i];
}

int dir_list_item_enabled_p(int i, const dir_list *list) {
  return valid_index(i, list) && list->enabled[i] ? 1 : 0;
}

int get_n_dir_list_items(const dir_list *list) { return static_cast<int>(list->dirs.size()); }

const char *get_dir_list_item(int i, const dir_list *list) {
  return valid_index(i, list) ? list->dirs[i].c_str() : nullptr;
}

int count_enabled_dir_list_items(const dir_list *list) {
  int n = 0;
  for (char e : list->enabled) n += e ? 1 : 0;
  return n;
}

int get_dir_list_enabled_item_n(int n, const dir_list *list) {
  if (n < 0) return -1;
  for (size_t i = 0; i < list->enabled.size(); ++i)
    if (list->enabled[i] && n-- == 0) return static_cast<int>(i);
  return -1;
}

const char *get_dir_list_enabled_item(int n, const dir_list *list) {
  int i = get_dir_list_enabled_item_n(n, list);
  return i < 0 ? nullptr : list->dirs[i].c_str();
}

const char *get_dir_list_enabled_product(int n, const dir_list *list) {
  int i = get_dir_list_enabled_item_n(n, list);
  return i < 0 ? nullptr : list->products[i].c_str();
}

void add_dir_check_box(PlatformUiWindow *window, const char *title, int value, int item,
                       dir_list *list) {
  int top = next_check_box_top;
  next_check_box_top += 30;
  // The title shows the path with its control characters escaped: a name
  // could otherwise move the cursor and make the box look like another path.
  std::string shown = installer_shown(title ? title : "");
  PlatformUiControl *box = platform_ui_add_check_box(window, shown, top, 18, top + 28, 520);
  if (!box) return;
  box->signature = platform_ui_code("dirs");
  box->id = check_box_count;
  box->command = kFirstBoxCommand + static_cast<uint32_t>(check_box_count);
  box->value = value ? 1 : 0;
  // The box number leads to its item through the map, however many boxes
  // the window holds.
  list->box_item.push_back(item);
  ++check_box_count;
}

void dir_dialog_setup(PlatformUiWindow *window, void *data) {
  PlatformUiControl *help = nullptr;
  if (get_control(window, platform_ui_code("idir"), 2, &help)) set_dialog_text(help, kHelpText);
  next_check_box_top = 60;
  check_box_count = 0;
  dir_list *list = static_cast<dir_list *>(data);
  if (!list) return;
  list->box_item.clear();
  for (int i = 0; i < get_n_dir_list_items(list); ++i)
    add_dir_check_box(window, get_dir_list_item(i, list), dir_list_item_enabled_p(i, list), i,
                      list);
}

bool myFilterProc(const std::string &path, void *) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return true;  // nothing known: shown
  if (S_ISDIR(st.st_mode)) return true;           // folders, packages, applications
  // An executable file is an application; other files are plain files.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

int dialog_command_handler(uint32_t command, ModalWindowContext *context) {
  dir_list *list = static_cast<dir_list *>(context->data);
  if (command >= kFirstBoxCommand && command < kFirstBoxCommand + 0x10000u) {
    uint32_t box = command - kFirstBoxCommand;
    if (!list) {
      error("handler: Can't get dir list, no data.");
    } else if (box < list->box_item.size()) {
      toggle_dir_list_item(list->box_item[box], list);
    }
  } else if (command == kCommandAdd) {
    if (!list) {
      error("handler: Can't get dir list, no data.");
      return 0;
    }
    std::string path;
    if (platform_ui_choose_item(myFilterProc, nullptr, &path) != 0) return 0;
    if (path.empty() || path[0] != '/') {
      error("Can't use %s: not an absolute path.", installer_shown(path).c_str());
      return 0;
    }
    std::string fault = host_fault(path);
    if (!fault.empty()) {
      error("Can't use %s: %s.", installer_shown(path).c_str(), fault.c_str());
      return 0;
    }
    if (add_dir_to_list(path.c_str(), "?", list))
      add_dir_check_box(context->window, path.c_str(), 1, get_n_dir_list_items(list) - 1, list);
  } else if (command == kPlatformUiCommandOK) {
    end_modal_window(context, 1);
  } else if (command == kPlatformUiCommandNot || command == kPlatformUiCommandQuit) {
    end_modal_window(context, 0);
  }
  return 0;
}

int show_dir_dialog(dir_list *list) {
  PlatformUiWindow *w = create_window_from_nib(kNib, "Install Dirs");
  if (!w) return -1;
  return run_modal_window(w, dir_dialog_setup, list, dialog_command_handler);
}

int show_quit_dialog() {
  PlatformUiWindow *w = create_window_from_nib(kNib, "Quit");
  if (!w) return -1;
  return run_modal_window(w, nullptr, nullptr, dialog_command_handler);
}

int write_dir_list(const char *name, const dir_list *list) {
  bool to_stdout = !name || !*name || strcmp(name, "-") == 0;
  FILE *out = stdout;
  if (!to_stdout) {
    // A new file first, made by this open, that only its owner may write.
    // Else only a file installer_file_fault passes is written: a regular
    // file of the user's own with one link that neither group nor others
    // may write. So a link planted at the name is not followed (nor its
    // target truncated), a hard link's other names keep their text, and no
    // other user could rewrite the list once it is written (nor hold it open
    // from before); a pipe or a device is refused without being opened. It
    // is truncated once known.
    // Its folder is reached by hand, and it and every folder above it must
    // be ones that no other user may write or replace (who could put
    // another list in its place); a link on the way is followed only when
    // no other user could have put it there.
    std::string path = name;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0                ? "/"
                                                     : path.substr(0, slash);
    std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string why_not;
    int dir = installer_open_folder(folder, &why_not, true);
    if (dir < 0) {
      error("Can't open out file %s: %s", installer_shown(name).c_str(), why_not.c_str());
      return 2;
    }
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    bool created = false;
    struct stat st;
    if (file.empty()) {
      why_not = "it names no file";
    } else if ((fd = openat(dir, file.c_str(), flags | O_CREAT | O_EXCL, 0644)) >= 0) {
      created = true;
    } else if (errno != EEXIST) {
      why_not = installer_why(errno);
    } else if (fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      why_not = installer_why(errno);
    } else if (S_ISLNK(st.st_mode)) {
      why_not = installer_why(ELOOP);
    } else if (!(why_not = installer_file_fault(dir, file.c_str(), st)).empty()) {
      // Said before it is opened: a device is not touched.
    } else if ((fd = openat(dir, file.c_str(), flags)) < 0) {
      why_not = installer_why(errno);
    }
    close(dir);
    // What was opened is checked again: another may have been put at the
    // name in between.
    if (fd >= 0) {
      struct stat now;
      // A file made here keeps no write right for group or others that a
      // folder's default rules may have given it.
      if (created && fstat(fd, &now) == 0 && (now.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        fchmod(fd, now.st_mode & 0755);
      if (fstat(fd, &now) != 0) why_not = strerror(errno);
      else if (!created && (now.st_dev != st.st_dev || now.st_ino != st.st_ino))
        why_not = "another file was put at its name while it was opened";
      else why_not = installer_file_fault(fd, nullptr, now);
      if (why_not.empty() && ftruncate(fd, 0) != 0) why_not = strerror(errno);
      if (!why_not.empty()) {
        close(fd);
        fd = -1;
      }
    }
    out = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!out) {
      if (fd >= 0) {
        why_not = strerror(errno);
        close(fd);
      }
      error("Can't open out file %s: %s", installer_shown(name).c_str(), why_not.c_str());
      return 2;
    }
  }
  bool ok = true;
  int n = count_enabled_dir_list_items(list);
  for (int i = 0; i < n && ok; ++i)
    ok = fprintf(out, "%s%c%s\n", get_dir_list_enabled_item(i, list), 1,
                 get_dir_list_enabled_product(i, list)) >= 0;
  if (fflush(out) != 0 || ferror(out)) ok = false;
  if (!to_stdout && fclose(out) != 0) ok = false;
  if (!ok) {
    error("Can't write out file %s: %s", to_stdout ? "-" : installer_shown(name).c_str(),
          strerror(errno));
    return 2;
  }
  return 0;
}

int hostfinder_main(int argc, char **argv) {
  // No window comes from a bundle that another user may change: that user
  // would word the questions and choose what the buttons send.
  if (!installer_bundle_usable(kNib)) return 1;
  // The resources: the menu bar and both windows must be there, or nothing
  // can be asked.
  set_menu_bar_from_nib(kNib, "Main Menu");
  static const char *const windows[] = {"Install Dirs", "Quit"};
  check_nib_windows(kNib, windows, 2);
  if (global_error_count > 0) {
    show_error_dialog("Can't find my resources.  Installation must be corrupt.");
    return 1;
  }
  installer_remove_error_file();
  // An install root that another user may change is refused: that user
  // would choose where the plug-in goes.
  if (!installer_root_usable()) return 1;

  // The command line, without the arguments the system adds ("-psn_...").
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || strncmp(argv[i], "-psn_", 5) != 0) args.push_back(argv[i]);
  args.push_back(nullptr);
  int c;
  optind = 1;
  opterr = 0;
  while ((c = getopt(static_cast<int>(args.size()) - 1, args.data(), "vo:")) != -1) {
    if (c == 'o') out_file_name = optarg;
    else if (c != 'v') fprintf(stderr, "Usage: hostfinder [-o outfile] [-v]\n");
  }
  if (const char *env = getenv("CHOOSE_DIR_OUTFILE")) out_file_name = env;

  dir_list list;
  init_dir_list(&list);
  std::string root = installer_root();
  std::string pattern = installer_glob_escape(root) + kSearchPattern;
  glob_t g{};
  glob(pattern.c_str(), GLOB_BRACE | GLOB_TILDE, nullptr, &g);
  // A path refused by the list (it could not be one output line), or one
  // that uninstall would skip, takes no place among those found.
  for (size_t i = 0, taken = 0; i < g.gl_pathc && taken < kSearchLimit; ++i) {
    std::string fault = host_fault(g.gl_pathv[i]);
    if (!fault.empty())
      fprintf(stderr, "Skipped %s: %s.\n", installer_shown(g.gl_pathv[i]).c_str(), fault.c_str());
    else
      taken += add_dir_to_list(g.gl_pathv[i], "Shake", &list);
  }
  globfree(&g);

  bool ask_quit = false;
  if (count_enabled_dir_list_items(&list) == 0) ask_quit = !show_error_dialog(kNoneFound);
  for (;;) {
    if (!ask_quit) {
      int accepted = show_dir_dialog(&list);
      if (accepted < 0) {
        free_dir_list(&list);
        return 1;
      }
      if (accepted) break;
    }
    ask_quit = false;
    int quit = show_quit_dialog();
    if (quit != 0) {  // confirmed, or the window is missing
      free_dir_list(&list);
      return 1;
    }
    if (platform_ui_input_exhausted()) {
      // Nobody is left to answer: going back would ask for ever.
      error("No answer left: quitting the installation.");
      free_dir_list(&list);
      return 1;
    }
  }
  int status = write_dir_list(out_file_name.c_str(), &list);
  free_dir_list(&list);
  return status;
}

int hostfinder_next_check_box_top() { return next_check_box_top; }
int hostfinder_check_box_count() { return check_box_count; }
