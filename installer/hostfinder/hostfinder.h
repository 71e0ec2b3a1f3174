// `hostfinder`: finds the host's installations under "/Applications", lets
// the user choose among them (and add others through the file chooser) and
// writes the chosen ones, one "path 0x01 product" line each.
#pragma once

#include <string>
#include <vector>

#include "installer/installer.h"

// The candidate installations, in insertion order.
struct dir_list {
  std::vector<std::string> dirs;      // the installation's folder path
  std::vector<std::string> products;  // "Shake" when found, "?" when added by the user
  std::vector<char> enabled;          // 1 when the item is chosen
  std::vector<int> box_item;          // check box b shows item box_item[b]
};

void init_dir_list(dir_list *list);
void free_dir_list(dir_list *list);
// Appends the item, chosen. A path that could not be written as one output
// line (a line break or a 0x01 byte), or an empty one, is reported and
// refused: answers 0, else 1.
int add_dir_to_list(const char *dir, const char *product, dir_list *list);
void enable_dir_list_item(int i, dir_list *list);
void disable_dir_list_item(int i, dir_list *list);
void toggle_dir_list_item(int i, dir_list *list);
int dir_list_item_enabled_p(int i, const dir_list *list);
int get_n_dir_list_items(const dir_list *list);
const char *get_dir_list_item(int i, const dir_list *list);
int count_enabled_dir_list_items(const dir_list *list);
const char *get_dir_list_enabled_item(int n, const dir_list *list);
const char *get_dir_list_enabled_product(int n, const dir_list *list);
int get_dir_list_enabled_item_n(int n, const dir_list *list);

// The directory window and its pieces.
void dir_dialog_setup(PlatformUiWindow *window, void *list);
void add_dir_check_box(PlatformUiWindow *window, const char *title, int value, int item,
                       dir_list *list);
int dialog_command_handler(uint32_t command, ModalWindowContext *context);
// 1 when accepted, 0 when declined, -1 when the window could not be made.
int show_dir_dialog(dir_list *list);
int show_quit_dialog();
// The chooser's filter: folders, applications and packages are shown,
// plain files hidden.
bool myFilterProc(const std::string &path, void *user_data);

// Writes the chosen items to the output named (null, "" or "-": standard
// output): a file it creates (that only the user may write), or a regular
// file of the user's own with one link that neither group nor others may
// write (by its mode or its access list), truncated; in folders that no
// other user may write or replace.
// Answers 0, or 2 when the output is refused (the report says why) or could
// not be opened or written.
int write_dir_list(const char *out_file_name, const dir_list *list);

// The whole program.
int hostfinder_main(int argc, char **argv);

// Test hooks: the position of the next check box and the boxes made.
int hostfinder_next_check_box_top();
int hostfinder_check_box_count();
