/*
 * Reads one JSON request from the host into a Request and writes the outcome back as one line of
 * JSON. A fault found at any depth throws Unreadable through refuse; parse catches it once and
 * returns its reason, so the field helpers can simply return values. The helpers read an absent
 * key as empty or as a given fallback, but refuse a key that is present with the wrong type (JSON
 * null included). The entry decides which section is read next: "request", "parameters" or none.
 * After a successful parse, refusal applies the passkey registration rules, and toJson with
 * exitStatus report the result.
 */
#include "host/HostProtocol.h"

#include "platform/extension/PasskeyRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

using namespace CredentialProvider;

namespace HostProtocol {

namespace {

// Thrown inside the parser with the reason; caught at its top.
struct Unreadable {
    // Returned by parse as it stands, as the whole reply to an unreadable request.
    QString reason;
};

// Marked noreturn so callers can use it in a branch and go on as if the value were good.
[[noreturn]] void refuse(const QString& reason) {
    throw Unreadable{reason};
}

// The name is used only in the message.
QJsonObject object(const QJsonValue& value, const QString& name) {
    if (!value.isObject()) refuse(name + QStringLiteral(" is not an object"));
    return value.toObject();
}

// Absent gives the fallback; a present value that is not a string, null included, refuses.
QString text(const QJsonObject& from, const QString& key, const QString& fallback = {}) {
    const QJsonValue value = from.value(key);
    if (value.isUndefined()) return fallback;
    if (!value.isString()) refuse(key + QStringLiteral(" is not a string"));
    return value.toString();
}

// Tells an absent key (nullopt) apart from an empty string.
std::optional<QString> optionalText(const QJsonObject& from, const QString& key) {
    if (from.value(key).isUndefined()) return std::nullopt;
    return text(from, key);
}

// A JSON number is a double: only one that is whole and inside the 64-bit
// range may become an integer (converting any other is undefined).
qint64 wholeNumber(const QJsonValue& value, const QString& name) {
    const double number = value.toDouble();
    constexpr double limit = 0x1p63; // the first double past the largest qint64
    // The negated range test also refuses NaN, since every comparison with it is false. With limit
    // 2^63, the value -2^63 passes (it is the smallest qint64) and 2^63 refuses; 1.5 fails the
    // trunc test, and infinity fails the range.
    if (!value.isDouble() || !(number >= -limit && number < limit) || number != std::trunc(number))
        refuse(name + QStringLiteral(" holds a value that is not a whole number in range"));
    return qint64(number);
}

QByteArray bytesOf(const QJsonValue& value, const QString& name) {
    if (!value.isString()) refuse(name + QStringLiteral(" is not a Base64 string"));
    // Decoding stops at any character outside the alphabet.
    const auto decoded = QByteArray::fromBase64Encoding(
        value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoded bytes must re-encode to exactly the text received, so each byte string has only
    // one accepted spelling, padding included.
    if (!decoded || value.toString().toLatin1() != decoded.decoded.toBase64())
        refuse(name + QStringLiteral(" is not standard Base64"));
    return decoded.decoded;
}

QByteArray bytes(const QJsonObject& from, const QString& key) {
    const QJsonValue value = from.value(key);
    // An absent key gives empty bytes; a present one must be Base64.
    return value.isUndefined() ? QByteArray() : bytesOf(value, key);
}

QJsonArray array(const QJsonObject& from, const QString& key) {
    const QJsonValue value = from.value(key);
    if (value.isUndefined()) return {};
    // Absent gives an empty list, so a missing list and an empty one read alike.
    if (!value.isArray()) refuse(key + QStringLiteral(" is not a list"));
    return value.toArray();
}

QList<QByteArray> byteList(const QJsonObject& from, const QString& key) {
    QList<QByteArray> list;
    // Each element must be a Base64 string; the message names the key, not the position.
    for (const QJsonValue& value : array(from, key)) list.append(bytesOf(value, key));
    return list;
}

// The SHA-256 digest of the client data that a passkey signs or registers
// for: 32 bytes, which the entries that sign or register need. Where a
// request is refused before any signing, it may be left out.
QByteArray clientDataHash(const QJsonObject& from, bool needed) {
    const QString key = QStringLiteral("clientDataHash");
    // Absence is checked first because bytes would give an empty array for it, which the size test
    // below would refuse even where the hash may be left out.
    if (from.value(key).isUndefined()) {
        if (needed) refuse(key + QStringLiteral(" is missing"));
        return {};
    }
    const QByteArray hash = bytes(from, key);
    // A hash that is present must be exactly 32 bytes even where it is not needed; 31 bytes gives
    // "clientDataHash is 31 bytes, not the 32 of a SHA-256 digest".
    if (hash.size() != 32)
        refuse(key +
               QStringLiteral(" is %1 bytes, not the 32 of a SHA-256 digest").arg(hash.size()));
    return hash;
}

CredentialRequest credentialRequest(const QJsonObject& json, bool signs) {
    CredentialRequest request;
    const QString kind = text(json, QStringLiteral("kind"));
    // A one-time code request reads only recordIdentifier; any passkey fields beside it are
    // ignored.
    if (kind == QLatin1String("oneTimeCode")) {
        request.type = CredentialRequest::Type::oneTimeCode;
        request.credentialIdentity =
            OneTimeCodeCredentialIdentity{optionalText(json, QStringLiteral("recordIdentifier"))};
        return request;
    }
    // The kind is matched exactly and case-sensitively; an absent kind reads as empty and is
    // refused here.
    if (kind != QLatin1String("passkey"))
        refuse(QStringLiteral("kind is neither \"oneTimeCode\" nor \"passkey\""));
    request.type = CredentialRequest::Type::passkey;
    PasskeyCredentialIdentity identity;
    identity.relyingPartyIdentifier = text(json, QStringLiteral("relyingPartyIdentifier"));
    identity.userName = text(json, QStringLiteral("userName"));
    identity.userHandle = bytes(json, QStringLiteral("userHandle"));
    identity.credentialID = bytes(json, QStringLiteral("credentialID"));
    // Without its own recordIdentifier, a passkey's record is the Base64 of its credential ID;
    // with neither present, it is the empty string.
    identity.recordIdentifier = text(json, QStringLiteral("recordIdentifier"),
                                     QString::fromLatin1(identity.credentialID.toBase64()));
    request.credentialIdentity = identity;
    // Whether the hash must be present comes from the caller, which knows the entry.
    request.clientDataHash = clientDataHash(json, signs);
    // Each algorithm must be a whole number: -7 passes, -7.5 or "-7" refuses.
    for (const QJsonValue& value : array(json, QStringLiteral("supportedAlgorithms"))) {
        request.supportedAlgorithms.append(wholeNumber(value, QStringLiteral("supportedAlgorithms")));
    }
    request.excludedCredentials = byteList(json, QStringLiteral("excludedCredentials"));
    request.userVerification = text(json, QStringLiteral("userVerification"));
    return request;
}

// Whether a site fits the name system: at most 253 characters, 63 a label
// (one trailing "." aside), measured in the ASCII form IDNA gives a name
// that is not plain ASCII, where it gives one. Nothing longer is a site
// anybody can visit, and nothing longer is laid out in a sentence.
bool withinNameLimits(const QString& host) {
    // Where IDNA cannot give an ASCII form, the result is empty and the text is measured as given.
    const QString ace = QString::fromLatin1(QUrl::toAce(host));
    QStringView name = ace.isEmpty() ? QStringView(host) : QStringView(ace);
    // One trailing dot is dropped first, so a 253-character name with a root dot still fits.
    if (name.endsWith(u'.')) name.chop(1);
    if (name.size() > 253) return false;
    // Any single label of 64 or more characters refuses the whole name.
    for (const QStringView label : name.split(u'.'))
        if (label.size() > 63) return false;
    return true;
}

// The site an identifier names: a URL's host, or the whole text where a
// URL has none (the plugin then takes the whole text for the site).
QString siteOf(const ServiceIdentifier& service) {
    if (service.type == ServiceIdentifier::Type::domain) return service.identifier;
    // A text with no scheme, such as "example.com", parses with an empty host, so the whole text
    // is taken for the site and measured.
    const QUrl url(service.identifier);
    const QString host = url.isValid() ? url.host() : QString();
    return host.isEmpty() ? service.identifier : host;
}

QList<ServiceIdentifier> serviceIdentifiers(const QJsonObject& json) {
    QList<ServiceIdentifier> list;
    for (const QJsonValue& value : array(json, QStringLiteral("serviceIdentifiers"))) {
        // Each list element must itself be an object.
        const QJsonObject entry = object(value, QStringLiteral("a service identifier"));
        ServiceIdentifier service;
        // The type is matched exactly: "url" or "Domain" is refused.
        const QString type = text(entry, QStringLiteral("type"));
        if (type == QLatin1String("domain"))
            service.type = ServiceIdentifier::Type::domain;
        else if (type == QLatin1String("URL"))
            service.type = ServiceIdentifier::Type::url;
        else
            refuse(QStringLiteral("a service identifier's type is neither \"domain\" nor \"URL\""));
        // Presence is tested here because text would give an empty string for a missing
        // identifier.
        if (!entry.value(QStringLiteral("identifier")).isString())
            refuse(QStringLiteral("a service identifier has no identifier"));
        service.identifier = text(entry, QStringLiteral("identifier"));
        // Only the site is measured, so a long path or query in a URL does not refuse the request.
        if (!withinNameLimits(siteOf(service)))
            refuse(QStringLiteral("a site is longer than the name system allows (253 characters, "
                                  "63 a label)"));
        list.append(service);
    }
    return list;
}

PasskeyRequestParameters parameters(const QJsonObject& json) {
    PasskeyRequestParameters parameters;
    parameters.relyingPartyIdentifier = text(json, QStringLiteral("relyingPartyIdentifier"));
    // The hash is required here whatever the entry.
    parameters.clientDataHash = clientDataHash(json, true);
    parameters.allowedCredentials = byteList(json, QStringLiteral("allowedCredentials"));
    parameters.userVerification = text(json, QStringLiteral("userVerification"));
    return parameters;
}

std::optional<Entry> entryFromText(const QString& text) {
    // Built once on first use; names are matched exactly, and an unknown one gives nullopt.
    static const QList<std::pair<QString, Entry>> names{
        {QStringLiteral("provideWithoutUserInteraction"), Entry::provideWithoutUserInteraction},
        {QStringLiteral("prepareInterface"), Entry::prepareInterface},
        {QStringLiteral("credentialList"), Entry::credentialList},
        {QStringLiteral("credentialListWithParameters"), Entry::credentialListWithParameters},
        {QStringLiteral("registration"), Entry::registration},
    };
    for (const auto& [name, entry] : names)
        if (name == text) return entry;
    return std::nullopt;
}

QString base64(const QByteArray& bytes) {
    // Standard Base64 with padding, the one spelling bytesOf accepts on the way in.
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

bool needsInterface(Entry entry) {
    // Every entry but this one may show a window.
    return entry != Entry::provideWithoutUserInteraction;
}

std::variant<Request, QString> parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Syntax errors and a non-object root are answered before the try, since neither goes through
    // refuse.
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON: ") + error.errorString();
    if (!document.isObject()) return QStringLiteral("the request is not a JSON object");
    const QJsonObject root = document.object();
    try {
        Request request;
        // A missing entry reads as the empty string, which names no entry point and so refuses
        // below.
        const std::optional<Entry> entry = entryFromText(text(root, QStringLiteral("entry")));
        if (!entry) refuse(QStringLiteral("entry names no entry point"));
        request.entry = *entry;
        // Read for every entry; an absent list gives none.
        request.serviceIdentifiers = serviceIdentifiers(root);
        switch (request.entry) {
        case Entry::provideWithoutUserInteraction:
        case Entry::prepareInterface:
        case Entry::registration:
            // Only the entry that may not show a window refuses every
            // passkey request before signing anything.
            request.request = credentialRequest(
                object(root.value(QStringLiteral("request")), QStringLiteral("request")),
                request.entry != Entry::provideWithoutUserInteraction);
            break;
        case Entry::credentialListWithParameters:
            request.parameters = parameters(
                object(root.value(QStringLiteral("parameters")), QStringLiteral("parameters")));
            break;
        // Reads no further section; any "request" or "parameters" present is ignored, as are such
        // sections not named by the entry.
        case Entry::credentialList:
            break;
        }
        return request;
    } catch (const Unreadable& unreadable) {
        return unreadable.reason;
    }
}

std::optional<Refusal> refusal(const Request& request) {
    // Only registrations are checked; every other entry passes through.
    if (request.entry != Entry::registration) return std::nullopt;
    const std::optional<PasskeyRules::Refusal> refused =
        PasskeyRules::registrationRefusal(request.request);
    if (!refused) return std::nullopt;
    // The rule's kind picks between two error codes, and its reason is prefixed with "refused: ".
    return Refusal{refused->kind == PasskeyRules::Refusal::Kind::unsupportedAlgorithm
                       ? unsupportedAlgorithm
                       : malformedRequest,
                   QStringLiteral("refused: ") + refused->reason};
}

QByteArray toJson(const Outcome& outcome) {
    QJsonObject json;
    // Each credential kind sets "completed" to its own tag, with its bytes in the same Base64 the
    // parser reads.
    if (const auto* code = std::get_if<OneTimeCode>(&outcome)) {
        json.insert(QStringLiteral("completed"), QStringLiteral("oneTimeCode"));
        json.insert(QStringLiteral("code"), code->code);
    } else if (const auto* assertion = std::get_if<PasskeyAssertionCredential>(&outcome)) {
        json.insert(QStringLiteral("completed"), QStringLiteral("passkeyAssertion"));
        json.insert(QStringLiteral("relyingParty"), assertion->relyingParty);
        json.insert(QStringLiteral("userHandle"), base64(assertion->userHandle));
        json.insert(QStringLiteral("credentialID"), base64(assertion->credentialID));
        json.insert(QStringLiteral("clientDataHash"), base64(assertion->clientDataHash));
        json.insert(QStringLiteral("authenticatorData"), base64(assertion->authenticatorData));
        json.insert(QStringLiteral("signature"), base64(assertion->signature));
    } else if (const auto* registration = std::get_if<PasskeyRegistrationCredential>(&outcome)) {
        json.insert(QStringLiteral("completed"), QStringLiteral("passkeyRegistration"));
        json.insert(QStringLiteral("relyingParty"), registration->relyingParty);
        json.insert(QStringLiteral("clientDataHash"), base64(registration->clientDataHash));
        json.insert(QStringLiteral("credentialID"), base64(registration->credentialID));
        json.insert(QStringLiteral("attestationObject"), base64(registration->attestationObject));
    } else {
        // A refusal carries only the error code, as an integer.
        json.insert(QStringLiteral("refused"), int(std::get<ExtensionError>(outcome)));
    }
    // Compact JSON and one newline make each outcome a single line.
    return QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
}

int exitStatus(const Outcome& outcome) {
    // 1 for a refusal, 0 for any completed credential.
    return std::holds_alternative<ExtensionError>(outcome) ? 1 : 0;
}

} // namespace HostProtocol
