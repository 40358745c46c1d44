#include "system/Clipboard.h"

#include "core/Settings.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/files/UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

namespace Clipboard {

namespace {

// One pending clear for the whole program. Each copy restarts it with its
// own text, so an older timer can never wipe a newer copy early, not even a
// copy of the same code.
struct PendingClear {
    QTimer timer;
    QString code;

    PendingClear() {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (Pasteboard::text() == code)
                Pasteboard::clear();
            code.clear();
        });
    }
};

PendingClear& pending() {
    static PendingClear* clear = new PendingClear;
    return *clear;
}

} // namespace

bool canCopy() { return Pasteboard::canWrite(); }

bool copyCodeToClipboard(const QString& code, UserDefaults& defaults) {
    // Nothing is written where the desktop would drop it: Qt would still
    // keep the code as its own clipboard and read it back as if copied.
    if (!canCopy()) return false;
    Pasteboard::writeConcealed(code);
    const qint64 seconds = defaults.integer(Settings::clipboardClearSeconds.key)
                               .value_or(Settings::clipboardClearSeconds.defaultValue);
    PendingClear& clear = pending();
    if (seconds < 1) {
        clear.timer.stop();
        clear.code.clear();
        return true;
    }
    clear.code = code;
    clear.timer.start(int(std::min<qint64>(seconds, 24 * 3600) * 1000));
    return true;
}

QString notCopiedReason() {
    return QCoreApplication::translate("Clipboard",
                                       "on this desktop only the window in front can set the clipboard");
}

QString notCopiedTitle() { return QCoreApplication::translate("Clipboard", "Code not copied"); }

QString notCopiedHint() {
    QString hint = notCopiedReason();
    if (!hint.isEmpty()) hint[0] = hint[0].toUpper();
    return hint;
}

int pendingClearMs() { return pending().timer.isActive() ? pending().timer.remainingTime() : -1; }

} // namespace Clipboard
