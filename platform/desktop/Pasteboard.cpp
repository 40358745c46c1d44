/*
 * Sends each clipboard call to the chosen backend and keeps the fixed list of markers written
 * beside concealed text.
 */
#include "platform/desktop/Pasteboard.h"

namespace Pasteboard {

// Built on first use and then shared by reference for the rest of the run.
const QList<std::pair<QByteArray, QByteArray>>& markers() {
    static const QList<std::pair<QByteArray, QByteArray>> list = {
        {"org.nspasteboard.TransientType", "1"},
        {"org.nspasteboard.ConcealedType", "1"},
        {"x-kde-passwordManagerHint", "secret"},
    };
    return list;
}

void writeConcealed(const QString& text) { backend().writeConcealed(text); }

std::optional<QString> text() { return backend().text(); }

void clear() { backend().clear(); }

bool canWrite() { return backend().canWrite(); }

bool canWriteInBackground() { return backend().canWriteInBackground(); }

} // namespace Pasteboard
