// The account store's imports: what an import adds or brings back, the
// batches written on the store's queue, and the note that lets a start
// after a crash record the import the timeline missed.
#include "core/AccountStore.h"
#include "core/AccountStoreParts.h"

#include "core/Limits.h"
#include "core/SecurityLog.h"
#include "core/SerialQueue.h"
#include "platform/files/RegularFile.h"
#include "platform/system/FreedMemory.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

using KeychainStore::KeychainError;

namespace {

// The identity of the merge: secret, name and issuer, with canonically
// equivalent texts made equal. Apart on purpose from the security checkup's
// rule (menubar/SecurityCheckup.cpp), which groups accounts by their secret
// alone: an import leaves out only a true copy of what is there, while the
// checkup warns of one secret under two names. Neither rule replaces the
// other.
struct Identity {
    QByteArray secret;
    QString name;
    QString issuer;
    friend bool operator==(const Identity&, const Identity&) = default;
};

size_t qHash(const Identity& identity, size_t seed = 0) {
    return qHashMulti(seed, identity.secret, identity.name, identity.issuer);
}

Identity identityOf(const Account& account) {
    return {account.secret, account.name.normalized(QString::NormalizationForm_C),
            account.issuer.normalized(QString::NormalizationForm_C)};
}

} // namespace

// MARK: - Import merge

bool AccountStore::sameAccount(const Account& a, const Account& b) {
    return a.secret == b.secret && identityOf(a) == identityOf(b);
}

std::optional<Account> AccountStore::prepareIncoming(const Account& incoming) const {
    for (const Account& account : std::as_const(m_accounts))
        if (sameAccount(account, incoming))
            return std::nullopt;
    for (const Account& deleted : std::as_const(m_deletedAccounts))
        if (sameAccount(deleted, incoming)) {
            Account restored = deleted;
            restored.deletedAt.reset();
            return restored;
        }
    const auto hasId = [&](const QList<Account>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Account& a) { return a.id == incoming.id; });
    };
    if (hasId(m_accounts) || hasId(m_deletedAccounts) || m_unreadableIDs.contains(incoming.id)) {
        Account fresh = incoming;
        fresh.id = QUuid::createUuid();
        return fresh;
    }
    return incoming;
}

AccountStore::ImportPlan AccountStore::planImport(const QList<Account>& incoming) const {
    // prepareIncoming() over hashed identities, and with the accounts this
    // import accepted counted as listed: a few thousand accounts merge in
    // milliseconds.
    QSet<Identity> listed;
    QHash<Identity, qsizetype> deleted; // the first Recently Deleted entry of each
    QSet<QUuid> takenIDs(m_unreadableIDs.begin(), m_unreadableIDs.end());
    for (const Account& account : std::as_const(m_accounts)) {
        listed.insert(identityOf(account));
        takenIDs.insert(account.id);
    }
    // Backwards, so that the first entry of an identity is the one kept.
    for (qsizetype i = m_deletedAccounts.size() - 1; i >= 0; --i) {
        deleted.insert(identityOf(m_deletedAccounts[i]), i);
        takenIDs.insert(m_deletedAccounts[i].id);
    }

    ImportPlan plan;
    // Sized once: a list grown by doubling holds half again its accounts
    // while it grows, and a large export is thousands of them.
    plan.accounts.reserve(incoming.size());
    plan.restored.reserve(incoming.size());
    for (const Account& account : incoming) {
        const Identity identity = identityOf(account);
        if (listed.contains(identity))
            continue;
        listed.insert(identity);
        if (const auto found = deleted.constFind(identity); found != deleted.constEnd()) {
            Account restored = m_deletedAccounts[*found];
            restored.deletedAt.reset();
            plan.accounts.append(restored);
            plan.restored.append(true);
            continue;
        }
        Account candidate = account;
        if (takenIDs.contains(candidate.id))
            candidate.id = QUuid::createUuid();
        takenIDs.insert(candidate.id);
        plan.accounts.append(candidate);
        plan.restored.append(false);
    }
    return plan;
}

int AccountStore::importAccounts(QList<Account> incoming) {
    std::optional<ImportResult> result;
    importAccounts(std::move(incoming), [&result](const ImportResult& r) { result = r; });
    waitForPendingWork();
    return result ? result->added : 0;
}

void AccountStore::importAccounts(QList<Account> incoming,
                                  std::function<void(const ImportResult&)> done,
                                  std::function<void(int stored, int total)> progress) {
    m_pendingImports.push_back({std::move(incoming), std::move(done), std::move(progress)});
    startNextImport();
}

namespace {

// Beside the timeline: the accounts of an import under way, noted before
// they reach the keychain and forgotten once the import's timeline entry is
// on the disk. A program killed in between finds the note at its next start.
QString importNotePath(const SecurityLog& log) {
    return log.path() + QStringLiteral(".import");
}

// What the note is read up to, and so written up to.
constexpr qint64 maximumImportNoteSize = RegularFile::maximumStoredSize;

// Why the note could not be written, as a sentence for the user; nothing
// once it is on the disk.
std::optional<QString> writeImportNote(const QString& path, qint64 startedAt,
                                       const QList<Account>& accounts) {
    // A note that would not be read back would protect nothing.
    if (64 + qint64(accounts.size()) * 39 > maximumImportNoteSize)
        return QStringLiteral("An import of %1 accounts is more than Quillet can keep on record "
                              "at once; import them in parts.")
            .arg(accounts.size());
    QByteArray ids;
    ids.reserve(accounts.size() * 39);
    for (const Account& account : accounts) {
        if (!ids.isEmpty()) ids += ',';
        ids += '"' + Json::uuidText(account.id).toLatin1() + '"';
    }
    const QByteArray note = "{\"at\":" + QByteArray::number(startedAt) + ",\"ids\":[" + ids + "]}";
    // On the disk before the keychain is written.
    const auto failed = RegularFile::replace(path, note);
    if (!failed)
        return std::nullopt;
    if (failed->refused)
        return failed->why;
    return QStringLiteral("Quillet could not write %1 (%2), which keeps the import on record "
                          "should Quillet stop during it.")
        .arg(QDir::toNativeSeparators(path), failed->why);
}

// Forgets the note once every timeline entry recorded so far is on the disk
// (one still waiting for room is not: the note stands for it).
void forgetImportNote(SecurityLog& log, const QString& path) {
    log.waitForIdle();
    if (log.snapshot().unwritten == 0) QFile::remove(path);
}

} // namespace

void AccountStore::recoverImportEntry() {
    if (std::exchange(m_importEntryChecked, true)) return;
    const QString path = importNotePath(m_log);
    QByteArray bytes;
    if (RegularFile::read(path, maximumImportNoteSize, &bytes) != RegularFile::Status::ok) return;
    const auto document = Json::parse(bytes);
    const QJsonObject note = document ? document->object() : QJsonObject();
    const qint64 startedAt = Json::toInt64(note.value(QLatin1String("at"))).value_or(0);
    QSet<QString> ids;
    for (const QJsonValue& id : note.value(QLatin1String("ids")).toArray())
        ids.insert(id.toString());
    // What of the import the keychain holds.
    QList<Account> stored;
    for (const QList<Account>* list : {&m_accounts, &m_deletedAccounts})
        for (const Account& account : *list)
            if (ids.contains(Json::uuidText(account.id))) stored.append(account);
    SecurityLog* log = &m_log;
    m_queue->enqueue([log, path, startedAt, stored] {
        // Recorded before the kill, if the entry reached the file.
        const SecurityLog::Snapshot snapshot = log->snapshot();
        const bool recorded =
            std::any_of(snapshot.entries.begin(), snapshot.entries.end(), [&](const AuditEntry& e) {
                return e.unixMillis >= startedAt &&
                       (e.type == SecurityEvent::imported(0).type() ||
                        e.type == SecurityEvent::added(QString()).type());
            });
        if (!recorded && stored.size() == 1)
            log->record(SecurityEvent::added(stored.first().displayLabel()));
        else if (!recorded && stored.size() > 1)
            log->record(SecurityEvent::imported(stored.size()));
        forgetImportNote(*log, path);
    });
}

void AccountStore::startNextImport() {
    while (!m_importRunning && !m_loading && !m_pendingImports.empty()) {
        PendingImport next = std::move(m_pendingImports.front());
        m_pendingImports.pop_front();
        const auto finish = [this, done = next.done](const ImportResult& result) {
            // Through the queue of results, so that the caller hears of it
            // after it returned, like of a stored import.
            deliver([done, result] {
                if (done)
                    done(result);
            });
        };

        // Nothing may be added to a vault that could not be read: the
        // accounts would look added while the keychain holds nothing. The
        // vault's own failure stays in lastError.
        if (m_vaultState == VaultState::locked) {
            finish({0, 0,
                    Outcome::refused(QStringLiteral("Your keyring is locked, so nothing was added."))});
            continue;
        }
        if (m_vaultState != VaultState::open) {
            finish({0, 0,
                    Outcome::refused(QStringLiteral("Quillet could not read your keyring, so "
                                                    "nothing was added. ") +
                                     failureReason())});
            continue;
        }
        // Every way in meets the same rule: an account that breaks it is
        // left out and counted, the others are stored. A folder this vault
        // does not have is no folder.
        Limits::Admission admission = Limits::admit(next.incoming);
        QList<Account>& accepted = admission.accepted;
        const int refused = admission.refused;
        const std::optional<QString>& firstRefusal = admission.firstRefusal;
        QSet<QUuid> folderIDs;
        for (const Folder& folder : std::as_const(m_folders))
            folderIDs.insert(folder.id);
        for (Account& account : accepted)
            if (account.folderID && !folderIDs.contains(*account.folderID))
                account.folderID.reset();
        if (accepted.isEmpty() && firstRefusal) {
            const QString refusal = *firstRefusal + QStringLiteral(" Nothing was added.");
            Operation operation(*this);
            (void)failed(refusal, refusal); // `done` hears of it
            finish({0, 0, Outcome::refused(refusal), refused});
            continue;
        }

        const ImportPlan plan = planImport(accepted);
        if (plan.accounts.isEmpty()) {
            // Everything was already there: nothing to write, nothing to record.
            finish({0, 0, Outcome::nothingToDo(), refused});
            continue;
        }
        m_importRunning = true;
        m_import = {};
        m_import.progress = next.progress;
        QList<QUuid> order = activeIDs();
        for (const Account& account : plan.accounts)
            order.append(account.id);
        const quint64 generation = m_writeGeneration;
        const QString note = importNotePath(m_log);
        m_queue->enqueue([this, plan, order, generation, refused, note, done = next.done] {
            // An import the timeline could miss is not made: nothing is
            // written, and the caller and the store's line say why.
            if (const std::optional<QString> problem =
                    writeImportNote(note, QDateTime::currentMSecsSinceEpoch(), plan.accounts)) {
                const QString refusal = QStringLiteral("Nothing was added. ") + *problem;
                deliver([this, refusal, refused, done] {
                    m_importRunning = false;
                    m_import = {};
                    Outcome outcome = Outcome::done();
                    {
                        Operation operation(*this);
                        outcome = failed(refusal, refusal);
                    }
                    emit importEnded();
                    if (done)
                        done({0, 0, outcome, refused});
                    startNextImport();
                });
                return;
            }
            // A backend that writes item by item tells how far it got: what
            // is stored is listed every so often, and a program that quits
            // stops the import after the item under way.
            qsizetype listed = 0;
            QElapsedTimer sinceListed;
            sinceListed.start();
            const auto listStored = [&](const QList<std::optional<KeychainError>>& done) {
                const qsizetype upTo = std::min(done.size(), plan.accounts.size());
                if (upTo > listed) {
                    deliver([this, plan, first = listed, part = done.mid(listed, upTo - listed)] {
                        applyImported(plan, first, part);
                    });
                    listed = upTo;
                }
            };
            const auto errors = KeychainStore::saveAll(
                plan.accounts, order, [&](const QList<std::optional<KeychainError>>& done) {
                    if (sinceListed.elapsed() >= importProgressMs) {
                        listStored(done);
                        sinceListed.restart();
                    }
                    return !m_closing;
                });
            listStored(errors);
            // The batch and the file's items built for it are gone.
            FreedMemory::giveBack();
            deliver([this, plan, orderError = errors.value(plan.accounts.size()), generation,
                     refused, done] { finishImport(plan, orderError, generation, refused, done); });
        });
    }
}

void AccountStore::applyImported(const ImportPlan& plan, qsizetype first,
                                 const QList<std::optional<KeychainError>>& errors) {
    Operation operation(*this);
    ++m_writeGeneration;
    ++m_import.parts;
    QList<Account> added;
    for (qsizetype i = 0; i < errors.size(); ++i) {
        if (const auto& error = errors[i]) {
            m_import.firstError = m_import.firstError.value_or(*error);
            ++m_import.notAdded;
            continue;
        }
        const Account& account = plan.accounts[first + i];
        if (plan.restored[first + i]) {
            if (m_deletedAccounts.removeIf([&](const Account& a) { return a.id == account.id; }) > 0)
                changed(deletedChange);
            m_log.record(SecurityEvent::restored(account.displayLabel()));
        }
        added.append(account);
    }
    if (!added.isEmpty()) {
        m_accounts.append(added);
        m_import.added.append(added);
        changed(accountsChange);
    }
    if (m_import.progress)
        m_import.progress(int(m_import.added.size()), int(plan.accounts.size()));
}

void AccountStore::finishImport(const ImportPlan& plan,
                                const std::optional<KeychainError>& orderError,
                                quint64 generation, int refused,
                                const std::function<void(const ImportResult&)>& done) {
    m_importRunning = false;
    ImportResult result;
    {
        Operation operation(*this);
        const ImportTally tally = std::exchange(m_import, {});
        // Writes made on this thread while the import ran, besides its own
        // parts, may have written another order.
        const bool sawWrites = m_writeGeneration - generation > tally.parts;
        const std::optional<KeychainError> firstError =
            tally.firstError ? tally.firstError : orderError;
        if (firstError)
            (void)failed(*firstError); // the result says why
        else
            succeeded();
        // The order written with the batch names accounts that were not
        // stored, or predates a change made meanwhile: write the one shown.
        if (!tally.added.isEmpty() && (sawWrites || tally.notAdded > 0 || orderError))
            (void)saveOrder(); // the accounts are stored; an order refused is told in lastError
        result.added = int(tally.added.size());
        result.notAdded = tally.notAdded;
        result.refused = refused;
        if (result.added == 1)
            m_log.record(SecurityEvent::added(tally.added.first().displayLabel()));
        else if (result.added > 1)
            m_log.record(SecurityEvent::imported(result.added));
        m_queue->enqueue([log = &m_log, note = importNotePath(m_log)] { forgetImportNote(*log, note); });
        if (result.notAdded > 0)
            result.outcome = Outcome::refused(
                (result.added == 0
                     ? QStringLiteral("Nothing was added. ")
                     : QStringLiteral("%1 of %2 accounts were not added. ")
                           .arg(result.notAdded)
                           .arg(plan.accounts.size())) +
                explain(*tally.firstError));
        scheduleWidgetRefresh();
    }
    // What the import's copies and the keychain's writing took is free now.
    FreedMemory::giveBack();
    emit importEnded();
    if (done)
        done(result);
    startNextImport();
}
