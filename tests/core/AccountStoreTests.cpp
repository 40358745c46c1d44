/*
 * Tests AccountStore against an in-memory keychain backend that a test can make fail by operation,
 * and optionally by item account, while the store reads the time from the fixture's `clock`
 * through a lambda. VaultFixture supplies `store`, `log`, `defaults`, `memory` and `folder`.
 * `init` opens a fresh vault before each test, and `cleanup` drops the store before the log it
 * writes to. The helpers read the keychain and the security log directly, so each test compares
 * what the store shows with what was actually stored and recorded. The tests cover loading and
 * merging usage, deletion, purging, erasure, HOTP counters shared with HotpCounter, ordering,
 * folders, imports, refused and partial writes, failed reads and vault states, and debounced
 * reloads. Several tests install their own MemoryBackend subclasses to hold a thread at a chosen
 * point, then put `memory` back as the backend before returning.
 */
#include "core/AccountStore.h"
#include "core/HotpCounter.h"
#include "core/KeychainStore.h"
#include "core/SecurityLog.h"
#include "core/Settings.h"
#include "platform/files/UserDefaults.h"
#include "platform/system/Widgets.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QJsonArray>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <thread>

using Op = Keychain::MemoryBackend::Operation;
using TestSupport::labels;

namespace {

// Fixed UTC instant that `init` resets `clock` to and that makeAccount stamps as `createdAt`, so
// expected dates such as `deletedAt` or `lastUsedAt` can be written as exact offsets from it.
const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

// Builds an account through the shared support helper and pins `createdAt` to `start`, so a copy
// read back from the keychain compares equal regardless of when the test ran.
Account makeAccount(const QString& issuer, const QString& name, const QByteArray& secret = {}) {
    Account a = TestSupport::makeAccount(issuer, name, secret);
    a.createdAt = start;
    return a;
}

// A keychain whose reads wait at a gate while it is closed, and which the
// keyring's unlock (open) makes readable.
class GatedKeychain : public Keychain::MemoryBackend {
public:
    // Atomic because the store's read may run on another thread while the test thread sets or
    // clears it.
    std::atomic<bool> closed = false;
    // `entered` gains one permit for each read that reaches the closed gate, so the test can wait
    // until a read is under way. `gate` holds that read until the test releases a permit.
    QSemaphore entered, gate;
    // A successful open clears any injected copyMatching failure, so a locked vault becomes
    // readable only through an unlock, as a real keyring behaves. A failed open leaves the read
    // failure in place.
    Keychain::Status open() override {
        const Keychain::Status status = MemoryBackend::open();
        if (status == Keychain::success)
            failWith(Operation::copyMatching, Keychain::success);
        return status;
    }
    Keychain::Status copyMatching(const Keychain::Query& query,
                                  Keychain::Results* results) override {
        // Only reads made while `closed` is set park here. Later reads go straight to the memory
        // backend, and still meet any failure injected with `failWith`.
        if (closed) {
            entered.release();
            gate.acquire();
        }
        return MemoryBackend::copyMatching(query, results);
    }
};

} // namespace

// The fixture is inherited privately. Its members (`store`, `log`, `defaults`, `memory`, `folder`)
// are the state each test works on.
class AccountStoreTests : public QObject, private TestSupport::VaultFixture {
    Q_OBJECT

    QDateTime clock;

    // The lambda captures `this`, so the store reads `clock` at each call. A test that advances
    // `clock` after opening changes what the store stamps from then on.
    void openStore() {
        VaultFixture::openStore([this] { return clock; });
    }
    // Accounts as an earlier run left them in the keychain.
    void seed(const QList<Account>& accounts) { TestSupport::seedVault(accounts); }
    // Flattens the security log into "type detail" strings, so a test can compare the recorded
    // events with a literal list, or check that a refused operation recorded nothing.
    QStringList events() {
        QStringList out;
        for (const AuditEntry& e : log->snapshot().entries)
            out << e.type + " " + e.detail;
        return out;
    }
    // Reads the item under the account's id text straight from the keychain, bypassing the store.
    // Any status other than success, including a missing item, gives nullopt, so `!stored(id)`
    // means the item is gone. On success the first result is decoded.
    std::optional<Account> stored(const QUuid& id) {
        Keychain::Query query = KeychainStore::baseQuery(Json::uuidText(id));
        query.returnData = true;
        Keychain::Results results;
        if (Keychain::copyMatching(query, &results) != Keychain::success)
            return std::nullopt;
        return KeychainStore::decodeAccount(results.first().data);
    }
    // Reads the order item as a JSON array of id strings. The status is ignored: a missing item
    // makes `value(0)` give empty data, which parses to an empty array, so the result is an empty
    // list rather than a failure.
    QList<QUuid> storedOrder() {
        Keychain::Query query = KeychainStore::baseQuery(KeychainStore::orderAccount);
        query.returnData = true;
        Keychain::Results results;
        Keychain::copyMatching(query, &results);
        QList<QUuid> ids;
        for (const QJsonValue& v : QJsonDocument::fromJson(results.value(0).data).array())
            ids << QUuid::fromString(v.toString());
        return ids;
    }
    // Ids in the order the store currently lists its active accounts.
    QList<QUuid> ids() const {
        QList<QUuid> out;
        for (const Account& a : store->accounts())
            out << a.id;
        return out;
    }

    // What the lists show after a failed write is what the keychain holds:
    // a store opened afresh on the same keychain shows the same.
    void checkListsAreWhatIsStored() {
        // A second store built on the same defaults and log reads the keychain afresh. Labels are
        // compared first so a mismatch shows readable names; the full comparison then also catches
        // differences the labels hide, such as counters or notes.
        AccountStore reread(*defaults, *log, [this] { return clock; });
        QCOMPARE(labels(store->accounts()), labels(reread.accounts()));
        QCOMPARE(labels(store->deletedAccounts()), labels(reread.deletedAccounts()));
        QCOMPARE(store->accounts(), reread.accounts());
    }

private slots:
    // Runs before each test. The clock is reset after the vault is opened, so every test starts at
    // `start`, whatever an earlier test advanced it to.
    void init() {
        openVault();
        clock = start;
    }
    // The store is reset before the log because it was built with a reference to `*log`.
    // Destroying it first means it never outlives the log it writes to.
    void cleanup() {
        store.reset();
        log.reset();
    }

    void startsWithTheVaultAndTheUsageOfThisComputer() {
        Account a = makeAccount("Acme", "ann");
        // The keychain item says 5 uses while this computer's usage record below says 3. The merge
        // on open must choose between them.
        a.useCount = 5;
        const Account b = makeAccount("Beta", "bob");
        Account gone = makeAccount("Gone", "gil");
        gone.deletedAt = start.addDays(-1);
        seed({a, b, gone});
        QHash<QUuid, AccountStore::Usage> usage;
        usage.insert(a.id, {3, start.addSecs(-60)});
        usage.insert(b.id, {9, start.addSecs(-30)});
        // Usage lives in the user defaults, not in the keychain, in the form `encodeUsage` writes.
        defaults->setValue(Settings::usageStats.key, AccountStore::encodeUsage(usage));
        openStore();
        QCOMPARE(labels(store->accounts()), QStringList({"Acme: ann", "Beta: bob"}));
        QCOMPARE(store->accounts()[0].useCount, 5); // the larger count wins
        // `lastUsedAt` comes from the local usage record, because the seeded item carries none.
        QCOMPARE(store->accounts()[0].lastUsedAt, start.addSecs(-60));
        // Bob's item has no use count of its own, so the local 9 is shown.
        QCOMPARE(store->accounts()[1].useCount, 9);
        // An item with `deletedAt` set goes to the deleted list and never to the active one.
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"Gone: gil"}));
        QVERIFY(!store->lastError());
    }

    // The encoded form is a flat JSON array that alternates an id string and a `{count, lastAt}`
    // object. The time built as 978307200 + 10 seconds is written as `lastAt` 10, so the stored
    // value counts from that base.
    void usageRecordForm() {
        const QUuid id = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF"));
        QHash<QUuid, AccountStore::Usage> usage;
        usage.insert(id, {2, QDateTime::fromSecsSinceEpoch(978307200 + 10, Qt::UTC)});
        QCOMPARE(AccountStore::encodeUsage(usage),
                 QByteArray(R"(["6F9619FF-8B86-D011-B42D-00CF4FC964FF",{"count":2,"lastAt":10}])"));
        QCOMPARE(AccountStore::decodeUsage(AccountStore::encodeUsage(usage)), usage);
        // A record without `lastAt` makes the whole decode fail (an empty optional) rather than
        // skipping that entry.
        QVERIFY(!AccountStore::decodeUsage(R"(["6F9619FF-8B86-D011-B42D-00CF4FC964FF",{"count":2}])"));
        // `"[]"` decodes to an empty hash, not to a failure, so an empty record stays distinct
        // from a broken one.
        QCOMPARE(AccountStore::decodeUsage("[]")->size(), 0);
    }

    void markUsedCountsOnThisComputerOnly() {
        Account a = makeAccount("Acme", "ann");
        a.useCount = 5;
        seed({a});
        openStore();
        // A use is no change of the accounts: views that rebuild on one (the
        // checkup) hear nothing; a reload that finds the same vault neither.
        QSignalSpy changes(store.get(), &AccountStore::accountsChanged);
        // `accountsChanged` and `deletedAccountsChanged` must stay silent. Only `usageChanged` is
        // expected to fire, once per `markUsed`.
        QSignalSpy deletedChanges(store.get(), &AccountStore::deletedAccountsChanged);
        QSignalSpy uses(store.get(), &AccountStore::usageChanged);
        // Two uses 5 s apart take the count from the keychain's 5 to 7, and `lastUsedAt` becomes
        // the clock of the second use.
        store->markUsed(store->accounts()[0]);
        clock = clock.addSecs(5);
        store->markUsed(store->accounts()[0]);
        QCOMPARE(uses.count(), 2);
        // The usage record was seeded from the merged count, so it reads 7 rather than 2.
        QCOMPARE(store->usage().value(a.id).count, 7);
        // The list shows it at once (an order by use follows each copy);
        // the keychain item is not written for it.
        QCOMPARE(store->accounts()[0].useCount, 7);
        QCOMPARE(store->accounts()[0].lastUsedAt, clock);
        // The keychain item still says 5, because uses are kept only in the local record.
        QCOMPARE(stored(a.id)->useCount, 5);
        // A reload merges again: the larger of the item's 5 and the local 7 is 7, and the later
        // time is kept, so nothing visible changes.
        store->reload();
        QCOMPARE(store->accounts()[0].useCount, 7);
        QCOMPARE(store->accounts()[0].lastUsedAt, clock);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(deletedChanges.count(), 0);
    }

    void deleteThenRestore() {
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b"), c = makeAccount("C", "c");
        seed({a, b, c});
        openStore();
        (void)store->deleteAccount(a.id);
        // Deleting stamps `deletedAt` with the current clock in both the list and the item, and
        // drops the id from the stored order.
        QCOMPARE(labels(store->accounts()), QStringList({"B: b", "C: c"}));
        QCOMPARE(store->deletedAccounts().first().deletedAt, clock);
        QCOMPARE(stored(a.id)->deletedAt, clock);
        QCOMPARE(storedOrder(), QList<QUuid>({b.id, c.id}));
        (void)store->restore(a.id);
        // A restore appends the account to the end of the list and of the stored order, not back
        // to its former place.
        QCOMPARE(labels(store->accounts()), QStringList({"B: b", "C: c", "A: a"}));
        QVERIFY(store->deletedAccounts().isEmpty());
        QVERIFY(!stored(a.id)->deletedAt);
        QCOMPARE(storedOrder(), QList<QUuid>({b.id, c.id, a.id}));
        QCOMPARE(events(), QStringList({"account.deleted A: a", "account.restored A: a"}));
        // Unknown ids do nothing.
        (void)store->deleteAccount(QUuid::createUuid());
        (void)store->restore(QUuid::createUuid());
        // The unknown ids recorded nothing, so only the delete and the restore are in the log.
        QCOMPARE(events().size(), 2);
    }

    void purgeAfterThirtyDays() {
        Account expired = makeAccount("Old", "x");
        // One second older than the window, so it is due for purging at `start`.
        expired.deletedAt = start.addSecs(-AccountStore::recentlyDeletedSeconds - 1);
        Account boundary = makeAccount("Edge", "y");
        // Exactly as old as the window, which tests whether the boundary itself expires.
        boundary.deletedAt = start.addSecs(-AccountStore::recentlyDeletedSeconds);
        Account undated = makeAccount("Undated", "z");
        seed({expired, boundary, undated});
        // Restored from a file without its date: never expires.
        store = nullptr;
        openStore();
        // This copy has no `deletedAt` at all. `setDeletedAccounts` below places it in the deleted
        // list anyway.
        Account noDate = undated;
        // This replaces the in-memory deleted list only; the keychain items keep whatever they
        // held when seeded.
        store->setDeletedAccounts({boundary, noDate, expired});
        // At `start` the expired entry is the window plus one second old and is removed, item
        // included. The boundary entry is exactly the window old and is kept, so expiry needs an
        // age strictly greater than the window.
        store->purgeExpired();
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"Edge: y", "Undated: z"}));
        QVERIFY(!stored(expired.id));
        QVERIFY(stored(boundary.id));
        // One second later the boundary entry is the window plus one second old and is purged. The
        // undated one stays.
        clock = clock.addSecs(1);
        store->purgeExpired();
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"Undated: z"}));
        // Purging records nothing in the timeline, unlike an explicit erase.
        QVERIFY(events().isEmpty());
    }

    void eraseAndEmpty() {
        Account a = makeAccount("A", "a"), b = makeAccount("B", "b");
        seed({a, b});
        openStore();
        // Gives `a` a usage entry, so the test can show below that erasing it drops that entry
        // too.
        store->markUsed(a);
        (void)store->deleteAccount(a.id);
        (void)store->deleteAccount(b.id);
        (void)store->erase(store->deletedAccounts().last());
        // `last()` was `a`, deleted before `b`, so the deleted list holds the latest deletion
        // first.
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"B: b"}));
        QVERIFY(!stored(a.id));
        QVERIFY(!store->usage().contains(a.id));
        // Already gone from the keychain: still no error.
        (void)store->erase(a);
        // The item was already removed by the first erase. A second erase of the same account
        // still reports no error.
        QVERIFY(!store->lastError());
        // An entry whose id is also active keeps the shared item.
        (void)store->restore(b.id);
        // `b` is active again. A stale deleted copy with the same id is put back in the deleted
        // list, and erasing it must remove only that entry.
        Account stale = b;
        stale.deletedAt = clock;
        store->setDeletedAccounts({stale});
        (void)store->erase(stale);
        // The keychain item survives because the active account uses the same id. The erasure is
        // still recorded.
        QVERIFY(stored(b.id));
        const QStringList recorded = events();
        QCOMPARE(recorded.mid(recorded.size() - 1), QStringList({"account.erased B: b"}));

        // Emptying records one erasure per account, as erase() does.
        Account c = makeAccount("C", "c");
        // The overload without a callback returns the accepted count directly.
        QCOMPARE(store->importAccounts({c}), 1);
        (void)store->deleteAccount(b.id);
        (void)store->deleteAccount(c.id);
        // Counts the earlier events, so only the erasures made by emptying are compared.
        const int before = events().size();
        (void)store->emptyRecentlyDeleted();
        // Every deleted entry is erased.
        QVERIFY(store->deletedAccounts().isEmpty());
        QVERIFY(!stored(b.id));
        QVERIFY(!stored(c.id));
        QStringList erased = events().mid(before);
        // Sorted because the test does not fix the order in which the erasures are recorded.
        erased.sort();
        QCOMPARE(erased, QStringList({"account.erased B: b", "account.erased C: c"}));
    }

    void eraseReportsAFailingKeychain() {
        Account a = makeAccount("A", "a");
        seed({a});
        openStore();
        (void)store->deleteAccount(a.id);
        // Every keychain remove now reports an I/O error.
        memory->failWith(Op::remove, Keychain::ioError);
        // The returned outcome converts to false on refusal, and the error text matches the I/O
        // status.
        QVERIFY(!store->erase(store->deletedAccounts().first()));
        QCOMPARE(store->lastError(), std::optional<QString>("The disk is full or cannot be written."));
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"A: a"}));
        // A refused erase leaves the entry listed and records no erasure.
        QCOMPARE(events(), QStringList({"account.deleted A: a"}));
    }

    void countersAndFavorites() {
        Account totp = makeAccount("T", "t");
        Account hotp = makeAccount("H", "h");
        hotp.type = OTPType::hotp;
        // The counter starts at the largest `quint64` value, to see what comes after it.
        hotp.counter = std::numeric_limits<quint64>::max();
        QList<Account> ten{totp, hotp};
        for (int i = 0; i < 8; ++i)
            ten << makeAccount("N", QString::number(i));
        seed(ten);
        openStore();
        // Starts non-empty, so the callback visibly clearing it proves it ran. For a TOTP account
        // it ran at once, with no value.
        std::optional<Account> used = totp;
        store->advanceCounter(totp, [&](const OutcomeOf<Account>& taken) { used = taken.value(); });
        QVERIFY(!used); // not counter-based: nothing to take
        // The TOTP account is unchanged by the attempt.
        QCOMPARE(store->accounts()[0], totp);
        store->advanceCounter(hotp, [&](const OutcomeOf<Account>& taken) { used = taken.value(); });
        // The HOTP advance completes later, so the test waits before reading `used`.
        store->waitForPendingWork();
        // The caller gets the counter as it stood, and the stored next counter wraps from the
        // largest value to 0.
        QCOMPARE(used->counter, std::numeric_limits<quint64>::max());
        QCOMPARE(store->accounts()[1].counter, 0u);
        QCOMPARE(stored(hotp.id)->counter, 0u);

        // The fifth seeded account, so a move to the top is visible.
        const QUuid fifth = ten[4].id;
        (void)store->toggleFavorite(fifth);
        // Favouriting moves the account to the top of both the list and the stored order.
        QCOMPARE(store->accounts()[0].id, fifth);
        QVERIFY(stored(fifth)->isFavorite);
        QCOMPARE(storedOrder().first(), fifth);
        (void)store->toggleFavorite(fifth);
        // Unfavouriting clears the flag but leaves the account at the top.
        QCOMPARE(store->accounts()[0].id, fifth);
        QVERIFY(!store->accounts()[0].isFavorite);
        // Counters and favourites record no timeline events.
        QVERIFY(events().isEmpty());
    }

    // The AutoFill host advances counters in its own process: an edit, a
    // favourite or a deletion made from what the window holds must not write
    // the older counter back, or the next code would be one already used.
    void writesFromTheWindowNeverPutACounterBack() {
        Account hotp = makeAccount("H", "h");
        hotp.type = OTPType::hotp;
        hotp.counter = 5;
        seed({hotp});
        openStore();
        // Writes the keychain directly, outside the store, taking the stored counter from 5 to 7
        // while the store's list still shows 5.
        HotpCounter::advance(hotp); // the host's two fills
        HotpCounter::advance(hotp);
        QCOMPARE(stored(hotp.id)->counter, 7u);

        Account edited = store->accounts()[0];
        QCOMPARE(edited.counter, 5u);
        edited.name = "renamed";
        // The edit carries counter 5 from the window. The write keeps the stored 7 instead, and
        // the list takes 7 too.
        QVERIFY(store->update(edited));
        QCOMPARE(stored(hotp.id)->counter, 7u);
        QCOMPARE(stored(hotp.id)->name, QString("renamed"));
        QCOMPARE(store->accounts()[0].counter, 7u);

        // Moves the stored counter to 8 outside the store, so the favourite write below must not
        // put it back to 7.
        HotpCounter::advance(store->accounts()[0]);
        (void)store->toggleFavorite(hotp.id);
        QCOMPARE(stored(hotp.id)->counter, 8u);
        QVERIFY(store->deleteAccount(hotp.id));
        QList<Account> deleted{hotp};
        // The writer only reports success. The deleted entry still comes back at the stored 8, not
        // the lower counter it was given.
        HotpCounter::writeNotBehind(deleted, [](const QList<Account>&) { return QList<bool>{true}; });
        QCOMPARE(deleted[0].counter, 8u); // a deleted item's counter is kept too
        QVERIFY(store->restore(hotp.id));
        // The restore writes the item with 8, the counter the keychain already held.
        QCOMPARE(stored(hotp.id)->counter, 8u);
        QCOMPARE(store->accounts()[0].counter, 8u);

        // Its folder's removal moves it out of the folder with the counter
        // the host reached meanwhile.
        const QUuid folderID = store->addFolder("F")->id;
        (void)store->setFolder(folderID, hotp.id);
        // Another outside advance, so the folder removal below has a newer counter (9) to keep.
        HotpCounter::advance(store->accounts()[0]);
        (void)store->deleteFolder(folderID);
        // Removing the folder rewrites the account with no folder and with the counter the host
        // reached.
        QVERIFY(!stored(hotp.id)->folderID);
        QCOMPARE(stored(hotp.id)->counter, 9u);
        QCOMPARE(store->accounts()[0].counter, 9u);

        // A copy that takes no counter hands out the stored one, and the
        // list takes it; nothing when the keychain cannot tell.
        HotpCounter::advance(store->accounts()[0]);
        // `currentCounter` reads the stored 10, hands it to the callback, and updates the list,
        // without advancing anything.
        std::optional<Account> current;
        store->currentCounter(store->accounts()[0], [&](const auto& c) { current = c.value(); });
        store->waitForPendingWork();
        QCOMPARE(current->counter, 10u);
        QCOMPARE(store->accounts()[0].counter, 10u);
        QCOMPARE(stored(hotp.id)->counter, 10u);
        // With reads refused, the counter cannot be checked: the callback gets no value but an
        // outcome carrying the locked sentence, and `lastError` is set.
        memory->failWith(Op::copyMatching, Keychain::interactionNotAllowed);
        std::optional<Outcome> told;
        store->currentCounter(store->accounts()[0], [&](const auto& c) {
            current = c.value();
            told = c;
        });
        store->waitForPendingWork();
        QVERIFY(!current);
        QCOMPARE(told->sentence(), QStringLiteral("Your keyring is locked."));
        QVERIFY(store->lastError());
        // Cleared again, so the keychain reads normally for the rest of the test.
        memory->failWith(Op::copyMatching, Keychain::success);
    }

    // What cannot be read or locked is not written over: an edit of a HOTP
    // account whose stored counter cannot be read is refused and told (the
    // counter in the window may be behind the host's), and no counter moves
    // while another process could be halfway through the same item.
    void aCounterThatCannotBeCheckedIsNotWritten() {
        Account hotp = makeAccount("H", "h");
        hotp.type = OTPType::hotp;
        hotp.counter = 5;
        const Account totp = makeAccount("T", "t");
        seed({hotp, totp});
        openStore();
        // The stored counter moves to 6 outside the store, leaving the window's copy at 5.
        HotpCounter::advance(hotp); // the host's fill
        QCOMPARE(stored(hotp.id)->counter, 6u);

        // Reads are refused, so the store cannot compare the window's counter with the stored one.
        memory->failWith(Op::copyMatching, Keychain::interactionNotAllowed);
        Account edited = store->accounts()[0];
        edited.name = "renamed";
        // An edit of a HOTP account is refused rather than risk writing an older counter.
        QVERIFY(!store->update(edited));
        QCOMPARE(store->lastError(), std::optional<QString>("Your keyring is locked."));
        memory->failWith(Op::copyMatching, Keychain::success);
        // Once reads work again, the item still holds the host's counter and the old name, so
        // nothing was written.
        QCOMPARE(stored(hotp.id)->counter, 6u);
        QCOMPARE(stored(hotp.id)->name, QString("h"));

        // The lock's file cannot be made: nothing is handed out, nothing
        // written, and the other accounts' writes go on.
        QTemporaryDir data;
        // `XDG_DATA_HOME` points at a temporary directory, so the lock path lands inside it. The
        // scope guard puts the previous value back when the test returns, even from a failed
        // check.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
        const QString lock = Keychain::Transaction::lockPath();
        QVERIFY(lock.startsWith(data.path()));
        // A directory at the lock's path keeps the lock file from being created there.
        QVERIFY(QDir().mkpath(lock)); // a folder where the lock's file belongs
        // Without its lock, an outside advance throws instead of writing.
        QVERIFY_THROWS_EXCEPTION(KeychainStore::KeychainError, HotpCounter::advance(hotp));
        Account h = store->accounts()[0], t = store->accounts()[1];
        h.name = t.name = "again";
        // The HOTP edit needs the lock and is refused. The TOTP edit needs none and is stored.
        QVERIFY(!store->update(h));
        QVERIFY(store->update(t));
        QCOMPARE(stored(hotp.id)->counter, 6u);
        QCOMPARE(stored(hotp.id)->name, QString("h"));
        QCOMPARE(stored(totp.id)->name, QString("again"));
    }

    void reordering() {
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b"), c = makeAccount("C", "c");
        seed({a, b, c});
        openStore();
        (void)store->move(c.id, a.id);
        // `move(x, y)` puts `x` directly before `y`: c moves in front of a, giving c, a, b.
        QCOMPARE(ids(), QList<QUuid>({c.id, a.id, b.id}));
        (void)store->move(b.id, a.id);
        // b moves in front of a, giving c, b, a.
        QCOMPARE(ids(), QList<QUuid>({c.id, b.id, a.id}));
        // Removes the stored order item straight from the memory backend, so the next move must
        // write it again.
        memory->items().removeIf([](const Keychain::Item& i) { return i.account == "order.v1"; });
        (void)store->move(b.id, a.id); // already in place: order still saved
        // Nothing moved, yet the order was saved, so the stored order matches the list again.
        QCOMPARE(ids(), QList<QUuid>({c.id, b.id, a.id}));
        QCOMPARE(storedOrder(), ids());
        (void)store->moveAccountToIndex(a.id, 99);
        // An index past the end is clamped to the last place.
        QCOMPARE(ids().last(), a.id);
        (void)store->moveAccountToIndex(a.id, -3);
        // A negative index is clamped to the first place.
        QCOMPARE(ids().first(), a.id);
        QCOMPARE(storedOrder(), ids());
    }

    void editsAndFolderAssignment() {
        Account a = makeAccount("A", "a");
        seed({a});
        openStore();
        // The id was never created through `addFolder`. `setFolder` stores it as given.
        const QUuid folderID = QUuid::createUuid();
        (void)store->setFolder(folderID, a.id);
        // `accountsInFolder` counts the accounts with that folder id.
        QCOMPARE(store->accountsInFolder(folderID), 1);
        QCOMPARE(stored(a.id)->folderID, folderID);
        Account edited = store->accounts()[0];
        // The note and the new name both hold digits. The recorded event below shows the digits of
        // the name masked and leaves the note out.
        edited.note = "call 5551234 for help";
        edited.name = "a 12345";
        (void)store->update(edited);
        // The item keeps the edited note in full.
        QCOMPARE(stored(a.id)->note, edited.note);
        Account stranger = makeAccount("X", "x");
        (void)store->update(stranger); // not in the list: not added
        // An id that is not in the list is neither added nor recorded.
        QCOMPARE(store->accounts().size(), 1);
        // Only the real edit is recorded.
        QCOMPARE(events(), QStringList({"account.edited A: a ••••••"}));
    }

    void activationReloadsOnceAfterABurst() {
        openStore();
        // Far more than the 40 ms of the burst, also where a wait lasts long.
        store->setDelaysForTesting(1000, 50);
        // The first delay is the reload wait and the second the widget wait, as the other tests'
        // calls show.
        QSignalSpy reloads(store.get(), &AccountStore::reloaded);
        store->applicationBecameActive();
        QTest::qWait(20);
        store->applicationBecameActive();
        QTest::qWait(20);
        store->applicationBecameActive();
        // Three activations 20 ms apart, and still no reload within the one-second wait.
        QCOMPARE(reloads.size(), 0);
        QTRY_COMPARE(reloads.size(), 1);
        QTest::qWait(100);
        // After the single reload, 100 ms more bring no second one, so the burst was coalesced
        // into one reload.
        QCOMPARE(reloads.size(), 1);
    }

    void widgetRefreshIsDebounced() {
        Account a = makeAccount("A", "a");
        seed({a});
        openStore();
        store->setDelaysForTesting(50, 50);
        // Widgets::reloadCount is global, so only the increase from here is compared.
        const int before = Widgets::reloadCount();
        (void)store->save(a);
        (void)store->saveOrder();
        // Account and order saves request a widget refresh, and both requests are coalesced into
        // one.
        store->markUsed(a); // usage changes do not refresh widgets
        // The request is pending at once; the refresh itself waits for the 50 ms delay.
        QVERIFY(store->widgetRefreshPending());
        QTRY_COMPARE(Widgets::reloadCount(), before + 1);
        QTest::qWait(100);
        // No second refresh follows, so the two saves produced one.
        QCOMPARE(Widgets::reloadCount(), before + 1);
    }

    // Every operation whose write the keychain refuses changes nothing that
    // is shown, records nothing, and says why; the same operation succeeds
    // once the keychain accepts it again.
    void refusedWritesChangeNothing_data() {
        // One row per operation name. Each must be a key of the `operations` map, because `at()`
        // throws for an unknown key.
        QTest::addColumn<QString>("operation");
        for (const char* name : {"update", "delete", "restore", "favorite", "folder", "counter",
                                 "move", "order", "toIndex", "erase"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void refusedWritesChangeNothing() {
        QFETCH(QString, operation);
        Account a = makeAccount("A", "a"), b = makeAccount("B", "b"), c = makeAccount("C", "c");
        // `a` is HOTP so the `"counter"` row has something to advance, and so an edit of it goes
        // through the counter check.
        a.type = OTPType::hotp;
        Account gone = makeAccount("Gone", "g");
        gone.deletedAt = start.addDays(-1);
        seed({a, b, c, gone});
        openStore();
        Account edited = a;
        edited.note = QStringLiteral("changed");
        // The lambdas capture by reference, so each runs against the current store and the
        // fixture's accounts. Every one returns the Outcome of a single store operation.
        const std::map<QString, std::function<Outcome()>> operations{
            {"update", [&] { return store->update(edited); }},
            {"delete", [&] { return store->deleteAccount(b.id); }},
            {"restore", [&] { return store->restore(gone.id); }},
            {"favorite", [&] { return store->toggleFavorite(c.id); }},
            {"folder", [&] { return store->setFolder(QUuid::createUuid(), a.id); }},
            {"counter",
             [&] {
                 std::optional<Outcome> taken;
                 store->advanceCounter(a, [&](const auto& used) { taken = used; });
                 store->waitForPendingWork();
                 // The callback is expected to have set `taken` before `waitForPendingWork`
                 // returns; the value is dereferenced unchecked.
                 return *taken;
             }},
            {"move", [&] { return store->move(c.id, a.id); }},
            {"order", [&] { return store->setOrder({c.id, b.id, a.id}); }},
            {"toIndex", [&] { return store->moveAccountToIndex(a.id, 2); }},
            {"erase", [&] { return store->erase(gone); }},
        };
        // Snapshots of both lists, to show that a refused operation left them as they were.
        const QList<Account> accounts = store->accounts(), deleted = store->deletedAccounts();
        QSignalSpy changes(store.get(), &AccountStore::accountsChanged);
        QSignalSpy deletedChanges(store.get(), &AccountStore::deletedAccountsChanged);
        // Only writes fail (update, add, remove). Reads still work, so the HOTP counter check can
        // pass and the refusal comes from the write.
        for (const auto op : {Op::update, Op::add, Op::remove})
            memory->failWith(op, Keychain::interactionNotAllowed);
        const Outcome refused = operations.at(operation)();
        QVERIFY(refused.isRefused());
        QCOMPARE(refused.sentence(), QStringLiteral("Your keyring is locked."));
        QCOMPARE(store->accounts(), accounts);
        QCOMPARE(store->deletedAccounts(), deleted);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(deletedChanges.size(), 0);
        // The refusal is kept both as `lastError` and as `failureReason`, with the same sentence.
        QCOMPARE(store->lastError(), std::optional<QString>("Your keyring is locked."));
        QCOMPARE(store->failureReason(),
                 QStringLiteral("Your keyring is locked."));
        // A refused operation records nothing in the timeline.
        QVERIFY(events().isEmpty());
        checkListsAreWhatIsStored();

        for (const auto op : {Op::update, Op::add, Op::remove})
            memory->failWith(op, Keychain::success);
        // With writes accepted again, the same operation succeeds and both error reports are
        // cleared.
        QVERIFY(operations.at(operation)());
        QVERIFY(!store->lastError());
        QCOMPARE(store->failureReason(), QString());
        // A success changes at least one list; for example the `"order"` row turns a, b, c into c,
        // b, a.
        QVERIFY(store->accounts() != accounts || store->deletedAccounts() != deleted);
        checkListsAreWhatIsStored();
    }

    // A deletion whose item was stored but whose order write failed is a
    // deletion all the same: the item decides where a reload puts it.
    void partlyStoredOperationsShowWhatWasStored() {
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b");
        seed({a, b});
        openStore();
        // The third argument limits the failure to the order item, so the account's own item can
        // still be written.
        memory->failWith(Op::update, Keychain::ioError, KeychainStore::orderAccount);
        // The account item took its `deletedAt`, so the delete counts as done even though the
        // order write failed.
        QVERIFY(store->deleteAccount(a.id));
        QCOMPARE(labels(store->accounts()), QStringList({"B: b"}));
        QCOMPARE(store->lastError(), std::optional<QString>("The disk is full or cannot be written."));
        QCOMPARE(events(), QStringList({"account.deleted A: a"}));
        // A fresh store agrees: the stored `deletedAt` decides that `a` is deleted, whatever the
        // stored order says.
        checkListsAreWhatIsStored();
        memory->failWith(Op::update, Keychain::success, KeychainStore::orderAccount);

        // Emptying Recently Deleted keeps what could not be removed.
        memory->failWith(Op::remove, Keychain::interactionNotAllowed, Json::uuidText(a.id));
        // Only `a`'s item refuses removal. Counting the earlier events shows that emptying
        // recorded nothing.
        const int before = events().size();
        (void)store->emptyRecentlyDeleted();
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"A: a"}));
        QCOMPARE(store->lastError(), std::optional<QString>("Your keyring is locked."));
        // Nothing was erased, so nothing is recorded.
        QCOMPARE(events().size(), before);
        checkListsAreWhatIsStored();
    }

    // A reload that fails keeps what the store showed; at start-up that is
    // nothing, and the vault is then locked or unreadable, not empty.
    void failedReadsAreAStateOfTheirOwn() {
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b");
        seed({a, b});
        openStore();
        QCOMPARE(store->vaultState(), AccountStore::VaultState::open);
        // A later reload whose read is refused keeps the loaded list and the open state, and
        // reports the error.
        memory->failWith(Op::copyMatching, Keychain::interactionNotAllowed);
        store->reload();
        QCOMPARE(store->lastError(), std::optional<QString>("Your keyring is locked."));
        QCOMPARE(labels(store->accounts()), QStringList({"A: a", "B: b"}));
        QCOMPARE(store->vaultState(), AccountStore::VaultState::open);
        memory->failWith(Op::copyMatching, Keychain::success);
        store->reload();
        QVERIFY(!store->lastError());

        // At start-up: locked (through open or a read), or unreadable; the
        // folders are still reconciled.
        defaults->setValue(
            Settings::accountFolders.key,
            QJsonDocument(QJsonArray{Folder{QUuid::createUuid(), "Work", "folder"}.toJson()})
                .toJson());
        // The folder catalogue is in the defaults, outside the keychain, so the store can load it
        // even while the vault stays locked with no accounts.
        memory->failWith(Op::open, Keychain::interactionNotAllowed);
        openStore();
        QCOMPARE(store->vaultState(), AccountStore::VaultState::locked);
        QVERIFY(store->accounts().isEmpty());
        QCOMPARE(store->folders().size(), 1);
        memory->failWith(Op::open, Keychain::success);
        // Opening succeeds but reading is unavailable, which the store reports as unreadable
        // rather than locked.
        memory->failWith(Op::copyMatching, Keychain::notAvailable);
        openStore();
        QCOMPARE(store->vaultState(), AccountStore::VaultState::unreadable);
        QCOMPARE(store->lastError(), std::optional<QString>("Quillet could not reach your keyring."));
        QCOMPARE(store->failureReason(),
                 QStringLiteral("Quillet could not reach your keyring."));

        // Nothing can be added to a vault that could not be read.
        memory->failWith(Op::copyMatching, Keychain::success);
        // Reads work again, but the store stays unreadable until Try Again. An import now adds
        // nothing and leaves the items exactly as they were.
        const QList<Keychain::Item> before = memory->items();
        std::optional<AccountStore::ImportResult> result;
        store->importAccounts({makeAccount("New", "n")},
                              [&](const AccountStore::ImportResult& r) { result = r; });
        // The import's answer may come after the call returns, so the test waits for it.
        QTRY_VERIFY(result);
        QCOMPARE(result->added, 0);
        QVERIFY(result->outcome.sentence().startsWith("Quillet could not read your keyring, so nothing was added."));
        QCOMPARE(memory->items(), before);
        QVERIFY(events().isEmpty());

        // Trying again reads it.
        QSignalSpy states(store.get(), &AccountStore::vaultStateChanged);
        // Try Again switches to opening at once, then reaches open. The spy sees exactly those two
        // state changes.
        store->tryAgain();
        QCOMPARE(store->vaultState(), AccountStore::VaultState::opening);
        QTRY_COMPARE(store->vaultState(), AccountStore::VaultState::open);
        QCOMPARE(labels(store->accounts()), QStringList({"A: a", "B: b"}));
        QCOMPARE(states.size(), 2);
    }

    // Try Again pressed while a reload of the locked vault is under way
    // (reloads never ask the keyring to unlock) is not lost: the keyring is
    // opened once the reload ends, and the window says it is opening
    // meanwhile.
    void tryAgainDuringAReloadOpensAfterIt() {
        // The fixture's `memory` and the global backend both switch to the gated keychain before
        // seeding, so the seeded item lands in it.
        auto gated = std::make_shared<GatedKeychain>();
        memory = gated;
        Keychain::setBackend(gated);
        seed({makeAccount("A", "a")});
        // Open and read both fail, so the store starts locked.
        gated->failWith(Op::open, Keychain::interactionNotAllowed);
        gated->failWith(Op::copyMatching, Keychain::interactionNotAllowed);
        openStore();
        QCOMPARE(store->vaultState(), AccountStore::VaultState::locked);

        // From now on a read parks at the gate.
        gated->closed = true;
        // No reload delay, so the activation reads at once.
        store->setDelaysForTesting(0, AccountStore::widgetRefreshDelayMs);
        store->applicationBecameActive();
        // A reload is now parked inside its read.
        QTRY_VERIFY(gated->entered.available() > 0); // the reload reads
        // The next open succeeds and, through GatedKeychain::open, clears the read failure.
        gated->failWith(Op::open, Keychain::success); // the user will unlock it
        store->tryAgain();
        // Try Again during the parked reload shows opening at once instead of being dropped.
        QCOMPARE(store->vaultState(), AccountStore::VaultState::opening);
        gated->closed = false;
        // The parked read still meets the injected failure, since only a successful open clears
        // it. Reaching open therefore needs the open that Try Again queued to run after the
        // reload.
        gated->gate.release();
        QTRY_COMPARE(store->vaultState(), AccountStore::VaultState::open);
        QCOMPARE(labels(store->accounts()), QStringList({"A: a"}));
    }

    // An account item this version cannot read is never rewritten or
    // removed, its id is never given to another account, and it is counted.
    void unreadableItemsAreKeptAndCounted() {
        const Account a = makeAccount("A", "a");
        seed({a});
        const QUuid damagedID = QUuid::createUuid();
        // The item carries the same service, access group, sync and protection attributes the
        // store's own items use, so it is found among the account items, but its data is not JSON.
        Keychain::Item damaged = Keychain::Item();
        damaged.service = KeychainStore::service;
        damaged.account = Json::uuidText(damagedID);
        damaged.accessGroup = KeychainStore::sharedAccessGroup;
        damaged.synchronizable = true;
        damaged.dataProtection = true;
        damaged.data = "{not json";
        QCOMPARE(Keychain::add(damaged), Keychain::success);
        openStore();
        // The damaged item is counted but not listed.
        QCOMPARE(store->unreadableItemCount(), 1);
        QCOMPARE(labels(store->accounts()), QStringList({"A: a"}));

        Account sameID = makeAccount("Backup", "b");
        sameID.id = damagedID;
        // The import is accepted, but the account gets a fresh id instead of the damaged item's.
        QCOMPARE(store->importAccounts({sameID}), 1);
        QVERIFY(store->accounts().last().id != damagedID);
        (void)store->deleteAccount(a.id);
        (void)store->emptyRecentlyDeleted();
        // Forty days on, which is past the purge window for anything deleted. The reload below
        // must still leave the damaged item alone.
        clock = clock.addDays(40);
        store->reload();
        const auto kept = std::find_if(memory->items().begin(), memory->items().end(),
                                       [&](const Keychain::Item& i) { return i.account == damaged.account; });
        QVERIFY(kept != memory->items().end());
        // The item is unchanged field for field, and still counted.
        QCOMPARE(*kept, damaged);
        QCOMPARE(store->unreadableItemCount(), 1);
    }

    // The accounts reached the keychain, the timeline line did not (the
    // program ended first): the next start writes the import's entry, once.
    void anImportsEntryLostAtTheEndIsWrittenAtTheNextStart() {
        openStore();
        const QString path = log->path();
        // The log's path becomes a link into a directory that does not exist, so appending the
        // import's entry fails.
        QVERIFY(QFile::link(folder->filePath("nowhere/timeline.jsonl"), path));
        QCOMPARE(store->importAccounts({makeAccount("A", "a", "s1"), makeAccount("B", "b", "s2"),
                                        makeAccount("C", "c", "s3")}),
                 3);
        log->waitForIdle();
        // The import succeeded but its one entry stayed unwritten.
        QCOMPARE(log->snapshot().unwritten, 1);
        store.reset();
        log.reset(); // the entry is lost with the program
        // The link goes, so the next log starts a fresh file at the same path.
        QVERIFY(QFile::remove(path));

        const auto entries = [this] {
            QStringList found;
            for (const AuditEntry& entry : log->snapshot().entries)
                found << entry.type + " " + entry.detail;
            return found;
        };
        // The first start writes the entry from the `.import` file next to the log and removes
        // that file. The second start finds no such file and writes nothing more, so both starts
        // see exactly one entry.
        for (int start = 0; start < 2; ++start) {
            log = std::make_unique<SecurityLog>(path);
            openStore();
            QCOMPARE(store->accounts().size(), 3);
            // The side file disappears once the entry is written, which may happen after opening
            // returns.
            QTRY_VERIFY(!QFile::exists(path + ".import"));
            QCOMPARE(entries(), QStringList{"account.imported 3 accounts"});
            store.reset();
            log.reset();
        }
        log = std::make_unique<SecurityLog>(path);
    }

    void importMerge() {
        Account active = makeAccount("Acme", "ann", "s1");
        Account deleted = makeAccount("Gone", "gil", "s2");
        deleted.deletedAt = start.addDays(-2);
        deleted.note = "kept";
        seed({active, deleted});
        openStore();
        // An empty import accepts nothing and returns 0.
        QCOMPARE(store->importAccounts({}), 0);

        // Same issuer, name and secret as `active` but a new id and 8 digits. It is treated as a
        // duplicate and rejected.
        Account dup = active;
        dup.id = QUuid::createUuid();
        dup.digits = 8;
        Account differentName = makeAccount("Acme", "bob", "s1");
        // Differs from `active` only in the case of the issuer, and is accepted, so matching is
        // case-sensitive.
        Account otherCase = makeAccount("acme", "ann", "s1");
        Account composed = makeAccount(QStringLiteral("Caf\u00e9"), "c", "s3");
        // The same text as `composed` in decomposed Unicode form. It is rejected as a duplicate of
        // `composed`, so names are compared after normalisation.
        Account decomposed = makeAccount(QStringLiteral("Cafe\u0301"), "c", "s3");
        // Matches the deleted account, and brings that account back instead of adding a new one.
        Account comeback = makeAccount("Gone", "gil", "s2");
        Account clashActive = makeAccount("New", "n", "s4");
        // Shares `active`'s id and is accepted under a new id.
        clashActive.id = active.id;
        Account clashDeleted = makeAccount("New", "m", "s5");
        clashDeleted.id = QUuid::createUuid();
        const int accepted = store->importAccounts(
            {dup, differentName, otherCase, composed, decomposed, comeback, clashActive});
        // Seven offered, five accepted: differentName, otherCase, composed, comeback and
        // clashActive. The two rejected are dup and decomposed.
        QCOMPARE(accepted, 5);
        QCOMPARE(labels(store->accounts()),
                 QStringList({"Acme: ann", "Acme: bob", "acme: ann", QStringLiteral("Caf\u00e9: c"),
                              "Gone: gil", "New: n"}));
        // The restore keeps the deleted account's id and note, and clears `deletedAt` in both the
        // list and the item.
        const Account& restored = store->accounts()[4];
        QCOMPARE(restored.id, deleted.id);
        QCOMPARE(restored.note, QStringLiteral("kept"));
        QVERIFY(!restored.deletedAt && !stored(deleted.id)->deletedAt);
        QVERIFY(store->deletedAccounts().isEmpty());
        QVERIFY(store->accounts()[5].id != active.id);
        QCOMPARE(storedOrder(), ids());
        // The restore is recorded on its own, then one entry for the whole import with its count
        // of five.
        QCOMPARE(events(), QStringList({"account.restored Gone: gil", "account.imported 5 accounts"}));

        // The same export again accepts nothing and writes nothing.
        const int writes = memory->items().size();
        // All three already exist, so nothing is accepted, no item is written and nothing is
        // recorded.
        QCOMPARE(store->importAccounts({dup, differentName, comeback}), 0);
        QCOMPARE(memory->items().size(), writes);
        QCOMPARE(events().size(), 2);
    }

    void importSingleAndClashingIds() {
        Account deleted = makeAccount("Gone", "gil", "s2");
        deleted.deletedAt = start;
        seed({deleted});
        openStore();
        // A one-account import that matches the deleted account restores it. It is recorded as
        // restored and then as added, rather than as an import of a count.
        QCOMPARE(store->importAccounts({makeAccount("Gone", "gil", "s2")}), 1);
        QCOMPARE(events(), QStringList({"account.restored Gone: gil", "account.added Gone: gil"}));

        Account first = makeAccount("Same", "id", "x1");
        Account second = makeAccount("Same", "id2", "x2");
        second.id = first.id;
        Account twice = makeAccount("Twice", "t", "x3");
        (void)store->deleteAccount(deleted.id);
        Account sharesDeletedId = makeAccount("Other", "o", "x4");
        sharesDeletedId.id = deleted.id;
        // Five offered, four accepted. `second` shares `first`'s id and gets a new one; the
        // repeated `twice` is taken once; `sharesDeletedId` gets a new id instead of replacing the
        // deleted account.
        QCOMPARE(store->importAccounts({first, second, twice, twice, sharesDeletedId}), 4);
        QCOMPARE(store->accounts()[0].id, first.id);
        QVERIFY(store->accounts()[1].id != first.id);
        QVERIFY(store->accounts()[3].id != deleted.id);
        // The deleted account stays deleted, untouched by the import that reused its id.
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"Gone: gil"}));
        QCOMPARE(events().last(), QStringLiteral("account.imported 4 accounts"));
    }

    // Each imported account is stored before it is listed: one the keychain
    // refuses is not listed, not counted and not recorded, and the order
    // names only what is stored.
    void importListsOnlyWhatWasStored() {
        Account gone = makeAccount("Gone", "g", "s0");
        gone.deletedAt = start.addDays(-1);
        seed({gone});
        openStore();
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b"), c = makeAccount("C", "c");
        // Only `a`'s add fails. The second failure hits the update that would restore `gone`.
        memory->failWith(Op::add, Keychain::ioError, Json::uuidText(a.id));
        memory->failWith(Op::update, Keychain::ioError, Json::uuidText(gone.id));
        std::optional<AccountStore::ImportResult> result;
        store->importAccounts({a, makeAccount("Gone", "g", "s0"), b, c},
                              [&](const AccountStore::ImportResult& r) { result = r; });
        // The callback has not run when `importAccounts` returns; it runs once the writes finish.
        QVERIFY(!result); // answered once stored, never from inside the call
        store->waitForPendingWork();
        QVERIFY(result);
        QCOMPARE(result->added, 2);
        // The refused add of `a` and the refused restore of `gone` are the two not added.
        QCOMPARE(result->notAdded, 2);
        QCOMPARE(result->outcome.sentence(),
                 QStringLiteral("2 of 4 accounts were not added. The disk is full or cannot be "
                                "written."));
        QCOMPARE(labels(store->accounts()), QStringList({"B: b", "C: c"}));
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"Gone: g"}));
        QCOMPARE(store->lastError(), std::optional<QString>("The disk is full or cannot be written."));
        QCOMPARE(storedOrder(), ids());
        // Only the two stored accounts are counted. No restore is recorded because the restore was
        // not stored.
        QCOMPARE(events(), QStringList({"account.imported 2 accounts"}));
        checkListsAreWhatIsStored();

        // Trying again adds what is missing.
        memory->failWith(Op::add, Keychain::success, Json::uuidText(a.id));
        memory->failWith(Op::update, Keychain::success, Json::uuidText(gone.id));
        QCOMPARE(store->importAccounts({a, makeAccount("Gone", "g", "s0"), b, c}), 2);
        QCOMPARE(labels(store->accounts()), QStringList({"B: b", "C: c", "A: a", "Gone: g"}));
        QVERIFY(store->deletedAccounts().isEmpty());
        // `mid(1)` skips the first import's entry.
        QCOMPARE(events().mid(1), QStringList({"account.restored Gone: g", "account.imported 2 accounts"}));
        QVERIFY(!store->lastError());
    }

    // A thousand accounts: one change of each list, one write of the
    // keychain, one timeline event; and other operations announce their
    // change once.
    void oneNotificationPerOperation() {
        Account gone = makeAccount("Gone", "g", "s0");
        gone.deletedAt = start.addDays(-1);
        seed({gone});
        openStore();
        // The first account restores the deleted one; the 1,000 others are new, giving 1,001
        // accepted.
        QList<Account> incoming{makeAccount("Gone", "g", "s0")};
        for (int i = 0; i < 1000; ++i)
            incoming << makeAccount("Bulk", QString::number(i));
        QSignalSpy accountChanges(store.get(), &AccountStore::accountsChanged);
        QSignalSpy deletedChanges(store.get(), &AccountStore::deletedAccountsChanged);
        QSignalSpy errorChanges(store.get(), &AccountStore::lastErrorChanged);
        QCOMPARE(store->importAccounts(incoming), 1001);
        // One change of the active list, one of the deleted list (the restore emptied it), and no
        // error change.
        QCOMPARE(accountChanges.size(), 1);
        QCOMPARE(deletedChanges.size(), 1);
        QCOMPARE(errorChanges.size(), 0);
        QCOMPARE(events(), QStringList({"account.restored Gone: g", "account.imported 1001 accounts"}));

        const QUuid last = store->accounts().last().id;
        // Clears the spy, so only the three operations below are counted.
        accountChanges.clear();
        (void)store->toggleFavorite(last); // flag and move to the top
        (void)store->deleteAccount(last);
        (void)store->deleteFolder(store->addFolder("Empty")->id);
        // Three operations give two announcements: the favourite toggle and the deletion each
        // change the list once. Removing a folder that holds no account adds none.
        QCOMPARE(accountChanges.size(), 2);
    }

    // Opening in the background returns at once; the keychain is opened (the
    // part that may prompt) off the calling thread; an import asked for
    // meanwhile waits for the vault and then stores off that thread too.
    void openingAndImportingInTheBackground() {
        // `open` records its thread and blocks until the test releases it. `upsert` records the
        // thread the import's writes run on.
        struct Gate : Keychain::MemoryBackend {
            QSemaphore opened;
            std::atomic<std::thread::id> openThread, writeThread;
            Keychain::Status open() override {
                openThread = std::this_thread::get_id();
                opened.acquire();
                return Keychain::MemoryBackend::open();
            }
            QList<Keychain::Status> upsert(const QList<Keychain::Upsert>& writes,
                                           const Keychain::Progress& progress) override {
                writeThread = std::this_thread::get_id();
                return Keychain::Backend::upsert(writes, progress);
            }
        };
        auto gate = std::make_shared<Gate>();
        Keychain::setBackend(gate);
        seed({makeAccount("A", "a")});
        // Opening in the background returns with the state opening and no accounts listed yet.
        VaultFixture::openStore([this] { return clock; }, AccountStore::Opening::inBackground);
        QCOMPARE(store->vaultState(), AccountStore::VaultState::opening);
        QVERIFY(store->accounts().isEmpty());
        std::optional<AccountStore::ImportResult> result;
        // An import asked for while opening is held until the vault opens.
        store->importAccounts({makeAccount("B", "b")},
                              [&](const AccountStore::ImportResult& r) { result = r; });
        QTest::qWait(50);
        // 50 ms later it has still not answered, because the open is blocked.
        QVERIFY(!result);
        QCOMPARE(store->vaultState(), AccountStore::VaultState::opening);

        // Releasing the open lets the vault open and the held import write.
        gate->opened.release();
        QTRY_VERIFY(result);
        QCOMPARE(store->vaultState(), AccountStore::VaultState::open);
        QCOMPARE(result->added, 1);
        QCOMPARE(labels(store->accounts()), QStringList({"A: a", "B: b"}));
        // Both the open and the writes ran off the test thread.
        QVERIFY(gate->openThread.load() != std::this_thread::get_id());
        QVERIFY(gate->writeThread.load() != std::this_thread::get_id());
        // The store is reset before the fixture's backend is restored, so nothing pending uses the
        // swapped-out one.
        store.reset();
        Keychain::setBackend(memory);
    }

    // A keychain that writes item by item (the Secret Service) and slowly:
    // the accounts are listed as they are stored, a few times a second, not
    // at the end; a program that quits stops the import after the item
    // under way, and what was stored is listed, ordered and recorded.
    void longImportsListAsTheyGoAndStopWhenQuitting() {
        // 8 s for all 400: a loaded machine still quits long before the end.
        struct Slow : Keychain::MemoryBackend {
            // Each add waits 20 ms, so an import of 400 items takes seconds and can be seen
            // part-way through.
            Keychain::Status add(const Keychain::Item& item) override {
                QThread::msleep(20);
                return Keychain::MemoryBackend::add(item);
            }
            QList<Keychain::Status> upsert(const QList<Keychain::Upsert>& writes,
                                           const Keychain::Progress& progress) override {
                return Keychain::Backend::upsert(writes, progress); // told as it goes
            }
        };
        auto slow = std::make_shared<Slow>();
        Keychain::setBackend(slow);
        openStore();
        QList<Account> incoming;
        // 400 accounts at 20 ms each.
        for (int i = 0; i < 400; ++i)
            incoming << makeAccount("Slow", QString::number(i));
        QSignalSpy changes(store.get(), &AccountStore::accountsChanged);
        std::optional<AccountStore::ImportResult> result;
        store->importAccounts(incoming, [&](const AccountStore::ImportResult& r) { result = r; });
        // At least two list changes arrive before the import answers, so accounts are listed in
        // steps rather than all at the end.
        QTRY_VERIFY(changes.size() >= 2);
        QVERIFY(!result);
        const qsizetype listedBefore = store->accounts().size();
        // Some accounts are listed, but not all 400.
        QVERIFY(listedBefore > 0 && listedBefore < 400);

        // Finishing answers the import before returning.
        store->finish(); // after the account being written, not the 400
        QVERIFY(result);
        QVERIFY(result->added >= listedBefore && result->added < 400);
        // The accounts not reached are counted as not added, so the two counts cover all 400.
        QCOMPARE(result->added + result->notAdded, 400);
        QCOMPARE(store->accounts().size(), result->added);
        QCOMPARE(storedOrder(), ids());
        // The event counts only what was stored.
        QCOMPARE(events(), QStringList({QStringLiteral("account.imported %1 accounts").arg(result->added)}));
        checkListsAreWhatIsStored();
        store.reset();
        Keychain::setBackend(memory);
    }

    // A reload that read the keychain before a write made meanwhile is
    // thrown away and read again: it must not bring back what was replaced.
    void aReadOlderThanAWriteIsReadAgain() {
        // The read completes first; then, for the first full-list read after `hold` is set, it
        // signals and blocks. The results it finally returns were taken before the block and are
        // stale.
        struct SlowRead : Keychain::MemoryBackend {
            QSemaphore reading, mayFinish;
            std::atomic<bool> hold = false;
            Keychain::Status copyMatching(const Keychain::Query& query,
                                          Keychain::Results* results) override {
                const Keychain::Status status = Keychain::MemoryBackend::copyMatching(query, results);
                if (hold && query.matchLimit == Keychain::Query::MatchLimit::all) {
                    hold = false;
                    reading.release();
                    mayFinish.acquire();
                }
                return status;
            }
        };
        auto slow = std::make_shared<SlowRead>();
        Keychain::setBackend(slow);
        const Account a = makeAccount("A", "a");
        seed({a});
        openStore();
        // No reload delay, so the activation reads at once.
        store->setDelaysForTesting(0, 50);
        QSignalSpy reloads(store.get(), &AccountStore::reloaded);
        slow->hold = true;
        store->applicationBecameActive();
        // The reload has read the old note and is now held.
        QTRY_VERIFY(slow->reading.available() > 0);
        Account edited = store->accounts().first();
        edited.note = QStringLiteral("newer");
        // The edit is written while that reload is held with its older data.
        QVERIFY(store->update(edited));
        slow->mayFinish.release();
        // Exactly one reload is reported, and it shows the newer note, so the stale read was
        // discarded and read again. `hold` is already false, so the second read passes.
        QTRY_COMPARE(reloads.size(), 1);
        QCOMPARE(store->accounts().first().note, QStringLiteral("newer"));
        store.reset();
        Keychain::setBackend(memory);
    }

    // Sizes beyond the limits are refused with what is too large.
    void sizeLimits() {
        const Account a = makeAccount("A", "a");
        seed({a});
        openStore();
        Account longName = a;
        // 1,001 characters is one over the limit: refused, with the list unchanged.
        longName.name = QString(1001, QLatin1Char('n'));
        QVERIFY(!store->update(longName));
        QCOMPARE(store->lastError(),
                 std::optional<QString>("An account name is longer than 1,000 characters."));
        QCOMPARE(store->accounts().first().name, QStringLiteral("a"));
        // Exactly 1,000 characters is accepted, so the limit is inclusive.
        longName.name = QString(1000, QLatin1Char('n'));
        QVERIFY(store->update(longName));

        std::optional<AccountStore::ImportResult> result;
        // A 1,025-byte secret, one over its limit.
        Account bigSecret = makeAccount("Big", "b", QByteArray(1025, 's'));
        store->importAccounts({makeAccount("Fine", "f"), bigSecret},
                              [&](const AccountStore::ImportResult& r) { result = r; });
        store->waitForPendingWork();
        // The account over the limit is left out and counted; the other is stored.
        QCOMPARE(result->added, 1);
        QCOMPARE(result->refused, 1);
        // Mixed with a valid account, the oversized one is left out and counted as refused, while
        // the import as a whole is not refused.
        QVERIFY(!result->outcome.isRefused());
        QCOMPARE(store->accounts().size(), 2);
        store->importAccounts({bigSecret}, [&](const AccountStore::ImportResult& r) { result = r; });
        store->waitForPendingWork();
        // Alone, the oversized account makes the whole import refused, with "Nothing was added."
        // in the sentence.
        QCOMPARE(result->outcome.sentence(), QStringLiteral("A secret is longer than 1,024 bytes. Nothing was added."));
        // Trimmed to 1,024 bytes, the secret is within the limit and accepted.
        bigSecret.secret.chop(1);
        Account longIssuer = makeAccount(QString(1001, QLatin1Char('i')), "x");
        QCOMPARE(store->importAccounts({bigSecret}), 1);
        QCOMPARE(store->importAccounts({longIssuer}), 0);
        QCOMPARE(store->lastError(),
                 std::optional<QString>("An issuer name is longer than 1,000 characters. Nothing was added."));

        // Folder names have the same 1,000-character limit.
        QVERIFY(!store->addFolder(QString(1001, QLatin1Char('f'))));
        QCOMPARE(store->lastError(),
                 std::optional<QString>("A folder name is longer than 1,000 characters."));
        const Folder folder = *store->addFolder("Work");
        // A rename over the limit is refused and the old name stays.
        QVERIFY(!store->renameFolder(folder.id, QString(1001, QLatin1Char('f'))));
        QCOMPARE(store->folders().first().name, QStringLiteral("Work"));
    }

    void folderReconciliation() {
        // A fresh vault has no folders in the list, the defaults or the keychain.
        openStore();
        QVERIFY(store->folders().isEmpty());
        QVERIFY(!defaults->contains(Settings::accountFolders.key));
        QVERIFY(!KeychainStore::readFolders());

        // Only a local copy: published and written to the keychain.
        const Folder work{QUuid::createUuid(), "Work", "briefcase"};
        // Writes only the local copy, dated three days before `start`. The reload publishes it to
        // the keychain with that same date.
        store->storeLocalFolders({work}, start.addDays(-3));
        store->reload();
        QCOMPARE(store->folders(), QList<Folder>({work}));
        QCOMPARE(KeychainStore::readFolders()->updatedAt, start.addDays(-3));

        // A newer keychain copy wins; a local-only folder survives while used.
        const Folder home{QUuid::createUuid(), "Home", "house"};
        // `unused` exists only locally and no account is in it.
        const Folder unused{QUuid::createUuid(), "Unused", "folder"};
        Account inWork = makeAccount("A", "a");
        inWork.folderID = work.id;
        store->importAccounts({inWork});
        store->storeLocalFolders({work, unused}, start);
        // The keychain's copy holds only `home` and is dated a day after the local copy.
        KeychainStore::upsert(KeychainStore::foldersAccount,
                              QJsonDocument(FolderCatalog{{home}, start.addDays(1)}.toJson(
                                                Json::DateForm::iso8601))
                                  .toJson());
        store->reload();
        // The newer keychain copy wins, giving `home`. `work` survives because `inWork` uses it,
        // and `unused` is dropped. The merged list is written back to the keychain and the local
        // date moves to the keychain's.
        QCOMPARE(store->folders(), QList<Folder>({home, work}));
        QCOMPARE(KeychainStore::readFolders()->folders, QList<Folder>({home, work}));
        QCOMPARE(defaults->date(Settings::accountFoldersUpdatedAt.key), start.addDays(1));

        // Equal dates: the keychain wins; a local rename that is newer wins
        // locally but does not rewrite the keychain (no new id).
        Folder renamed = home;
        // Same id as `home`, new name, and a local date of `start` plus 2 days, later than the
        // keychain's.
        renamed.name = "House";
        store->storeLocalFolders({renamed, work}, start.addDays(2));
        store->reload();
        QCOMPARE(store->folders().first().name, QStringLiteral("House"));
        QCOMPARE(KeychainStore::readFolders()->folders.first().name, QStringLiteral("Home"));
    }

    void folderOperations() {
        openStore();
        const Folder work = *store->addFolder("Work");
        // Leading and trailing blanks are trimmed and case is ignored when matching, so this
        // returns the existing `Work` instead of adding a second one.
        QCOMPARE(store->addFolder("  work\t")->id, work.id);
        QCOMPARE(store->folders().size(), 1);
        const Folder blank = *store->addFolder("   ");
        // A blank name becomes the default name.
        QCOMPARE(blank.name, QStringLiteral("Folder"));
        QCOMPARE(store->addFolder(" ")->name, QStringLiteral("Folder"));
        // A second blank name makes a new folder even though one already has the default name, so
        // there are three folders.
        QCOMPARE(store->folders().size(), 3);
        QCOMPARE(KeychainStore::readFolders()->folders, store->folders());
        // Each folder change is written to the keychain and stamps the local update time with the
        // clock.
        QCOMPARE(defaults->date(Settings::accountFoldersUpdatedAt.key), clock);
        (void)store->renameFolder(blank.id, "  ");
        // A blank rename stores an empty name; it does not get the default `addFolder` gives.
        QCOMPARE(store->folders()[1].name, QString());

        QList<Account> inside;
        for (int i = 0; i < 3; ++i) {
            Account a = makeAccount("In", QString::number(i));
            a.folderID = work.id;
            inside << a;
        }
        store->importAccounts(inside);
        (void)store->deleteFolder(work.id);
        // Removing the folder takes its accounts out of it, in the list and in their items.
        QCOMPARE(store->folders().size(), 2);
        QCOMPARE(store->accountsInFolder(work.id), 0);
        QVERIFY(!stored(inside[2].id)->folderID);
        // Each account that lost its folder is recorded as one edit; `mid(1)` skips the import's
        // entry.
        QCOMPARE(events().mid(1), QStringList({"account.edited In: 0", "account.edited In: 1",
                                               "account.edited In: 2"}));

        // A change the keychain refuses is told, and neither copy changes.
        const QList<Folder> before = store->folders();
        // A byte snapshot of the local folder copy, to show the refused changes leave it
        // untouched.
        const auto localBefore = defaults->data(Settings::accountFolders.key);
        for (const Op op : {Op::add, Op::update})
            memory->failWith(op, Keychain::interactionNotAllowed, KeychainStore::foldersAccount);
        // Add, rename and delete are each refused with the locked sentence. `Outcome(...)`
        // converts the folder `addFolder` returns, so all three can be checked together.
        for (const Outcome& refused : {Outcome(store->addFolder("Travel")),
                                       store->renameFolder(blank.id, "Renamed"),
                                       store->deleteFolder(blank.id)})
            QCOMPARE(refused.sentence(), QStringLiteral("Your keyring is locked."));
        QCOMPARE(store->lastError(), std::optional<QString>("Your keyring is locked."));
        QCOMPARE(store->folders(), before);
        QCOMPARE(defaults->data(Settings::accountFolders.key), localBefore);
        for (const Op op : {Op::add, Op::update})
            memory->failWith(op, Keychain::success, KeychainStore::foldersAccount);
        // Once writes work again, the keychain still holds the folders from before the refusals.
        QCOMPARE(KeychainStore::readFolders()->folders, before);
    }
};

// Defines `main` for this test class. The moc include that follows is needed because the
// `Q_OBJECT` class is declared in this `.cpp` file.
QUILLET_TEST_GUILESS_MAIN(AccountStoreTests)
#include "AccountStoreTests.moc"
