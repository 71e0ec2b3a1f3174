// Alerts, dialog controls, document and URL opening, and bundle paths over
// the system's CoreFoundation, Carbon and Launch Services interfaces.
#include "runtime/alerts.h"

#include <cstring>

#include "runtime/errors.h"

// Wraps CoreFoundation, Carbon and Launch Services calls for alerts, dialog controls, opening
// files and URLs, and bundle paths. C strings become system strings through make_string and are
// released before returning, while a bundle location ends in url_path, which writes it to the
// caller's buffer and releases the URL. The nib window function chains these steps: it takes the
// fixed configuration folder from get_bundle_dir, makes a bundle of it and loads the window from
// there.
const char *const vazadara_bundle_identifier = "com.corvexa.vazadara.shake";
const char *const vazadara_companion_bundle_identifier = "com.corvexa.vazadara.companion";

namespace {

const char INSTALL_CONFIG_DIR[] = "/Applications/CorvexaVazadaraShake/config";

// A system string of a C string, or null for null.
CFStringRef make_string(const char *text) {
  // The caller owns the result and hands it to release. It is also null when the bytes are not
  // valid in the system encoding.
  return text ? CFStringCreateWithCString(kCFAllocatorDefault, text, CFStringGetSystemEncoding())
              : nullptr;
}

void release(CFTypeRef object) {
  // CFRelease must not be given null, so strings that were left out or could not be made are
  // filtered here.
  if (object) CFRelease(object);
}

// Writes the path of url into out; releases url. Returns out, or null.
char *url_path(CFURLRef url, char *out, int size) {
  if (!url) return nullptr;
  // The true resolves a URL that is relative to its bundle, so the path comes out absolute. The
  // call fails when the path and its terminator do not fit in size bytes.
  bool ok = CFURLGetFileSystemRepresentation(url, true, (UInt8 *)out, size);
  CFRelease(url);
  return ok ? out : nullptr;
}

CFBundleRef bundle_with_identifier(const char *identifier) {
  CFStringRef id = make_string(identifier);
  // A Get function: the bundle is borrowed, so callers must not release it.
  CFBundleRef bundle = CFBundleGetBundleWithIdentifier(id);
  release(id);
  return bundle;
}

}  // namespace

int show_error_dialog(const char *message, const char *explanation, int with_quit) {
  CFStringRef msg = make_string(message);
  CFStringRef expl = make_string(explanation);
  CFStringRef ok = make_string("OK");
  CFStringRef quit = with_quit ? make_string("Quit") : nullptr;

  AlertStdCFStringAlertParamRec param{};
  param.movable = true;
  param.defaultText = ok;
  param.cancelText = quit;
  param.defaultButton = kAlertStdAlertOKButton;
  param.cancelButton = with_quit ? kAlertStdAlertCancelButton : 0;

  DialogRef alert = nullptr;
  // Stays 0 when the alert cannot be created, so that failure gives the same answer as Quit.
  DialogItemIndex hit = 0;
  if (CreateStandardAlert(kAlertCautionAlert, msg, expl, &param, &alert) == noErr)
    RunStandardAlert(alert, nullptr, &hit);

  release(msg);
  release(expl);
  release(ok);
  release(quit);
  return hit == kAlertStdAlertOKButton ? 1 : 0;
}

int browse_url(const char *target) {
  if (!target) return -1;
  // A path goes through an FSRef, which can be made only for something that exists. A relative
  // path is not recognised here and is tried as a URL.
  if (target[0] == '/') {
    FSRef ref;
    if (FSPathMakeRef((const UInt8 *)target, &ref, nullptr) != noErr) return -1;
    return LSOpenFSRef(&ref, nullptr) == noErr ? 0 : -1;
  }
  CFURLRef url = CFURLCreateWithBytes(kCFAllocatorDefault, (const UInt8 *)target,
                                      (CFIndex)strlen(target), CFStringGetSystemEncoding(),
                                      nullptr);
  if (!url) return -1;
  OSStatus status = LSOpenCFURLRef(url, nullptr);
  CFRelease(url);
  return status == noErr ? 0 : -1;
}

// Unlike browse_url, this takes a counted run of bytes that needs no terminator, passes back
// Launch Services' own status, and does not treat a leading '/' specially.
OSStatus LaunchURL_LS(const char *bytes, int length) {
  CFURLRef url = CFURLCreateWithBytes(kCFAllocatorDefault, (const UInt8 *)bytes, length,
                                      CFStringGetSystemEncoding(), nullptr);
  if (!url) return LAUNCH_INVALID_URL;
  OSStatus status = LSOpenCFURLRef(url, nullptr);
  CFRelease(url);
  return status;
}

void LaunchFileFromPath(const char *path) {
  FSRef ref;
  if (FSPathMakeRef((const UInt8 *)path, &ref, nullptr) == noErr) LSOpenFSRef(&ref, nullptr);
}

OSStatus LaunchFile(const FSRef *file) { return LSOpenFSRef(file, nullptr); }

void set_control_text(ControlRef control, const char *text) {
  if (!text) text = "";
  // The size leaves out the terminator: "OK" is set as 2 bytes, and a null text as 0 bytes, which
  // empties the field.
  OSStatus status = SetControlData(control, kControlEntireControl, kControlEditTextTextTag,
                                   (Size)strlen(text), text);
  if (status != noErr) Q_error(8, "Can't set dialog box text to '%s', err %d", text, (int)status);
}

void set_button_title(ControlRef control, char *text) {
  if (!text) return;
  // The characters move up one byte and the length takes the first, so "Go" and its terminator
  // become 2, 'G', 'o' in the same three bytes. The buffer must be writable and is no C string
  // afterwards; at most 255 characters are kept.
  c2pstrcpy((unsigned char *)text, text);
  SetControlTitle(control, (ConstStr255Param)text);
}

OSStatus get_control(WindowRef window, OSType signature, SInt32 id, ControlRef *control_out) {
  ControlID cid{signature, id};
  return GetControlByID(window, &cid, control_out);
}

char *get_bundle_dir(char *out, int size, int kind, const char *resource_name) {
  if (!out || size <= 0) return nullptr;
  CFBundleRef main = CFBundleGetMainBundle();
  if (!main) return nullptr;
  CFURLRef url = nullptr;
  switch (kind) {
    case 1:
      url = CFBundleCopyExecutableURL(main);
      break;
    case 2:
      url = CFBundleCopySupportFilesDirectoryURL(main);
      break;
    case 3:
      url = CFBundleCopyResourcesDirectoryURL(main);
      break;
    case 4:
      url = CFBundleCopyBuiltInPlugInsURL(main);
      break;
    case 5: {
      CFStringRef name = make_string(resource_name);
      url = CFBundleCopyResourceURL(main, name, nullptr, nullptr);
      release(name);
      break;
    }
    case 6: {
      CFBundleRef own = bundle_with_identifier(vazadara_bundle_identifier);
      if (own) url = CFBundleCopyBundleURL(own);
      break;
    }
    case 7:
      // The 41 characters need 42 bytes with the terminator, so size 41 is refused and 42 fits.
      // The sizeof below counts the terminator, so it is copied too.
      if ((int)strlen(INSTALL_CONFIG_DIR) >= size) return nullptr;
      memcpy(out, INSTALL_CONFIG_DIR, sizeof INSTALL_CONFIG_DIR);
      return out;
    default:
      url = CFBundleCopyBundleURL(main);
      break;
  }
  return url_path(url, out, size);
}

WindowRef create_vazadara_window_from_nib(CFStringRef nib_name, CFStringRef window_name) {
  char folder[1024];
  CFBundleRef bundle = nullptr;
  if (get_bundle_dir(folder, sizeof folder, 7, nullptr)) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, (const UInt8 *)folder, (CFIndex)strlen(folder), true);
    if (url) {
      // The configuration folder itself is opened as a bundle, and the nib is looked up in it.
      bundle = CFBundleCreate(kCFAllocatorDefault, url);
      CFRelease(url);
    }
  }
  if (!bundle) {
    Q_error(8, "create_vazadara_window: Can't get Vazadara bundle");
    return nullptr;
  }
  IBNibRef nib = nullptr;
  if (CreateNibReferenceWithCFBundle(bundle, nib_name, &nib) != noErr) {
    Q_error(8, "create_vazadara_window: Can't open Vazadara nib");
    CFRelease(bundle);
    return nullptr;
  }
  WindowRef window = nullptr;
  if (CreateWindowFromNib(nib, window_name, &window) != noErr) window = nullptr;
  // A finished window needs neither the nib reference nor this bundle reference, so both go
  // whether or not it was made.
  DisposeNibReference(nib);
  CFRelease(bundle);
  return window;
}

int get_vazadara_ae_resource(const char *name, char *out, int size) {
  CFBundleRef bundle = bundle_with_identifier(vazadara_companion_bundle_identifier);
  if (!bundle || !name || !out || size <= 0) return 0;
  CFStringRef res = make_string(name);
  CFURLRef url = CFBundleCopyResourceURL(bundle, res, nullptr, nullptr);
  release(res);
  url_path(url, out, size);
  return 0;
}

char *get_vazadara_ae_bundle_dir(char *out, int size) {
  CFBundleRef bundle = bundle_with_identifier(vazadara_companion_bundle_identifier);
  if (!bundle || !out || size <= 0) return nullptr;
  // The URL is copied only after the checks above, since returning early with it in hand would
  // leak it.
  return url_path(CFBundleCopyBundleURL(bundle), out, size);
}
