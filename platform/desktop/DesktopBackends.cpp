/*
 * Picks one road from the session type and hands that same road to every desktop layer's backend
 * choice, so all the layers follow one session.
 */
#include "platform/desktop/DesktopBackends.h"

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/GlobalHotKey.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Session.h"
#include "platform/desktop/ScreenCapture.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/SyntheticKeys.h"
#include "platform/desktop/WindowFocus.h"
#include "platform/desktop/x11/WindowFrameX11.h"


namespace DesktopBackends {

// Only a Wayland session takes the portals; every other session, including one with no display at
// all, takes the X11 road.
Road forSession() {
    return DesktopSession::isWayland() ? Road::portals : Road::x11;
}

void install(Road road) {
    GlobalHotKey::backend.choose(road);
    SyntheticKeys::backend.choose(road);
    WindowFocus::backend.choose(road);
    ScreenCapture::backend.choose(road);
    Pasteboard::backend.choose(road);
    StatusItem::dock.choose(road);
    Accessibility::backend.choose(road);
    // On either road: it answers only where the program runs on X11.
    ScreenFit::useWindowServer(windowServerX11());
}

} // namespace DesktopBackends
