/*
 * Keeps the AutoFill identities in one versioned JSON file. toJson and fromJson turn each identity
 * into an object tagged by "kind", and encode and decode wrap the list in a root object that
 * carries the format version. Every public change is a lambda handed to change(), which runs them
 * one at a time: first the process mutex, then a lock file against other processes. It then reads
 * the list (or starts empty), edits it, encodes it, checks the size and replaces the file. When
 * the file cannot be read, the list comes from the Rebuild source instead.
 */
#include "platform/files/CredentialIdentityStore.h"

#include "platform/files/PrivateFolder.h"
#include "platform/files/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QStandardPaths>

#include <cstdio>
#include <utility>

namespace {

using Store = CredentialIdentityStore;

// decode accepts only this exact number, so a file with another version counts as unreadable: a
// change then rebuilds the list from m_rebuild or fails.
constexpr int fileFormatVersion = 1;
// A writer holds the lock for one small read and write; a lock held this long
// belongs to a process that hangs, and the change fails instead of waiting on.
constexpr int lockTimeoutMs = 5000;

// Keeps changes and setRebuild to one thread at a time within this process; the lock file in
// change() does the same across processes. A function-local static is built once, even when two
// threads reach it together.
QMutex& processMutex() {
    static QMutex mutex;
    return mutex;
}

// Anything but url is written as "domain"; fromJson reads only these two words back.
QString text(Store::ServiceIdentifier::Type type) {
    return type == Store::ServiceIdentifier::Type::url ? QStringLiteral("url")
                                                       : QStringLiteral("domain");
}

// Base64 output is plain ASCII, so Latin-1 turns it into text without change.
QString base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// Whatever is not a one-time code is a passkey, because the variant has just these two
// alternatives.
QJsonObject toJson(const Store::Identity& identity) {
    if (const auto* code = std::get_if<Store::OneTimeCodeIdentity>(&identity))
        return {
            {QStringLiteral("kind"), QStringLiteral("oneTimeCode")},
            {QStringLiteral("serviceIdentifier"), code->serviceIdentifier.identifier},
            {QStringLiteral("serviceIdentifierType"), text(code->serviceIdentifier.type)},
            {QStringLiteral("label"), code->label},
            {QStringLiteral("recordIdentifier"), code->recordIdentifier},
        };
    const auto& passkey = std::get<Store::PasskeyIdentity>(identity);
    return {
        {QStringLiteral("kind"), QStringLiteral("passkey")},
        {QStringLiteral("relyingPartyIdentifier"), passkey.relyingPartyIdentifier},
        {QStringLiteral("userName"), passkey.userName},
        {QStringLiteral("credentialID"), base64(passkey.credentialID)},
        {QStringLiteral("userHandle"), base64(passkey.userHandle)},
        {QStringLiteral("recordIdentifier"), passkey.recordIdentifier},
    };
}

// valid gathers every field read, so one missing or non-string field rejects the whole object. A
// missing value reads as an empty string and does not throw. Keys the code does not know are
// ignored.
std::optional<Store::Identity> fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    bool valid = true;
    const auto string = [&](const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        valid = valid && v.isString();
        return v.toString();
    };
    // A field that is not a string reaches the decoder as an empty string, which decodes, but
    // valid is already false by then.
    const auto bytes = [&](const char* key) {
        auto decoded = QByteArray::fromBase64Encoding(string(key).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        valid = valid && decoded;
        return *decoded;
    };
    const QString kind = string("kind");
    if (kind == QLatin1String("oneTimeCode")) {
        Store::OneTimeCodeIdentity code;
        code.serviceIdentifier.identifier = string("serviceIdentifier");
        const QString type = string("serviceIdentifierType");
        // The type must be one of the two words exactly; "URL" or a missing value rejects the
        // identity.
        valid = valid && (type == QLatin1String("domain") || type == QLatin1String("url"));
        code.serviceIdentifier.type = type == QLatin1String("url")
                                          ? Store::ServiceIdentifier::Type::url
                                          : Store::ServiceIdentifier::Type::domain;
        code.label = string("label");
        code.recordIdentifier = string("recordIdentifier");
        return valid ? std::optional<Store::Identity>(code) : std::nullopt;
    }
    if (kind == QLatin1String("passkey")) {
        Store::PasskeyIdentity passkey;
        passkey.relyingPartyIdentifier = string("relyingPartyIdentifier");
        passkey.userName = string("userName");
        passkey.credentialID = bytes("credentialID");
        passkey.userHandle = bytes("userHandle");
        passkey.recordIdentifier = string("recordIdentifier");
        return valid ? std::optional<Store::Identity>(passkey) : std::nullopt;
    }
    // A missing or unknown kind rejects the entry, and decode then rejects the whole file.
    return std::nullopt;
}

enum class Read { ok, missing, failed };

// missing leaves identities empty and is told apart from failed, so a store with no file yet reads
// and changes as an empty list.
Read readFile(const QString& path, QList<Store::Identity>* identities) {
    // A FIFO or a huge file in its place is no list of identities.
    QByteArray bytes;
    switch (RegularFile::read(path, Store::maximumFileSize, &bytes)) {
    case RegularFile::Status::ok:
        break;
    case RegularFile::Status::missing:
        return Read::missing;
    case RegularFile::Status::notAFile:
    case RegularFile::Status::tooLarge:
    case RegularFile::Status::unreadable:
        return Read::failed;
    }
    auto decoded = Store::decode(bytes);
    if (!decoded)
        return Read::failed;
    *identities = std::move(*decoded);
    return Read::ok;
}

} // namespace

CredentialIdentityStore::CredentialIdentityStore(QString path) : m_path(std::move(path)) {}

QString CredentialIdentityStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quillet/credential-identities.json");
}

CredentialIdentityStore& CredentialIdentityStore::shared() {
    static CredentialIdentityStore store(defaultPath());
    return store;
}

// Always enabled, whatever the file holds or whether it exists.
CredentialIdentityStore::State CredentialIdentityStore::state() const { return State{true}; }

// Only the kind, the record identifier and the service are compared. Labels, user names and key
// bytes are left out, so saving an identity again updates those fields in place. For example, a
// passkey with the same recordIdentifier and relyingPartyIdentifier but a new userName counts as
// the same entry.
bool CredentialIdentityStore::sameEntry(const Identity& a, const Identity& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* code = std::get_if<OneTimeCodeIdentity>(&a)) {
        // std::get cannot throw here, because both variants hold the same alternative.
        const auto& other = std::get<OneTimeCodeIdentity>(b);
        return code->recordIdentifier == other.recordIdentifier &&
               code->serviceIdentifier == other.serviceIdentifier;
    }
    const auto& passkey = std::get<PasskeyIdentity>(a);
    const auto& other = std::get<PasskeyIdentity>(b);
    return passkey.recordIdentifier == other.recordIdentifier &&
           passkey.relyingPartyIdentifier == other.relyingPartyIdentifier;
}

QByteArray CredentialIdentityStore::encode(const QList<Identity>& identities) {
    QJsonArray array;
    for (const Identity& identity : identities)
        array.append(toJson(identity));
    // Produces {"version": 1, "identities": [...]} with each identity in list order.
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), fileFormatVersion},
                                     {QStringLiteral("identities"), array}})
        .toJson(QJsonDocument::Indented);
}

// Strict: a file that does not fully decode is never rewritten with fewer
// identities by a change that read it as less than it holds.
std::optional<QList<CredentialIdentityStore::Identity>>
CredentialIdentityStore::decode(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // A JSON number 1 equals QJsonValue(1), whereas 2 or the string "1" does not, and the file is
    // refused.
    if (root.value(QLatin1String("version")) != QJsonValue(fileFormatVersion) ||
        !root.value(QLatin1String("identities")).isArray())
        return std::nullopt;
    QList<Identity> identities;
    for (const QJsonValue& value : root.value(QLatin1String("identities")).toArray()) {
        auto identity = fromJson(value);
        if (!identity)
            return std::nullopt;
        identities.append(std::move(*identity));
    }
    return identities;
}

// A missing file gives an empty list, and only a failed read gives nothing.
std::optional<QList<CredentialIdentityStore::Identity>> CredentialIdentityStore::identities() const {
    QList<Identity> identities;
    return readFile(m_path, &identities) == Read::failed ? std::nullopt
                                                         : std::optional(identities);
}

// Taking the same mutex as change() keeps m_rebuild from being swapped while a change is calling
// it.
void CredentialIdentityStore::setRebuild(Rebuild rebuild) {
    QMutexLocker processLock(&processMutex());
    m_rebuild = std::move(rebuild);
}

// The steps run in a fixed order: mutex, folder, lock file, read, edit, size check, replace. The
// QLockFile unlocks when it is destroyed, on every return.
template <typename Change> bool CredentialIdentityStore::change(Reads reads, Change change) {
    QMutexLocker processLock(&processMutex());
    // Quillet's data folder, which also holds the keyring file of machines
    // without a Secret Service: private to the user.
    if (!PrivateFolder::ensure(QFileInfo(m_path).absolutePath()))
        return false;
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // tryLock waits up to lockTimeoutMs for another process to release the lock before the change
    // gives up.
    if (!lock.tryLock(lockTimeoutMs))
        return false;
    QList<Identity> identities;
    // Reads::nothing never opens the file, so replacing the whole list works even when the file is
    // damaged. A missing file starts the edit from an empty list.
    if (reads == Reads::registered && readFile(m_path, &identities) == Read::failed) {
        // Left as it is, the file would keep stale identities for good.
        const std::optional<QList<Identity>> rebuilt =
            m_rebuild ? m_rebuild() : std::optional<QList<Identity>>();
        if (!rebuilt)
            return false;
        // The edit applies to the rebuilt list, so the file written holds the rebuilt entries plus
        // this change.
        identities = *rebuilt;
    }
    change(identities);
    const QByteArray bytes = encode(identities);
    // A list the host would not read back (and would take for a damaged
    // file) is not written; the one it reads now stays.
    if (bytes.size() > maximumFileSize) {
        // maximumFileSize >> 20 turns the byte limit into whole megabytes, rounding down.
        std::fprintf(stderr,
                     "Quillet does not write %s: the AutoFill list would take %lld bytes, more "
                     "than the %lld MB it is read up to.\n",
                     qPrintable(m_path), static_cast<long long>(bytes.size()),
                     static_cast<long long>(maximumFileSize >> 20));
        return false;
    }
    // An empty result means the file was replaced. A refusal carries a whole sentence, printed as
    // it stands, while any other failure is printed with the path.
    if (const auto failed = RegularFile::replace(m_path, bytes)) {
        if (failed->refused)
            std::fprintf(stderr, "%s\n", qPrintable(failed->why));
        else
            std::fprintf(stderr, "Quillet could not write %s (%s).\n", qPrintable(m_path),
                         qPrintable(failed->why));
        return false;
    }
    return true;
}

bool CredentialIdentityStore::replaceCredentialIdentityEntries(const QList<Identity>& identities) {
    // The registered list is not read, so it is replaced whether or not the old file could be
    // decoded.
    return change(Reads::nothing,
                  [&](QList<Identity>& registered) { registered = identities; });
}

bool CredentialIdentityStore::saveCredentialIdentities(const QList<Identity>& identities) {
    // Each identity is matched in turn against the list as it grows, so two matching identities in
    // one call leave only the later one. A replaced entry keeps its place, and new ones go at the
    // end.
    return change(Reads::registered, [&](QList<Identity>& registered) {
        for (const Identity& identity : identities) {
            const auto found = std::find_if(registered.begin(), registered.end(),
                                            [&](const Identity& r) { return sameEntry(r, identity); });
            if (found != registered.end())
                *found = identity;
            else
                registered.append(identity);
        }
    });
}

bool CredentialIdentityStore::removeCredentialIdentities(const QList<Identity>& identities) {
    // Every registered entry that matches any of the given identities is removed. Those that match
    // nothing change nothing, yet the file is still rewritten and the call reports success.
    return change(Reads::registered, [&](QList<Identity>& registered) {
        registered.removeIf([&](const Identity& r) {
            return std::any_of(identities.begin(), identities.end(),
                               [&](const Identity& gone) { return sameEntry(r, gone); });
        });
    });
}
