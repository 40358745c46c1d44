/*
 * Picks one keychain backend per process and sends every call to it, and keeps a list-based
 * backend for memory use. The first call to current() chooses the backend under backendMutex: a
 * QUILLET_KEYCHAIN value of "memory", "file" or "secret-service" forces it, else the Secret
 * Service is used when SecretServiceBackend::exists() says so, and a file otherwise. setBackend()
 * may install another backend and Choice at any time. matches() and samePrimaryKey() decide which
 * items a query reaches and which adds are duplicates. MemoryBackend holds its items and any
 * injected failures under its own m_mutex.
 */
#include "platform/keychain/Keychain.h"

#include "platform/keychain/KeychainFile.h"
#include "platform/keychain/KeychainSecretService.h"

#include <QFileInfo>
#include <QMutex>
#include <cstdio>

namespace Keychain {

// Only items of class "genp" match, and a query field left empty matches any value.
// useDataProtection must equal the item's flag exactly, so a query without it never reaches a
// data-protected item.
bool matches(const Query& query, const Item& item) {
    if (item.itemClass != QLatin1String("genp"))
        return false;
    if (query.service && *query.service != item.service)
        return false;
    if (query.account && *query.account != item.account)
        return false;
    if (query.accessGroup && *query.accessGroup != item.accessGroup)
        return false;
    switch (query.synchronizable) {
    case Synchronizable::deviceLocal:
        if (item.synchronizable)
            return false;
        break;
    case Synchronizable::yes:
        if (!item.synchronizable)
            return false;
        break;
    case Synchronizable::any:
        break;
    }
    return query.useDataProtection == item.dataProtection;
}

// The data is left out, so add() rejects an item equal in all six of these fields even when its
// data differs.
bool samePrimaryKey(const Item& a, const Item& b) {
    return a.itemClass == b.itemClass && a.service == b.service && a.account == b.account &&
           a.accessGroup == b.accessGroup && a.synchronizable == b.synchronizable &&
           a.dataProtection == b.dataProtection;
}

QString toText(Accessibility accessible) {
    return accessible == Accessibility::afterFirstUnlock ? QStringLiteral("afterFirstUnlock")
                                                         : QStringLiteral("whenUnlocked");
}

// Unknown text gives nothing; toText writes "whenUnlocked" for every value other than
// afterFirstUnlock.
std::optional<Accessibility> accessibilityFromText(const QString& text) {
    for (const Accessibility accessible :
         {Accessibility::whenUnlocked, Accessibility::afterFirstUnlock})
        if (text == toText(accessible))
            return accessible;
    return std::nullopt;
}

// With neither flag set the result is an empty Item; with both set it is a full copy, data
// included.
Item returned(const Query& query, const Item& item) {
    Item out;
    if (query.returnAttributes) {
        out = item;
        out.data.clear();
    }
    if (query.returnData)
        out.data = item.data;
    return out;
}

namespace {

// All three are read and written only under backendMutex; currentChoice is set together with
// currentBackend.
QMutex backendMutex;
std::shared_ptr<Backend> currentBackend;
std::optional<Choice> currentChoice;

// Nothing at all at the path, not even a link.
bool nothingAt(const QString& path) {
    // exists() follows a link, so a link to nothing counts as something here and leaves newFile
    // false.
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

// reason starts as forced; an unrecognised QUILLET_KEYCHAIN value falls through to the check
// below, which overwrites reason. newFile is set only for the file backends.
std::shared_ptr<Backend> chooseBackend(Choice* choice) {
    const QByteArray forced = qgetenv("QUILLET_KEYCHAIN");
    choice->reason = Reason::forced;
    if (forced == "memory")
        return std::make_shared<MemoryBackend>();
    if (forced == "file") {
        auto file = std::make_shared<FileBackend>(FileBackend::defaultPath());
        choice->newFile = nothingAt(file->path());
        return file;
    }
    if (forced == "secret-service")
        return std::make_shared<SecretServiceBackend>();
    // A service that is there but slow (a busy keyring) is waited for, never
    // passed over: what the user adds meanwhile would land in an unencrypted
    // file, and the keyring's accounts would seem gone.
    if (SecretServiceBackend::exists()) {
        choice->reason = Reason::secretService;
        return std::make_shared<SecretServiceBackend>();
    }
    choice->reason = Reason::noSecretService;
    auto file = std::make_shared<FileBackend>(FileBackend::defaultPath());
    choice->newFile = nothingAt(file->path());
    std::fprintf(stderr,
                 "Quillet: no Secret Service on the session bus; keeping accounts in %s, "
                 "not encrypted\n",
                 qPrintable(file->path()));
    return file;
}

// A copy of the shared pointer is returned, so a setBackend() on another thread does not destroy a
// backend a caller is still using.
std::shared_ptr<Backend> current() {
    QMutexLocker lock(&backendMutex);
    if (!currentBackend) {
        Choice choice;
        currentBackend = chooseBackend(&choice);
        currentChoice = choice;
    }
    return currentBackend;
}

} // namespace

Backend& backend() { return *current(); }

void setBackend(std::shared_ptr<Backend> backend, Choice choice) {
    QMutexLocker lock(&backendMutex);
    currentBackend = std::move(backend);
    currentChoice = choice;
}

// Nothing until a backend has been chosen or set.
std::optional<Choice> chosen() {
    QMutexLocker lock(&backendMutex);
    return currentBackend ? currentChoice : std::nullopt;
}

// update() runs first, and add() only on itemNotFound. If progress returns false after the first
// of three writes, the result is [s1, userCanceled, userCanceled].
QList<Status> Backend::upsert(const QList<Upsert>& writes, const Progress& progress) {
    QList<Status> statuses;
    statuses.reserve(writes.size());
    for (const Upsert& write : writes) {
        Status status = update(write.query, write.item.data);
        if (status == itemNotFound)
            status = add(write.item);
        statuses.append(status);
        if (progress && !progress(statuses))
            break;
    }
    while (statuses.size() < writes.size())
        statuses.append(userCanceled);
    return statuses;
}

Status open() { return current()->open(); }
Status add(const Item& item) { return current()->add(item); }
Status update(const Query& query, const QByteArray& data) { return current()->update(query, data); }
Status copyMatching(const Query& query, Results* results) {
    return current()->copyMatching(query, results);
}
Status remove(const Query& query) { return current()->remove(query); }
QList<Status> upsert(const QList<Upsert>& writes, const Progress& progress) {
    return current()->upsert(writes, progress);
}

std::optional<QByteArray> changeStamp() { return current()->changeStamp(); }

void cancelInteraction() { SecretServiceBackend::cancelInteraction(); }

// MARK: - Memory backend

std::optional<Status> MemoryBackend::forced(Operation operation,
                                            const std::optional<QString>& account) const {
    // The first failure that fits wins. One without an account applies to every call of the
    // operation; one with an account applies only to a call naming that account, so open() sees
    // only failures without one. Callers hold m_mutex.
    for (const Failure& failure : m_failures)
        if (failure.operation == operation &&
            (!failure.account || (account && *failure.account == *account)))
            return failure.status;
    return std::nullopt;
}

void MemoryBackend::failWith(Operation operation, Status status) {
    QMutexLocker lock(&m_mutex);
    // A later call replaces the earlier failure without an account for this operation, and success
    // just clears it.
    m_failures.removeIf([&](const Failure& f) { return f.operation == operation && !f.account; });
    if (status != success)
        m_failures.append({operation, status, std::nullopt});
}

void MemoryBackend::failWith(Operation operation, Status status, const QString& account) {
    QMutexLocker lock(&m_mutex);
    m_failures.removeIf(
        [&](const Failure& f) { return f.operation == operation && f.account == account; });
    if (status != success)
        m_failures.append({operation, status, account});
}

// The base loop runs without the given progress callback. Each update and add takes m_mutex on its
// own, so the batch as a whole is not atomic.
QList<Status> MemoryBackend::upsert(const QList<Upsert>& writes, const Progress&) {
    return Backend::upsert(writes);
}

Status MemoryBackend::open() {
    QMutexLocker lock(&m_mutex);
    return forced(Operation::open, std::nullopt).value_or(success);
}

Status MemoryBackend::add(const Item& item) {
    QMutexLocker lock(&m_mutex);
    if (const auto status = forced(Operation::add, item.account))
        return *status;
    for (const Item& existing : std::as_const(m_items))
        if (samePrimaryKey(existing, item))
            return duplicateItem;
    m_items.append(item);
    return success;
}

Status MemoryBackend::update(const Query& query, const QByteArray& data) {
    QMutexLocker lock(&m_mutex);
    if (const auto status = forced(Operation::update, query.account))
        return *status;
    bool found = false;
    // Every matching item is changed, not only the first.
    for (Item& item : m_items)
        if (matches(query, item)) {
            item.data = data;
            found = true;
        }
    return found ? success : itemNotFound;
}

Status MemoryBackend::copyMatching(const Query& query, Results* results) {
    QMutexLocker lock(&m_mutex);
    if (const auto status = forced(Operation::copyMatching, query.account))
        return *status;
    Results found;
    for (const Item& item : std::as_const(m_items))
        if (matches(query, item)) {
            found.append(returned(query, item));
            // MatchLimit::one stops at the first match; any other limit collects them all.
            if (query.matchLimit == Query::MatchLimit::one)
                break;
        }
    // With no match *results is left as it was; results may be null when only existence matters.
    if (found.isEmpty())
        return itemNotFound;
    if (results)
        *results = found;
    return success;
}

Status MemoryBackend::remove(const Query& query) {
    QMutexLocker lock(&m_mutex);
    if (const auto status = forced(Operation::remove, query.account))
        return *status;
    // removeIf returns how many items it removed.
    const auto removed = m_items.removeIf([&](const Item& item) { return matches(query, item); });
    return removed > 0 ? success : itemNotFound;
}

} // namespace Keychain
