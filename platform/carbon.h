// The few Carbon user-interface services the engine uses, standing in for the
// host system's on this machine, where there is no window server: a standard
// alert writes "message: explanation" to standard error and answers with its
// default button; windows and controls are plain records that keep what is
// set on them; a nib is a file or folder "<name>.nib" in a bundle's folder;
// Gestalt answers the system version from uname.
#pragma once

#include "platform/corefoundation.h"

typedef SInt16 AlertType;
typedef SInt16 DialogItemIndex;
typedef SInt16 ControlPartCode;
typedef OSType ResType;
typedef long Size;
typedef unsigned char Str255[256];
typedef const unsigned char *ConstStr255Param;

struct PlatformDialog;
struct PlatformWindow;
struct PlatformControl;
struct PlatformNib;
typedef PlatformDialog *DialogRef;
typedef PlatformWindow *WindowRef;
typedef PlatformControl *ControlRef;
typedef PlatformNib *IBNibRef;
typedef void *ModalFilterUPP;

constexpr OSStatus errUnknownControl = -30584;  // no control with that ID
constexpr OSStatus errDataNotSupported = -30583;  // the control has no such data
constexpr OSStatus errInvalidControl = -30599;  // null control
constexpr OSErr gestaltUndefSelectorErr = -5551;

constexpr AlertType kAlertStopAlert = 0;
constexpr AlertType kAlertNoteAlert = 1;
constexpr AlertType kAlertCautionAlert = 2;
constexpr AlertType kAlertPlainAlert = 3;

constexpr DialogItemIndex kAlertStdAlertOKButton = 1;
constexpr DialogItemIndex kAlertStdAlertCancelButton = 2;

constexpr ControlPartCode kControlEntireControl = 0;
constexpr ResType kControlEditTextTextTag = 0x74657874;  // 'text'
constexpr OSType gestaltSystemVersion = 0x73797376;      // 'sysv'

// How a standard alert looks. Null button texts keep the defaults ("OK" for
// the default button, none for the cancel button).
struct AlertStdCFStringAlertParamRec {
  Boolean movable;
  CFStringRef defaultText;  // title of the default button (item 1)
  CFStringRef cancelText;   // title of the cancel button (item 2); null: none
  SInt16 defaultButton;     // item that Return presses
  SInt16 cancelButton;      // item that Escape presses; 0: none
};

struct ControlID {
  OSType signature;
  SInt32 id;
};

// Alerts. Texts are copied when the alert is created, so the caller may
// release them at once; RunStandardAlert disposes of the alert.
OSStatus CreateStandardAlert(AlertType type, CFStringRef message, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec *param, DialogRef *out_alert);
OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP filter, DialogItemIndex *out_item);

// Controls and windows.
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size,
                        const void *data);
void SetControlTitle(ControlRef control, ConstStr255Param title);
OSStatus GetControlByID(WindowRef window, const ControlID *id, ControlRef *out_control);
void DisposeWindow(WindowRef window);

// Nibs: the bundle's folder must hold "<name>.nib"; a window made from it
// carries the window name and no controls.
OSStatus CreateNibReferenceWithCFBundle(CFBundleRef bundle, CFStringRef nib_name,
                                        IBNibRef *out_nib);
OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef window_name, WindowRef *out_window);
void DisposeNibReference(IBNibRef nib);

// Copies a C string into a length-prefixed string of at most 255 bytes;
// source and destination may be the same buffer.
void c2pstrcpy(Str255 dest, const char *src);

// System information: gestaltSystemVersion gives the version as four 4-bit
// fields (tens and units of the major number, the minor and the patch number,
// each field at most 15), so release 10.5.8 gives 0x1058.
OSErr Gestalt(OSType selector, SInt32 *response);

// Test hooks of the stand-in.
// What the last alert run showed.
struct PlatformAlertShown {
  AlertType type;
  bool movable;
  char message[1024];
  char explanation[1024];
  char default_text[64];
  char cancel_text[64];  // empty: no cancel button
};
const PlatformAlertShown *platform_last_alert();
int platform_alerts_run();
// The next alert answers with this item instead of its default button, when
// it has that button.
void platform_alert_answer_next(DialogItemIndex item);
// A window with no controls; and a control added to it.
WindowRef platform_window_create(const char *name);
ControlRef platform_window_add_control(WindowRef window, OSType signature, SInt32 id);
const char *platform_window_name(WindowRef window);
const char *platform_control_text(ControlRef control);
const unsigned char *platform_control_title(ControlRef control);
// The release text Gestalt reads instead of uname's; null restores uname.
void platform_set_system_release(const char *release);
