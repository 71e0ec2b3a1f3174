// Strings, URLs and bundles of the CoreFoundation stand-in: reference-counted
// objects over std::string, bundles as plain folders.
#include "platform/corefoundation.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Every stand-in object starts with this header.
struct PlatformCFObject {
  std::atomic<int> refs{1};
  bool immortal = false;  // owned by the stand-in itself (Get results)
  // CFRelease deletes through this base type; without a virtual destructor a URL's own string
  // would not be freed.
  virtual ~PlatformCFObject() = default;
};

struct PlatformCFString : PlatformCFObject {
  std::string text;
};

struct PlatformCFURL : PlatformCFObject {
  std::string text;          // the URL as created
  PlatformCFString *string = nullptr;  // CFURLGetString's answer, made on demand
  // CFRelease does nothing to this string, so the URL frees it here; a caller that needs the text
  // for longer must copy it.
  ~PlatformCFURL() override { delete string; }
};

struct PlatformCFBundle : PlatformCFObject {
  std::string folder;      // the bundle's folder, without a trailing '/'
  std::string executable;  // the executable's path, empty when unknown
};

const char *const PLATFORM_MODULE_BUNDLE_ID = "com.corvexa.vazadara.shake";

namespace {

std::atomic<int> g_live{0};

// Bundles the stand-in owns: the main bundle and those found by identifier.
std::mutex g_bundle_mutex;
PlatformCFBundle *g_main_bundle = nullptr;
// Tells "looked for and there is none" from "not looked for yet", so a null g_main_bundle is not
// worked out again on each call.
bool g_main_bundle_made = false;
std::string g_main_override;  // see platform_set_main_bundle
bool g_main_overridden = false;
std::map<std::string, PlatformCFBundle *> *g_registry = nullptr;
// Bundles replaced by the set-up hooks: a caller may still hold one (Get
// rule), so they stay alive, and reachable, for the life of the process.
std::vector<PlatformCFBundle *> *g_retired = nullptr;

// Called with g_bundle_mutex held. Null is skipped, as when the main bundle is replaced before it
// was ever asked for.
void retire(PlatformCFBundle *b) {
  if (!b) return;
  if (!g_retired) g_retired = new std::vector<PlatformCFBundle *>;
  g_retired->push_back(b);
}

// For what Create and Copy functions return: each object counts in g_live until its last
// CFRelease, which takes it off again.
template <class T>
T *make_owned() {
  T *o = new T;
  g_live.fetch_add(1, std::memory_order_relaxed);
  return o;
}

// For objects handed out under the Get rule. CFRetain and CFRelease skip them, so an extra release
// by a caller does not free them, and g_live leaves them out.
template <class T>
T *make_immortal() {
  T *o = new T;
  o->immortal = true;
  return o;
}

// "/opt/app/run" gives "/opt/app", "/run" gives "/" and a bare "run" gives ".", so the result is
// never empty.
std::string parent_folder(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string executable_path() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte of buf is kept back for the zero set below. A
  // failed or empty read gives an empty string, which CFBundleGetMainBundle takes as no main
  // bundle.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  return buf;
}

// The file of the module holding this code, resolved to an absolute path.
std::string module_path() {
  Dl_info info;
  // dladdr finds the loaded module that contains this function's own address: the plug-in when the
  // code is built into one, otherwise the program. The name it gives may be relative, hence
  // realpath; if either step fails, the running executable's path is used.
  if (dladdr((const void *)&module_path, &info) && info.dli_fname && info.dli_fname[0]) {
    char buf[PATH_MAX];
    if (realpath(info.dli_fname, buf)) return buf;
  }
  return executable_path();
}

bool is_folder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

CFURLRef url_from_path(const std::string &path) {
  PlatformCFURL *u = make_owned<PlatformCFURL>();
  u->text = path;
  return u;
}

// Made on first use, with the entry for this module already in it. It does not lock, so callers
// hold g_bundle_mutex. Since the map is built once, a module entry removed through
// platform_register_bundle stays removed.
std::map<std::string, PlatformCFBundle *> &registry() {
  if (!g_registry) {
    g_registry = new std::map<std::string, PlatformCFBundle *>;
    PlatformCFBundle *own = make_immortal<PlatformCFBundle>();
    own->executable = module_path();
    own->folder = parent_folder(own->executable);
    (*g_registry)[PLATFORM_MODULE_BUNDLE_ID] = own;
  }
  return *g_registry;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file URL, or false for any other URL.
bool file_url_path(const std::string &text, std::string &path) {
  // A plain path is taken as it stands, with no unescaping: "/a%20b" keeps its percent sign. This
  // lets absolute paths stored raw by url_from_path come back unchanged.
  if (!text.empty() && text[0] == '/') {
    path = text;
    return true;
  }
  static const char prefix[] = "file://";
  if (text.compare(0, sizeof prefix - 1, prefix) != 0) return false;
  std::string rest = text.substr(sizeof prefix - 1);
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return false;
  path.clear();
  for (size_t i = 0; i < rest.size(); i++) {
    // Both digits must lie within the text and be hex: "%41" becomes 'A' (4 * 16 + 1 = 65), while
    // "%4" at the end or "%zz" is copied as written.
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
        hex_value(rest[i + 2]) >= 0) {
      char c = (char)(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      if (c == 0) return false;
      path += c;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return true;
}

bool url_byte_ok(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return !strchr("\"<>\\^`{|}", c);
}

}  // namespace

CFTypeRef CFRetain(CFTypeRef object) {
  if (object) {
    auto *o = (PlatformCFObject *)object;
    if (!o->immortal) o->refs.fetch_add(1, std::memory_order_relaxed);
  }
  return object;
}

void CFRelease(CFTypeRef object) {
  if (!object) return;
  auto *o = (PlatformCFObject *)object;
  if (o->immortal) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes what other threads wrote before their own releases visible here
  // before the object is deleted.
  if (o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    delete o;
  }
}

CFStringEncoding CFStringGetSystemEncoding() { return kCFStringEncodingUTF8; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *text, CFStringEncoding) {
  if (!text) return nullptr;
  PlatformCFString *s = make_owned<PlatformCFString>();
  s->text = text;
  return s;
}

Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex size, CFStringEncoding) {
  // The terminator needs its byte: "abc" wants a size of at least 4. On false the buffer is left
  // untouched.
  if (!string || !buffer || size <= 0 || (CFIndex)string->text.size() >= size) return false;
  memcpy(buffer, string->text.c_str(), string->text.size() + 1);
  return true;
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex length,
                              CFStringEncoding, CFURLRef) {
  if (!bytes || length <= 0) return nullptr;
  for (CFIndex i = 0; i < length; i++)
    if (!url_byte_ok(bytes[i])) return nullptr;
  PlatformCFURL *u = make_owned<PlatformCFURL>();
  u->text.assign((const char *)bytes, (size_t)length);
  return u;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *path, CFIndex length,
                                                 Boolean) {
  if (!path || length <= 0) return nullptr;
  std::string p((const char *)path, (size_t)length);
  if (p.find('\0') != std::string::npos) return nullptr;
  return url_from_path(p);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8 *buffer, CFIndex size) {
  if (!url || !buffer || size <= 0) return false;
  std::string path;
  if (!file_url_path(url->text, path)) return false;
  if ((CFIndex)path.size() >= size) return false;
  memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

CFStringRef CFURLGetString(CFURLRef url) {
  if (!url) return nullptr;
  auto *u = const_cast<PlatformCFURL *>(url);
  if (!u->string) {
    u->string = new PlatformCFString;
    u->string->immortal = true;  // lives as long as the URL
    u->string->text = u->text;
  }
  return u->string;
}

CFBundleRef CFBundleGetMainBundle() {
  std::lock_guard<std::mutex> lk(g_bundle_mutex);
  if (!g_main_bundle_made) {
    g_main_bundle_made = true;
    if (!g_main_overridden) {
      std::string exe = executable_path();
      if (!exe.empty()) {
        g_main_bundle = make_immortal<PlatformCFBundle>();
        g_main_bundle->executable = exe;
        g_main_bundle->folder = parent_folder(exe);
      }
    } else if (!g_main_override.empty()) {
      g_main_bundle = make_immortal<PlatformCFBundle>();
      g_main_bundle->folder = g_main_override;
    }
  }
  return g_main_bundle;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier) {
  if (!identifier) return nullptr;
  std::lock_guard<std::mutex> lk(g_bundle_mutex);
  auto &r = registry();
  auto it = r.find(identifier->text);
  return it == r.end() ? nullptr : it->second;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef folder) {
  std::string path;
  if (!folder || !file_url_path(folder->text, path) || !is_folder(path)) return nullptr;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  PlatformCFBundle *b = make_owned<PlatformCFBundle>();
  b->folder = path;
  return b;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  return bundle ? url_from_path(bundle->folder) : nullptr;
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
  if (!bundle || bundle->executable.empty()) return nullptr;
  return url_from_path(bundle->executable);
}

CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle) {
  return bundle ? url_from_path(bundle->folder) : nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  return bundle ? url_from_path(bundle->folder + "/Resources") : nullptr;
}

CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle) {
  return bundle ? url_from_path(bundle->folder + "/PlugIns") : nullptr;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type,
                                 CFStringRef sub_folder) {
  if (!bundle || !name || name->text.empty()) return nullptr;
  // Name "logo", type "png" and sub-folder "img" give Resources/img/logo.png below the bundle's
  // folder. An empty type or sub-folder counts as not given, so no stray '.' or '/' is added.
  std::string path = bundle->folder + "/Resources/";
  if (sub_folder && !sub_folder->text.empty()) path += sub_folder->text + "/";
  path += name->text;
  if (type && !type->text.empty()) path += "." + type->text;
  if (!exists(path)) return nullptr;
  return url_from_path(path);
}

int platform_cf_live_objects() { return g_live.load(std::memory_order_relaxed); }

void platform_set_main_bundle(const char *folder) {
  std::lock_guard<std::mutex> lk(g_bundle_mutex);
  retire(g_main_bundle);
  g_main_bundle = nullptr;
  g_main_bundle_made = false;
  // Null and "" differ here: null clears the override, while "" keeps it with an empty folder, for
  // which CFBundleGetMainBundle returns null.
  g_main_overridden = folder != nullptr;
  g_main_override = folder ? folder : "";
}

void platform_register_bundle(const char *identifier, const char *folder) {
  if (!identifier) return;
  std::lock_guard<std::mutex> lk(g_bundle_mutex);
  auto &r = registry();
  auto it = r.find(identifier);
  // The old entry goes first in both cases, so a null folder ends as a removal and another folder
  // as a replacement.
  if (it != r.end()) {
    retire(it->second);
    r.erase(it);
  }
  if (!folder) return;
  PlatformCFBundle *b = make_immortal<PlatformCFBundle>();
  b->folder = folder;
  r[identifier] = b;
}

const char *platform_module_folder() {
  // Worked out once, on the first call; the static string keeps the returned pointer valid for
  // later use, and the caller must not free it.
  static const std::string folder = parent_folder(module_path());
  return folder.c_str();
}
