// The account store's folders: kept in the keychain and in a local copy,
// reconciled at each load.
#include "core/AccountStore.h"
#include "core/AccountStoreParts.h"

#include "core/CorrectedClock.h"
#include "core/Limits.h"
#include "core/SecurityLog.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "platform/files/UserDefaults.h"

#include <QJsonArray>
#include <QSet>

using KeychainStore::KeychainError;

// MARK: - Folders

namespace {

// Each folder's JSON goes into one array, which storeLocalFolders keeps as the local copy.
QByteArray encodeFolders(const QList<Folder>& folders) {
    QJsonArray list;
    for (const Folder& folder : folders)
        list.append(folder.toJson());
    return Json::serialize(QJsonDocument(list));
}

// Decoding is all or nothing: one entry that is not an object, or that does not decode, drops the
// whole list, and reconcileFolders then treats the local copy as empty.
std::optional<QList<Folder>> decodeFolders(const QByteArray& data) {
    const auto document = Json::parse(data);
    if (!document || !document->isArray())
        return std::nullopt;
    QList<Folder> folders;
    for (const QJsonValue& value : document->array()) {
        const auto folder = value.isObject() ? Folder::fromJson(value.toObject()) : std::nullopt;
        if (!folder)
            return std::nullopt;
        folders.append(*folder);
    }
    return folders;
}

// The keychain's copy of the folders; the error that kept it back.
std::optional<KeychainStore::KeychainError> writeCatalog(const QList<Folder>& folders,
                                                         const QDateTime& date) {
    // The folders are paired with their date and stored under foldersAccount, with dates written
    // as ISO 8601.
    const FolderCatalog catalog{folders, date};
    try {
        KeychainStore::upsert(KeychainStore::foldersAccount,
                              Json::serialize(QJsonDocument(catalog.toJson(Json::DateForm::iso8601))));
    } catch (const KeychainStore::KeychainError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

void AccountStore::syncFolders() { reconcileFolders(KeychainStore::readFolders()); }

void AccountStore::reconcileFolders(const std::optional<FolderCatalog>& catalog) {
    // A local copy that was never dated counts as oldest, so any keychain catalog wins against it.
    // Because the comparison below uses >=, the keychain also wins when the dates are equal.
    const QDateTime distantPast = CorrectedClock::State::distantPast();
    const QDateTime localDate =
        m_defaults.date(Settings::accountFoldersUpdatedAt.key).value_or(distantPast);
    QList<Folder> localList;
    if (const auto data = m_defaults.data(Settings::accountFolders.key))
        localList = decodeFolders(*data).value_or(QList<Folder>());

    // With no catalog, the local list is used as it stands and offered to the keychain with its
    // own date, or with now if it has none.
    if (!catalog) {
        setFolders(localList);
        // Refused, the local copy stays newer and wins at the next
        // reconciliation: nothing the user did waits on this write.
        if (!localList.isEmpty())
            (void)writeCatalog(localList, localDate == distantPast ? now() : localDate);
        return;
    }
    // For example, if the keychain is dated later than the local copy, the keychain's list wins,
    // and a local folder survives only if the winner lacks its id and some account still points at
    // it.
    const bool keychainWins = catalog->updatedAt >= localDate;
    const QList<Folder>& winner = keychainWins ? catalog->folders : localList;
    const QList<Folder>& loser = keychainWins ? localList : catalog->folders;
    QSet<QUuid> used;
    for (const Account& account : std::as_const(m_accounts))
        if (account.folderID)
            used.insert(*account.folderID);
    QList<Folder> merged = winner;
    for (const Folder& folder : loser) {
        const bool present = std::any_of(merged.begin(), merged.end(),
                                         [&](const Folder& f) { return f.id == folder.id; });
        // A folder only the losing side has is dropped unless an account uses it, so no account is
        // left pointing at a folder that is gone.
        if (!present && used.contains(folder.id))
            merged.append(folder);
    }
    setFolders(merged);
    // Taking the later date stops the local copy from looking older than what it was merged with.
    const QDateTime newDate = std::max(localDate, catalog->updatedAt);
    storeLocalFolders(merged, newDate);
    // The keychain is rewritten only when the merge holds a folder the catalog lacks; removals
    // alone write nothing.
    const bool newToKeychain = std::any_of(merged.begin(), merged.end(), [&](const Folder& f) {
        return std::none_of(catalog->folders.begin(), catalog->folders.end(),
                            [&](const Folder& k) { return k.id == f.id; });
    });
    if (newToKeychain)
        (void)writeCatalog(merged, newDate); // as above: the next reconciliation tries again
}

void AccountStore::storeLocalFolders(const QList<Folder>& folders, const QDateTime& date) {
    m_defaults.setValue(Settings::accountFolders.key, encodeFolders(folders));
    m_defaults.setValue(Settings::accountFoldersUpdatedAt.key, date);
}

// The keychain is written first. If it refuses, the local copy is left untouched, and both copies
// carry the same date.
Outcome AccountStore::saveFolders(const QList<Folder>& folders) {
    Operation operation(*this);
    const QDateTime current = now();
    if (const auto error = writeCatalog(folders, current))
        return failed(*error);
    storeLocalFolders(folders, current);
    return Outcome::done();
}

OutcomeOf<Folder> AccountStore::addFolder(const QString& name, const QString& symbol) {
    Operation operation(*this);
    const QString trimmed = Text::trimmedBlanksAndTabs(name);
    if (const auto tooLarge = Limits::checkFolderName(trimmed))
        return failed(*tooLarge, *tooLarge);
    // A name that differs only in case returns the existing folder with nothingToDo, and nothing
    // is written.
    for (const Folder& folder : std::as_const(m_folders))
        if (folder.name.compare(trimmed, Qt::CaseInsensitive) == 0)
            return {Outcome::nothingToDo(), folder};
    Folder folder;
    folder.name = trimmed.isEmpty() ? QStringLiteral("Folder") : trimmed;
    folder.symbol = symbol;
    // A copy is edited, and m_folders is replaced only after saveFolders succeeds, so a refused
    // write leaves the in-memory list as it was.
    QList<Folder> folders = m_folders;
    folders.append(folder);
    if (const Outcome stored = saveFolders(folders); !stored)
        return stored;
    m_folders = folders;
    changed(foldersChange);
    return {Outcome::done(), folder};
}

Outcome AccountStore::renameFolder(const QUuid& id, const QString& name) {
    Operation operation(*this);
    const QString trimmed = Text::trimmedBlanksAndTabs(name);
    if (const auto tooLarge = Limits::checkFolderName(trimmed))
        return failed(*tooLarge, *tooLarge);
    QList<Folder> folders = m_folders;
    for (Folder& folder : folders) {
        if (folder.id != id)
            continue;
        // Unlike addFolder, this applies no duplicate check and no default name.
        folder.name = trimmed;
        if (const Outcome stored = saveFolders(folders); !stored)
            return stored;
        m_folders = folders;
        changed(foldersChange);
        return Outcome::done();
    }
    // An unknown id writes nothing.
    return Outcome::nothingToDo();
}

Outcome AccountStore::deleteFolder(const QUuid& id) {
    Operation operation(*this);
    QList<Folder> folders = m_folders;
    // saveFolders runs even if no folder matched, so an unknown id still rewrites both copies with
    // a new date before its accounts are looked at.
    const bool removed = folders.removeIf([&](const Folder& f) { return f.id == id; }) > 0;
    if (const Outcome stored = saveFolders(folders); !stored)
        return stored;
    m_folders = folders;
    if (removed)
        changed(foldersChange);
    // Its accounts leave it in one write; each one stored counts as edited.
    QList<Account> moved;
    for (const Account& account : std::as_const(m_accounts))
        if (account.folderID == id) {
            moved.append(account);
            moved.last().folderID.reset();
        }
    if (moved.isEmpty())
        return Outcome::done();
    // saveAll answers for each account in the same order as `moved`, and only the accounts it
    // stored replace their rows.
    const QList<bool> stored = saveAll(moved);
    for (qsizetype i = 0; i < moved.size(); ++i) {
        if (!stored[i])
            continue;
        // indexOf finds each id here because `moved` was built from m_accounts within this call.
        m_accounts[indexOf(moved[i].id)] = moved[i];
        m_log.record(SecurityEvent::edited(moved[i].displayLabel()));
    }
    if (stored.contains(true))
        changed(accountsChange);
    // The folder is gone; an account the keychain did not take is told in
    // lastError, and refuses the operation as the step that failed.
    return outcome();
}
