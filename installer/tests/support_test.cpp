// The installer support library: error reports and the error file, nib
// windows, modal windows and their handlers, the error alert, path questions.
#include <fcntl.h>

#include <functional>
#include <memory>

#include "installer/installer.h"
#include "installer/tests/fixture.h"
#include "platform/bundle.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/scratch.h"

using namespace installer_test;

namespace {

// Fixture for the tests that need an install root. Before each test it puts a small bundle inside
// the root, with a nib holding one menu bar and one window (a text and two buttons), points the
// platform layer at that bundle and clears the state that outlives a test. Tests can then compare
// error counts and file contents with fixed values.
class Support : public InstallRoot {
 protected:
  void SetUp() override {
    InstallRoot::SetUp();
    errfile = root + "/tmp/vazadara-install-errs.txt";
    bundle = root + "/Test.app";
    make_file(bundle + "/Contents/Resources/test.nib",
              "menubar Main Menu\n"
              "window Ask\n"
              "text 'err ' 1 old text\n"
              "button 'ok  ' OK\n"
              "button 'not!' Cancel\n");
    platform_bundle_set_dir(bundle);
    platform_ui_reset();
    // The count is global to the process, so without this reset a test would start with the errors
    // of the tests before it, and checks such as "count is 1" would depend on the run order.
    global_error_count = 0;
  }
  void TearDown() override {
    platform_bundle_set_dir("");
    InstallRoot::TearDown();
  }

  std::string errfile, bundle;
};

// Records the commands a window received, closing it on 'ok  ' and 'not!'.
std::vector<uint32_t> g_seen;
// The return value stays 0. What ends the loop is end_modal_window, and its second argument
// becomes the result of run_modal_window: 1 for OK, 0 for 'not!'. Any other command is only
// recorded. g_seen outlives a test, so each user clears it first.
int recording_handler(uint32_t command, ModalWindowContext *context) {
  g_seen.push_back(command);
  if (command == kPlatformUiCommandOK) end_modal_window(context, 1);
  if (command == kPlatformUiCommandNot) end_modal_window(context, 0);
  return 0;
}

// Adapts error_dialog_setup to the setup callback of run_modal_window. The untyped data must point
// to a NUL-terminated string, since it is cast without a check.
void put_text(PlatformUiWindow *window, void *data) {
  error_dialog_setup(window, static_cast<const char *>(data));
}

}  // namespace

TEST_F(Support, ErrorEndsEachMessageWithOneNewline) {
  struct Case {
    const char *message, *written;
  } cases[] = {{"", "\n"}, {"no newline", "no newline\n"}, {"has one\n", "has one\n"}};
  // Standard error is captured anew for each case, but the error file goes on growing, so it is
  // compared once at the end with all the messages joined. "no newline" gains a newline, while
  // "has one\n" is written as it is.
  std::string expected;
  for (const Case &c : cases) {
    vztest::capture_stderr();
    error("%s", c.message);
    EXPECT_EQ(vztest::captured_stderr(), c.written);
    expected += c.written;
  }
  EXPECT_EQ(global_error_count, 3);
  EXPECT_EQ(read_text(errfile), expected);
}

TEST_F(Support, ErrorFileIsAppendedInOrderWithMode0666WhateverTheMask) {
  {
    // Under mask 077 a file created with 0666 would come out as 0600 (0666 with the bits of 077
    // removed). Finding 0666 below therefore shows that the mode does not depend on the mask.
    vztest::ScopedUmask mask(077);
    vztest::capture_stderr();
    error("first %d", 1);
    error("second %s", "two");
    vztest::captured_stderr();
  }
  EXPECT_EQ(read_text(errfile), "first 1\nsecond two\n");
  struct stat st;
  ASSERT_EQ(stat(errfile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(Support, LongMessagesAreKeptWhole) {
  // Formatting into a fixed buffer of, say, 1024 or 4096 bytes would cut this message. The file
  // must hold all 5000 letters and the added newline, 5001 bytes.
  std::string longer(5000, 'a');
  vztest::capture_stderr();
  error("%s", longer.c_str());
  vztest::captured_stderr();
  EXPECT_EQ(read_text(errfile), longer + "\n");
}

TEST_F(Support, ErrorFileLinkIsNotFollowed) {
  // A link planted at the fixed name must not lead the report (or a mode
  // change) to its target.
  std::string target = root + "/victim.txt";
  write_text(target, "keep");
  // 0600 differs from the 0666 the error file is given, so a mode change that went through the
  // link would show in the last check.
  chmod(target.c_str(), 0600);
  ASSERT_EQ(symlink(target.c_str(), errfile.c_str()), 0);
  vztest::capture_stderr();
  error("report");
  EXPECT_EQ(vztest::captured_stderr(), "report\n");
  // Only the report itself is counted. Failing to write it to the file does not add a second
  // error.
  EXPECT_EQ(global_error_count, 1);
  EXPECT_EQ(read_text(target), "keep");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Support, ErrorFileMustBeARegularFile) {
  // Opening a fifo for writing normally waits for a reader, and there is none here, so a plain
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(errfile.c_str(), 0666), 0);
  vztest::capture_stderr();
  error("into no pipe");  // must neither block nor write into the fifo
  EXPECT_EQ(vztest::captured_stderr(), "into no pipe\n");
  // error() returns normally when the file cannot be used. The refusal becomes visible by calling
  // the append function directly, which answers false.
  EXPECT_FALSE(installer_append_error_file("x\n"));
}

TEST_F(Support, ReportsGoToTheReportDescriptorAsRecords) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // From here reports go to the pipe in place of the error file, which is why the file must not
  // exist at the end.
  installer_set_report_fd(fds[1]);
  vztest::capture_stderr();
  error("one");
  vztest::captured_stderr();
  // The setting is process-wide, so it is taken back before the descriptor is closed. A later
  // report would otherwise go to a closed number, or to whatever file is given that number next.
  installer_set_report_fd(-1);
  // With the last write end closed, read() returns 0 if no record was sent, where it would
  // otherwise wait forever.
  close(fds[1]);
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  // A record is the letter E, the message with its newline, and a NUL: 1 + 3 + 1 + 1 = 6 bytes.
  // The length is given because a string built from the literal alone would stop before the NUL.
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), std::string("Eone\n\0", 6));
  EXPECT_FALSE(exists(errfile));
}

TEST_F(Support, WindowsComeFromTheBundleNib) {
  PlatformUiWindow *w = create_window_from_nib("test", "Ask");
  ASSERT_NE(w, nullptr);
  PlatformUiControl *c = nullptr;
  EXPECT_EQ(get_control(w, platform_ui_code("err "), 1, &c), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->text, "old text");
  // The window has 'err ' with id 1 but not with id 2. c still points to the control found before,
  // so this also checks that a failed lookup sets the pointer to null.
  EXPECT_EQ(get_control(w, platform_ui_code("err "), 2, &c), 0);
  EXPECT_EQ(c, nullptr);
  platform_ui_window_dispose(w);
  // Nothing is returned here, so success is seen only from the error count staying at 0.
  set_menu_bar_from_nib("test", "Main Menu");
  EXPECT_EQ(global_error_count, 0);
}

TEST_F(Support, ANibAnotherUserMayChangeIsNotRead) {
  // Checked at each reading, as when the program started: the nib and its
  // folders inside the bundle; the bundle with its way from "/" once for
  // each bundle (a fresh one for each case here).
  std::string resources = bundle + "/Contents/Resources";
  std::string nib = resources + "/test.nib";
  std::string fresh = root + "/Fresh.app", fresh2 = root + "/Fresh2.app";
  for (const std::string &b : {fresh, fresh2})
    make_file(b + "/Contents/Resources/test.nib", read_text(nib));
  struct Case {
    std::string bundle, path;  // the bundle, and what in it is opened to all
    mode_t mode;
    std::string why;
  } cases[] = {
      {bundle, nib, 0666, "other users may write the file " + nib},
      {bundle, resources, 0777, "other users may write the folder " + resources},
      {bundle, bundle + "/Contents", 0777,
       "other users may write the folder " + bundle + "/Contents"},
      {fresh, fresh, 0777, "other users may write the bundle " + fresh},
      {fresh2, root, 0777,
       "other users may write the folder " + root + " above the bundle " + fresh2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    platform_bundle_set_dir(c.bundle);
    struct stat before;
    // The mode is noted before the change so that it can be put back exactly.
    ASSERT_EQ(stat(c.path.c_str(), &before), 0);
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    global_error_count = 0;
    vztest::capture_stderr();
    EXPECT_EQ(create_window_from_nib("test", "Ask"), nullptr);
    EXPECT_EQ(vztest::captured_stderr(), "create_window: Can't open nib test: " + c.why + ".\n");
    EXPECT_EQ(global_error_count, 1);
    // Each case must have one fault only, or the message could name a folder left open by an
    // earlier case. The mask 07777 keeps the permission bits and drops the file type, which
    // st_mode also holds.
    ASSERT_EQ(chmod(c.path.c_str(), before.st_mode & 07777), 0);
  }
  // With the modes back in place the first bundle opens again, so the refusals came from the modes
  // and a refusal does not stick to a bundle.
  platform_bundle_set_dir(bundle);
  PlatformUiWindow *w = create_window_from_nib("test", "Ask");
  EXPECT_NE(w, nullptr);
  platform_ui_window_dispose(w);
}

TEST_F(Support, MissingNibOrWindowIsReportedOnce) {
  struct Case {
    const char *nib, *window, *message;
  } cases[] = {
      {"nothere", "Ask", "create_window: Can't open nib nothere, stat=-10960.\n"},
      {"test", "Gone", "Can't create window Gone from our bundle nib, stat=-10962.\n"},
  };
  for (const Case &c : cases) {
    // Reset for each case, so that a count of 1 means this one failure was reported once, not by
    // both the nib and the window step.
    global_error_count = 0;
    vztest::capture_stderr();
    EXPECT_EQ(create_window_from_nib(c.nib, c.window), nullptr);
    EXPECT_EQ(vztest::captured_stderr(), c.message);
    EXPECT_EQ(global_error_count, 1);
  }
  struct MenuCase {
    const char *nib, *menu, *message;
  } menus[] = {
      {"nothere", "Main Menu", "set_menu_bar: Can't open nib nothere, stat=-10960.\n"},
      {"test", "Other", "Can't set menu bar Other from our bundle nib, stat=-10962.\n"},
  };
  for (const MenuCase &c : menus) {
    global_error_count = 0;
    vztest::capture_stderr();
    set_menu_bar_from_nib(c.nib, c.menu);
    EXPECT_EQ(vztest::captured_stderr(), c.message);
    EXPECT_EQ(global_error_count, 1);
  }
  // When the nib itself cannot be opened, every name asked for counts as missing: two names give
  // 2, although "Ask" is in the usual test nib.
  platform_bundle_set_dir(root + "/NoSuch.app");
  vztest::capture_stderr();
  static const char *const names[] = {"Ask", "Other"};
  EXPECT_EQ(check_nib_windows("test", names, 2), 2);
  vztest::captured_stderr();
}

TEST_F(Support, CheckNibWindowsNamesEachMissingWindow) {
  static const char *const names[] = {"Ask", "Gone", "Away"};
  vztest::capture_stderr();
  // The result is the number of missing windows, 2 of the 3 here, and one error is reported for
  // each. The search goes on after the first missing one, so "Away" is named too.
  EXPECT_EQ(check_nib_windows("test", names, 3), 2);
  std::string err = vztest::captured_stderr();
  EXPECT_NE(err.find("window Gone"), std::string::npos);
  EXPECT_NE(err.find("window Away"), std::string::npos);
  EXPECT_EQ(global_error_count, 2);
}

TEST_F(Support, ModalWindowRunsSetupAndIgnoresUnknownCommands) {
  // Four commands are queued but only three should be used: 'zzzz' and 7 leave the window open,
  // and the first ok closes it. The second ok stays behind, so a loop that ran on after closing
  // would use it up and the last check would fail.
  platform_ui_set_script("command 'zzzz'\ncommand 7\ncommand ok\ncommand ok\n");
  g_seen.clear();
  PlatformUiWindow *w = create_window_from_nib("test", "Ask");
  vztest::capture_stderr();
  // The cast is there only because the data parameter is a plain void pointer. put_text reads the
  // string and does not change it.
  EXPECT_EQ(run_modal_window(w, put_text, const_cast<char *>("new text"), recording_handler), 1);
  std::string trace = vztest::captured_stderr();
  // Two commands the handler does not know left the loop running.
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{platform_ui_code("zzzz"), 7, kPlatformUiCommandOK}));
  EXPECT_NE(trace.find("text 'err ' 1: new text"), std::string::npos);
  EXPECT_FALSE(platform_ui_input_exhausted());
}

TEST_F(Support, ModalWindowDeclinesWhenAnswersRunOut) {
  platform_ui_set_script("");
  g_seen.clear();
  vztest::capture_stderr();
  EXPECT_EQ(run_modal_window(create_window_from_nib("test", "Ask"), nullptr, nullptr,
                             recording_handler),
            0);
  vztest::captured_stderr();
  // With no answers left, the loop hands the handler the 'not!' command, and the handler ends the
  // window with 0. Running out thus counts as a refusal and not as consent, and the loop does not
  // wait for input.
  EXPECT_EQ(g_seen, std::vector<uint32_t>{kPlatformUiCommandNot});
  EXPECT_TRUE(platform_ui_input_exhausted());
}

TEST_F(Support, NullWindowIsDeclinedAndReported) {
  // An ok is waiting in the script, so a result of 0 shows that a null window is declined without
  // taking that answer.
  platform_ui_set_script("command ok\n");
  vztest::capture_stderr();
  EXPECT_EQ(run_modal_window(nullptr, nullptr, nullptr, recording_handler), 0);
  EXPECT_NE(vztest::captured_stderr().find("no window"), std::string::npos);
  EXPECT_EQ(global_error_count, 1);
}

// Button 1 gives 1 and button 2 gives 0. A script that has run out also gives 0, the same as
// choosing to quit.
TEST_F(Support, ErrorDialogAnswersOneForOKAndZeroForQuit) {
  struct Case {
    const char *answers;
    int result;
  } cases[] = {{"alert 1\n", 1}, {"alert 2\n", 0}, {"", 0}};
  for (const Case &c : cases) {
    platform_ui_set_script(c.answers);
    vztest::capture_stderr();
    EXPECT_EQ(show_error_dialog("Disk full"), c.result) << c.answers;
    std::string err = vztest::captured_stderr();
    // rfind with position 0 can match only at the start, so this checks that the report is written
    // before the alert is shown and its trace printed.
    EXPECT_EQ(err.rfind("Disk full\n", 0), 0u) << err;
    EXPECT_NE(err.find("alert \"Vazadara Installer Error\": Disk full"), std::string::npos);
  }
  // Each dialog also goes through the error file, which is not cleared between the cases, hence
  // three equal lines.
  EXPECT_EQ(read_text(errfile), "Disk full\nDisk full\nDisk full\n");
}

TEST_F(Support, PathQuestions) {
  std::string dir = root + "/d", empty = root + "/empty", full = root + "/full";
  make_dirs(dir);
  write_text(empty, "");
  write_text(full, "12345");
  struct Case {
    std::string path;
    int exists, is_dir, is_file, size;
  } cases[] = {
      {dir, 1, 1, 0, 0}, {empty, 1, 0, 1, 0}, {full, 1, 0, 1, 5}, {root + "/none", 0, 0, 0, 0}, {"", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(exists_p(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(is_dir_p(c.path.c_str()), c.is_dir) << c.path;
    EXPECT_EQ(is_file_p(c.path.c_str()), c.is_file) << c.path;
    // The size is 0 for a folder and for a missing path as well as for an empty file, so 0 alone
    // does not tell these apart.
    EXPECT_EQ(file_size(c.path.c_str()), c.size) << c.path;
  }
  // Starts at a value that is neither yes nor no, so finding 1 proves that get_path_info wrote the
  // flag.
  int flag = -1;
  EXPECT_EQ(get_path_info(dir.c_str(), &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(global_error_count, 0);  // the questions never report
}

TEST_F(Support, GlobEscapeKeepsTheRootLiteral) {
  // Each character with a meaning in a glob pattern gets a backslash, and so does the backslash
  // itself. The slash stays bare, since it separates the parts of the path.
  EXPECT_EQ(installer_glob_escape("/a*b?[c]{d}~e\\"), "/a\\*b\\?\\[c\\]\\{d\\}\\~e\\\\");
  // Slashes at the end of the root are dropped before joining: "/x/y//" and "/tmp/f" give
  // "/x/y/tmp/f". With the variable unset, the path comes back unchanged.
  vztest::ScopedEnv root_env("VAZADARA_INSTALL_ROOT", "/x/y//");
  EXPECT_EQ(installer_path("/tmp/f"), "/x/y/tmp/f");
  root_env.set(std::nullopt);
  EXPECT_EQ(installer_path("/tmp/f"), "/tmp/f");
}

TEST(Shown, ControlCharactersAndBrokenBytesAreEscaped) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"/Applications/Shake4/shake.app", "/Applications/Shake4/shake.app"},
      {"", ""},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x85\xc2\x9b", "\\u0085\\u009b"},               // C1 controls
      {"\xe2\x80\xa8\xe2\x80\xae\xe2\x81\xa6", "\\u2028\\u202e\\u2066"},  // separators, direction
      {"\xc0\xaf", "\\xc0\\xaf"},                            // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // a surrogate
      {"\xe2\x82", "\\xe2\\x82"},                            // cut short
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},          // beyond U+10FFFF
  };
  for (const Case &c : cases) EXPECT_EQ(installer_shown(c.text), c.shown) << c.shown;
  for (const PlantedName &n : kPlantedNames) EXPECT_EQ(installer_shown(n.name), n.shown) << n.shown;
}

TEST_F(Support, ErrorFilePlantsAreNeitherFollowedNorWritten) {
  // Whatever stands at the error file's name and was not made by this
  // process, a link in place of its folder, another user's folder above the
  // root: a report reaches standard error only, and the file a plant leads
  // to keeps its text and its mode.
  bool skipped = false;
  for (const PlantCase &p : kPlants) {
    if (!p.written_too) continue;
    SCOPED_TRACE(p.what);
    new_root();
    // new_root() changes root, so the path made in SetUp would still point into the previous one.
    errfile = root + "/tmp/vazadara-install-errs.txt";
    make_victim();
    int planted = put_plant(p.plant, errfile, kPlantedText);
    // 77 means the plant could not be made with the rights at hand. The case is passed over and
    // remembered, because GTEST_SKIP returns from the test at once and would drop the remaining
    // cases.
    if (planted == 77) {
      skipped = true;
      continue;
    }
    ASSERT_EQ(planted, 0);
    vztest::capture_stderr();
    error("report");
    EXPECT_EQ(vztest::captured_stderr(), "report\n");
    EXPECT_FALSE(installer_append_error_file("more\n"));
    expect_victim_kept();
    // Here the planted file stands at the error file's own name, so its text must be checked as
    // well as the victim's.
    if (p.plant == Plant::kOtherUsersFile) {
      EXPECT_EQ(read_text(errfile), kPlantedText);
    }
  }
  if (skipped) GTEST_SKIP() << "cannot switch to another user (uid 65534) for its file";
}

TEST_F(Support, ErrorFileFolderIsReachedWithoutALinkInTheUsersOwnRoot) {
  // The root's "tmp" is a link to a folder of the user's only: nothing is
  // made there.
  std::string private_dir = root + "/private";
  make_dirs(private_dir);
  chmod(private_dir.c_str(), 0700);
  // rmdir removes only an empty folder, so this also requires that nothing has been written to tmp
  // yet.
  ASSERT_EQ(rmdir((root + "/tmp").c_str()), 0);
  ASSERT_EQ(symlink(private_dir.c_str(), (root + "/tmp").c_str()), 0);
  vztest::capture_stderr();
  error("report");
  EXPECT_EQ(vztest::captured_stderr(), "report\n");
  EXPECT_FALSE(installer_append_error_file("more\n"));
  EXPECT_FALSE(exists(private_dir + "/vazadara-install-errs.txt"));
  EXPECT_EQ(global_error_count, 1);
  // Run as root, an install root of another user's is not written in.
  unlink((root + "/tmp").c_str());
  make_dirs(root + "/tmp");
  // Only root may give a folder to another user, so the second half needs root's rights. The
  // checks above have already run, and their failures still count.
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: another user's root is not refused";
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  vztest::capture_stderr();
  error("report");
  vztest::captured_stderr();
  EXPECT_FALSE(installer_append_error_file("more\n"));
  EXPECT_FALSE(exists(errfile));
  std::string why;
  EXPECT_EQ(installer_open_root(&why), -1);
  EXPECT_EQ(why, "it is owned by another user (uid 65534)");
  // The same root is accepted once its owner is right again, so the refusal is decided at each
  // opening and not remembered.
  ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
  int fd = installer_open_root(&why);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  error("written now");
  // Only the last report is in the file. The ones refused earlier are not kept back and written
  // later.
  EXPECT_EQ(read_text(errfile), "written now\n");
}

// Paths are taken relative to an open folder. Empty parts are passed over, so "a//b/" opens a/b
// and "" opens the starting folder itself. A link is refused in the middle or at the end, and ".."
// is refused with EINVAL even where it would lead back inside.
TEST_F(Support, FoldersBelowAreOpenedStepByStepWithoutLinks) {
  make_dirs(root + "/a/b/c");
  make_file(root + "/a/file");
  ASSERT_EQ(symlink((root + "/a/b").c_str(), (root + "/a/link").c_str()), 0);
  int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  struct Case {
    const char *rel;
    int err;  // 0: opened
  } cases[] = {{"a/b/c", 0}, {"a//b/", 0}, {"", 0},          {"a/link/c", ELOOP},
               {"a/link", ELOOP}, {"a/file", ENOTDIR}, {"a/../a", EINVAL}, {"a/none", ENOENT}};
  for (const Case &c : cases) {
    // Cleared so that the code of an earlier failure cannot be taken for this one's.
    errno = 0;
    int fd = installer_open_folder_below(root_fd, c.rel);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.err) << c.rel;
    if (fd >= 0) close(fd);
  }
  // The function leaves the starting descriptor open: it serves all the cases and is closed here
  // by its owner.
  close(root_fd);
  EXPECT_EQ(installer_why(ELOOP), "it is a link, which is not followed");
}

TEST_F(Support, TheRootIsRefusedWhenAFolderOnItsWayMayChange) {
  // Each case changes a fresh root's surroundings; the root is then opened
  // or refused with the words given ("" for opened). ABOVE and ROOT stand
  // for the folders.
  struct Case {
    const char *what;
    bool on_root;                  // the mode is the root's, else its folder's
    mode_t mode;                   // 0: a change below instead
    std::function<bool()> change;  // false when it needs root's rights
    std::string why;
  };
  // The modes 0777 and 01777 differ by the sticky bit. With it, others may add names to a folder
  // but not rename or remove entries that are not theirs, so they cannot replace the root; this is
  // why the shared cases open and the plain writable ones do not. The lambdas capture this and
  // read root and above when they are called, so they act on the current case's folders.
  const Case cases[] = {
      {"the folder above is writable by all", false, 0777, nullptr,
       "other users may write the folder ABOVE above it"},
      {"the folder above is writable by its group", false, 0775, nullptr,
       "other users may write the folder ABOVE above it"},
      {"the folder above is shared as /tmp is", false, 01777, nullptr, ""},
      {"the root is writable by all", true, 0777, nullptr, "other users may write it"},
      {"the root is shared as /tmp is", true, 01777, nullptr, ""},
      {"the folder above is another user's", false, 0, [this] {
         return chown(above.c_str(), 65534, 65534) == 0;
       }, "the folder ABOVE above it is owned by another user (uid 65534)"},
      {"the root is named through a link of the user's", false, 0, [this] {
         setenv("VAZADARA_INSTALL_ROOT", (above + "/link").c_str(), 1);
         return symlink("root", (above + "/link").c_str()) == 0;
       }, ""},
      {"the root is named through another user's link", false, 0, [this] {
         setenv("VAZADARA_INSTALL_ROOT", (above + "/link").c_str(), 1);
         // The folder is made sticky and shared first, a state that is accepted by itself, so the
         // refusal can only come from the owner of the link.
         return chmod(above.c_str(), 01777) == 0 &&
                symlink(root.c_str(), (above + "/link").c_str()) == 0 &&
                lchown((above + "/link").c_str(), 65534, 65534) == 0;
       }, "the link ABOVE/link on its way is owned by another user (uid 65534)"},
      {"another folder was put at the root's name", false, 0, [this] {
         // The old folder is moved aside and not removed, so the new one at the same name is
         // certain to have a different inode number.
         return rename(root.c_str(), (root + ".away").c_str()) == 0 &&
                mkdir(root.c_str(), 0755) == 0;
       }, "it is no longer the folder the installer started with (another was put in its place)"},
  };
  bool skipped = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    new_root();
    // Taken before the change, so that the opened descriptor can be compared with the folder that
    // was there at first.
    struct stat root_st;
    ASSERT_EQ(stat(root.c_str(), &root_st), 0);
    // A mode other than 0 is applied with chmod; otherwise the case's own change runs. Failure is
    // accepted only without root's rights, where the case is skipped. For root it is a real
    // failure.
    if (c.mode ? chmod((c.on_root ? root : above).c_str(), c.mode) != 0 : !c.change()) {
      ASSERT_NE(geteuid(), 0u) << strerror(errno);
      skipped = true;
      continue;
    }
    std::string why = c.why;
    // Puts the real paths into the expected words, which could not be written in the table because
    // new_root() makes them for each case.
    for (auto [word, path] : {std::pair<std::string, std::string>{"ABOVE", above}, {"ROOT", root}})
      for (size_t at; (at = why.find(word)) != std::string::npos;)
        why.replace(at, word.size(), path);
    std::string said;
    errno = 0;
    int fd = installer_open_root(&said);
    if (why.empty()) {
      ASSERT_GE(fd, 0) << said;
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      EXPECT_EQ(st.st_ino, root_st.st_ino);  // the root itself
      close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, EPERM);
      EXPECT_EQ(said, why);
    }
    chmod(above.c_str(), 0755);
  }
  if (skipped) GTEST_SKIP() << "not run as root: another user's folders cannot be made";
}

TEST_F(Support, TheRootAnotherPassOpenedIsTheOnlyOneTaken) {
  int fd = installer_open_root();
  ASSERT_GE(fd, 0);
  close(fd);
  std::string identity = installer_root_identity();
  struct stat st;
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  // The identity is the device number and the inode number in decimal, joined by a colon. Together
  // they name one folder, whatever path leads to it.
  EXPECT_EQ(identity, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  // Another folder's identity: the root is refused.
  EXPECT_TRUE(installer_expect_root_identity(std::to_string(st.st_dev) + ":" +
                                             std::to_string(st.st_ino + 1)));
  std::string why;
  EXPECT_EQ(installer_open_root(&why), -1);
  EXPECT_EQ(why, "it is no longer the folder the installer started with (another was put in its "
                 "place)");
  // Just two whole decimal numbers are accepted: "12" has no second one, "1:2:3" has one too many,
  // and "1:2x" has something left after the number.
  for (const char *bad : {"", "12", "1:2:3", "a:b", "1:2x"})
    EXPECT_FALSE(installer_expect_root_identity(bad)) << bad;
  // The expected identity can be replaced. Giving the true one back lets the same root open again
  // after the refusal above.
  EXPECT_TRUE(installer_expect_root_identity(identity));
  fd = installer_open_root();
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST_F(Support, AFolderIsReachedByLinksNoOtherUserCouldHavePut) {
  // installer_open_folder follows a link only where no other user could
  // have put it or changed it.
  make_dirs(root + "/a/b");
  make_dirs(root + "/shared");
  make_dirs(root + "/open");
  ASSERT_EQ(chmod((root + "/shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod((root + "/open").c_str(), 0777), 0);
  // All four links lead to the same folder, so the results differ only by who owns the link and
  // who may write the folder holding it.
  for (const char *link : {"/own", "/shared/own", "/open/own", "/shared/other"})
    ASSERT_EQ(symlink((root + "/a").c_str(), (root + link).c_str()), 0);
  // Without root's rights the link stays the user's own, and the table below then expects it to be
  // followed. The other cases are checked either way, and the skip is reported only at the end.
  bool other = lchown((root + "/shared/other").c_str(), 65534, 65534) == 0;
  struct Case {
    std::string path, why;  // "" for opened
  } cases[] = {
      {root + "/own/b", ""},
      {root + "/shared/own/b", ""},
      {root + "/open/own/b",
       "other users may write the folder holding the link " + root + "/open/own"},
      {root + "/shared/other/b",
       other ? "the link " + root + "/shared/other on its way is owned by another user (uid 65534)"
             : ""},
      {root + "/a/../a/./b", ""},
      {root + "/none/b", "No such file or directory"},
  };
  // Unlike installer_open_folder_below, this function accepts "." and ".." in a path. A folder
  // that is missing gives the system's own error text and not a refusal.
  for (const Case &c : cases) {
    std::string why;
    errno = 0;
    int fd = installer_open_folder(c.path, &why);
    EXPECT_EQ(fd >= 0, c.why.empty()) << c.path << ": " << why;
    EXPECT_EQ(why, c.why) << c.path;
    if (fd >= 0) close(fd);
  }
  // A name without a folder is taken from the current folder.
  vztest::ScopedCwd here(root + "/own");
  int fd = installer_open_folder("b");
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  if (!other) GTEST_SKIP() << "not run as root: another user's link cannot be made";
}
