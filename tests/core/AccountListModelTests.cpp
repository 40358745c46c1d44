/*
 * Tests for the account list. One part checks the free AccountList functions on plain lists:
 * folder scoping, hiding, search, sort parsing, reordering rules and neighbour moves. The other
 * part checks AccountListModel objects built over a live AccountStore and the settings defaults,
 * in sorted and stored ordering. Each test seeds the vault through the fixture, opens the store
 * and then watches the models react to store calls and setting writes. Signal counts are taken
 * with QSignalSpy on accountsChanged.
 */
#include "core/AccountListModel.h"
#include "core/AccountStore.h"
#include "core/KeychainStore.h"
#include "core/Settings.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QSignalSpy>
#include <QtTest>

using TestSupport::labels;
using TestSupport::makeAccount;

// Test case whose store, log, defaults and memory members come from VaultFixture; every slot
// starts from a freshly opened vault.
class AccountListModelTests : public QObject, private TestSupport::VaultFixture {
    Q_OBJECT


    void open(const QList<Account>& accounts) {
        // Seeding comes before openStore so that the opened store loads these accounts as its
        // starting list.
        TestSupport::seedVault(accounts);
        openStore();
    }
    QList<QUuid> storedOrder() const {
        QList<QUuid> ids;
        // Reads the keychain directly rather than the store, so a check against this shows the
        // order that was persisted, not only the one kept in memory.
        for (const Account& a : KeychainStore::loadAll().active)
            ids << a.id;
        return ids;
    }

private slots:
    // QtTest runs init before every test slot and cleanup after it, so no test sees another's
    // store or log.
    void init() { openVault(); }
    void cleanup() {
        store.reset();
        log.reset();
    }

    // Exercises the pure functions one at a time, then composed through visible and canReorder.
    void scopeSearchAndOrderAsPureSteps() {
        Account zed = makeAccount("Zeta", "zed");
        Account ann = makeAccount("acme", "ann");
        Account bob = makeAccount("Beta", "Bob Smith");
        Account fav = makeAccount("Gamma", "fav");
        fav.isFavorite = true;
        const Folder work{QUuid::createUuid(), "Work", "folder"};
        zed.folderID = work.id;
        bob.folderID = QUuid::createUuid(); // its folder was removed elsewhere
        const QList<Account> all{zed, fav, ann, bob};

        using namespace AccountList;
        QCOMPARE(labels(inFolder(all, FolderFilter::folder(work.id), {work})),
                 QStringList({"Zeta: zed"}));
        // Ungrouped keeps accounts with no folder and also bob, whose folder is not in the known
        // list {work}.
        QCOMPARE(labels(inFolder(all, FolderFilter::ungrouped(), {work})),
                 QStringList({"Gamma: fav", "acme: ann", "Beta: Bob Smith"}));
        // With the all filter the input comes back unchanged, even with no folders known.
        QCOMPARE(inFolder(all, FolderFilter::all(), {}), all);
        QCOMPARE(labels(withoutHidden(all, {fav.id, bob.id})), QStringList({"Zeta: zed", "acme: ann"}));

        // Both sides lower-cased; the text is not trimmed.
        QCOMPARE(labels(matching(all, "ACME")), QStringList({"acme: ann"}));
        // Only "Bob Smith" has a space in its issuer or name, so an untrimmed space is a real
        // search term.
        QCOMPARE(labels(matching(all, " ")), QStringList({"Beta: Bob Smith"}));
        // The label "acme: ann" contains " ann", yet nothing matches, so the search looks at the
        // fields and not at the joined label.
        QCOMPARE(labels(matching(all, " ann")), QStringList());
        QCOMPARE(matching(all, ""), all);
        QVERIFY(matches(zed, "") && matches(zed, "ZE") && !matches(zed, "q"));

        // Missing text, the wrong case ("Name") and unknown text all fall back to manual, so
        // parsing is exact and case-sensitive.
        QCOMPARE(sortFromText(std::nullopt), AccountSort::manual);
        QCOMPARE(sortFromText(QStringLiteral("mostUsed")), AccountSort::mostUsed);
        QCOMPARE(sortFromText(QStringLiteral("Name")), AccountSort::manual);
        QCOMPARE(sortFromText(QStringLiteral("bogus")), AccountSort::manual);

        // Manual keeps the stored order (no favourites first); the others
        // put favourites first.
        QCOMPARE(labels(visible(all, {}, FolderFilter::all(), {}, "", AccountSort::manual)),
                 labels(all));
        // The favourite comes first, then acme, Beta, Zeta, which is not code-point order because
        // lower-case 'a' sorts after 'B' there.
        QCOMPARE(labels(visible(all, {}, FolderFilter::all(), {}, "", AccountSort::name)),
                 QStringList({"Gamma: fav", "acme: ann", "Beta: Bob Smith", "Zeta: zed"}));
        // Ungrouped leaves fav, ann and bob; hiding fav leaves ann and bob; "b" then keeps only
        // "Beta: Bob Smith".
        QCOMPARE(labels(visible(all, {work}, FolderFilter::ungrouped(), {fav.id}, "b",
                                AccountSort::issuer)),
                 QStringList({"Beta: Bob Smith"}));

        // Reordering is allowed only with no search text, the all filter, a false third argument
        // and manual sort; each line below breaks exactly one of these.
        QVERIFY(canReorder("", FolderFilter::all(), false, AccountSort::manual));
        QVERIFY(!canReorder(" ", FolderFilter::all(), false, AccountSort::manual));
        QVERIFY(!canReorder("", FolderFilter::ungrouped(), false, AccountSort::manual));
        QVERIFY(!canReorder("", FolderFilter::all(), true, AccountSort::manual));
        QVERIFY(!canReorder("", FolderFilter::all(), false, AccountSort::mostUsed));
    }

    void movesAmongNeighbours() {
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b"), c = makeAccount("C", "c");
        const QList<Account> list{a, b, c};
        using AccountList::Move;
        // The first item has nothing above it, the last nothing below, and an unknown id gives no
        // move.
        QCOMPARE(AccountList::moveUp(list, a.id), std::nullopt);
        QCOMPARE(AccountList::moveUp(list, c.id), (Move{c.id, b.id}));
        // Moving a down is expressed as moving b above a, so a move always names the item that
        // goes up and the item it goes in front of.
        QCOMPARE(AccountList::moveDown(list, a.id), (Move{b.id, a.id}));
        QCOMPARE(AccountList::moveDown(list, c.id), std::nullopt);
        QCOMPARE(AccountList::moveUp(list, QUuid::createUuid()), std::nullopt);

        // The destination is an insertion index into the original list; 0 puts C first and 3, the
        // list length, puts A last.
        QCOMPARE(labels(*AccountList::movedByOffsets(list, {2}, 0)), QStringList({"C: c", "A: a", "B: b"}));
        QCOMPARE(labels(*AccountList::movedByOffsets(list, {0}, 3)), QStringList({"B: b", "C: c", "A: a"}));
        // Removing A and C leaves [B]; of the rows before index 2 only B stays, so the pair goes
        // in at 1, giving B, A, C.
        QCOMPARE(labels(*AccountList::movedByOffsets(list, {0, 2}, 2)),
                 QStringList({"B: b", "A: a", "C: c"}));
        // An offset outside 0..count-1 makes the whole move fail rather than being skipped.
        QCOMPARE(AccountList::movedByOffsets(list, {3}, 0), std::nullopt);
        QCOMPARE(AccountList::movedByOffsets(list, {-1}, 0), std::nullopt);
    }

    // A hidden account between two neighbours ends up after the pair, in
    // either direction.
    void movingAroundAHiddenAccount() {
        const Account a = makeAccount("A", "a"), h = makeAccount("H", "h"), b = makeAccount("B", "b");
        for (bool up : {true, false}) {
            open({a, h, b});
            // Stored ordering follows the store's order; hiding h leaves only a and b visible.
            AccountListModel menu(*store, *defaults, AccountListModel::Ordering::stored);
            menu.setHiddenAccountIDs({h.id});
            QCOMPARE(labels(menu.accounts()), QStringList({"A: a", "B: b"}));
            // Both directions give the same move, b in front of a, because the visible neighbours
            // skip h.
            const auto move = up ? menu.moveUp(b.id) : menu.moveDown(a.id);
            QVERIFY(move);
            (void)store->move(move->moved, move->target);
            QCOMPARE(labels(store->accounts()), QStringList({"B: b", "A: a", "H: h"}));
            QCOMPARE(storedOrder(), QList<QUuid>({b.id, a.id, h.id}));
            QCOMPARE(labels(menu.accounts()), QStringList({"B: b", "A: a"}));
            // The store is reset so that open can reseed and reopen it on the next pass.
            store.reset();
        }
    }

    void followsTheStoreAndTheSortSetting() {
        Account a = makeAccount("Beta", "a"), b = makeAccount("Alpha", "b"), c = makeAccount("Gamma", "c");
        open({a, b, c});
        // Built without an Ordering, this model follows the sort setting; menu keeps the stored
        // order.
        AccountListModel main(*store, *defaults);
        AccountListModel menu(*store, *defaults, AccountListModel::Ordering::stored);
        QSignalSpy changes(&main, &AccountListModel::accountsChanged);
        QCOMPARE(main.sortOrder(), AccountSort::manual);
        QVERIFY(main.canReorder());

        // One setting write gives exactly one accountsChanged, and a non-manual sort turns
        // reordering off.
        defaults->setValue(Settings::accountSortOrder.key, "issuer");
        QCOMPARE(changes.count(), 1);
        QCOMPARE(labels(main.accounts()), QStringList({"Alpha: b", "Beta: a", "Gamma: c"}));
        QVERIFY(!main.canReorder());
        // The stored order never sorts.
        QCOMPARE(labels(menu.accounts()), QStringList({"Beta: a", "Alpha: b", "Gamma: c"}));
        QCOMPARE(menu.sortOrder(), AccountSort::manual);

        // Pinning lifts the account in both: first in the sorted list as a
        // favourite, first in the stored order as the store moves it there.
        (void)store->toggleFavorite(c.id);
        QCOMPARE(labels(main.accounts()).first(), QStringLiteral("Gamma: c"));
        QCOMPARE(labels(menu.accounts()).first(), QStringLiteral("Gamma: c"));

        // Most used follows each copy at once.
        defaults->setValue(Settings::accountSortOrder.key, "mostUsed");
        // Two uses of b and one of a put Alpha ahead of Beta, with the favourite Gamma still
        // first.
        store->markUsed(*main.account(b.id));
        store->markUsed(*main.account(b.id));
        store->markUsed(*main.account(a.id));
        QCOMPARE(labels(main.accounts()), QStringList({"Gamma: c", "Alpha: b", "Beta: a"}));

        (void)store->deleteAccount(b.id);
        QCOMPARE(labels(main.accounts()), QStringList({"Gamma: c", "Beta: a"}));
        // Looking up a deleted id gives nullopt instead of a stale copy.
        QCOMPARE(main.account(b.id), std::nullopt);
    }

    // Issuers as a Turkish keyboard types them are found as people mean
    // them, in the main window's list and in the tray panel's: the dotted
    // and dotless I (composed or not) are an "i" on both sides.
    void searchesReadTheDottedAndDotlessIAsI() {
        const Account insta = makeAccount(QStringLiteral("\u0130nstagram"), "ay\u015Fe");
        const Account git = makeAccount(QStringLiteral("G\u0130THUB"), "me");
        const Account bank = makeAccount(QStringLiteral("I\u015EIK Bank"), "x");
        const Account other = makeAccount("Other", QStringLiteral("I\u0307nci"));
        open({insta, git, bank, other});
        AccountListModel main(*store, *defaults);
        AccountListModel menu(*store, *defaults, AccountListModel::Ordering::stored);
        // Both orderings must give the same search results.
        for (AccountListModel* list : {&main, &menu}) {
            // Each pair is a search text and the single account it must find.
            for (const auto& [search, found] :
                 {std::pair{QStringLiteral("instagram"), insta}, std::pair{QStringLiteral("INSTAGRAM"), insta},
                  std::pair{QStringLiteral("\u0131nsta"), insta}, std::pair{QStringLiteral("github"), git},
                  std::pair{QStringLiteral("\u0131\u015F\u0131k"), bank}, std::pair{QStringLiteral("I\u015F\u0131k"), bank},
                  std::pair{QStringLiteral("inci"), other}}) {
                list->setSearchText(search);
                QCOMPARE(labels(list->accounts()), labels({found}));
            }
        }
    }

    void tellsWhyTheListIsEmpty() {
        Account a = makeAccount("A", "a"), b = makeAccount("B", "b");
        open({});
        AccountListModel menu(*store, *defaults, AccountListModel::Ordering::stored);
        // With no accounts the reason is noAccounts, and a search does not turn it into noMatches.
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::noAccounts);
        menu.setSearchText("zz"); // still no accounts at all, whatever the search
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::noAccounts);
        // The import reaches the model without any call on it, and the "zz" search still set now
        // gives noMatches.
        store->importAccounts({a, b});
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::noMatches);
        menu.setSearchText("");
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::notEmpty);
        menu.setHiddenAccountIDs({a.id, b.id});
        // Hiding every account is reported as noneInScope, and reordering is off.
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::noneInScope);
        QVERIFY(!menu.canReorder());

        AccountListModel main(*store, *defaults);
        // addFolder returns an optional; the test takes it as succeeding.
        const Folder empty = *store->addFolder("Empty");
        main.setFolderFilter(FolderFilter::folder(empty.id));
        QCOMPARE(main.emptiness(), AccountListModel::Emptiness::noneInScope);
        QVERIFY(!main.canReorder());
        // Once the folder is gone, the list shows every account again.
        (void)store->deleteFolder(empty.id);
        // Deleting the folder the model was scoped to resets its filter to all.
        QCOMPARE(main.folderFilter(), FolderFilter::all());
        QCOMPARE(main.emptiness(), AccountListModel::Emptiness::notEmpty);
    }

    // A store operation that changes the accounts and the folders at once
    // gives one new list, not one per change: each is a rebuild of every
    // view that shows the list.
    void oneNewListPerOperation() {
        open({});
        const Folder work = *store->addFolder("Work");
        Account a = makeAccount("A", "a"), b = makeAccount("B", "b");
        a.folderID = b.folderID = work.id;
        store->importAccounts({a, b});
        AccountListModel main(*store, *defaults);
        // Both accounts sit in Work, so ungrouped starts out empty.
        main.setFolderFilter(FolderFilter::ungrouped());
        QCOMPARE(main.emptiness(), AccountListModel::Emptiness::noneInScope);
        QSignalSpy changes(&main, &AccountListModel::accountsChanged);
        (void)store->deleteFolder(work.id);
        // Deleting the folder changes the folders and both accounts, yet the model emits one
        // change, and the freed accounts now count as ungrouped.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(labels(main.accounts()), QStringList({"A: a", "B: b"}));
    }

    // A keyring that could not be read is never an empty vault: the list
    // says why it is empty, whatever the filter or search, until it opens.
    void anUnreadKeyringIsNotAnEmptyVault() {
        using Op = Keychain::MemoryBackend::Operation;
        TestSupport::seedVault({makeAccount("A", "a")});
        // The memory backend fails the open step, so the store starts locked while the seeded
        // account stays unread.
        memory->failWith(Op::open, Keychain::interactionNotAllowed);
        openStore();
        AccountListModel menu(*store, *defaults, AccountListModel::Ordering::stored);
        menu.setSearchText("zz");
        QCOMPARE(store->vaultState(), AccountStore::VaultState::locked);
        // vaultNotOpen wins over the "zz" search that would otherwise give noMatches.
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::vaultNotOpen);
        QCOMPARE(menu.vaultNotice()->title, QStringLiteral("Your keyring is locked."));
        QVERIFY(!menu.vaultNotice()->opening);

        memory->failWith(Op::open, Keychain::success);
        // Now opening succeeds but reading fails, which gives a different title and the store's
        // failure reason as the message.
        memory->failWith(Op::copyMatching, Keychain::decodeFailed);
        QSignalSpy changes(&menu, &AccountListModel::accountsChanged);
        store->tryAgain();
        // tryAgain runs its work asynchronously; waitForPendingWork lets it finish before the
        // checks.
        store->waitForPendingWork();
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::vaultNotOpen);
        QCOMPARE(menu.vaultNotice()->title, QStringLiteral("Quillet could not read your keyring."));
        QCOMPARE(menu.vaultNotice()->message, store->failureReason());
        QVERIFY(!menu.vaultNotice()->message.isEmpty());

        memory->failWith(Op::copyMatching, Keychain::success);
        changes.clear();
        store->tryAgain();
        // Right after tryAgain the notice reports that opening is under way, and one change has
        // already been emitted for it.
        QVERIFY(menu.vaultNotice()->opening);
        QCOMPARE(changes.count(), 1);
        store->waitForPendingWork();
        QVERIFY(!menu.vaultNotice());
        // The "zz" search survived the failures, so the opened vault reads as noMatches until the
        // search is cleared.
        QCOMPARE(menu.emptiness(), AccountListModel::Emptiness::noMatches);
        QCOMPARE(changes.count(), 2); // the accounts and the open state together
        menu.setSearchText("");
        QCOMPARE(labels(menu.accounts()), QStringList({"A: a"}));
    }
};

// Defines a main that runs this case without a GUI; the moc include after it is needed because the
// Q_OBJECT class is declared in this .cpp file.
QUILLET_TEST_GUILESS_MAIN(AccountListModelTests)
#include "AccountListModelTests.moc"
