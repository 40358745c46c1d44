#pragma once

// What a site may have a new passkey kept for: the one rule that the
// credential provider's host, which refuses a request with its own status and
// sentence, and the plugin, which never stores what breaks it, both apply.
// Every passkey goes into the keyring, which holds the whole vault: a site
// must not be able to fill it with what it chooses.

#include "platform/extension/CredentialProviderExtension.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace PasskeyRules {

// WebAuthn's own bound on a user handle (1 to 64 bytes).
inline constexpr qsizetype maxUserHandleBytes = 64;
// A user name is the account's name at the site, mostly an e-mail address,
// which is at most 254 bytes: every real one fits, and WebAuthn's 64 bytes,
// which it lets authenticators cut names to, would cut long addresses.
inline constexpr qsizetype maxUserNameBytes = 256;

struct Refusal {
    enum class Kind {
        // What the request asks for is no site's to ask.
        malformed,
        // The request offers no algorithm this authenticator makes keys for.
        unsupportedAlgorithm,
    };
    Kind kind = Kind::malformed;
    QString reason; // a sentence without its full stop; any text from the request escaped
};

// Why a relying party id cannot have passkeys kept for it: not a domain name
// as WebAuthn takes one (lowercase letters, digits and inner hyphens, labels
// of 1 to 63 characters, 253 in all), an IP address, or a public suffix
// ("com", "co.uk", "github.io"), under which one site's passkey would be
// every site's. Nothing when it may.
std::optional<QString> relyingPartyRefusal(const QString& id);
// A user handle of 1 to 64 bytes.
std::optional<QString> userHandleRefusal(const QByteArray& handle);
// A user name of at most 256 bytes of UTF-8, without the characters that are
// never kept in a name (controls, line breaks, direction overrides and
// isolates), which could make one name read as another.
std::optional<QString> userNameRefusal(const QString& name);

// Why a registration cannot be served, before anything is asked or stored:
// it is not for a passkey, its relying party, user handle or user name break
// the rules above, or it offers no ES256 (-7).
std::optional<Refusal> registrationRefusal(const CredentialProvider::CredentialRequest& request);

// A text from a request as a sentence may hold it: printable ASCII as it is,
// anything else as \uXXXX, cut after 64 characters.
QString quoted(const QString& text);

} // namespace PasskeyRules
