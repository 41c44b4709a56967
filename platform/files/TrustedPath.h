#pragma once
// Paths walked one level at a time with the kernel following no link: each level is opened
// relative to the one before and checked on its own descriptor, so that what was checked is what
// is used. A link on the way is read and followed by hand, and only where nobody but the user or
// root could have made or changed it. Linux only.
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>

// A link may be followed only when nobody else could have made or changed it: it belongs to the
// user or root, in a folder that belongs to the user or root and that nobody else can write to,
// sticky or not.
bool LinkTrusted(const struct stat& link, const struct stat& folder);

// Why a level on the way may not be passed, empty when it may; `levelsLeft` counts the levels
// still to walk after this one.
using LevelCheck = std::function<std::string(const struct stat& level, const std::string& shown, std::size_t levelsLeft)>;

struct WalkedFolder {
    int Fd = -1;          // the folder, open for reading; -1 when missing or refused
    std::string Problem;  // why it was refused; empty when it was found, or is only missing
};

// Opens the folder at the absolute `path`. With `create`, missing levels are made with mode 0700
// whatever the umask; a level that another process makes first is taken as found. `check`, when
// given, is asked about every level, the root's included.
WalkedFolder WalkToFolder(const std::string& path, bool create, const LevelCheck& check);

// Links followed on one path at most, as the kernel allows.
constexpr int MaxLinks = 40;
