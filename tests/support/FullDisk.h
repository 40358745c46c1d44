#pragma once

// A file system of the test's own (tests/with-full-disk.sh names it in
// QUILLET_FULL_DISK), filled to its last block for a real full disk.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

// The full-disk folder, or nothing where the wrapper could not make one.
inline QString fullDiskFolder() { return qEnvironmentVariable("QUILLET_FULL_DISK"); }

// Fills the file system at `disk` with one file until it takes no more, then
// frees `room` bytes again. emptyDisk() gives it all back.
inline bool fillDisk(const QString& disk, qint64 room = 0) {
    QFile reserve(disk + QStringLiteral("/reserve"));
    if (room > 0 && (!reserve.open(QIODevice::WriteOnly) ||
                     reserve.write(QByteArray(room, 'r')) != room || !reserve.flush()))
        return false;
    reserve.close();
    const QByteArray name = QFile::encodeName(disk + QStringLiteral("/filler"));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    // What is left is smaller than a block: take that too.
    while (::write(fd, block.constData(), 1) > 0) {
    }
    ::close(fd);
    return full && (room == 0 || reserve.remove());
}

inline void emptyDisk(const QString& disk) { QFile::remove(disk + QStringLiteral("/filler")); }

} // namespace TestSupport
