#include "platform/files/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

namespace {

constexpr mode_t privateMode = 0700;

// Missing folders only; an existing one is reported, not changed.
bool makeMissing(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat info;
    if (::stat(name.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (errno != ENOENT)
        return false;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !makeMissing(parent))
        return false;
    if (::mkdir(name.constData(), privateMode) != 0)
        return errno == EEXIST; // made by another process meanwhile
    // mkdir() applies the umask, which may take bits away but never adds any.
    return ::chmod(name.constData(), privateMode) == 0;
}

// Makes the folder, then takes `closed` from an existing one of ours.
bool ensureWithout(const QString& folder, mode_t closed) {
    const QString clean = QFileInfo(folder).absoluteFilePath();
    if (!makeMissing(clean))
        return false;
    const QByteArray name = QFile::encodeName(clean);
    struct stat info;
    if (::stat(name.constData(), &info) != 0)
        return false;
    // Only a folder of ours is tightened: one owned by somebody else (a
    // shared mount) is used as it is.
    if ((info.st_mode & closed) != 0 && info.st_uid == ::geteuid())
        ::chmod(name.constData(), info.st_mode & 07777 & ~closed);
    return true;
}

} // namespace

bool ensure(const QString& folder) { return ensureWithout(folder, 0077); }

bool ensureUnwritableByOthers(const QString& folder) { return ensureWithout(folder, 0022); }

void keepNewFilesPrivate() { ::umask(0077); }

void tightenFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 0077) == 0)
        return;
    ::chmod(name.constData(), info.st_mode & 07700);
}

} // namespace PrivateFolder
