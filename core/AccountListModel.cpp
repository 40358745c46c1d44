/*
 * Builds the list of accounts a view shows from the store's lists. The free functions in
 * AccountList filter by folder, drop hidden ids, keep accounts whose lowercased name or issuer
 * contains the lowercased search, and sort. AccountListModel holds the folder filter, search text
 * and hidden set. Its recompute() rebuilds m_scope (filtered and sorted, before the search) and
 * m_accounts (m_scope after the search) whenever one of those changes or the store announces new
 * lists. moveUp and moveDown read m_scope, and canReorder says when the shown list may be
 * reordered by hand.
 */
#include "core/AccountListModel.h"

#include "core/AccountStore.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "platform/files/UserDefaults.h"

#include <algorithm>

namespace AccountList {

// Each case reads only the account's optional folderID. Only the ungrouped case scans `folders`,
// so its cost grows with the folder count.
bool inFolder(const Account& account, const FolderFilter& filter, const QList<Folder>& folders) {
    switch (filter.kind) {
    case FolderFilter::Kind::all:
        return true;
    case FolderFilter::Kind::folder:
        return account.folderID == filter.folderID;
    case FolderFilter::Kind::ungrouped:
        // An account left pointing at a removed folder counts as ungrouped.
        return !account.folderID ||
               std::none_of(folders.begin(), folders.end(),
                            [&](const Folder& f) { return f.id == *account.folderID; });
    }
    // Reached only for a kind value outside the enumerators.
    return true;
}

// The relative order of the kept accounts is that of `accounts`, which the later stable sort
// depends on.
QList<Account> inFolder(const QList<Account>& accounts, const FolderFilter& filter,
                        const QList<Folder>& folders) {
    if (filter.kind == FolderFilter::Kind::all)
        return accounts;
    QList<Account> kept;
    for (const Account& account : accounts)
        if (inFolder(account, filter, folders))
            kept.append(account);
    return kept;
}

// An empty set returns the input as it is, without walking it.
QList<Account> withoutHidden(const QList<Account>& accounts, const QSet<QUuid>& hidden) {
    if (hidden.isEmpty())
        return accounts;
    QList<Account> kept;
    for (const Account& account : accounts)
        if (!hidden.contains(account.id))
            kept.append(account);
    return kept;
}

namespace {

// `query` must already be lowercased, since only the account's texts are lowercased here. For
// example, the search "GIT" arrives as "git" and matches the issuer "GitHub".
bool matchesLowered(const Account& account, const QString& query) {
    return Text::lowercased(account.name).contains(query) ||
           Text::lowercased(account.issuer).contains(query);
}

} // namespace

// An empty search matches every account.
bool matches(const Account& account, const QString& searchText) {
    return searchText.isEmpty() || matchesLowered(account, Text::lowercased(searchText));
}

// Lowercases the search once for the whole list rather than once per account.
QList<Account> matching(const QList<Account>& accounts, const QString& searchText) {
    if (searchText.isEmpty())
        return accounts;
    const QString query = Text::lowercased(searchText);
    QList<Account> kept;
    for (const Account& account : accounts)
        if (matchesLowered(account, query))
            kept.append(account);
    return kept;
}

// Two fallbacks: nothing stored takes the setting's default text, and text that
// accountSortFromText does not recognise gives manual.
AccountSort sortFromText(const std::optional<QString>& stored) {
    return accountSortFromText(stored.value_or(Settings::accountSortOrder.defaultValue))
        .value_or(AccountSort::manual);
}

AccountSort storedSort(const UserDefaults& defaults) {
    return sortFromText(defaults.string(Settings::accountSortOrder.key));
}

// Searches before sorting, unlike recompute(). Both give the same list because the sort is stable
// and the search keeps order.
QList<Account> visible(const QList<Account>& accounts, const QList<Folder>& folders,
                       const FolderFilter& filter, const QSet<QUuid>& hidden,
                       const QString& searchText, AccountSort sort) {
    return Account::sorted(matching(withoutHidden(inFolder(accounts, filter, folders), hidden),
                                    searchText),
                           sort);
}

// All four must hold: only with no search, no folder filter, nothing hidden and the manual sort
// does the shown list hold every active account in its manual order.
bool canReorder(const QString& searchText, const FolderFilter& filter, bool hidesAccounts,
                AccountSort sort) {
    return searchText.isEmpty() && filter == FolderFilter::all() && !hidesAccounts &&
           sort == AccountSort::manual;
}

namespace {

// Linear scan; -1 when the id is absent.
qsizetype indexOf(const QList<Account>& list, const QUuid& id) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return -1;
}

} // namespace

// `i <= 0` covers both an absent id (-1) and the first account (0). For [A,B,C], moveUp(B) gives
// Move{B, A}.
std::optional<Move> moveUp(const QList<Account>& list, const QUuid& id) {
    const qsizetype i = indexOf(list, id);
    if (i <= 0)
        return std::nullopt;
    return Move{id, list[i - 1].id};
}

// For [A,B,C], moveDown(B) gives Move{C, B}, so B ends after C. An absent id or the last account
// gives nothing.
std::optional<Move> moveDown(const QList<Account>& list, const QUuid& id) {
    const qsizetype i = indexOf(list, id);
    if (i < 0 || i + 1 >= list.size())
        return std::nullopt;
    // The next account goes before this one.
    return Move{list[i + 1].id, id};
}

// `toOffset` is a position in the original list. For [A,B,C,D] with sources {0} and toOffset 3: A
// is taken out giving [B,C,D], the destination drops to 2, and the result is [B,C,A,D].
std::optional<QList<Account>> movedByOffsets(QList<Account> list, const QList<int>& fromOffsets,
                                             int toOffset) {
    QList<int> sources = fromOffsets;
    // Sorting and removing duplicates lets the loop take each source once, from the highest offset
    // down.
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    QList<Account> moving;
    int destination = toOffset;
    // Going from the highest offset down keeps the lower offsets valid while items are taken out.
    // prepend keeps the moving items in their original order.
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
        // An out-of-range offset refuses the whole move. The partly emptied list is a local copy
        // and is dropped.
        if (*it < 0 || *it >= list.size())
            return std::nullopt;
        moving.prepend(list.takeAt(*it));
        // Each source taken from before toOffset shifts the destination one place down.
        if (*it < toOffset)
            --destination;
    }
    // A toOffset beyond the end or below zero lands at the end or the start.
    destination = std::clamp(destination, 0, int(list.size()));
    for (qsizetype i = 0; i < moving.size(); ++i)
        list.insert(destination + i, moving[i]);
    return list;
}

} // namespace AccountList

AccountListModel::AccountListModel(AccountStore& store, UserDefaults& defaults, Ordering ordering,
                                   QObject* parent)
    : QObject(parent), m_store(store), m_defaults(defaults), m_ordering(ordering) {
    // listsChanged covers accounts, folders and vault state, all of which recompute() reads.
    connect(&m_store, &AccountStore::listsChanged, this, &AccountListModel::recompute);
    // Only an order by use follows the use figures.
    connect(&m_store, &AccountStore::usageChanged, this, [this] {
        if (m_sort == AccountSort::mostUsed)
            recompute();
    });
    // Only a model that follows the setting listens for it, and only the sort key triggers a
    // rebuild.
    if (m_ordering == Ordering::bySortSetting)
        connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
            if (key == Settings::accountSortOrder.key)
                recompute();
        });
    // Fills m_scope and m_accounts before the constructor returns.
    recompute();
}

void AccountListModel::recompute() {
    // A folder deleted while the list shows it: its accounts are ungrouped
    // now, and the list shows all of them again, as the header says.
    if (m_folderFilter.kind == FolderFilter::Kind::folder) {
        const QList<Folder>& folders = m_store.folders();
        if (std::none_of(folders.begin(), folders.end(),
                         [&](const Folder& f) { return f.id == m_folderFilter.folderID; }))
            m_folderFilter = FolderFilter::all();
    }
    // The sort is read from the defaults on every rebuild, so a changed setting takes effect at
    // the next recompute.
    m_sort = m_ordering == Ordering::bySortSetting ? AccountList::storedSort(m_defaults)
                                                   : AccountSort::manual;
    m_scope = Account::sorted(
        AccountList::withoutHidden(
            AccountList::inFolder(m_store.accounts(), m_folderFilter, m_store.folders()), m_hidden),
        m_sort);
    // Sorting is stable and the search keeps the order, so searching the
    // sorted scope gives the same list as sorting the search's result.
    m_accounts = AccountList::matching(m_scope, m_searchText);
    emit accountsChanged();
}

// The order matters: the lists are empty while the vault is not open, so that comes first. Then
// the store as a whole, then the folder and hidden scope, then the search. For example, two
// accounts, all hidden, give noneInScope rather than noMatches.
AccountListModel::Emptiness AccountListModel::emptiness() const {
    if (m_store.vaultState() != AccountStore::VaultState::open)
        return Emptiness::vaultNotOpen;
    if (m_store.accounts().isEmpty())
        return Emptiness::noAccounts;
    if (m_scope.isEmpty())
        return Emptiness::noneInScope;
    if (m_accounts.isEmpty())
        return Emptiness::noMatches;
    return Emptiness::notEmpty;
}

std::optional<AccountListModel::VaultNotice> AccountListModel::vaultNotice() const {
    return vaultNotice(m_store);
}

// Static, so it can be given any store. The last field is true only for the two opening cases.
std::optional<AccountListModel::VaultNotice>
AccountListModel::vaultNotice(const AccountStore& store) {
    switch (store.vaultState()) {
    case AccountStore::VaultState::open:
        return std::nullopt;
    case AccountStore::VaultState::opening:
        if (store.openingSlowly())
            return VaultNotice{tr("Waiting for your keyring…"),
                               tr("Your keyring has not answered yet: it may be busy, or "
                                  "waiting for its password in a window of its own. Quillet "
                                  "shows your accounts as soon as it answers."),
                               true};
        return VaultNotice{tr("Opening your keyring…"), QString(), true};
    case AccountStore::VaultState::locked:
        return VaultNotice{tr("Your keyring is locked."),
                           tr("Quillet shows your accounts once it is unlocked. Try Again asks "
                              "your keyring to unlock."),
                           false};
    case AccountStore::VaultState::unreadable:
        return VaultNotice{tr("Quillet could not read your keyring."), store.failureReason(),
                           false};
    }
    // Reached only for a state outside the enumerators.
    return std::nullopt;
}

AccountSort AccountListModel::sortOrder() const { return m_sort; }

bool AccountListModel::canReorder() const {
    return AccountList::canReorder(m_searchText, m_folderFilter, !m_hidden.isEmpty(), m_sort);
}

// Searches the store's whole active list, so an account filtered out of the view or hidden is
// still found.
std::optional<Account> AccountListModel::account(const QUuid& id) const {
    for (const Account& a : m_store.accounts())
        if (a.id == id)
            return a;
    return std::nullopt;
}

void AccountListModel::setFolderFilter(const FolderFilter& filter) {
    // Skipping an unchanged filter avoids a rebuild and a spurious accountsChanged.
    if (filter == m_folderFilter)
        return;
    m_folderFilter = filter;
    recompute();
}

void AccountListModel::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    recompute();
}

void AccountListModel::setHiddenAccountIDs(const QSet<QUuid>& ids) {
    if (ids == m_hidden)
        return;
    m_hidden = ids;
    recompute();
}

// Works on m_scope, not m_accounts. When canReorder() holds, the search is empty and the two lists
// are equal.
std::optional<AccountList::Move> AccountListModel::moveUp(const QUuid& id) const {
    return AccountList::moveUp(m_scope, id);
}

std::optional<AccountList::Move> AccountListModel::moveDown(const QUuid& id) const {
    return AccountList::moveDown(m_scope, id);
}
