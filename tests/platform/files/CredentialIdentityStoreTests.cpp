// The identity file: what one process registers another reads, changes are
// whole and locked, and a file we cannot read is never overwritten.
#include "platform/files/CredentialIdentityStore.h"
#include "platform/files/RegularFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Store = CredentialIdentityStore;

namespace {

// Builds a one-time-code entry whose service is the given domain, typed as a domain, labelled
// "<domain> label", with the given record identifier. Equal arguments give equal values, which the
// comparisons and the matching of entries to save or remove rely on.
Store::OneTimeCodeIdentity code(const QString& domain, const QString& id) {
    return {{domain, Store::ServiceIdentifier::Type::domain}, domain + QStringLiteral(" label"), id};
}

// The credential ID is 32 copies of the given byte. The user handle is built with an explicit
// length of 8 so that its embedded NUL and 0xff bytes are kept. The record identifier is the
// credential's Base64, so passkey("example.com", 'p') and passkey("other.example", 'p') share a
// record identifier and differ only in relying party.
Store::PasskeyIdentity passkey(const QString& rp, char id) {
    const QByteArray credential(32, id);
    return {rp, QStringLiteral("alice"), credential, QByteArray("handle\0\xff", 8),
            QString::fromLatin1(credential.toBase64())};
}

// Returns the permission bits together with setuid, setgid and sticky (mask 07777). If stat fails
// it returns 0, so a missing file never matches an expected 0600 or 0700.
mode_t modeOf(const QString& path) {
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

class CredentialIdentityStoreTests : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The file sits two folders below the temporary directory, so the store itself has to create
    // data and data/Quillet before it can write.
    QString path() const { return dir.filePath(QStringLiteral("data/Quillet/identities.json")); }

private slots:
    // Removing the whole data tree after each test means every test starts with neither the file
    // nor its folders, while the temporary directory lives as long as the test object.
    void cleanup() { QDir(dir.filePath("data")).removeRecursively(); }

    // Opening a store on a path that does not exist yet must not fail or create the file: it
    // reports as enabled, reads back an empty list rather than no list, and leaves the path
    // absent.
    void emptyUntilRegistered() {
        Store store(path());
        QVERIFY(store.state().isEnabled);
        QCOMPARE(store.identities(), QList<Store::Identity>());
        QVERIFY(!QFile::exists(path()));
    }

    void replaceKeepsOrderAndIsPrivate() {
        Store store(path());
        const QList<Store::Identity> list = {code("github.com", "A"), passkey("example.com", 'p'),
                                             code("example.com", "B")};
        QVERIFY(store.replaceCredentialIdentityEntries(list));
        QCOMPARE(store.identities(), list);
        // The written file is readable only by its owner (0600), and the folder the store created
        // for it is 0700.
        QCOMPARE(modeOf(path()), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(path()).path()), mode_t(0700));
        QVERIFY(store.replaceCredentialIdentityEntries({passkey("b.example", 'q')}));
        QCOMPARE(store.identities(), QList<Store::Identity>{passkey("b.example", 'q')});
        // Replacing with an empty list succeeds and reads back as an empty list, which is distinct
        // from an unreadable file.
        QVERIFY(store.replaceCredentialIdentityEntries({}));
        QCOMPARE(store.identities(), QList<Store::Identity>());
    }

    void saveAddsOrReplacesTheSameEntry() {
        Store store(path());
        // A save merges into what is stored rather than replacing it.
        QVERIFY(store.saveCredentialIdentities({code("github.com", "A"), passkey("example.com", 'p')}));
        Store::PasskeyIdentity renamed = passkey("example.com", 'p');
        renamed.userName = QStringLiteral("alice@new");
        // The renamed passkey differs only in user name, yet it replaces the stored passkey in its
        // second place instead of being added; the 'q' passkey is new and is appended at the end.
        QVERIFY(store.saveCredentialIdentities({renamed, passkey("example.com", 'q')}));
        const QList<Store::Identity> expected = {code("github.com", "A"), renamed,
                                                 passkey("example.com", 'q')};
        QCOMPARE(store.identities(), expected);
    }

    void removeTakesOnlyTheSameEntries() {
        Store store(path());
        // The same record identifier under another relying party is another entry.
        Store::PasskeyIdentity elsewhere = passkey("other.example", 'p');
        QVERIFY(store.replaceCredentialIdentityEntries(
            {code("github.com", "A"), passkey("example.com", 'p'), elsewhere}));
        // code("x.com", "A") shares its record identifier with the github.com entry but matches
        // nothing because the domain differs, and an unmatched entry does not make the removal
        // fail.
        QVERIFY(store.removeCredentialIdentities({passkey("example.com", 'p'), code("x.com", "A")}));
        const QList<Store::Identity> expected = {code("github.com", "A"), elsewhere};
        QCOMPARE(store.identities(), expected);
    }

    // The file is a cache: one that cannot be read is never changed in part,
    // but replaced whole, or rebuilt from the source the program names.
    void unreadableFileIsReplacedWholeOrRebuilt() {
        Store store(path());
        QVERIFY(store.replaceCredentialIdentityEntries({code("github.com", "A")}));
        const QByteArray other = R"({"version":2,"identities":[]})";
        const auto damage = [&] {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(other);
        };
        const auto contents = [&] {
            QFile file(path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        damage();
        // identities() gives no list at all, as opposed to an empty one, when the contents cannot
        // be decoded; here the contents carry version 2.
        QVERIFY(!store.identities());
        // A save would have to merge with entries it cannot read, so it is refused and the bytes
        // on disk stay as the damage left them.
        QVERIFY(!store.saveCredentialIdentities({code("x.com", "B")}));
        QCOMPARE(contents(), other);
        // A replace needs nothing from the old file, so it overwrites the damaged one whole.
        QVERIFY(store.replaceCredentialIdentityEntries({}));
        QCOMPARE(store.identities(), QList<Store::Identity>());

        // Nor is a FIFO (no writer is waited for) or a file over the bound
        // (never read whole): each is replaced whole.
        QVERIFY(QFile::remove(path()));
        QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        // Reading a FIFO with no writer returns at once with no list instead of blocking; the
        // replace that follows swaps the FIFO for a regular file.
        QVERIFY(!store.identities());
        QVERIFY(store.replaceCredentialIdentityEntries({}));
        // The file is grown to one byte past the store's bound, which is enough to make it
        // unreadable.
        QVERIFY(QFile::resize(path(), RegularFile::maximumStoredSize + 1));
        QVERIFY(!store.identities());
        QVERIFY(store.replaceCredentialIdentityEntries({}));
        QCOMPARE(store.identities(), QList<Store::Identity>());

        damage();
        // With a rebuild source set, a save over an unreadable file starts from the rebuilt list
        // (a.com A) and then adds its own entry, giving the two entries in that order.
        store.setRebuild([&] { return std::optional(QList<Store::Identity>{code("a.com", "A")}); });
        QVERIFY(store.saveCredentialIdentities({code("x.com", "B")}));
        QCOMPARE(store.identities(), (QList<Store::Identity>{code("a.com", "A"), code("x.com", "B")}));
    }

    // The host reads the list up to the file's bound: a list that would
    // take more is not written, and the one there stays.
    void aListPastTheBoundIsNotWritten() {
        Store store(path());
        const QList<Store::Identity> small = {code("github.com", "A")};
        QVERIFY(store.replaceCredentialIdentityEntries(small));
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QList<Store::Identity> large;
        // A little under a mebibyte each, with what surrounds it.
        const QString label((1 << 20) - 1024, QLatin1Char('l'));
        // Entries are added while i MiB stays within the bound, giving floor(bound / 1 MiB) + 1
        // entries of just under 1 MiB each. If the bound were 4 MiB, that is five entries, past
        // the bound; after removeLast four remain, which fit.
        for (int i = 0; i * (qint64(1) << 20) <= Store::maximumFileSize; ++i)
            large.append(Store::OneTimeCodeIdentity{
                {QStringLiteral("example.com"), Store::ServiceIdentifier::Type::domain},
                label,
                QString::number(i)});
        // Both the replace and the merging save refuse the oversized list; the bytes read before
        // and the list read back stay unchanged.
        QVERIFY(!store.replaceCredentialIdentityEntries(large));
        QVERIFY(!store.saveCredentialIdentities(large));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(store.identities(), small);
        // One fewer fits and is read back.
        large.removeLast();
        QVERIFY(store.replaceCredentialIdentityEntries(large));
        QCOMPARE(store.identities()->size(), large.size());
    }

    void decodeIsStrict_data() {
        QTest::addColumn<QByteArray>("json");
        // Each row must be rejected whole, not decoded in part: an unknown kind, a missing field,
        // invalid Base64 ("!!"), an unknown service type, and a top level that is not an object.
        QTest::newRow("unknown kind") << QByteArray(R"({"version":1,"identities":[{"kind":"password"}]})");
        QTest::newRow("missing field")
            << QByteArray(R"({"version":1,"identities":[{"kind":"oneTimeCode","label":"x"}]})");
        QTest::newRow("bad Base64")
            << QByteArray(R"({"version":1,"identities":[{"kind":"passkey","relyingPartyIdentifier":"a",
               "userName":"b","credentialID":"!!","userHandle":"","recordIdentifier":"c"}]})");
        QTest::newRow("bad service type")
            << QByteArray(R"({"version":1,"identities":[{"kind":"oneTimeCode","serviceIdentifier":"a",
               "serviceIdentifierType":"app","label":"b","recordIdentifier":"c"}]})");
        QTest::newRow("not an object") << QByteArray("[]");
    }
    void decodeIsStrict() {
        QFETCH(QByteArray, json);
        // decode() returns an empty optional for each of these inputs.
        QVERIFY(!Store::decode(json));
    }

    // The host is another process: it reads what this one wrote, and writers in
    // several processes at once lose nothing.
    void otherProcessesReadAndWrite() {
        Store store(path());
        QVERIFY(store.replaceCredentialIdentityEntries({code("github.com", "A"), passkey("example.com", 'p')}));
        QByteArray output;
        // runSelf starts this same executable in --child-read mode on the file. The child prints
        // one line per entry with its kind, domain or relying party, and record identifier; the
        // passkey's record identifier is the Base64 of 32 'p' bytes.
        QCOMPARE(TestSupport::runSelf({"--child-read", path()}, &output), 0);
        QCOMPARE(output.trimmed(), "oneTimeCode github.com A\npasskey example.com " +
                                       QByteArray(32, 'p').toBase64());

        QList<QProcess*> writers;
        // Four writer processes run at once, each saving under its own domain (w0.example to
        // w3.example) with ten separate saves.
        for (int i = 0; i < 4; ++i) {
            auto* writer = new QProcess(this);
            writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer->start(QCoreApplication::applicationFilePath(),
                          {"--child-save", path(), QString::number(i)});
            writers.append(writer);
        }
        for (QProcess* writer : writers) {
            QVERIFY(writer->waitForFinished(120000));
            QCOMPARE(writer->exitCode(), 0);
        }
        const auto identities = store.identities();
        QVERIFY(identities);
        // The count is the 2 entries already present plus 4 × 10 saved. The domains differ, so no
        // save replaces another writer's entry, and any lost update would leave fewer than 42.
        QCOMPARE(identities->size(), 2 + 4 * 10);
    }
};

// Child modes: print what is registered, or save ten identities one by one.
int child(const QStringList& args) {
    // Arguments are: 0 the program, 1 the mode, 2 the file path, and 3 (save mode only) the
    // writer's number.
    Store store(args.at(2));
    if (args.at(1) == QLatin1String("--child-read")) {
        const auto identities = store.identities();
        // An unreadable file makes the child exit with 1, which fails the parent's comparison with
        // 0.
        if (!identities)
            return 1;
        for (const Store::Identity& identity : *identities) {
            if (const auto* c = std::get_if<Store::OneTimeCodeIdentity>(&identity))
                std::printf("oneTimeCode %s %s\n", qPrintable(c->serviceIdentifier.identifier),
                            qPrintable(c->recordIdentifier));
            else if (const auto* p = std::get_if<Store::PasskeyIdentity>(&identity))
                std::printf("passkey %s %s\n", qPrintable(p->relyingPartyIdentifier),
                            qPrintable(p->recordIdentifier));
        }
        return 0;
    }
    // Each save is a separate call, so every writer goes through the store's full read-and-write
    // cycle ten times while the others do the same.
    for (int i = 0; i < 10; ++i)
        if (!store.saveCredentialIdentities(
                {code(QStringLiteral("w%1.example").arg(args.at(3)), QString::number(i))}))
            return 1;
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Child modes are dispatched on the raw first argument before QTest::qExec sees the arguments.
    if (argc > 1 && QByteArray(argv[1]).startsWith("--child-"))
        return child(app.arguments());
    TestSupport::Guarded<CredentialIdentityStoreTests> tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "CredentialIdentityStoreTests.moc"
