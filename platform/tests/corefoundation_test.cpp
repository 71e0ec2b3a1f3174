#include "platform/corefoundation.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include "runtime/testing/scratch.h"

namespace {

std::string exe_path() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte of the buffer is held back for the one added below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

std::string exe_folder() {
  std::string p = exe_path();
  // Cuts at the last slash and leaves it out: "/opt/t/prog" gives "/opt/t", the form in which
  // bundle folders are compared.
  return p.substr(0, p.rfind('/'));
}

// The path of a URL, or "(none)".
std::string path_of(CFURLRef url) {
  // A null URL gives a text of its own, so a failed copy shows up as a mismatch and can be told
  // from a URL that has no file path.
  if (!url) return "(null url)";
  char buf[PATH_MAX];
  std::string r = CFURLGetFileSystemRepresentation(url, true, (UInt8 *)buf, sizeof buf) ? buf : "(none)";
  // Takes over the caller's reference: the result of a Copy or Create call may be passed in
  // directly, but the URL must not be used afterwards.
  CFRelease(url);
  return r;
}

// A folder that lives as long as the object and is deleted with all it holds, so tests can make
// nested files without listing them for removal.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    path = vztest::temp_folder("vzcf");
  }
  // The quotes keep the path one shell argument, and the negation with the cast discards the
  // result of system without a warning.
  ~ScratchFolder() { std::string cmd = "rm -rf '" + path + "'"; (void)!system(cmd.c_str()); }
};

}  // namespace

TEST(CoreFoundation, StringsKeepTheirBytesAndAreCounted) {
  // Only differences from this count are compared, because objects made earlier in the process may
  // still be alive.
  int base = platform_cf_live_objects();
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "Glow_Amount é", CFStringGetSystemEncoding());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(platform_cf_live_objects(), base + 1);
  char buf[32];
  ASSERT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
  EXPECT_STREQ(buf, "Glow_Amount é");
  char small[14];  // the text is 14 bytes: no room for its terminator
  EXPECT_FALSE(CFStringGetCString(s, small, sizeof small, kCFStringEncodingUTF8));
  // Creation gives one reference and this adds a second, so the first release leaves the object
  // alive and the next one ends it.
  CFRetain(s);
  CFRelease(s);
  EXPECT_EQ(platform_cf_live_objects(), base + 1);
  CFRelease(s);
  EXPECT_EQ(platform_cf_live_objects(), base);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
  CFRelease(nullptr);  // ignored
}

// The refused texts each hold a byte that may not stand in a URL as it is: a space, a control
// character, a quote, an angle bracket, a bar, a backslash, a backquote or a byte beyond ASCII.
// Shell characters such as $ ( ) & ; are legal and must come through unchanged.
TEST(CoreFoundation, UrlBytesMustBeLegal) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"http://example.com/docs/Glow.html", true},
      {"file:///tmp/x.html", true},
      {"mailto:a@b.c?subject=x&y=$(id);z", true},
      {"", false},
      {"http://a b", false},
      {"http://a\tb", false},
      {"http://a\"b", false},
      {"http://a<b>", false},
      {"http://a|b", false},
      {"http://a\\b", false},
      {"http://a`b", false},
      {"http://\xc3\xa9", false},
      {"http://a\x7f", false},
  };
  for (const Case &c : cases) {
    CFURLRef u = CFURLCreateWithBytes(kCFAllocatorDefault, (const UInt8 *)c.text, (CFIndex)strlen(c.text),
                                      kCFStringEncodingUTF8, nullptr);
    EXPECT_EQ(u != nullptr, c.ok) << c.text;
    if (u) {
      char buf[128];
      // The string from CFURLGetString belongs to the URL, so only the URL is released.
      ASSERT_TRUE(CFStringGetCString(CFURLGetString(u), buf, sizeof buf, kCFStringEncodingUTF8));
      EXPECT_STREQ(buf, c.text);
      CFRelease(u);
    }
  }
  // Only the given bytes count.
  CFURLRef u = CFURLCreateWithBytes(kCFAllocatorDefault, (const UInt8 *)"http://x/yz", 9, kCFStringEncodingUTF8,
                                    nullptr);
  char buf[32];
  ASSERT_TRUE(CFStringGetCString(CFURLGetString(u), buf, sizeof buf, kCFStringEncodingUTF8));
  EXPECT_STREQ(buf, "http://x/");
  CFRelease(u);
}

TEST(CoreFoundation, FileSystemRepresentation) {
  // Percent escapes are decoded, so %20 becomes a space and %2F a slash, while %zz is no hex pair
  // and stays as written. %00 leaves no path at all, since a zero byte would end a C string early.
  struct Case {
    const char *url;
    const char *path;  // null: not a file URL
  } cases[] = {
      {"/a/b", "/a/b"},
      {"file:///a/b", "/a/b"},
      {"file://localhost/a/b", "/a/b"},
      {"file:///a%20b/c%2Fd", "/a b/c/d"},
      {"file:///a%zz", "/a%zz"},
      {"file:///a%00b", nullptr},
      {"http://example.com/a", nullptr},
      {"file:relative", nullptr},
  };
  for (const Case &c : cases) {
    CFURLRef u = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, (const UInt8 *)c.url,
                                                         (CFIndex)strlen(c.url), false);
    // Only texts that start with a slash are paths. For the others the URL just made is released,
    // so that it does not leak, and another is made from the text as a URL.
    if (c.url[0] != '/') {
      CFRelease(u);
      u = CFURLCreateWithBytes(kCFAllocatorDefault, (const UInt8 *)c.url, (CFIndex)strlen(c.url),
                               kCFStringEncodingUTF8, nullptr);
    }
    ASSERT_NE(u, nullptr) << c.url;
    std::string got = path_of(u);
    EXPECT_EQ(got, c.path ? c.path : "(none)") << c.url;
  }
  // The buffer must hold the path and its terminator.
  CFURLRef u = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, (const UInt8 *)"/abc", 4, false);
  UInt8 buf[8];
  // "/abc" takes 4 bytes and its terminator a fifth, so 5 is the smallest size that works.
  EXPECT_TRUE(CFURLGetFileSystemRepresentation(u, true, buf, 5));
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(u, true, buf, 4));
  CFRelease(u);
}

TEST(CoreFoundation, MainBundleIsTheExecutablesFolder) {
  int base = platform_cf_live_objects();
  CFBundleRef main = CFBundleGetMainBundle();
  ASSERT_NE(main, nullptr);
  // Asking twice gives the same object, and neither call gives a reference to release.
  EXPECT_EQ(CFBundleGetMainBundle(), main);
  std::string folder = exe_folder();
  EXPECT_EQ(path_of(CFBundleCopyExecutableURL(main)), exe_path());
  EXPECT_EQ(path_of(CFBundleCopyBundleURL(main)), folder);
  EXPECT_EQ(path_of(CFBundleCopySupportFilesDirectoryURL(main)), folder);
  EXPECT_EQ(path_of(CFBundleCopyResourcesDirectoryURL(main)), folder + "/Resources");
  EXPECT_EQ(path_of(CFBundleCopyBuiltInPlugInsURL(main)), folder + "/PlugIns");
  // Each copied URL was released in path_of, so the count is back where it began.
  EXPECT_EQ(platform_cf_live_objects(), base);
}

TEST(CoreFoundation, MainBundleCanBeSetOrRemoved) {
  ScratchFolder f;
  mkdir((f.path + "/Resources").c_str(), 0777);
  mkdir((f.path + "/Resources/sub").c_str(), 0777);
  FILE *fp = fopen((f.path + "/Resources/help.txt").c_str(), "w");
  fclose(fp);
  fp = fopen((f.path + "/Resources/sub/a.nib").c_str(), "w");
  fclose(fp);

  // Must come before CFBundleGetMainBundle, whose result is then the bundle of this folder.
  platform_set_main_bundle(f.path.c_str());
  CFBundleRef main = CFBundleGetMainBundle();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(path_of(CFBundleCopyBundleURL(main)), f.path);
  // A folder set by hand names no program, so there is no executable URL. The null result needs no
  // release.
  EXPECT_EQ(CFBundleCopyExecutableURL(main), nullptr);
  CFStringRef help = CFStringCreateWithCString(nullptr, "help.txt", kCFStringEncodingUTF8);
  CFStringRef missing = CFStringCreateWithCString(nullptr, "nothing.txt", kCFStringEncodingUTF8);
  CFStringRef a = CFStringCreateWithCString(nullptr, "a", kCFStringEncodingUTF8);
  CFStringRef nib = CFStringCreateWithCString(nullptr, "nib", kCFStringEncodingUTF8);
  CFStringRef sub = CFStringCreateWithCString(nullptr, "sub", kCFStringEncodingUTF8);
  // Without a type or a subfolder, the name is looked up directly in Resources, extension
  // included.
  EXPECT_EQ(path_of(CFBundleCopyResourceURL(main, help, nullptr, nullptr)), f.path + "/Resources/help.txt");
  EXPECT_EQ(CFBundleCopyResourceURL(main, missing, nullptr, nullptr), nullptr);
  // Name, type and subfolder are joined as sub/a.nib below Resources.
  EXPECT_EQ(path_of(CFBundleCopyResourceURL(main, a, nib, sub)), f.path + "/Resources/sub/a.nib");
  EXPECT_EQ(CFBundleCopyResourceURL(main, nullptr, nullptr, nullptr), nullptr);
  for (CFStringRef s : {help, missing, a, nib, sub}) CFRelease(s);

  platform_set_main_bundle("");
  EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
  // Null brings back the program's own folder. Without it, later tests would get a main bundle set
  // here, and the scratch folder is deleted when this test ends.
  platform_set_main_bundle(nullptr);
  ASSERT_NE(CFBundleGetMainBundle(), nullptr);
  EXPECT_EQ(path_of(CFBundleCopyBundleURL(CFBundleGetMainBundle())), exe_folder());
}

TEST(CoreFoundation, BundlesByIdentifier) {
  // This identifier is found without being registered first, unlike the one below.
  CFStringRef own = CFStringCreateWithCString(nullptr, PLATFORM_MODULE_BUNDLE_ID, kCFStringEncodingUTF8);
  CFBundleRef b = CFBundleGetBundleWithIdentifier(own);
  ASSERT_NE(b, nullptr);
  // This test program holds the stand-in itself, so its module is the program.
  EXPECT_EQ(path_of(CFBundleCopyBundleURL(b)), exe_folder());
  EXPECT_EQ(std::string(platform_module_folder()), exe_folder());
  EXPECT_EQ(path_of(CFBundleCopyExecutableURL(b)), exe_path());

  CFStringRef other = CFStringCreateWithCString(nullptr, "org.example.other", kCFStringEncodingUTF8);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(other), nullptr);
  // Registering ties an identifier to a folder, and a null folder takes the entry out again, so
  // nothing is left for other tests.
  platform_register_bundle("org.example.other", "/opt/other");
  CFBundleRef o = CFBundleGetBundleWithIdentifier(other);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(path_of(CFBundleCopyBundleURL(o)), "/opt/other");
  platform_register_bundle("org.example.other", nullptr);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(other), nullptr);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(nullptr), nullptr);
  CFRelease(own);
  CFRelease(other);
}

TEST(CoreFoundation, CreateNeedsAnExistingFolder) {
  ScratchFolder f;
  std::string file = f.path + "/plain";
  FILE *fp = fopen(file.c_str(), "w");
  fclose(fp);
  int base = platform_cf_live_objects();
  // Neither a path that does not exist nor one that names a plain file can become a bundle.
  for (const std::string &p : {f.path + "/missing", file}) {
    CFURLRef u = CFURLCreateFromFileSystemRepresentation(nullptr, (const UInt8 *)p.c_str(), (CFIndex)p.size(), true);
    EXPECT_EQ(CFBundleCreate(nullptr, u), nullptr) << p;
    CFRelease(u);
  }
  // A trailing slash is accepted but not kept: the bundle URL below must give the folder without
  // it.
  std::string slashed = f.path + "/";
  CFURLRef u = CFURLCreateFromFileSystemRepresentation(nullptr, (const UInt8 *)slashed.c_str(), (CFIndex)slashed.size(), true);
  CFBundleRef b = CFBundleCreate(nullptr, u);
  CFRelease(u);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(path_of(CFBundleCopyBundleURL(b)), f.path);
  CFRelease(b);
  // Covers the refused creations too: an object left behind by a failed CFBundleCreate would show
  // here.
  EXPECT_EQ(platform_cf_live_objects(), base);
  EXPECT_EQ(CFBundleCreate(nullptr, nullptr), nullptr);
}
