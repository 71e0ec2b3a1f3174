// The installers' application bundle, standing in for the host system's
// bundle services on this machine: a program lives in
// "<name>.app/Contents/MacOS/<program>" and its resources (the nibs) in
// "<name>.app/Contents/Resources". A program that does not sit in such a
// folder is its own bundle: the folder holding it, with resources in
// "Contents/Resources" below it. Paths are plain strings; "" means none.
#pragma once

#include <string>

// The path of the running executable, links resolved; "" when unknown.
std::string platform_bundle_executable_path();
// Opens the running executable itself, whatever now stands at its name
// (read-only, closed on exec); -1 with errno when it cannot be opened.
int platform_bundle_open_executable();
// The bundle folder of the running executable, or of the override below.
std::string platform_bundle_dir();
// "<bundle>/Contents/Resources/<name>" when that exists and no step below
// the bundle folder is a link, else "".
std::string platform_bundle_resource(const std::string &bundle_dir, const std::string &name);

// Test hook: the bundle folder to answer instead of the executable's; ""
// restores the executable's.
void platform_bundle_set_dir(const std::string &dir);
