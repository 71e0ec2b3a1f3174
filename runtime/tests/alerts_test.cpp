/*
 * Exercises error dialogs, opening of URLs and files, control access and bundle path lookup
 * against the platform layer's test controls. A dialog test reads back the last alert and the
 * captured standard error, while a launch test installs a shell script as the open command and
 * reads what arguments it received. The open command, main bundle and registered companion bundle
 * are process-wide settings, so a test that changes one sets it back before it ends. Object counts
 * are compared at scope exit, which makes declaration order matter.
 */
#include "runtime/alerts.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/testing/testing.h"

namespace {

// readlink adds no terminator, so one byte of the buffer is held back for it; a failed call (-1)
// yields an empty string.
std::string exe_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return buf;
}

// Cuts at the last slash, so "/a/b/test" gives "/a/b"; with an empty path rfind finds nothing and
// the result stays empty.
std::string exe_folder() {
  std::string p = exe_path();
  return p.substr(0, p.rfind('/'));
}

// Counts system objects around a call: every one made must be released.
struct NoLeakedObjects {
  // The baseline is taken at construction and compared at destruction, so whatever is declared
  // after the guard is destroyed before the comparison.
  int base = platform_cf_live_objects();
  ~NoLeakedObjects() { EXPECT_EQ(platform_cf_live_objects(), base); }
};

// A scratch folder whose opener records its arguments, one per line, after
// their count.
struct RecordingOpener {
  vztest::ScratchConfigDir dir;
  // Built from dir, so dir has to stay declared above it: members are initialized in declaration
  // order.
  std::string record = dir.file("called");
  RecordingOpener() {
    // "$@" in quotes keeps each argument whole on its own line, so a target split by a shell would
    // show up as a count above 1.
    std::string opener = dir.write_file(
        "opener", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + record + "'\n");
    chmod(opener.c_str(), 0755);
    platform_set_open_command(opener.c_str());
  }
  // Runs before the dir member is destroyed, so the command is reset while the script it names
  // still exists.
  ~RecordingOpener() { platform_set_open_command(nullptr); }
  // Deletes the record after reading it, so the next call reports only launches made since. There
  // is no waiting: the opener must have finished writing when the tested function returns.
  std::string called() {
    auto text = dir.read_file("called");
    unlink(record.c_str());
    return text ? *text : "(not called)";
  }
};

}  // namespace

TEST(Alerts, ErrorDialogWithOkOnly) {
  NoLeakedObjects objects;
  vztest::StderrCapture err;
  EXPECT_EQ(show_error_dialog("Can't load effect", "The file is damaged.", 0), 1);
  EXPECT_EQ(err.text(), "Can't load effect: The file is damaged.\n");
  const PlatformAlertShown *a = platform_last_alert();
  EXPECT_EQ(a->type, kAlertCautionAlert);
  EXPECT_TRUE(a->movable);
  EXPECT_STREQ(a->message, "Can't load effect");
  EXPECT_STREQ(a->explanation, "The file is damaged.");
  EXPECT_STREQ(a->default_text, "OK");
  EXPECT_STREQ(a->cancel_text, "");
}

TEST(Alerts, ErrorDialogWithQuit) {
  NoLeakedObjects objects;
  vztest::StderrCapture err;
  // The queued answer serves one alert: the first dialog returns 0 for Quit, the second, also with
  // a Quit button, returns 1.
  platform_alert_answer_next(kAlertStdAlertCancelButton);
  EXPECT_EQ(show_error_dialog("m", nullptr, 1), 0);
  EXPECT_STREQ(platform_last_alert()->cancel_text, "Quit");
  EXPECT_STREQ(platform_last_alert()->explanation, "");
  EXPECT_EQ(show_error_dialog(nullptr, "e", 1), 1);  // OK pressed
  // A null message or explanation prints as empty text, but the ": " separator stays.
  EXPECT_EQ(err.text(), "m: \n: e\n");
}

// Shell characters such as & $( ) and ; must reach the opener unexpanded as one argument, while a
// backtick, a space, a leading dash, an empty target or a missing file is refused before any
// launch.
TEST(Alerts, BrowseUrl) {
  RecordingOpener opener;
  std::string doc = opener.dir.write_file("Glow.html", "<html></html>");
  struct Case {
    std::string target;
    int result;
    std::string called;
  } cases[] = {
      {doc, 0, "1\n" + doc + "\n"},
      {"file://localhost/tmp/docs/Glow.html", 0, "1\nfile://localhost/tmp/docs/Glow.html\n"},
      {"http://example.com/?q=a&b=$(id);c`x`", -1, "(not called)"},
      {"http://example.com/?q=a&b=$(id);c", 0, "1\nhttp://example.com/?q=a&b=$(id);c\n"},
      {"", -1, "(not called)"},
      {opener.dir.file("missing.html"), -1, "(not called)"},
      {"--version", -1, "(not called)"},
      {"http://a b", -1, "(not called)"},
  };
  for (const Case &c : cases) {
    // Scoped to one iteration, so a leak is reported by the case that caused it.
    NoLeakedObjects objects;
    EXPECT_EQ(browse_url(c.target.c_str()), c.result) << c.target;
    EXPECT_EQ(opener.called(), c.called) << c.target;
  }
  EXPECT_EQ(browse_url(nullptr), -1);
  // The document exists and was opened above, so this failure can come only from the command that
  // cannot be run.
  platform_set_open_command("vz-no-such-opener");
  EXPECT_EQ(browse_url(doc.c_str()), -1);
}

TEST(Alerts, LaunchHelpers) {
  RecordingOpener opener;
  NoLeakedObjects objects;
  const char *text = "http://example.com/docs/Glow.html#more";
  // The length bounds the text, which need not end there: 33 characters stop just before "#more".
  EXPECT_EQ(LaunchURL_LS(text, 33), noErr);
  EXPECT_EQ(opener.called(), "1\nhttp://example.com/docs/Glow.html\n");
  EXPECT_EQ(LaunchURL_LS(text, 0), LAUNCH_INVALID_URL);
  EXPECT_EQ(LaunchURL_LS("a b", 3), LAUNCH_INVALID_URL);
  EXPECT_EQ(LaunchURL_LS("nothing", 7), kLSApplicationNotFoundErr);  // no scheme
  // The record was consumed after the first launch, so this one check covers the three failed
  // calls above.
  EXPECT_EQ(opener.called(), "(not called)");

  std::string doc = opener.dir.write_file("Custom.html", "x");
  LaunchFileFromPath(doc.c_str());
  EXPECT_EQ(opener.called(), "1\n" + doc + "\n");
  LaunchFileFromPath(opener.dir.file("none.html").c_str());
  EXPECT_EQ(opener.called(), "(not called)");
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef((const UInt8 *)doc.c_str(), &ref, nullptr), noErr);
  EXPECT_EQ(LaunchFile(&ref), noErr);
  EXPECT_EQ(opener.called(), "1\n" + doc + "\n");
}

TEST(Alerts, Controls) {
  vztest::ErrorCapture errors;
  WindowRef w = platform_window_create("Options");
  ControlRef made = platform_window_add_control(w, 0x5658445a, 7);
  ControlRef c = nullptr;
  EXPECT_EQ(get_control(w, 0x5658445a, 7, &c), noErr);
  EXPECT_EQ(c, made);
  ControlRef none = nullptr;
  EXPECT_EQ(get_control(w, 0x5658445a, 8, &none), errUnknownControl);

  set_control_text(c, "/Applications/Shake");
  EXPECT_STREQ(platform_control_text(c), "/Applications/Shake");
  EXPECT_EQ(errors.count(), 0u);
  set_control_text(nullptr, "abc");
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(8, "Can't set dialog box text to 'abc', err -30599"));

  // Must be a writable array, since the title is converted in place: "Install" becomes a length
  // byte of 7 and 7 letters, the 8 bytes compared below.
  char title[16] = "Install";
  set_button_title(c, title);
  EXPECT_EQ(title[0], 7);  // the caller's buffer now holds the length-prefixed form
  EXPECT_EQ(memcmp(title + 1, "Install", 7), 0);
  EXPECT_EQ(memcmp(platform_control_title(c), title, 8), 0);
  DisposeWindow(w);
}

TEST(Alerts, BundleDirs) {
  NoLeakedObjects objects;
  std::string folder = exe_folder();
  struct Case {
    int kind;
    const char *resource;
    std::string want;  // "" for null
  } cases[] = {
      {1, nullptr, exe_path()},
      {2, nullptr, folder},
      {3, nullptr, folder + "/Resources"},
      {4, nullptr, folder + "/PlugIns"},
      {5, "no-such-resource.nib", ""},
      {5, nullptr, ""},
      {6, nullptr, folder},  // this program holds the engine
      {7, nullptr, "/Applications/CorvexaVazadaraShake/config"},
      {0, nullptr, folder},
      {8, nullptr, folder},
      {-1, nullptr, folder},
  };
  // Kind 5 needs an existing resource, and kinds outside 1 to 7 fall back to the executable's
  // folder.
  for (const Case &c : cases) {
    char out[PATH_MAX];
    char *r = get_bundle_dir(out, sizeof out, c.kind, c.resource);
    if (c.want.empty()) {
      EXPECT_EQ(r, nullptr) << c.kind;
    } else {
      ASSERT_EQ(r, out) << c.kind;
      EXPECT_EQ(std::string(out), c.want) << c.kind;
    }
  }
  // The path must fit with its terminator.
  char small[42];
  // The fixed folder's path has 41 characters, so 42 bytes just hold it with the terminator and 41
  // do not.
  EXPECT_EQ(get_bundle_dir(small, 42, 7, nullptr), small);
  EXPECT_EQ(get_bundle_dir(small, 41, 7, nullptr), nullptr);
  std::string f = folder;
  char exact[PATH_MAX];
  EXPECT_EQ(get_bundle_dir(exact, (int)f.size() + 1, 0, nullptr), exact);
  EXPECT_EQ(get_bundle_dir(exact, (int)f.size(), 0, nullptr), nullptr);
}

TEST(Alerts, BundleDirsOfAnotherMainBundle) {
  vztest::ScratchConfigDir dir;
  mkdir(dir.file("Resources").c_str(), 0777);
  dir.write_file("Resources/q_help.html", "x");
  platform_set_main_bundle(dir.path().c_str());
  char out[PATH_MAX];
  EXPECT_EQ(get_bundle_dir(out, sizeof out, 5, "q_help.html"), out);
  EXPECT_EQ(std::string(out), dir.path() + "/Resources/q_help.html");
  EXPECT_EQ(get_bundle_dir(out, sizeof out, 1, nullptr), nullptr);  // no executable known
  // Without a main bundle every kind gives null, the fixed folder included.
  platform_set_main_bundle("");
  for (int kind = 0; kind <= 8; kind++) EXPECT_EQ(get_bundle_dir(out, sizeof out, kind, "q_help.html"), nullptr);
  // No scope guard covers this setting; left in place, it would carry over into later tests.
  platform_set_main_bundle(nullptr);
}

TEST(Alerts, WindowFromNibWithoutTheInstallFolder) {
  struct stat st;
  // The expected error depends on the bundle being absent, so a machine that has the install
  // folder cannot run this case.
  if (stat("/Applications/CorvexaVazadaraShake/config", &st) == 0) GTEST_SKIP() << "install folder present";
  NoLeakedObjects objects;
  vztest::ErrorCapture errors;
  CFStringRef nib = CFStringCreateWithCString(nullptr, "Chooser", kCFStringEncodingUTF8);
  CFStringRef win = CFStringCreateWithCString(nullptr, "Main", kCFStringEncodingUTF8);
  EXPECT_EQ(create_vazadara_window_from_nib(nib, win), nullptr);
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{{8, "create_vazadara_window: Can't get Vazadara bundle"}}));
  // The test owns both strings, and they count as live objects until released, so this must come
  // before the guard's check.
  CFRelease(nib);
  CFRelease(win);
}

TEST(Alerts, CompanionBundle) {
  NoLeakedObjects objects;
  char out[PATH_MAX] = "untouched";
  // The return value is 0 whether or not the resource is found; only the buffer tells, keeping its
  // old text on a miss.
  EXPECT_EQ(get_vazadara_ae_resource("icons.rsrc", out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(get_vazadara_ae_bundle_dir(out, sizeof out), nullptr);

  vztest::ScratchConfigDir dir;
  mkdir(dir.file("Resources").c_str(), 0777);
  dir.write_file("Resources/icons.rsrc", "x");
  platform_register_bundle(vazadara_companion_bundle_identifier, dir.path().c_str());
  EXPECT_EQ(get_vazadara_ae_bundle_dir(out, sizeof out), out);
  EXPECT_EQ(std::string(out), dir.path());
  // The buffer holds the bundle path by now, so the marker is put back to make the next miss
  // detectable.
  strcpy(out, "untouched");
  EXPECT_EQ(get_vazadara_ae_resource("missing.rsrc", out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(get_vazadara_ae_resource("icons.rsrc", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), dir.path() + "/Resources/icons.rsrc");
  // Drops the registration before dir goes out of scope and removes the folder it points at.
  platform_register_bundle(vazadara_companion_bundle_identifier, nullptr);
}
