// A keychain file is read up to 64 MiB, so nothing may write it larger: the
// import of 100,000 pasted links (10.7 MB of text, within what may be
// pasted) and the restore of a 65,000-account backup (29 MB, within what may
// be restored) would each take a vault of 20,000 accounts past that. Through
// the add sheet and the backup section, over a real keychain file: each is
// refused whole with the reason, the file keeps its bytes, and a fresh start
// reads every earlier account.
// The links and the backup are made here, at run time.
#include "app/ContentView.h"
#include "app/TickingClock.h"
#include "core/AccountStore.h"
#include "core/Base32.h"
#include "core/KeychainStore.h"
#include "core/Limits.h"
#include "core/SecurityLog.h"
#include "intake/AddAccountSheet.h"
#include "intake/Backup.h"
#include "intake/BackupSectionMac.h"
#include "platform/files/UserDefaults.h"
#include "platform/keychain/KeychainFile.h"
#include "tests/support/Screen.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace TestSupport;

namespace {

const QString refusal = QStringLiteral(
    "Nothing was added. The keychain file would grow larger than the 64 MB Quillet can read back.");

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Account incoming(int i) {
    return makeAccount(QStringLiteral("Example Service %1").arg(i % 700),
                       QStringLiteral("someone.%1@mail.example.com").arg(i),
                       QByteArray::number(i).rightJustified(20, 'k'));
}

} // namespace

class StoredFileBoundsTests : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    QString keychain;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SecurityLog> log;

    // A vault of some size already: a backup of what may be restored
    // (32 MiB) takes the keychain file to about as much again, so the
    // bound is passed on top of these.
    static constexpr int earlierCount = 20000;

    QString path(const char* name) const { return folder.filePath(QLatin1String(name)); }

    // What a later start finds: the keychain opens and lists the three.
    void freshStartReadsTheSeededAccounts(const QByteArray& before) {
        QVERIFY(contents(keychain) == before);
        // Nor does the timeline tell of an import.
        log->waitForIdle();
        QCOMPARE(log->snapshot().entries.size(), 0);
        Keychain::setBackend(std::make_shared<Keychain::FileBackend>(keychain));
        KeychainStore::resetMigrationFlagForTesting();
        UserDefaults otherDefaults(path("later.conf"));
        SecurityLog otherLog(path("later.jsonl"));
        AccountStore later(otherDefaults, otherLog);
        QCOMPARE(later.vaultState(), AccountStore::VaultState::open);
        QVERIFY(!later.lastError());
        QCOMPARE(later.accounts().size(), earlierCount);
        QCOMPARE(labels(later.accounts().mid(0, 3)),
                 QStringList({"Mine: one", "Mine: two", "Mine: three"}));
    }

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        // The lock every keychain write takes lives in the data folder: the
        // test's own, not one shared with whatever else runs as this user.
        qputenv("XDG_DATA_HOME", folder.path().toUtf8());
        keychain = path("keychain.json");
        Keychain::setBackend(std::make_shared<Keychain::FileBackend>(keychain));
        KeychainStore::resetMigrationFlagForTesting();
        QList<Account> earlier{makeAccount("Mine", "one"), makeAccount("Mine", "two"),
                               makeAccount("Mine", "three")};
        for (int i = 0; i < earlierCount - 3; ++i)
            earlier.append(makeAccount(QStringLiteral("Earlier"), QString::number(i)));
        QList<QUuid> order;
        for (const Account& a : std::as_const(earlier))
            order.append(a.id);
        const auto errors = KeychainStore::saveAll(earlier, order);
        QVERIFY(std::none_of(errors.begin(), errors.end(), [](const auto& e) { return e; }));
        defaults = std::make_unique<UserDefaults>(path("settings.conf"));
        log = std::make_unique<SecurityLog>(path("timeline.jsonl"));
    }

    void pastedLinksThatWouldOverfillTheFileAreRefused() {
        AccountStore store(*defaults, *log);
        QCOMPARE(store.accounts().size(), earlierCount);
        const QByteArray before = contents(keychain);
        TickingClock clock;
        QMainWindow window;
        auto* view = new ContentView(store, clock, *defaults, &window);
        window.setCentralWidget(view);
        window.show();

        QString links;
        for (int i = 0; i < 100000; ++i) {
            const Account a = incoming(i);
            const QString issuer = QString::fromLatin1(QUrl::toPercentEncoding(a.issuer));
            links += QStringLiteral("otpauth://totp/%1:%2?secret=%3&issuer=%1\n")
                         .arg(issuer, a.name, Base32::encode(a.secret));
        }
        QVERIFY(links.size() < Limits::maxTextBytes);
        view->showAddSheet();
        const QPointer<AddAccountSheet> sheet = window.findChild<AddAccountSheet*>();
        QVERIFY(sheet);
        auto* modes = sheet->findChild<QTabBar*>();
        for (int i = 0; i < modes->count(); ++i)
            if (modes->tabText(i) == QLatin1String("Paste link")) modes->setCurrentIndex(i);
        sheet->findChild<QPlainTextEdit*>()->setPlainText(links);
        links.clear();
        click(shown<QPushButton>(sheet, "Add"));
        // The sheet stays open with the reason and the links as they were.
        (void)QTest::qWaitFor([&] { return !sheet || find<QLabel>(sheet, refusal); }, 120000);
        QVERIFY2(sheet, "the sheet closed as if the links were stored");
        QStringList shownTexts;
        for (QLabel* l : sheet->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty()) shownTexts << l->text();
        QVERIFY2(shownTexts.contains(refusal), qPrintable(shownTexts.join(QLatin1String(" | "))));
        QVERIFY(sheet->isVisible());
        QCOMPARE(store.accounts().size(), earlierCount);
        QVERIFY(store.lastError());
        freshStartReadsTheSeededAccounts(before);
    }

    void aBackupThatWouldOverfillTheFileIsRefused() {
        Keychain::setBackend(std::make_shared<Keychain::FileBackend>(keychain));
        AccountStore store(*defaults, *log);
        QCOMPARE(store.accounts().size(), earlierCount);
        const QByteArray before = contents(keychain);
        QList<Account> accounts;
        accounts.reserve(65000);
        for (int i = 0; i < 65000; ++i)
            accounts.append(incoming(i));
        const QString backup = path("large.qvault");
        {
            QFile file(backup);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Backup::encrypt(accounts, QStringLiteral("a long password")));
        }
        accounts.clear();

        BackupSectionMac section(store, *log);
        section.show();
        section.startRestore();
        auto* dialog = dialogTitled<QFileDialog>("Import backup");
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(backup);
        static_cast<QDialog*>(dialog)->accept();
        QDialog* sheet = dialogTitled("Enter the backup password");
        QVERIFY(sheet);
        QTest::keyClicks(shown<QLineEdit>(sheet, "Password"), QStringLiteral("a long password"));
        click(shown<QPushButton>(sheet, "Import"));
        auto* alert = dialogTitled<QMessageBox>("Backup", 180000);
        QVERIFY2(alert, "no alert after the restore");
        QCOMPARE(alert->text(), refusal);
        answer(alert, "OK");
        QCOMPARE(store.accounts().size(), earlierCount);
        freshStartReadsTheSeededAccounts(before);
    }
};

QUILLET_TEST_MAIN(StoredFileBoundsTests)
#include "StoredFileBoundsTests.moc"
