#pragma once

// The one place that asks which kind of desktop session this is. The
// program's desktop layers choose their road by it (DesktopBackends), and
// the AutoFill host the Qt platforms it tries, so that the two never
// disagree about a session.
namespace DesktopSession {

// A Wayland session: XDG_SESSION_TYPE says "wayland" (in any case, as some
// login managers write it), or a compositor's socket is named in
// WAYLAND_DISPLAY. Whatever platform Qt itself runs on.
bool isWayland();

} // namespace DesktopSession
