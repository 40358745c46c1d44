#pragma once

#include <QString>

// Folders that hold the user's secrets, settings or timeline: readable by the
// user alone, whatever the umask says.
namespace PrivateFolder {

// Creates the folder and every missing parent with mode 0700, and makes the
// folder itself 0700 when it already exists with more permissive bits (an
// earlier version, or another program, may have made it 0755). Parents that
// already exist are left as they are. True when the folder exists afterwards.
bool ensure(const QString& folder);

// A folder the user shares with other programs (the desktop's autostart
// folder): missing ones are made as ensure() makes them, and an existing one
// of ours only loses the group's and others' right to write in it, so that
// nobody else can put a file of theirs in the place of one of ours.
bool ensureUnwritableByOthers(const QString& folder);

// Everything the process creates from now on, files and folders, its
// libraries' too (Qt's own settings file, caches, lock files), for the user
// alone, whatever umask it was started with. First thing in main().
void keepNewFilesPrivate();

// An existing file of ours that others may read or write (left so by an
// earlier run under a permissive umask) loses the group's and others' bits.
// Nothing happens to a missing file, a link, or a file of somebody else's.
void tightenFile(const QString& path);

} // namespace PrivateFolder
