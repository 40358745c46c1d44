/*
 * Implements the store's keychain-backed operations and the signalling around them. Each operation
 * opens an Operation and writes the keychain before it changes m_accounts, m_deletedAccounts or
 * the order, so a failed write leaves the lists as they were. Steps mark what changed with
 * changed(), and emitChanges() turns the collected bits into signals. failed() and succeeded()
 * keep the first failure of an operation in m_operationFailed, and outcome() reports it. Every
 * keychain write or removal bumps m_writeGeneration first. The constructor wires three single-shot
 * timers: a delayed background reload, a batched widget refresh and a slow-opening notice.
 */
#include "core/AccountStore.h"
#include "core/AccountStoreParts.h"

#include "core/HotpCounter.h"
#include "core/Limits.h"
#include "core/SecurityLog.h"
#include "core/SerialQueue.h"
#include "platform/files/UserDefaults.h"
#include "platform/system/Widgets.h"

#include <QSet>

using KeychainStore::KeychainError;

AccountStore::AccountStore(UserDefaults& defaults, SecurityLog& log,
                           std::function<QDateTime()> clock, QObject* parent, Opening opening)
    : QObject(parent), m_defaults(defaults), m_log(log), m_now(std::move(clock)),
      m_queue(std::make_unique<SerialQueue>()) {
    // A newer scheduled reload restarts this timer, so a burst of requests gives one reload.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(reloadDelayMs);
    connect(&m_reloadTimer, &QTimer::timeout, this, &AccountStore::reloadInBackground);
    m_widgetTimer.setSingleShot(true);
    m_widgetTimer.setInterval(widgetRefreshDelayMs);
    // Linux has no desktop widgets showing codes: the reload is only
    // counted, and this timer kept so that a desktop with them gets one
    // reload per burst of changes.
    connect(&m_widgetTimer, &QTimer::timeout, this, [] { Widgets::reloadAll(); });
    // Started here directly because the state already begins as opening, and setVaultState starts
    // it only on a change.
    m_slowOpeningTimer.setSingleShot(true);
    m_slowOpeningTimer.setInterval(slowOpeningMs);
    connect(&m_slowOpeningTimer, &QTimer::timeout, this, [this] {
        // Once the state has left opening, the notice no longer applies.
        if (m_vaultState != VaultState::opening)
            return;
        // The Operation makes the stateChange below go out as a signal.
        Operation operation(*this);
        m_openingSlowly = true;
        changed(stateChange);
    });
    m_slowOpeningTimer.start();
    loadUsage();
    startLoad(true);
    // Opening::now waits for the first read, so the lists are filled when the constructor returns.
    if (opening == Opening::now)
        waitForPendingWork();
}

AccountStore::~AccountStore() { finish(); }

// MARK: - Published values

void AccountStore::emitChanges() {
    // The bits are cleared before any signal goes out, so a slot that starts another operation
    // collects into a fresh set.
    const unsigned changes = std::exchange(m_changes, 0);
    if (changes & accountsChange)
        emit accountsChanged();
    if (changes & usageChange)
        emit usageChanged();
    if (changes & deletedChange)
        emit deletedAccountsChanged();
    if (changes & foldersChange)
        emit foldersChanged();
    if (changes & stateChange)
        emit vaultStateChanged();
    if (changes & lastErrorChange)
        emit lastErrorChanged();
    // listsChanged is always last, and fires only for accounts, folders or state. A change to
    // usage, Recently Deleted or the error alone does not send it.
    if (changes & (accountsChange | foldersChange | stateChange))
        emit listsChanged();
}

// These setters only replace the list and mark its change; they call no keychain function.
void AccountStore::setAccounts(const QList<Account>& accounts) {
    Operation operation(*this);
    m_accounts = accounts;
    changed(accountsChange);
}

void AccountStore::setDeletedAccounts(const QList<Account>& accounts) {
    Operation operation(*this);
    m_deletedAccounts = accounts;
    changed(deletedChange);
}

void AccountStore::setFolders(const QList<Folder>& folders) {
    Operation operation(*this);
    m_folders = folders;
    changed(foldersChange);
}

// The reason becomes the message text itself, or empty when the error is cleared.
void AccountStore::setLastError(const std::optional<QString>& error) {
    publishError(error, error.value_or(QString()));
}

void AccountStore::publishError(const std::optional<QString>& error, const QString& reason) {
    Operation operation(*this);
    // An identical error and reason mark nothing, so lastErrorChanged is not sent again.
    if (error == m_lastError && reason == m_failureReason)
        return;
    m_lastError = error;
    m_failureReason = reason;
    changed(lastErrorChange);
}

// Runs inside the caller's Operation. Any change clears the slow flag, and entering opening
// restarts the timer, so the notice comes slowOpeningMs after each new opening.
void AccountStore::setVaultState(VaultState state) {
    if (state == m_vaultState)
        return;
    m_vaultState = state;
    m_openingSlowly = false;
    if (state == VaultState::opening)
        m_slowOpeningTimer.start();
    else
        m_slowOpeningTimer.stop();
    changed(stateChange);
}

void AccountStore::succeeded() {
    // Once a step of this operation has failed, a later success must not clear the error.
    if (!m_operationFailed)
        publishError(std::nullopt, QString());
}

Outcome AccountStore::failed(const KeychainError& error) {
    return failed(error.message(), explain(error));
}

Outcome AccountStore::failed(const QString& message, const QString& reason) {
    // Only the first failure of an operation is published; later ones still return refused, with
    // that first reason.
    if (!m_operationFailed) {
        m_operationFailed = true;
        publishError(message, reason);
    }
    return outcome();
}

Outcome AccountStore::outcome() const {
    return m_operationFailed ? Outcome::refused(m_failureReason) : Outcome::done();
}

QString AccountStore::explain(const KeychainError& error) {
    // Already a sentence, with the status after it.
    return error.message();
}

qsizetype AccountStore::indexOf(const QUuid& id) const {
    for (qsizetype i = 0; i < m_accounts.size(); ++i)
        if (m_accounts[i].id == id)
            return i;
    return -1;
}

QList<QUuid> AccountStore::activeIDs() const {
    QList<QUuid> ids;
    ids.reserve(m_accounts.size());
    for (const Account& account : m_accounts)
        ids.append(account.id);
    return ids;
}

// MARK: - Saving

Outcome AccountStore::save(Account& account) {
    // Goes through the batch path with a list of one, then copies the account back, since its HOTP
    // counter may have been raised.
    Operation operation(*this);
    QList<Account> one{account};
    const bool stored = saveAll(one).first();
    account = one.first();
    return stored ? Outcome::done() : outcome();
}

QList<bool> AccountStore::saveAll(QList<Account>& accounts) {
    Operation operation(*this);
    // Bumped before the write, so a background read started earlier counts as out of date.
    ++m_writeGeneration;
    // A HOTP counter goes out as it is stored, or higher: never back.
    const QList<bool> stored = HotpCounter::writeNotBehind(accounts, [this](const QList<Account>& raised) {
        QList<bool> written;
        for (const auto& error : KeychainStore::saveAll(raised)) {
            if (error)
                (void)failed(*error); // told in `written`
            written.append(!error);
        }
        return written;
    }, [this](Keychain::Status status) { (void)failed(KeychainError::fromStatus(status)); });
    // The error is cleared only when every account was stored.
    if (!stored.contains(false))
        succeeded();
    // The refresh is scheduled even after a failure, since part of the batch may have been stored.
    scheduleWidgetRefresh();
    return stored;
}

Outcome AccountStore::saveOrder() { return saveOrder(activeIDs()); }

Outcome AccountStore::saveOrder(const QList<QUuid>& ids) {
    Operation operation(*this);
    ++m_writeGeneration;
    Outcome stored = Outcome::done();
    try {
        KeychainStore::saveOrder(ids);
        succeeded();
    } catch (const KeychainError& error) {
        stored = failed(error);
    }
    scheduleWidgetRefresh();
    return stored;
}

// MARK: - Account operations

Outcome AccountStore::toggleFavorite(const QUuid& id) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return Outcome::nothingToDo();
    Operation operation(*this);
    Account toggled = m_accounts[i];
    toggled.isFavorite = !toggled.isFavorite;
    // Saved first, so a refused write leaves the listed account unchanged.
    if (const Outcome stored = save(toggled); !stored)
        return stored;
    m_accounts[i] = toggled;
    changed(accountsChange);
    // A new favourite goes to the top of the manual order.
    if (!toggled.isFavorite)
        return Outcome::done();
    // A favourite that is then unset keeps its place. A refused move after a stored toggle returns
    // refused, though the toggle stays listed.
    if (const Outcome moved = moveAccountToIndex(id, 0); !moved)
        return moved;
    return Outcome::done();
}

Outcome AccountStore::moveAccountToIndex(const QUuid& id, qsizetype index) {
    const qsizetype from = indexOf(id);
    if (from < 0)
        return Outcome::nothingToDo();
    // Clamps the target into the list. For 3 accounts, index 7 becomes 2 and -1 becomes 0.
    const qsizetype target = std::max<qsizetype>(std::min(index, m_accounts.size() - 1), 0);
    if (target == from)
        return Outcome::nothingToDo();
    QList<QUuid> ids = activeIDs();
    ids.move(from, target);
    return setOrder(ids);
}

Outcome AccountStore::setFolder(const std::optional<QUuid>& folderID, const QUuid& accountID) {
    const qsizetype i = indexOf(accountID);
    if (i < 0)
        return Outcome::nothingToDo();
    Operation operation(*this);
    Account moved = m_accounts[i];
    // nullopt makes the account ungrouped.
    moved.folderID = folderID;
    if (const Outcome stored = save(moved); !stored)
        return stored;
    m_accounts[i] = moved;
    changed(accountsChange);
    return Outcome::done();
}

Outcome AccountStore::update(Account account) {
    const qsizetype i = indexOf(account.id);
    if (i < 0)
        return Outcome::nothingToDo();
    Operation operation(*this);
    // The size check runs on the account as given, before cleaning. Its sentence serves as both
    // message and reason.
    if (const auto tooLarge = Limits::check(account))
        return failed(*tooLarge, *tooLarge);
    // Typed or pasted names keep no controls or direction overrides either.
    account = Limits::cleaned(std::move(account));
    if (const Outcome stored = save(account); !stored)
        return stored;
    m_accounts[i] = account;
    changed(accountsChange);
    // The timeline entry is written only after the store succeeded.
    m_log.record(SecurityEvent::edited(account.displayLabel()));
    return Outcome::done();
}

Outcome AccountStore::move(const QUuid& movedID, const QUuid& targetID) {
    if (movedID == targetID)
        return Outcome::nothingToDo();
    const qsizetype from = indexOf(movedID);
    const qsizetype to = indexOf(targetID);
    if (from < 0 || to < 0)
        return Outcome::nothingToDo();
    QList<QUuid> ids = activeIDs();
    ids.removeAt(from);
    // For [A,B,C,D], move(A, C) removes A and inserts at 1, giving [B,A,C,D]. move(D, B) inserts
    // at 1, giving [A,D,B,C]. Either way the moved account lands just before the target.
    ids.insert(from < to ? to - 1 : to, movedID);
    return setOrder(ids);
}

Outcome AccountStore::setOrder(const QList<QUuid>& ids) {
    QHash<QUuid, qsizetype> position;
    for (qsizetype i = 0; i < m_accounts.size(); ++i)
        position.insert(m_accounts[i].id, i);
    // A wrong count, a repeated id or an unknown id means the list does not name each active
    // account once, so nothing is done.
    if (ids.size() != m_accounts.size() || QSet<QUuid>(ids.begin(), ids.end()).size() != ids.size())
        return Outcome::nothingToDo();
    QList<Account> reordered;
    reordered.reserve(ids.size());
    for (const QUuid& id : ids) {
        const auto found = position.constFind(id);
        if (found == position.constEnd())
            return Outcome::nothingToDo();
        reordered.append(m_accounts[*found]);
    }
    Operation operation(*this);
    // The order is written before m_accounts changes; a refusal leaves the shown order as it was.
    if (const Outcome stored = saveOrder(ids); !stored)
        return stored;
    m_accounts = reordered;
    changed(accountsChange);
    return Outcome::done();
}

int AccountStore::accountsInFolder(const QUuid& folderID) const {
    return int(std::count_if(m_accounts.begin(), m_accounts.end(),
                             [&](const Account& a) { return a.folderID == folderID; }));
}

Outcome AccountStore::deleteAccount(const QUuid& id) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return Outcome::nothingToDo();
    Operation operation(*this);
    Account account = m_accounts[i];
    // The time comes from the injected clock, so tests control it.
    account.deletedAt = now();
    // The item carrying deletedAt is the deletion: a reload puts it in
    // Recently Deleted whatever the order says.
    if (const Outcome stored = save(account); !stored)
        return stored;
    m_accounts.removeAt(i);
    // Prepended, so Recently Deleted lists the newest deletion first.
    m_deletedAccounts.prepend(account);
    changed(accountsChange | deletedChange);
    // Stored all the same when the order is refused (told in lastError):
    // the item decides where a reload puts it.
    (void)saveOrder();
    m_log.record(SecurityEvent::deleted(account.displayLabel()));
    return Outcome::done();
}

Outcome AccountStore::restore(const QUuid& id) {
    const auto it = std::find_if(m_deletedAccounts.begin(), m_deletedAccounts.end(),
                                 [&](const Account& a) { return a.id == id; });
    if (it == m_deletedAccounts.end())
        return Outcome::nothingToDo();
    Operation operation(*this);
    Account account = *it;
    account.deletedAt.reset();
    if (const Outcome stored = save(account); !stored)
        return stored;
    m_deletedAccounts.erase(it);
    // A restored account goes to the end of the manual order.
    m_accounts.append(account);
    changed(accountsChange | deletedChange);
    // Stored all the same when the order is refused (told in lastError):
    // the item decides where a reload puts it.
    (void)saveOrder();
    m_log.record(SecurityEvent::restored(account.displayLabel()));
    return Outcome::done();
}

Outcome AccountStore::erase(Account account) {
    Operation operation(*this);
    const auto removeEntries = [&] {
        if (m_deletedAccounts.removeIf([&](const Account& a) { return a.id == account.id; }) > 0)
            changed(deletedChange);
        m_log.record(SecurityEvent::erased(account.displayLabel()));
    };
    // An active account with the same id shares the keychain item, which stays.
    if (indexOf(account.id) >= 0) {
        // The shared item stays, so only the Recently Deleted entry goes and the event is logged.
        removeEntries();
        return Outcome::done();
    }
    ++m_writeGeneration;
    const Keychain::Status status =
        Keychain::remove(KeychainStore::baseQuery(Json::uuidText(account.id)));
    // An item already gone counts as removed.
    if (status != Keychain::success && status != Keychain::itemNotFound)
        return failed(KeychainError::fromStatus(status));
    succeeded();
    removeEntries();
    forgetUsage();
    scheduleWidgetRefresh();
    return Outcome::done();
}

Outcome AccountStore::emptyRecentlyDeleted() {
    // Taken before anything changes, so an empty list gives nothing to do rather than done.
    const bool nothingListed = m_deletedAccounts.isEmpty();
    Operation operation(*this);
    ++m_writeGeneration;
    // An entry whose item could not be removed stays listed: it would come
    // back at the next reload anyway.
    // Each entry that leaves the list is erased for good, as one erase() is,
    // and the timeline says so for each.
    QList<Account> kept;
    for (const Account& account : std::as_const(m_deletedAccounts)) {
        // An entry whose id is also active shares its item, so no removal is made; it still leaves
        // the list and is logged.
        if (indexOf(account.id) < 0) {
            const Keychain::Status status =
                Keychain::remove(KeychainStore::baseQuery(Json::uuidText(account.id)));
            if (status != Keychain::success && status != Keychain::itemNotFound) {
                (void)failed(KeychainError::fromStatus(status)); // the outcome below
                kept.append(account);
                continue;
            }
        }
        m_log.record(SecurityEvent::erased(account.displayLabel()));
    }
    // The list is replaced and deletedChange marked only when some entry actually left.
    if (kept.size() != m_deletedAccounts.size()) {
        m_deletedAccounts = kept;
        changed(deletedChange);
    }
    forgetUsage();
    scheduleWidgetRefresh();
    return nothingListed ? Outcome::nothingToDo() : outcome();
}

void AccountStore::purgeExpired() {
    const QDateTime current = now();
    // recentlyDeletedSeconds is 30 days: an entry deleted 31 days ago is before the cutoff and
    // expires.
    const QDateTime cutoff = current.addSecs(-recentlyDeletedSeconds);
    QSet<QUuid> expired;
    for (const Account& account : std::as_const(m_deletedAccounts))
        if (account.deletedAt.value_or(current) < cutoff)
            expired.insert(account.id);
    // With nothing expired, no Operation is opened and the write generation stays as it is.
    if (expired.isEmpty())
        return;
    Operation operation(*this);
    ++m_writeGeneration;
    // Silent, as the purge has no one to tell; an item that could not be
    // removed stays listed and is purged at a later reload.
    QSet<QUuid> purged;
    for (const QUuid& id : std::as_const(expired)) {
        const Keychain::Status status = Keychain::remove(KeychainStore::baseQuery(Json::uuidText(id)));
        if (status == Keychain::success || status == Keychain::itemNotFound)
            purged.insert(id);
    }
    // Only entries whose items were removed, or were already gone, leave the list.
    if (m_deletedAccounts.removeIf([&](const Account& a) { return purged.contains(a.id); }) > 0)
        changed(deletedChange);
}
