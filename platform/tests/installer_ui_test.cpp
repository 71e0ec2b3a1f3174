// The installers' stand-ins: bundle folders, nib windows, modal loops driven
// by an answer script, alerts, the file chooser, and administrator rights.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/installer_ui.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/scratch.h"

namespace {

// A scratch folder of this test's own.
class Scratch : public testing::Test {
 protected:
  void SetUp() override {
    dir = vztest::temp_folder("vz-ui-test-");
    ASSERT_FALSE(dir.empty());
    platform_ui_reset();
  }
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) remove(it->c_str());
    rmdir(dir.c_str());
    platform_ui_reset();
  }
  std::string clearing_pkexec();
  void mkdirs(const std::string &rel) {
    std::string p = dir;
    size_t i = 0;
    while (i < rel.size()) {
      size_t s = rel.find('/', i);
      if (s == std::string::npos) s = rel.size();
      p += "/" + rel.substr(i, s - i);
      if (mkdir(p.c_str(), 0755) == 0) made.push_back(p);
      i = s + 1;
    }
  }
  void file(const std::string &rel, const std::string &text) {
    std::ofstream(dir + "/" + rel) << text;
    made.push_back(dir + "/" + rel);
  }
  // A bundle "B.app" with the nib "n" holding `text`.
  std::string bundle_with_nib(const std::string &text) {
    mkdirs("B.app/Contents/Resources");
    file("B.app/Contents/Resources/n.nib", text);
    return dir + "/B.app";
  }

  std::string dir;
  std::vector<std::string> made;
};

const char *kNib =
    "# a test nib\n"
    "menubar Main Menu\n"
    "window Ask\n"
    "  text 'msg ' 1 Two\\nlines\n"
    "  button 'ok  ' Go\n"
    "  button 'not!' Stop\n"
    "window Empty\n";

// What a handler saw; closes on 'ok  ' and 'not!'.
struct Seen {
  PlatformUiWindow *window;
  std::vector<uint32_t> commands;
};
int handler(uint32_t command, void *data) {
  Seen *s = static_cast<Seen *>(data);
  s->commands.push_back(command);
  if (command == kPlatformUiCommandOK || command == kPlatformUiCommandNot)
    platform_ui_quit_modal(s->window);
  return 0;
}

}  // namespace

using InstallerBundle = Scratch;
using InstallerUi = Scratch;
using InstallerAuth = Scratch;

TEST_F(InstallerBundle, FolderAndResources) {
  // The test program sits in no bundle: its folder is its bundle.
  std::string exe = platform_bundle_executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(platform_bundle_dir(), exe.substr(0, exe.rfind('/')));
  std::string b = bundle_with_nib(kNib);
  platform_bundle_set_dir(b);
  EXPECT_EQ(platform_bundle_dir(), b);
  EXPECT_EQ(platform_bundle_resource(b, "n.nib"), b + "/Contents/Resources/n.nib");
  EXPECT_EQ(platform_bundle_resource(b, "none.nib"), "");
  EXPECT_EQ(platform_bundle_resource(b, "../Resources/n.nib"), "");
  platform_bundle_set_dir("");
  EXPECT_EQ(platform_bundle_dir(), exe.substr(0, exe.rfind('/')));
}

TEST_F(InstallerUi, NibWindowsAndMenuBars) {
  std::string b = bundle_with_nib(kNib);
  PlatformUiNib *nib = nullptr;
  EXPECT_EQ(platform_ui_nib_open(b, "missing", &nib), kPlatformUiCantFindNibFile);
  EXPECT_EQ(nib, nullptr);
  ASSERT_EQ(platform_ui_nib_open(b, "n", &nib), 0);
  EXPECT_EQ(platform_ui_menu_bar_from_nib(nib, "Main Menu"), 0);
  EXPECT_EQ(platform_ui_menu_bar_from_nib(nib, "Other"), kPlatformUiCantFindObject);
  PlatformUiWindow *w = nullptr;
  EXPECT_EQ(platform_ui_window_from_nib(nib, "Gone", &w), kPlatformUiCantFindObject);
  EXPECT_EQ(w, nullptr);
  ASSERT_EQ(platform_ui_window_from_nib(nib, "Ask", &w), 0);
  platform_ui_nib_dispose(nib);  // the window outlives its nib
  ASSERT_EQ(w->controls.size(), 3u);
  PlatformUiControl *text = platform_ui_find_control(w, platform_ui_code("msg "), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "Two\nlines");
  EXPECT_EQ(w->controls[1]->kind, PlatformUiControl::kButton);
  EXPECT_EQ(w->controls[1]->command, kPlatformUiCommandOK);
  EXPECT_EQ(w->controls[2]->text, "Stop");
  EXPECT_EQ(platform_ui_find_control(w, platform_ui_code("msg "), 2), nullptr);
  EXPECT_EQ(platform_ui_set_control_text(nullptr, "x"), kPlatformUiParamErr);
  platform_ui_window_dispose(w);
}

TEST_F(InstallerUi, NoLinkBelowTheBundleFolderIsFollowed) {
  // The nib itself, or a folder on its way inside the bundle, a link to a
  // good nib elsewhere: neither is read, nor named as a resource.
  mkdirs("elsewhere/Resources");
  file("elsewhere/Resources/n.nib", kNib);
  std::string elsewhere = dir + "/elsewhere";
  struct Case {
    const char *what;
    std::string link, target;  // below the scratch folder, and where it leads
    int status;
  } cases[] = {
      {"the nib", "B.app/Contents/Resources/n.nib", elsewhere + "/Resources/n.nib",
       kPlatformUiParamErr},
      {"Resources", "B.app/Contents/Resources", elsewhere + "/Resources",
       kPlatformUiCantFindNibFile},
      {"Contents", "B.app/Contents", elsewhere, kPlatformUiCantFindNibFile},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // What the case before made (a link, or an empty folder) goes first.
    for (const char *old : {"/Contents/Resources/n.nib", "/Contents/Resources", "/Contents"})
      remove((dir + "/B.app" + old).c_str());
    mkdirs(c.link.substr(0, c.link.rfind('/')));
    std::string link = dir + "/" + c.link;
    ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
    std::string b = dir + "/B.app";
    PlatformUiNib *nib = nullptr;
    EXPECT_EQ(platform_ui_nib_open(b, "n", &nib), c.status);
    EXPECT_EQ(nib, nullptr);
    platform_ui_nib_dispose(nib);
    EXPECT_EQ(platform_bundle_resource(b, "n.nib"), "");
    remove(link.c_str());
  }
  // Read from a file the caller opened.
  int fd = open((elsewhere + "/Resources/n.nib").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PlatformUiNib *nib = nullptr;
  EXPECT_EQ(platform_ui_nib_read(fd, &nib), 0);
  close(fd);
  EXPECT_EQ(platform_ui_menu_bar_from_nib(nib, "Main Menu"), 0);
  platform_ui_nib_dispose(nib);
  int folder = open(elsewhere.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  nib = nullptr;
  EXPECT_EQ(platform_ui_nib_read(folder, &nib), kPlatformUiParamErr);
  EXPECT_EQ(nib, nullptr);
  close(folder);
}

TEST_F(InstallerUi, MalformedNibIsRefused) {
  for (const char *text : {"window W\nbutton ok Go\n", "text 'msg ' 1 before any window\n",
                           "frobnicate\n"}) {
    std::string b = bundle_with_nib(text);
    PlatformUiNib *nib = nullptr;
    EXPECT_EQ(platform_ui_nib_open(b, "n", &nib), kPlatformUiParamErr) << text;
    EXPECT_EQ(nib, nullptr);
  }
}

TEST_F(InstallerUi, ScriptDrivesTheModalLoop) {
  platform_ui_set_script(
      "# answers\n"
      "\n"
      "command 'zz  '\n"
      "check 4\n"          // no such box: ignored
      "alert 1\n"          // no alert is up: ignored
      "check 0\n"          // toggles the box and sends its command
      "command 250\n"
      "command ok\n"
      "command ok\n");     // left for later
  PlatformUiWindow *w = platform_ui_window_create("W");
  PlatformUiControl *box = platform_ui_add_check_box(w, "/x", 60, 18, 88, 520);
  box->id = 0;
  box->command = 100;
  Seen seen{w, {}};
  platform_ui_set_command_handler(w, handler, &seen);
  vztest::capture_stderr();
  EXPECT_EQ(platform_ui_run_modal(w), 0);
  std::string trace = vztest::captured_stderr();
  EXPECT_EQ(seen.commands,
            (std::vector<uint32_t>{platform_ui_code("zz  "), 100, 250, kPlatformUiCommandOK}));
  EXPECT_EQ(box->value, 0);
  EXPECT_NE(trace.find("check 0 [x] /x"), std::string::npos);
  EXPECT_NE(trace.find("check 0 [ ] /x"), std::string::npos);
  EXPECT_FALSE(platform_ui_input_exhausted());
  // The second run takes the answer left over, the third runs out.
  seen.commands.clear();
  vztest::capture_stderr();
  platform_ui_run_modal(w);
  platform_ui_run_modal(w);
  vztest::captured_stderr();
  EXPECT_EQ(seen.commands, (std::vector<uint32_t>{kPlatformUiCommandOK, kPlatformUiCommandNot}));
  EXPECT_TRUE(platform_ui_input_exhausted());
  platform_ui_window_dispose(w);
}

TEST_F(InstallerUi, RunningOutEndsTheLoopEvenIfTheHandlerWillNot) {
  platform_ui_set_script("");
  PlatformUiWindow *w = platform_ui_window_create("Stubborn");
  platform_ui_set_command_handler(w, [](uint32_t, void *) { return 0; }, nullptr);
  vztest::capture_stderr();
  EXPECT_EQ(platform_ui_run_modal(w), 0);
  vztest::captured_stderr();
  platform_ui_window_dispose(w);
}

TEST_F(InstallerUi, AlertsAnswerTheirButtons) {
  struct Case {
    const char *script, *cancel;
    int button;
  } cases[] = {
      {"alert 1\n", "Quit", 1},
      {"alert 2\n", "Quit", 2},
      {"alert 2\nalert 3\nalert 1\n", "", 1},  // no button 2 or 3: taken as no answer
      {"", "Quit", 2},                          // nothing left: cancel
      {"", "", 1},                              // nothing left, no cancel button
  };
  for (const Case &c : cases) {
    platform_ui_set_script(c.script);
    vztest::capture_stderr();
    EXPECT_EQ(platform_ui_run_alert("Title", "Message", "OK", c.cancel), c.button) << c.script;
    std::string trace = vztest::captured_stderr();
    EXPECT_NE(trace.find("alert \"Title\": Message"), std::string::npos);
  }
}

TEST_F(InstallerUi, ChooserKeepsToItsFilter) {
  auto only_dirs = [](const std::string &p, void *) { return p.back() == '/'; };
  struct Case {
    const char *script;
    int status;
    const char *path;
  } cases[] = {
      {"choose /a/dir/\n", 0, "/a/dir/"},
      {"choose /a/file\n", kPlatformUiParamErr, ""},
      {"choose\n", kPlatformUiUserCanceled, ""},
      {"command ok\nchoose /b/\n", 0, "/b/"},
      {"", kPlatformUiUserCanceled, ""},
  };
  for (const Case &c : cases) {
    platform_ui_set_script(c.script);
    std::string path = "junk";
    vztest::capture_stderr();
    EXPECT_EQ(platform_ui_choose_item(only_dirs, nullptr, &path), c.status) << c.script;
    vztest::captured_stderr();
    EXPECT_EQ(path, c.path);
  }
}

TEST_F(InstallerUi, ScriptFileFromTheEnvironment) {
  file("answers", "command ok\n");
  vztest::ScopedEnv script("VAZADARA_UI_SCRIPT", dir + "/answers");
  platform_ui_reset();
  PlatformUiWindow *w = platform_ui_window_create("W");
  Seen seen{w, {}};
  platform_ui_set_command_handler(w, handler, &seen);
  vztest::capture_stderr();
  platform_ui_run_modal(w);
  // A script that cannot be read, or a folder, gives no answers at all.
  script.set(dir + "/none");
  platform_ui_reset();
  platform_ui_run_modal(w);
  mkdirs("folder");
  script.set(dir + "/folder");
  platform_ui_reset();
  platform_ui_run_modal(w);
  std::string err = vztest::captured_stderr();
  EXPECT_EQ(seen.commands, (std::vector<uint32_t>{kPlatformUiCommandOK, kPlatformUiCommandNot,
                                                  kPlatformUiCommandNot}));
  EXPECT_NE(err.find("ui: can't read the answer script " + dir + "/none: No such file"),
            std::string::npos) << err;
  EXPECT_NE(err.find("ui: can't read the answer script " + dir + "/folder: it is a folder\n"),
            std::string::npos) << err;
  platform_ui_window_dispose(w);
}

TEST_F(InstallerUi, WhatTheUserTypedIsTracedEscaped) {
  // Answers that answer nothing, or name what the chooser hides, are shown
  // in the trace with their control characters escaped.
  const std::string raw = "\x1b[1A\x1b[2K\r\xc2\x9b" "2J\xe2\x80\xae";
  const std::string shown = "\\x1b[1A\\x1b[2K\\r\\u009b2J\\u202e";
  platform_ui_set_script("choose /a" + raw + "\n"  // no answer to an alert
                         "frob" + raw + "\n"        // no answer at all
                         "alert 1\n"
                         "choose /b" + raw + "\n"   // no answer to a window
                         "command ok\n"
                         "choose /c" + raw + "\n"); // hidden by the chooser
  vztest::capture_stderr();
  EXPECT_EQ(platform_ui_run_alert("Title", "Message", "OK", "Quit"), 1);
  PlatformUiWindow *w = platform_ui_window_create("W");
  Seen seen{w, {}};
  platform_ui_set_command_handler(w, handler, &seen);
  platform_ui_run_modal(w);
  platform_ui_window_dispose(w);
  std::string path;
  EXPECT_EQ(platform_ui_choose_item([](const std::string &, void *) { return false; }, nullptr,
                                    &path),
            kPlatformUiParamErr);
  std::string trace = vztest::captured_stderr();
  for (const std::string &said :
       {"ui: \"choose /a" + shown + "\" does not answer this alert", "is no answer: frob" + shown,
        "ui: \"choose /b" + shown + "\" does not answer a window",
        "ui: the chooser does not offer /c" + shown})
    EXPECT_NE(trace.find(said), std::string::npos) << said << "\n" << trace;
  for (const char *c : {"\x1b", "\r", "\xc2\x9b", "\xe2\x80\xae"})
    EXPECT_EQ(trace.find(c), std::string::npos) << platform_shown(c);
}

TEST_F(InstallerUi, NibsAreRegularFilesReadWithinABound) {
  // A nib is refused, without waiting and without taking all memory, when
  // it is a pipe, a device, a folder, or longer than the bound.
  std::string b = bundle_with_nib(kNib);
  std::string nib_path = b + "/Contents/Resources/n.nib";
  auto opens = [&](int *status) {
    PlatformUiNib *nib = nullptr;
    *status = platform_ui_nib_open(b, "n", &nib);
    platform_ui_nib_dispose(nib);
    return nib != nullptr;
  };
  int status = 0;
  EXPECT_TRUE(opens(&status));
  // Comments up to the bound are a nib; a byte more is not.
  std::string comments(kPlatformUiMaxNibBytes - std::string(kNib).size(), '#');
  comments.back() = '\n';
  file("B.app/Contents/Resources/n.nib", comments + kNib);
  EXPECT_TRUE(opens(&status)) << status;
  file("B.app/Contents/Resources/n.nib", "#" + comments + kNib);
  EXPECT_FALSE(opens(&status));
  EXPECT_EQ(status, kPlatformUiParamErr);
  remove(nib_path.c_str());
  ASSERT_EQ(mkdir(nib_path.c_str(), 0755), 0);
  EXPECT_FALSE(opens(&status));
  EXPECT_EQ(status, kPlatformUiParamErr);
  rmdir(nib_path.c_str());
  ASSERT_EQ(symlink("/dev/null", nib_path.c_str()), 0);
  EXPECT_FALSE(opens(&status));
  EXPECT_EQ(status, kPlatformUiParamErr);
  remove(nib_path.c_str());
  // A pipe nobody writes, and a device without end: in a child process,
  // whose alarm ends a wait that should not be.
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    bool refused = true;
    if (mkfifo(nib_path.c_str(), 0600) != 0) _exit(3);
    int s = 0;
    refused = !opens(&s) && s == kPlatformUiParamErr;
    remove(nib_path.c_str());
    if (symlink("/dev/zero", nib_path.c_str()) != 0) _exit(3);
    refused = refused && !opens(&s) && s == kPlatformUiParamErr;
    remove(nib_path.c_str());
    _exit(refused ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int child = 0;
  while (waitpid(pid, &child, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(child) && WEXITSTATUS(child) == 0) << child;
  remove(nib_path.c_str());
  file("B.app/Contents/Resources/n.nib", kNib);  // as it was, for the folder to go
}

namespace {

// Runs the tool under the rights and gives its standard output and status.
int run_tool(PlatformAuth *auth, const std::string &tool, const std::vector<std::string> &args,
             const std::vector<std::string> &keep, std::string *out) {
  pid_t pid;
  int fd;
  int err = platform_auth_execute(auth, tool, args, keep, &pid, &fd);
  if (err != 0) return err;
  char buf[256];
  ssize_t n;
  out->clear();
  while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, n);
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
}

}  // namespace

TEST_F(InstallerAuth, BackEnds) {
  struct Case {
    const char *backend;
    int status;
    const char *why;
  } cases[] = {
      {"refuse", kPlatformAuthDenied, "VAZADARA_AUTH is refuse, which refuses every request"},
      {"no-such", kPlatformAuthDenied,
       "VAZADARA_AUTH is no-such, which names no way to get them (pkexec, sudo, same-user or "
       "refuse)"},
      {"same-user", 0, ""},
  };
  vztest::ScopedEnv backend("VAZADARA_AUTH", std::nullopt);
  for (const Case &c : cases) {
    backend.set(c.backend);
    PlatformAuth *auth = nullptr;
    std::string why;
    vztest::capture_stderr();
    EXPECT_EQ(platform_auth_create("system.privilege.admin", "/bin/echo", &auth, &why), c.status)
        << c.backend;
    EXPECT_EQ(vztest::captured_stderr(), "");  // the caller says it, escaped
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(auth != nullptr, c.status == 0);
    platform_auth_free(auth);
  }
  backend.set("same-user");
  PlatformAuth *auth = nullptr;
  std::string why;
  EXPECT_EQ(platform_auth_create("some.other.right", "/bin/echo", &auth, &why),
            kPlatformAuthDenied);
  EXPECT_EQ(why, "no such right: some.other.right");
  EXPECT_EQ(platform_auth_create("system.privilege.admin", "echo", &auth, &why),
            kPlatformAuthDenied);
  EXPECT_EQ(why, "the program is not named by its absolute path");
}

TEST_F(InstallerAuth, SameUserRunsTheToolWithItsArgumentsAsGiven) {
  vztest::ScopedEnv backend("VAZADARA_AUTH", "same-user");
  PlatformAuth *auth = nullptr;
  ASSERT_EQ(platform_auth_create("system.privilege.admin", "/bin/echo", &auth), 0);
  EXPECT_STREQ(platform_auth_backend(auth), "same-user");
  std::string out;
  EXPECT_EQ(run_tool(auth, "/bin/echo", {"-r", "$(touch x)", "a b"}, {}, &out), 0);
  EXPECT_EQ(out, "-r $(touch x) a b\n");
  // The rights cover their tool only.
  EXPECT_EQ(run_tool(auth, "/bin/ls", {}, {}, &out), kPlatformAuthDenied);
  platform_auth_free(auth);
  // A tool that cannot be started is told from one that fails.
  ASSERT_EQ(platform_auth_create("system.privilege.admin", dir + "/none", &auth), 0);
  EXPECT_EQ(run_tool(auth, dir + "/none", {}, {}, &out), kPlatformAuthToolExecuteFailure);
  platform_auth_free(auth);
}

namespace {

// Gives pkexec and sudo the folders named for the length of a test.
struct ProgramFolders {
  explicit ProgramFolders(const std::vector<std::string> &folders)
      : saved(platform_auth_program_folders()) {
    platform_auth_set_program_folders(folders);
  }
  ~ProgramFolders() { platform_auth_set_program_folders(saved); }
  std::vector<std::string> saved;
};

// Sets a variable for the length of a test (null: unset), restoring it.
struct EnvVar {
  EnvVar(const char *name, const char *value) : name(name) {
    const char *old = getenv(name);
    had = old != nullptr;
    if (had) saved = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (had) setenv(name.c_str(), saved.c_str(), 1);
    else unsetenv(name.c_str());
  }
  std::string name, saved;
  bool had = false;
};

}  // namespace

// A stand-in "pkexec" in the scratch folder's "system" folder: like the
// real one it clears the environment, and runs its arguments as they are.
std::string Scratch::clearing_pkexec() {
  mkdirs("system");
  std::string fake = dir + "/system/pkexec";
  std::ofstream(fake) << "#!/bin/sh\nexec /usr/bin/env -i \"$@\"\n";
  chmod(fake.c_str(), 0755);
  made.push_back(fake);
  return fake;
}

TEST_F(InstallerAuth, PkexecGetsTheToolAndTheKeptVariables) {
  std::string fake = clearing_pkexec();
  ProgramFolders folders({dir + "/system"});
  EnvVar auth_var("VAZADARA_AUTH", "pkexec");
  EnvVar kept("VZ_KEPT", "kept value");
  PlatformAuth *auth = nullptr;
  ASSERT_EQ(platform_auth_create("system.privilege.admin", "/usr/bin/printenv", &auth), 0);
  EXPECT_EQ(std::string(platform_auth_program(auth)), fake);
  std::string out;
  // A root caller stays root: the variables are kept.
  if (getuid() == 0) {
    EXPECT_EQ(run_tool(auth, "/usr/bin/printenv", {"VZ_KEPT"}, {"VZ_KEPT", "VZ_UNSET"}, &out), 0);
    EXPECT_EQ(out, "kept value\n");
  }
  platform_auth_free(auth);
}

TEST_F(InstallerAuth, TheRightsCoverTheFileNotAnotherPutAtItsName) {
  // Rights granted for a tool; then another program is moved onto the
  // tool's name. Run by its open file, the tool granted runs; pkexec,
  // which takes a name, is not asked at all.
  std::string fake = clearing_pkexec();
  ProgramFolders folders({dir + "/system"});
  mkdirs("tools");
  std::string tool = dir + "/tools/tool";
  struct Case {
    const char *backend;
    int status;
    const char *out;
  } cases[] = {
      {"same-user", 0, "granted\n"},
      {"pkexec", kPlatformAuthDenied, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.backend);
    EnvVar auth_var("VAZADARA_AUTH", c.backend);
    file("tools/tool", "#!/bin/sh\necho granted\n");
    file("tools/moved", "#!/bin/sh\necho moved\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/tools/moved").c_str(), 0755), 0);
    PlatformAuth *auth = nullptr;
    ASSERT_EQ(platform_auth_create("system.privilege.admin", tool, &auth), 0);
    ASSERT_EQ(rename((dir + "/tools/moved").c_str(), tool.c_str()), 0);
    std::string out;
    EXPECT_EQ(run_tool(auth, tool, {}, {}, &out), c.status);
    EXPECT_EQ(out, c.out);
    platform_auth_free(auth);
  }
}

TEST_F(InstallerAuth, PkexecAndSudoComeFromTheSystemsFoldersNotFromPath) {
  // A "pkexec" and a "sudo" early in PATH that would run anything given.
  mkdirs("path");
  for (const char *name : {"pkexec", "sudo"}) {
    std::string fake = dir + "/path/" + name;
    ASSERT_EQ(symlink("/usr/bin/env", fake.c_str()), 0);
    made.push_back(fake);
  }
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  EnvVar path("PATH", (dir + "/path:" + old_path).c_str());
  mkdirs("system");
  ProgramFolders folders({dir + "/system"});  // holds neither
  for (const char *backend : {"pkexec", "sudo"}) {
    EnvVar auth_var("VAZADARA_AUTH", backend);
    PlatformAuth *auth = nullptr;
    std::string why;
    EXPECT_EQ(platform_auth_create("system.privilege.admin", "/bin/echo", &auth, &why),
              kPlatformAuthDenied)
        << backend;
    EXPECT_EQ(why, "VAZADARA_AUTH is " + std::string(backend) + ", which is installed in none of " +
                       dir + "/system");
    EXPECT_EQ(auth, nullptr);
    platform_auth_free(auth);
  }
}

TEST_F(InstallerAuth, KeptVariablesDoNotCrossAChangeOfUser) {
  // Another user (not root) asks pkexec to run a tool as root: the variables
  // it names must not reach the tool. The stand-in pkexec runs the tool as
  // the same user, so the tool shows what it was given. That user starts in
  // the scratch folder, entered as root, and finds it there by a relative
  // name, so that the folders above may be closed to others.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  clearing_pkexec();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(60);
    if (chdir(dir.c_str()) != 0) _exit(78);
    if (getuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    if (access("system/pkexec", X_OK) != 0) _exit(78);
    platform_auth_set_program_folders({"system"});
    setenv("VAZADARA_AUTH", "pkexec", 1);
    setenv("VZ_KEPT", "kept value", 1);
    PlatformAuth *auth = nullptr;
    if (platform_auth_create("system.privilege.admin", "/usr/bin/printenv", &auth) != 0) _exit(3);
    std::string out;
    int status = run_tool(auth, "/usr/bin/printenv", {"VZ_KEPT"}, {"VZ_KEPT"}, &out);
    if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(status == 1000 ? 5 : 0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
  if (WEXITSTATUS(status) == 78)
    GTEST_SKIP() << "another user cannot reach the stand-in pkexec in " << dir;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "");
}
