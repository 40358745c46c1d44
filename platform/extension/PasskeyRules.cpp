#include "platform/extension/PasskeyRules.h"

#include <libpsl.h>

#include <memory>

using namespace CredentialProvider;

namespace PasskeyRules {

namespace {

// The newer of the list libpsl was built with and the system's copy
// (Debian's publicsuffix package), read once.
const psl_ctx_t* publicSuffixes() {
    static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> latest(psl_latest(nullptr),
                                                                          &psl_free);
    return latest ? latest.get() : psl_builtin();
}

// A name the list holds as a suffix, ICANN's or a private registry's
// ("github.io"). A name the list does not know is no suffix: a single label
// of its own ("localhost", an intranet's host) is a site one can visit.
bool isPublicSuffix(const QString& name) {
    const psl_ctx_t* list = publicSuffixes();
    if (!list) return !name.contains(QLatin1Char('.')); // no list at all: top-level names only
    return psl_is_public_suffix2(list, name.toLatin1().constData(),
                                 PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

bool isDigits(QStringView text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool isHexNumber(QStringView text) {
    if (!text.startsWith(u"0x", Qt::CaseInsensitive)) return false;
    for (const QChar c : text.mid(2))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// What a browser takes for an IP address in a host: IPv6 (with its colons,
// bracketed or not), or a name whose last label is a number, as the URL
// standard reads "127.0.0.1", "127.1" and "0x7f.1".
bool isIPAddress(const QString& id) {
    if (id.contains(QLatin1Char(':')) || id.startsWith(QLatin1Char('['))) return true;
    QStringView name(id);
    if (name.endsWith(u'.')) name.chop(1);
    const QStringView last = name.mid(name.lastIndexOf(u'.') + 1);
    return isDigits(last) || isHexNumber(last);
}

bool isDomainName(const QString& id) {
    if (id.size() > 253) return false;
    for (const QStringView label : QStringView(id).split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label)
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')) return false;
    }
    return true;
}

// The characters a name never keeps: C0 and C1 controls, DEL, line and
// paragraph separators, and the bidirectional embeddings, overrides and
// isolates.
bool isNeverInAName(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString escaped(char16_t c) {
    return QStringLiteral("\\u") + QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString quoted(const QString& text) {
    constexpr qsizetype shown = 64;
    QString out = QStringLiteral("\"");
    for (const QChar c : QStringView(text).left(shown)) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\')
            out += c;
        else
            out += escaped(u);
    }
    out += QLatin1Char('"');
    if (text.size() > shown) out += QStringLiteral("... (%1 characters)").arg(text.size());
    return out;
}

std::optional<QString> relyingPartyRefusal(const QString& id) {
    const QString named = QStringLiteral("relyingPartyIdentifier ") + quoted(id);
    if (id.isEmpty()) return QStringLiteral("relyingPartyIdentifier is empty: a passkey is kept "
                                            "for a site's domain name");
    if (isIPAddress(id))
        return named + QStringLiteral(" is an IP address: a passkey is kept for a site's "
                                      "domain name");
    if (!isDomainName(id))
        return named + QStringLiteral(" is not a domain name in lowercase letters, digits and "
                                      "inner hyphens (labels of 1 to 63 characters, 253 in all)");
    if (isPublicSuffix(id))
        return named + QStringLiteral(" is a public suffix, under which every site would share "
                                      "the passkey: a passkey is kept for one site's own domain");
    return std::nullopt;
}

std::optional<QString> userHandleRefusal(const QByteArray& handle) {
    if (handle.isEmpty() || handle.size() > maxUserHandleBytes)
        return QStringLiteral("userHandle is %1 bytes: a user handle is 1 to %2 bytes")
            .arg(handle.size())
            .arg(maxUserHandleBytes);
    return std::nullopt;
}

std::optional<QString> userNameRefusal(const QString& name) {
    if (!name.isValidUtf16())
        return QStringLiteral("userName is not valid Unicode (a lone surrogate)");
    for (const QChar c : name)
        if (isNeverInAName(c.unicode()))
            return QStringLiteral("userName holds the character %1, which a name never holds: "
                                  "it could make one name read as another")
                .arg(escaped(c.unicode()));
    const qsizetype bytes = name.toUtf8().size();
    if (bytes > maxUserNameBytes)
        return QStringLiteral("userName is %1 bytes of UTF-8, over the %2 a user name may have")
            .arg(bytes)
            .arg(maxUserNameBytes);
    return std::nullopt;
}

std::optional<Refusal> registrationRefusal(const CredentialRequest& request) {
    const auto* identity = std::get_if<PasskeyCredentialIdentity>(&request.credentialIdentity);
    if (request.type != CredentialRequest::Type::passkey || !identity)
        return Refusal{Refusal::Kind::malformed,
                       QStringLiteral("a registration is for a new passkey, and this request "
                                      "is for a one-time code")};
    for (const std::optional<QString>& why :
         {relyingPartyRefusal(identity->relyingPartyIdentifier),
          userHandleRefusal(identity->userHandle), userNameRefusal(identity->userName)})
        if (why) return Refusal{Refusal::Kind::malformed, *why};
    if (!request.supportedAlgorithms.contains(es256))
        return Refusal{Refusal::Kind::unsupportedAlgorithm,
                       QStringLiteral("supportedAlgorithms offers no algorithm this "
                                      "authenticator has: it makes ES256 (-7) keys only")};
    return std::nullopt;
}

} // namespace PasskeyRules
