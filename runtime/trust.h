// Whose files and folders the engine trusts with what it reads as
// configuration, and the walk that judges a folder from "/" down to it. The
// file needs nothing of the runtime but the access-list reader, so that
// vzhost judges the configuration folder as the engine does by linking the
// two alone.
//
// Trusted is what belongs to root or to the running user (the effective
// uid) and that no one else may write: not others, not a group other than
// one that holds its owner alone (the owner's primary group, named as the
// owner, with no other member), not a user or group an access list beside
// the mode lets write. Anyone may write a folder with its sticky bit set
// that is root's or the user's: each name in it stays its owner's.
#pragma once

#include <sys/stat.h>

#include <string>

// Why what fd holds (its entry, when given; a link is not followed) may not
// be trusted ("" when it may), after subject: "it may be written by
// others", "its folder /x belongs to uid 1000, neither root nor this user
// (uid 0)", "... may be written by uid 65534 through its access list".
std::string trust_fault(int fd, const char *entry, const struct stat &st, const std::string &subject);

// Opens (O_PATH) the folder path names, walked one part at a time: from "/"
// for a whole name, else from the current folder (the folders above it
// cannot change what a name below it leads to). The folder it starts from
// and every folder it reaches, the last one included, must be trusted, and
// so must the owner of a link on the way; a link is followed from where it
// lies (from "/" again for a whole name it gives, which is judged again),
// at most 40 of them. The descriptor, or -1 with errno set: with *why
// saying why (and errno EPERM) where something on the way is not trusted,
// with *why empty where the walk failed otherwise (a missing folder:
// ENOENT; too many links: ELOOP).
int trusted_folder_open(const char *path, std::string *why);
