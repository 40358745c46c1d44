#pragma once

#include <QString>
#include <optional>

// Where the vault's items are kept, told as the user needs to know it: which
// keychain, whether it encrypts them, what unlocks it and why it is the one
// in use. Only what this process has learnt is said; never chooses the
// keychain (so never waits for the session bus).
namespace VaultHome {

struct Description {
    QString title;
    QString text;
};
// What the settings window says.
Description describe();

// For the start that began a file keychain: that the secrets in it are not
// encrypted, and why the file is used. Nothing on any other start.
std::optional<QString> newFileNotice();

} // namespace VaultHome
