// The few CoreFoundation services the engine uses (strings, URLs, bundles),
// standing in for the host system's on this machine. Objects follow the
// usual ownership rule: what a Create or Copy function returns belongs to
// the caller and goes back with CFRelease; what a Get function returns does
// not. A bundle is a folder: the main bundle is the folder of the running
// executable, its resources are in "Resources" and its plug-ins in
// "PlugIns"; bundles found by identifier come from a small registry that
// knows the module holding this code.
#pragma once

#include <cstdint>

typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef int16_t SInt16;
typedef uint16_t UInt16;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int16_t OSErr;
typedef int32_t OSStatus;
typedef uint32_t OSType;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;

struct PlatformCFAllocator;
struct PlatformCFString;
struct PlatformCFURL;
struct PlatformCFBundle;

typedef const void *CFTypeRef;
typedef const PlatformCFAllocator *CFAllocatorRef;
typedef const PlatformCFString *CFStringRef;
typedef const PlatformCFURL *CFURLRef;
typedef PlatformCFBundle *CFBundleRef;

constexpr OSStatus noErr = 0;
constexpr OSErr paramErr = -50;  // a null or malformed argument
constexpr OSErr fnfErr = -43;    // no such file or folder
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// Reference counting; null is ignored.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

// Strings. The system encoding of this machine is UTF-8; text is kept as
// given, byte for byte.
CFStringEncoding CFStringGetSystemEncoding();
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char *text,
                                      CFStringEncoding encoding);
// Copies the text with its terminator; false when it does not fit.
Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex size,
                           CFStringEncoding encoding);

// URLs. CFURLCreateWithBytes gives null for an empty text and for bytes that
// may not stand unescaped in a URL (controls, blanks, non-ASCII, and
// " < > \ ^ ` { | }); base is ignored.
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef base);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8 *path,
                                                 CFIndex length, Boolean is_directory);
// The file-system path of a file URL (a path, or "file://" with an optional
// "localhost" and %-escapes); false for other URLs or when the path and its
// terminator do not fit in size bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolve_against_base,
                                         UInt8 *buffer, CFIndex size);
// The URL's text as created.
CFStringRef CFURLGetString(CFURLRef url);

// Bundles.
CFBundleRef CFBundleGetMainBundle();
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier);
// A bundle for an existing folder; null when the URL names no folder.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef folder);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle);
// The resource name (with the extension type when one is given) in the
// bundle's resources folder, or in its sub-folder; null when it is missing.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type,
                                 CFStringRef sub_folder);

// The identifier under which the registry knows the module holding this
// code (the plug-in module, or the program it is linked into).
extern const char *const PLATFORM_MODULE_BUNDLE_ID;

// Test and set-up hooks of the stand-in.
// Objects from Create and Copy functions not yet released.
int platform_cf_live_objects();
// Makes the main bundle the given folder (without an executable); "" means
// there is no main bundle; null restores the running executable's folder.
void platform_set_main_bundle(const char *folder);
// Registers folder as the bundle with the identifier; null removes it.
void platform_register_bundle(const char *identifier, const char *folder);
// The folder of the module that holds this code.
const char *platform_module_folder();
