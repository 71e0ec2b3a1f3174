// Whose files and folders the engine trusts, and the walk that judges a
// folder from "/" down to it. Only libc, the access-list reader and the
// platform's shown text.
#include "runtime/trust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/shown.h"
#include "runtime/access_lists.h"

namespace {

// Who reads the lists, for a list that cannot be parsed.
constexpr const char *kReader = "the engine";

// The most links followed on one walk, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// True when group gid holds user uid alone: it is the user's primary group,
// bears the user's name and lists no other member (a user-private group).
bool owner_only_group(uid_t uid, gid_t gid) {
  std::vector<char> pw_buffer(16384), gr_buffer(65536);
  struct passwd pw, *pw_found = nullptr;
  struct group gr, *gr_found = nullptr;
  if (getpwuid_r(uid, &pw, pw_buffer.data(), pw_buffer.size(), &pw_found) != 0 || !pw_found) return false;
  if (pw.pw_gid != gid) return false;
  if (getgrgid_r(gid, &gr, gr_buffer.data(), gr_buffer.size(), &gr_found) != 0 || !gr_found) return false;
  if (strcmp(gr.gr_name, pw.pw_name) != 0) return false;
  for (char **member = gr.gr_mem; member && *member; member++)
    if (strcmp(*member, pw.pw_name) != 0) return false;
  return true;
}

// Why the owner uid is not one the engine trusts ("" when it is).
std::string owner_fault(uid_t uid, const std::string &subject) {
  const uid_t me = geteuid();
  if (uid == 0 || uid == me) return "";
  return subject + " belongs to uid " + std::to_string(uid) + ", neither root nor this user (uid " +
         std::to_string(me) + ")";
}

// The parts of name between its slashes, in order, put before those in
// *parts.
void put_parts_first(const std::string &name, std::deque<std::string> *parts) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && name[at] == '/') at++;
    size_t end = at;
    while (end < name.size() && name[end] != '/') end++;
    if (end > at) found.push_back(name.substr(at, end - at));
    at = end;
  }
  parts->insert(parts->begin(), found.begin(), found.end());
}

// What the link fd holds (opened O_PATH | O_NOFOLLOW) leads to; false with
// errno set when it cannot be read.
bool link_text(int fd, std::string *text) {
  for (size_t size = 256; size <= ((size_t)1 << 20); size *= 4) {
    text->assign(size, '\0');
    const ssize_t n = readlinkat(fd, "", text->data(), size);
    if (n < 0) return false;
    if ((size_t)n < size) {
      text->resize((size_t)n);
      return true;
    }
  }
  errno = ENAMETOOLONG;
  return false;
}

}  // namespace

std::string trust_fault(int fd, const char *entry, const struct stat &st, const std::string &subject) {
  std::string fault = owner_fault(st.st_uid, subject);
  if (!fault.empty()) return fault;
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return "";
  if (st.st_mode & S_IWOTH) return subject + " may be written by others";
  bool has_list = false;
  // With a POSIX list the mode's group bits are the list's mask, so the
  // group's own entry is looked at instead of them.
  fault = access_list_judge(
      fd, entry, st.st_gid, &has_list,
      [&](const access_list &list) {
        const access_list_entry *e = access_list_writer(list, st.st_uid, owner_only_group);
        return e ? "may be written by " + access_list_whom(*e) + " through its access list" : std::string();
      },
      kReader);
  if (!fault.empty()) return subject + " " + fault;
  if (!has_list && (st.st_mode & S_IWGRP) && !owner_only_group(st.st_uid, st.st_gid))
    return subject + " may be written by its group (gid " + std::to_string(st.st_gid) + ")";
  return "";
}

int trusted_folder_open(const char *path, std::string *why) {
  why->clear();
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  std::deque<std::string> parts;
  put_parts_first(path, &parts);
  // The name walked so far, for messages ("" for the current folder).
  std::string shown = path[0] == '/' ? "/" : "";
  int fd = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  auto stop = [&](int e) {
    close(fd);
    errno = e;
    return -1;
  };
  // Judges the folder fd holds (the folder path names once no part is
  // left, else a folder on its way): 0 when it is trusted, EPERM with *why
  // when it is not, or the error of looking at it.
  auto judge = [&]() {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    const std::string subject = parts.empty()   ? std::string("it")
                                : shown.empty() ? std::string("the current folder")
                                                : "its folder " + platform_shown(shown);
    *why = trust_fault(fd, nullptr, st, subject);
    return why->empty() ? 0 : EPERM;
  };
  if (const int e = judge()) return stop(e);
  int links = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    if (name == ".") continue;
    const std::string here = shown.empty() ? name : shown == "/" ? "/" + name : shown + "/" + name;
    // What is at the name, itself: a link is judged and read, never opened
    // through.
    const int next = openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return stop(errno);
    struct stat st;
    if (fstat(next, &st) != 0) {
      const int e = errno;
      close(next);
      return stop(e);
    }
    if (S_ISLNK(st.st_mode)) {
      *why = owner_fault(st.st_uid, "its link " + platform_shown(here));
      std::string target;
      const bool read = why->empty() && link_text(next, &target);
      const int e = errno;
      close(next);
      if (!why->empty()) return stop(EPERM);
      if (!read) return stop(e);
      if (++links > kMaxLinks) return stop(ELOOP);
      if (target.empty()) return stop(ENOENT);
      put_parts_first(target, &parts);
      if (target[0] == '/') {
        close(fd);
        fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        shown = "/";
        if (const int e = judge()) return stop(e);
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(next);
      return stop(ENOTDIR);
    }
    close(fd);
    fd = next;
    shown = here;
    if (const int e = judge()) return stop(e);
  }
  return fd;
}
