/*
 * Passes capture requests and the hiding question straight to the session's chosen backend.
 */
#include "platform/desktop/ScreenCapture.h"

namespace ScreenCapture {

void captureDisplays(QObject* context, std::function<void(QList<QImage>)> done) {
    backend().captureDisplays(context, std::move(done));
}

bool hidesOwnWindows() { return backend().hidesOwnWindows(); }

} // namespace ScreenCapture
