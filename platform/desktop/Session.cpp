/*
 * Decides the session type from the environment alone.
 */
#include "platform/desktop/Session.h"

#include <QString>
#include <QtGlobal>

namespace DesktopSession {

bool isWayland() {
    // Either test is enough: XDG_SESSION_TYPE=x11 with WAYLAND_DISPLAY set still counts as
    // Wayland.
    return qEnvironmentVariable("XDG_SESSION_TYPE")
                   .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace DesktopSession
