// The saves the store makes on its own, on a full disk: a small file system
// of the test's own (tests/with-full-disk.sh), filled to its last block. What
// the disk does not take is told, and what was stored stays.
#include "core/CredentialIdentitySync.h"
#include "core/KeychainStore.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QDir>
#include <QtTest>

using namespace TestSupport;

class FullDiskSavesTests : public QObject, TestSupport::VaultFixture {
    Q_OBJECT

    QString disk;

    bool fill(qint64 room = 0) { return fillDisk(disk, room); }

private slots:
    void initTestCase() {
        disk = fullDiskFolder();
        if (disk.isEmpty())
            QSKIP("needs a file system of its own to fill (tests/with-full-disk.sh, as root)");
    }

    void cleanup() {
        store.reset();
        emptyDisk(disk);
    }

    void anAutoFillListTheDiskCannotTakeIsTold() {
        useMemoryKeychain();
        CredentialIdentityStore identities(disk + QStringLiteral("/data/credential-identities.json"));
        QVERIFY(CredentialIdentitySync::sync({makeAccount("Acme", "ann")}, identities));
        // Room for the file's lock and no more: the list's write itself fails.
        QVERIFY(fill(4096));
        QVERIFY(!CredentialIdentitySync::sync(
            {makeAccount("Acme", "ann"), makeAccount("Bolt", "bob")}, identities));
        // The host goes on reading the list it had.
        QCOMPARE(identities.identities().value_or(QList<CredentialIdentityStore::Identity>()).size(),
                 1);
    }

    void anImportWhoseCrashNoteCannotBeWrittenAddsNothingAndSaysWhy() {
        openVault();
        QVERIFY(QDir().mkpath(disk + QStringLiteral("/timeline")));
        const QString timeline = disk + QStringLiteral("/timeline/timeline.jsonl");
        log = std::make_unique<SecurityLog>(timeline);
        openStore();
        QVERIFY(fill());

        const QList<Account> incoming = {makeAccount("Acme", "ann"), makeAccount("Bolt", "bob")};
        std::optional<AccountStore::ImportResult> result;
        store->importAccounts(incoming, [&](const AccountStore::ImportResult& r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QCOMPARE(result->added, 0);
        const QString told = "Nothing was added. Quillet could not write " + timeline +
                             ".import (No space left on device), which keeps the import on "
                             "record should Quillet stop during it.";
        QCOMPARE(result->outcome.sentence(), told);
        // Nothing reached the keychain, and the store's line says why.
        QVERIFY(store->accounts().isEmpty());
        QVERIFY(KeychainStore::loadAll().active.isEmpty());
        QCOMPARE(store->failureReason(), told);
        QVERIFY(!store->importing());

        // With room again, the import is made.
        QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
        result.reset();
        store->importAccounts(incoming, [&](const AccountStore::ImportResult& r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QCOMPARE(result->added, 2);
        QVERIFY(result->outcome.isDone());
        QVERIFY(!store->lastError());
    }
};

QUILLET_TEST_MAIN(FullDiskSavesTests)
#include "FullDiskSavesTests.moc"
