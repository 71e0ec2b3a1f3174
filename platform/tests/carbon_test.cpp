#include "platform/carbon.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include "runtime/testing/capture.h"
#include "runtime/testing/scratch.h"

namespace {

CFStringRef str(const char *s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// Runs one alert and gives the item pressed and what went to stderr.
DialogItemIndex run_alert(const char *message, const char *explanation, bool with_cancel,
                          std::string *err) {
  // A null argument stays a null CFStringRef, so the caller can test an alert that lacks a message
  // or an explanation.
  CFStringRef m = message ? str(message) : nullptr;
  CFStringRef e = explanation ? str(explanation) : nullptr;
  CFStringRef cancel = with_cancel ? str("Quit") : nullptr;
  AlertStdCFStringAlertParamRec p{};
  p.movable = true;
  p.cancelText = cancel;
  p.defaultButton = kAlertStdAlertOKButton;
  // An item of 0 means the alert has no cancel button; cancelText is then null as well, so the two
  // fields agree.
  p.cancelButton = with_cancel ? kAlertStdAlertCancelButton : 0;
  DialogRef d = nullptr;
  EXPECT_EQ(CreateStandardAlert(kAlertCautionAlert, m, e, &p, &d), noErr);
  if (m) CFRelease(m);  // the alert keeps its own copies
  if (e) CFRelease(e);
  if (cancel) CFRelease(cancel);
  DialogItemIndex hit = 0;
  // Capture starts only after creation has succeeded, so err holds just what running the alert
  // printed.
  vztest::capture_stderr();
  EXPECT_EQ(RunStandardAlert(d, nullptr, &hit), noErr);
  *err = vztest::captured_stderr();
  return hit;
}

}  // namespace

TEST(Carbon, AlertPrintsAndAnswersItsDefault) {
  std::string err;
  const int alerts_before = platform_alerts_run();  // the count is the process's
  EXPECT_EQ(run_alert("Can't render", "Out of memory.", false, &err), kAlertStdAlertOKButton);
  EXPECT_EQ(err, "Can't render: Out of memory.\n");
  const PlatformAlertShown *a = platform_last_alert();
  EXPECT_EQ(a->type, kAlertCautionAlert);
  EXPECT_TRUE(a->movable);
  EXPECT_STREQ(a->default_text, "OK");
  EXPECT_STREQ(a->cancel_text, "");
  EXPECT_EQ(platform_alerts_run() - alerts_before, 1);

  // With both texts null the separator and the line end are still printed, and the alert still
  // answers with its default button.
  EXPECT_EQ(run_alert(nullptr, nullptr, false, &err), kAlertStdAlertOKButton);
  EXPECT_EQ(err, ": \n");
}

TEST(Carbon, ScriptedAnswerNeedsItsButton) {
  std::string err;
  platform_alert_answer_next(kAlertStdAlertCancelButton);
  EXPECT_EQ(run_alert("m", "e", true, &err), kAlertStdAlertCancelButton);
  EXPECT_STREQ(platform_last_alert()->cancel_text, "Quit");
  // Without a cancel button the alert can only be answered with OK.
  platform_alert_answer_next(kAlertStdAlertCancelButton);
  // The scripted cancel does not fit this alert, yet it is used up: the next run does have a
  // cancel button and still answers OK.
  EXPECT_EQ(run_alert("m", "e", false, &err), kAlertStdAlertOKButton);
  // The scripted answer is used once.
  EXPECT_EQ(run_alert("m", "e", true, &err), kAlertStdAlertOKButton);
  EXPECT_EQ(CreateStandardAlert(kAlertCautionAlert, nullptr, nullptr, nullptr, nullptr), paramErr);
  EXPECT_EQ(RunStandardAlert(nullptr, nullptr, nullptr), paramErr);
}

TEST(Carbon, ControlsKeepTextAndTitle) {
  WindowRef w = platform_window_create("Prefs");
  ControlRef c = platform_window_add_control(w, 0x565a4452, 3);
  // This second control differs from the first in its id alone, so finding c below shows that the
  // lookup compares ids and not just signatures.
  platform_window_add_control(w, 0x565a4452, 4);
  ControlRef found = nullptr;
  ControlID id{0x565a4452, 3};
  EXPECT_EQ(GetControlByID(w, &id, &found), noErr);
  EXPECT_EQ(found, c);
  ControlID other{0x565a4452, 9};
  EXPECT_EQ(GetControlByID(w, &other, &found), errUnknownControl);
  EXPECT_EQ(GetControlByID(nullptr, &id, &found), paramErr);

  // The size argument decides how much is taken, not the terminator: 5 bytes of "hello world"
  // leave "hello".
  EXPECT_EQ(SetControlData(c, kControlEntireControl, kControlEditTextTextTag, 5, "hello world"), noErr);
  EXPECT_STREQ(platform_control_text(c), "hello");
  EXPECT_EQ(SetControlData(c, kControlEntireControl, 0x74787420, 5, "x"), errDataNotSupported);
  EXPECT_EQ(SetControlData(nullptr, kControlEntireControl, kControlEditTextTextTag, 1, "x"), errInvalidControl);

  // A Str255 holds its length in byte 0 and the characters from byte 1, here 4 and then "Load", so
  // the text is compared with memcmp and not as a C string.
  Str255 title;
  c2pstrcpy(title, "Load");
  SetControlTitle(c, title);
  EXPECT_EQ(platform_control_title(c)[0], 4);
  EXPECT_EQ(memcmp(platform_control_title(c) + 1, "Load", 4), 0);
  EXPECT_STREQ(platform_window_name(w), "Prefs");
  // Controls are read only before this point; they are made through the window and never released
  // on their own here.
  DisposeWindow(w);
}

TEST(Carbon, PascalCopyInPlaceAndCut) {
  char buf[300] = "Defaults";
  // Source and destination are the same memory, so the text must move up one byte before the
  // length goes into byte 0. Writing the length first would overwrite the "D".
  c2pstrcpy((unsigned char *)buf, buf);
  EXPECT_EQ((unsigned char)buf[0], 8);
  EXPECT_EQ(memcmp(buf + 1, "Defaults", 8), 0);

  std::string longer(300, 'x');
  Str255 out;
  // One length byte counts to 255 at most, so 300 characters are cut to 255 and the last one kept
  // sits in out[255], the final byte of the Str255.
  c2pstrcpy(out, longer.c_str());
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[255], 'x');
  c2pstrcpy(out, "");
  EXPECT_EQ(out[0], 0);
}

TEST(Carbon, NibsAreFilesInTheBundleFolder) {
  std::string folder = vztest::temp_folder("vznib");
  ASSERT_FALSE(folder.empty());
  FILE *f = fopen((folder + "/Main.nib").c_str(), "w");
  fclose(f);
  CFURLRef u = CFURLCreateFromFileSystemRepresentation(nullptr, (const UInt8 *)folder.c_str(), (CFIndex)folder.size(), true);
  CFBundleRef b = CFBundleCreate(nullptr, u);
  // The bundle is used after the URL it was made from is released, so it must not depend on the
  // caller's reference.
  CFRelease(u);
  ASSERT_NE(b, nullptr);

  CFStringRef main = str("Main"), other = str("Other"), win = str("Chooser");
  IBNibRef nib = nullptr;
  EXPECT_EQ(CreateNibReferenceWithCFBundle(b, other, &nib), fnfErr);
  ASSERT_EQ(CreateNibReferenceWithCFBundle(b, main, &nib), noErr);
  WindowRef w = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, win, &w), noErr);
  EXPECT_STREQ(platform_window_name(w), "Chooser");
  // The nib goes before the window made from it; a window must not need its nib to be disposed of.
  DisposeNibReference(nib);
  DisposeWindow(w);
  for (CFTypeRef o : {(CFTypeRef)main, (CFTypeRef)other, (CFTypeRef)win, (CFTypeRef)b}) CFRelease(o);
  // The file has to go first, since rmdir removes only an empty folder.
  remove((folder + "/Main.nib").c_str());
  rmdir(folder.c_str());
}

TEST(Carbon, GestaltSystemVersionFromRelease) {
  // The wanted value holds the major version as two decimal digits, then one hex digit each for
  // minor and patch: 10.5.8 gives 0x1058. Missing parts count as 0, so "5" gives 0x0500. A major
  // version of 100 does not fit two digits and is refused, as is a part that is no number.
  struct Case {
    const char *release;
    OSErr err;
    SInt32 want;
  } cases[] = {
      {"10.5.8", noErr, 0x1058},
      {"6.1.0-13-amd64", noErr, 0x0610},
      {"6.18.44-fc", noErr, 0x06FF},  // minor and patch top out at 15
      {"5", noErr, 0x0500},
      {"4.9", noErr, 0x0490},
      {"99.0.1", noErr, 0x9901},
      {"100.1", gestaltUndefSelectorErr, 0},
      {"", gestaltUndefSelectorErr, 0},
      {"abc", gestaltUndefSelectorErr, 0},
      {"6.x", gestaltUndefSelectorErr, 0},
  };
  for (const Case &c : cases) {
    platform_set_system_release(c.release);
    SInt32 v = -1;
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &v), c.err) << c.release;
    if (c.err == noErr) {
      EXPECT_EQ(v, c.want) << c.release;
    }
  }
  // Null drops the override, which would otherwise stay in force for later tests in the same
  // process.
  platform_set_system_release(nullptr);
  SInt32 v = 0;
  EXPECT_EQ(Gestalt(gestaltSystemVersion, &v), noErr);  // this machine's uname
  EXPECT_EQ(Gestalt(0x61626364, &v), gestaltUndefSelectorErr);
  EXPECT_EQ(Gestalt(gestaltSystemVersion, nullptr), paramErr);
}
