// The AutoFill identities the program registers: their domains, what a sync
// leaves in the identity file, and that it runs off the calling thread.
#include "core/CredentialIdentitySync.h"
#include "core/IssuerDomains.h"
#include "core/KeychainStore.h"
#include "core/PasskeyRecord.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using Keychain::MemoryBackend;
using Store = CredentialIdentityStore;

namespace {

// Only issuer and name are set; every other field, id included, keeps what Account's constructor
// gives it, and the expected identities later read that id back.
Account account(const QString& issuer, const QString& name) {
    Account a;
    a.issuer = issuer;
    a.name = name;
    return a;
}

// The id character fills the 32-byte first field and the one-byte field and ends the user name, so
// passkey('a', …) and passkey('b', …) differ in each; every record shares the same 32 bytes of
// 0x09, and createdAtMs is milliseconds since the epoch in UTC.
PasskeyRecord passkey(char id, const QString& rpId, qint64 createdAtMs) {
    return {QByteArray(32, id), rpId, QStringLiteral("user ") + QLatin1Char(id),
            QByteArray(1, id), QByteArray(32, '\x09'),
            QDateTime::fromMSecsSinceEpoch(createdAtMs, Qt::UTC)};
}

// Wraps a record as the keychain item a sync finds: under PasskeyStore's service, keyed by the
// record's own account string, with its JSON as data, so tests can seed the memory backend
// directly.
Keychain::Item itemOf(const PasskeyRecord& r) {
    Keychain::Item item;
    item.service = PasskeyStore::service;
    item.account = r.itemAccount();
    item.synchronizable = true;
    item.dataProtection = true;
    item.data = r.toJson();
    return item;
}

// A keychain that remembers which threads read it.
class WatchedBackend : public MemoryBackend {
public:
    // Notes the calling thread before delegating, so a test can count reads and see whether they
    // ran off the test thread.
    Keychain::Status copyMatching(const Keychain::Query& query, Keychain::Results* results) override {
        readers.append(QThread::currentThread());
        return MemoryBackend::copyMatching(query, results);
    }
    QList<QThread*> readers;
};

// A file that cannot be opened yields an empty array, so a missing file and an empty one compare
// alike.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every test gets a fresh watched keychain as the backend and a new store, but all share one
// temporary directory and the same identity file path.
class CredentialIdentitySyncTests : public QObject {
    Q_OBJECT

    std::shared_ptr<WatchedBackend> memory;
    QTemporaryDir dir;
    std::unique_ptr<Store> store;

private slots:
    // The file is removed before the store is made, so no test starts with identities an earlier
    // test left.
    void init() {
        memory = std::make_shared<WatchedBackend>();
        Keychain::setBackend(memory);
        QFile::remove(dir.filePath("identities.json"));
        store = std::make_unique<Store>(dir.filePath("identities.json"));
    }

    void serviceDomainTable() {
        // The identities' own keys among the one table's.
        const QStringList keys = {"google", "gmail", "github", "amazon", "aws", "microsoft",
                                  "apple", "facebook", "instagram", "twitter", "x", "dropbox",
                                  "stripe", "paypal", "binance", "coinbase", "kraken", "bybit",
                                  "kucoin", "netflix", "discord", "slack", "linkedin", "reddit",
                                  "cloudflare", "digitalocean", "gitlab", "epic", "epicgames",
                                  "steam", "nvidia", "sony"};
        QSet<QString> domains;
        for (const QString& key : keys) {
            QVERIFY2(IssuerDomains::domain(key), qPrintable(key));
            if (key != "gmail" && key != "epicgames") {
                QVERIFY2(!domains.contains(*IssuerDomains::domain(key)), qPrintable(key));
                domains.insert(*IssuerDomains::domain(key));
            }
        }
        QCOMPARE(IssuerDomains::domain("gmail"), IssuerDomains::domain("google"));
        QCOMPARE(IssuerDomains::domain("epicgames"), IssuerDomains::domain("epic"));
        QVERIFY(IssuerDomains::domain("twitter") != IssuerDomains::domain("x"));
    }

    // The rows fix the rule: blanks, tabs and no-break spaces are trimmed only at the ends (a
    // trailing line feed stays), a known first word is matched in any case, other issuers are
    // lowercased with spaces dropped and ".com" added, and blank issuers get the placeholder.
    void domainForIssuer_data() {
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("domain");
        const auto table = [](const char* key) { return *IssuerDomains::domain(QLatin1String(key)); };
        QTest::newRow("known, any case") << "GitHub" << table("github");
        QTest::newRow("first word known") << "Google Workspace" << table("google");
        QTest::newRow("unknown words squashed") << "My Bank" << "mybank.com";
        QTest::newRow("blanks around") << "  Amazon  " << table("amazon");
        QTest::newRow("tab and no-break space around")
            << QString("\tSteam") + QChar(0x00A0) << table("steam");
        QTest::newRow("first word after blanks") << "  Epic  Games " << table("epic");
        QTest::newRow("tab inside stays") << "a\tb" << "a\tb.com";
        QTest::newRow("line break not trimmed") << "bank\n" << "bank\n.com";
        QTest::newRow("a name") << "alice" << "alice.com";
        QTest::newRow("empty") << "" << CredentialIdentitySync::placeholderDomain;
        QTest::newRow("only blanks") << "   " << CredentialIdentitySync::placeholderDomain;
        // Uppercase input whose lowercase must end in U+03C2, the final sigma, not U+03C3, so the
        // lowering has to know where the word ends.
        const char32_t road[] = {0x039F, 0x0394, 0x039F, 0x03A3};
        const char32_t lowerRoad[] = {0x03BF, 0x03B4, 0x03BF, 0x03C2};
        QTest::newRow("final sigma at a word's end")
            << QString::fromUcs4(road, 4) << QString::fromUcs4(lowerRoad, 4) + ".com";
    }
    void domainForIssuer() {
        QFETCH(QString, issuer);
        QFETCH(QString, domain);
        QCOMPARE(CredentialIdentitySync::domainForIssuer(issuer), domain);
        // Each row, the placeholder included, expects a non-empty domain.
        QVERIFY(!domain.isEmpty());
    }

    // Issuers typed with the dotted or dotless I are registered for the
    // site browsers reach by the service's name (libidn2's idn2 says which),
    // not for a look-alike of it.
    void issuersWithTheDottedOrDotlessIAreTheirServices() {
        // Runs idn2 under a UTF-8 C locale and returns its trimmed output, or nothing if it does
        // not finish within 10 s or exits nonzero; the ASCII probe below skips the test where idn2
        // is absent.
        const auto lookup = [](const QString& host) -> std::optional<QString> {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral("idn2"), {host});
            if (!process.waitForFinished(10000) || process.exitCode() != 0) return std::nullopt;
            return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        };
        if (!lookup(QStringLiteral("github.com"))) QSKIP("idn2 is not installed");
        for (const auto& [issuer, site] :
             {std::pair{QStringLiteral("\u0130nstagram"), "instagram.com"},
              std::pair{QStringLiteral("\u0131nstagram"), "instagram.com"},
              std::pair{QStringLiteral("G\u0130THUB"), "github.com"},
              std::pair{QStringLiteral(" GI\u0307tHub "), "github.com"}}) {
            const QString domain = CredentialIdentitySync::domainForIssuer(issuer);
            QCOMPARE(lookup(domain), std::optional<QString>(QString::fromLatin1(site)));
            QCOMPARE(IssuerDomains::domain(issuer), IssuerDomains::domain(QString::fromLatin1(site).chopped(4)));
        }
    }

    // The store is seeded with an unrelated passkey identity first, so the exact comparison below
    // shows that a sync replaces the list rather than merging into it.
    void syncWritesCodesThenPasskeys() {
        const QList<Account> accounts = {account("GitHub", "me"), account("", "alice"),
                                         account("   ", "bob"), account("Google Workspace", "x")};
        const PasskeyRecord older = passkey('a', "a.example", 1000);
        const PasskeyRecord newer = passkey('b', "b.example", 2000);
        memory->items() = {itemOf(older), itemOf(newer)};
        QVERIFY(store->replaceCredentialIdentityEntries({Store::PasskeyIdentity{"gone.example", "", "", "", "x"}}));

        CredentialIdentitySync::sync(accounts, *store);

        const auto table = [](const char* key) { return *IssuerDomains::domain(QLatin1String(key)); };
        const auto otp = [](const QString& domain, const QString& label, const Account& a) {
            return Store::OneTimeCodeIdentity{{domain, Store::ServiceIdentifier::Type::domain}, label,
                                              a.id.toString(QUuid::WithoutBraces).toUpper()};
        };
        // Codes come first, one per account in list order, labelled with the raw issuer (even "
        // ", which gets the placeholder domain); passkeys follow newest first, 2000 ms before 1000
        // ms.
        const QList<Store::Identity> expected = {
            otp(table("github"), "GitHub", accounts[0]),
            otp("alice.com", "alice", accounts[1]),
            otp(CredentialIdentitySync::placeholderDomain, "   ", accounts[2]),
            otp(table("google"), "Google Workspace", accounts[3]),
            newer.identity(),
            older.identity(),
        };
        QCOMPARE(store->identities(), expected);
        // The record identifier is the account's uuid without braces, in uppercase, with its
        // hyphens.
        const auto* first = std::get_if<Store::OneTimeCodeIdentity>(&expected[0]);
        QVERIFY(first->recordIdentifier.contains('-') && first->recordIdentifier == first->recordIdentifier.toUpper());
    }

    // No accounts and no keychain passkeys still make a sync write, leaving an empty list instead
    // of the old entry.
    void syncOfNothingClearsTheList() {
        QVERIFY(store->replaceCredentialIdentityEntries({Store::PasskeyIdentity{"a.example", "", "", "", "x"}}));
        CredentialIdentitySync::sync({}, *store);
        QCOMPARE(store->identities(), QList<Store::Identity>());
    }

    // The broken item's JSON carries only rpId, so it does not decode into a record; it is dropped
    // and d's identity is still registered.
    void undecodablePasskeysAreLeftOut() {
        Keychain::Item broken = itemOf(passkey('c', "c.example", 0));
        broken.data = R"({"rpId":"c.example"})";
        memory->items() = {broken, itemOf(passkey('d', "d.example", 0))};
        CredentialIdentitySync::sync({}, *store);
        QCOMPARE(store->identities(),
                 QList<Store::Identity>{passkey('d', "d.example", 0).identity()});
    }

    // Passkeys that cannot be read leave every identity as it was, those of
    // the accounts too.
    void failedPasskeyReadChangesNothing() {
        // After a successful sync, copyMatching is made to fail; a sync with other accounts must
        // then leave the file unchanged byte for byte, not merely equal in content.
        memory->items() = {itemOf(passkey('a', "a.example", 0))};
        CredentialIdentitySync::sync({account("GitHub", "me")}, *store);
        const QByteArray before = contents(store->path());
        QVERIFY(!before.isEmpty());
        memory->failWith(MemoryBackend::Operation::copyMatching, Keychain::interactionNotAllowed);
        CredentialIdentitySync::sync({account("GitLab", "me"), account("X", "you")}, *store);
        QCOMPARE(contents(store->path()), before);
    }

    // The identity file is a cache: one cut short or of another version is
    // written anew from the keychain's accounts and passkeys by the next
    // change (a passkey registered), or by the next sync, rather than left
    // stale while the change says it was stored.
    void anUnreadableIdentityFileIsRebuiltFromTheKeychain_data() {
        QTest::addColumn<QByteArray>("damaged");
        // JSON cut off inside a member, and a well-formed file that declares version 2.
        QTest::newRow("cut short") << QByteArray("{\"version\": 1, \"identities\": [{\"kind\": \"pa");
        QTest::newRow("another version") << QByteArray("{\"version\": 2, \"identities\": []}");
    }
    void anUnreadableIdentityFileIsRebuiltFromTheKeychain() {
        QFETCH(QByteArray, damaged);
        KeychainStore::resetMigrationFlagForTesting();
        const Account github = account("GitHub", "me");
        KeychainStore::saveAccount(github);
        KeychainStore::saveOrder({github.id});
        const PasskeyRecord stored = passkey('a', "a.example", 1000);
        memory->items().append(itemOf(stored));
        const auto damage = [&] {
            QFile file(store->path());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
        };

        // With the file damaged and no rebuild set up, an incremental save reports failure; after
        // rebuildFromKeychain the same save succeeds.
        damage();
        const PasskeyRecord added = passkey('b', "b.example", 2000);
        QVERIFY(!store->saveCredentialIdentities({added.identity()})); // nowhere to rebuild from
        CredentialIdentitySync::rebuildFromKeychain(*store);
        QVERIFY(store->saveCredentialIdentities({added.identity()}));
        // codes holds the account's code followed by the keychain's passkey 'a', which is why
        // removing 'a' below leaves only codes.first().
        const auto codes = CredentialIdentitySync::identities({github});
        QCOMPARE(store->identities(), codes + QList<Store::Identity>{added.identity()});

        // The file is damaged again: the removal must rebuild from the keychain, so 'b', which was
        // never stored there, disappears along with 'a'.
        damage();
        QVERIFY(store->removeCredentialIdentities({stored.identity()}));
        QCOMPARE(store->identities(), QList<Store::Identity>{codes.first()});

        // A sync replaces the whole list and needs nothing of the old file.
        damage();
        // With the rebuild cleared, a full sync still succeeds over the damaged file.
        store->setRebuild({});
        CredentialIdentitySync::sync({github}, *store);
        QCOMPARE(store->identities(), codes);
    }

    void scheduleRunsOffTheCallingThreadWhenEnabled() {
        // A state built with false makes schedule do nothing: no file is written and the keychain
        // is never read.
        CredentialIdentitySync::schedule(Store::State{false}, {account("GitHub", "me")}, *store);
        CredentialIdentitySync::waitForIdle();
        QVERIFY(!QFile::exists(store->path()));
        QVERIFY(memory->readers.isEmpty());

        QList<Account> accounts = {account("GitHub", "me")};
        CredentialIdentitySync::schedule(store->state(), accounts, *store);
        // Clearing the caller's list after scheduling must not change the single identity that the
        // run registers.
        accounts.clear(); // the run works on its own copy
        CredentialIdentitySync::waitForIdle();
        // Exactly one keychain read, made on a worker thread.
        QCOMPARE(memory->readers.size(), 1);
        QVERIFY(memory->readers.first() != QThread::currentThread());
        QCOMPARE(store->identities()->size(), 1);
    }

    // Runs asked for one after another finish in that order, so the newest
    // account list is the one left registered.
    void latestScheduleWins() {
        // Twenty runs with 1 to 20 accounts are queued back to back; the stored list holds 20
        // identities only if the last run finishes last.
        for (int count = 1; count <= 20; ++count) {
            QList<Account> accounts;
            for (int i = 0; i < count; ++i)
                accounts.append(account(QStringLiteral("Service %1").arg(i), "me"));
            CredentialIdentitySync::schedule(store->state(), accounts, *store);
        }
        CredentialIdentitySync::waitForIdle();
        QCOMPARE(store->identities()->size(), 20);
    }
};

QUILLET_TEST_GUILESS_MAIN(CredentialIdentitySyncTests)
#include "CredentialIdentitySyncTests.moc"
