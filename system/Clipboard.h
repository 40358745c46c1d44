#pragma once

#include <QString>

class UserDefaults;

// The one way a code reaches the clipboard: written with the markers that keep
// it out of clipboard histories, and cleared again after the delay the user
// chose ("clipboardClearSeconds.v1", 0 = never) if the clipboard still holds
// it then.
namespace Clipboard {

// Whether a code copied now reaches the desktop's clipboard
// (Pasteboard::canWrite()): a Wayland desktop without data control takes it
// only from the window in front.
bool canCopy();

// Copies the code and answers whether the clipboard took it. Where it cannot
// (canCopy() is false) nothing is written, the clipboard keeps what it holds,
// and false comes back: every confirmation says "copied" only on true.
bool copyCodeToClipboard(const QString& code, UserDefaults& defaults);

// Why a code was not copied, as the middle of a sentence ("… not copied: %1.").
QString notCopiedReason();
// The copy confirmation (CopyHUD) where the clipboard did not take the code:
// its title, and the reason as a sentence of its own for the subtitle.
QString notCopiedTitle();
QString notCopiedHint();

// Milliseconds until the pending clear, or -1 when none is pending.
int pendingClearMs();

} // namespace Clipboard
