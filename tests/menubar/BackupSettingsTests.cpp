// Writing and restoring encrypted backups from the settings window, checked
// against an independent reader and writer (tests/intake/backup_tool.py,
// Python with python3-cryptography). PAM is wrapped (tests/with-pam.sh) for
// the app lock.
#include "core/AccountStore.h"
#include "core/Json.h"
#include "core/KeychainStore.h"
#include "core/Limits.h"
#include "core/SecurityLog.h"
#include "core/Settings.h"
#include "intake/Backup.h"
#include "intake/BackupSectionMac.h"
#include "menubar/GeneralTab.h"
#include "menubar/SettingsWindow.h"
#include "platform/files/UserDefaults.h"
#include "system/AppLockMac.h"
#include "system/AppSettings.h"
#include "tests/support/BackupTool.h"
#include "tests/support/FullDisk.h"
#include "tests/support/PasswordPrompt.h"
#include "tests/support/Screen.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"
#include "tests/support/WholeTexts.h"

#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

// Fixed password shared by exportTo, restore and the backup tool runs, so a file written by one
// side is opened with the same text by the other.
const QString backupPassword = QStringLiteral("tr0ub4dor & 3");

// Returns whatever shown<QPushButton> finds under that text; most callers use the pointer
// directly, with no null check.
QPushButton* button(QWidget* in, const QString& text) { return shown<QPushButton>(in, text); }

// The password is passed apart from the arguments; the tool's exit code is written through
// exitCode, and callers compare it with 0 for success and 1 for a wrong password.
QByteArray runTool(const QStringList& arguments, const QString& password, int* exitCode) {
    return runBackupTool(arguments, password, exitCode);
}

// Each account's id, label and Base64 secret, as the file's JSON gives them.
QStringList describe(const QJsonArray& accounts) {
    // One "ID Issuer:Name Secret" line per object, so two account sets can be compared without
    // regard to field order.
    QStringList out;
    for (const QJsonValue& value : accounts) {
        const QJsonObject a = value.toObject();
        out << a["id"].toString() + " " + a["issuer"].toString() + ":" + a["name"].toString() +
                   " " + a["secret"].toString();
    }
    // Sorting makes the comparison ignore the order in which the file lists its accounts.
    out.sort();
    return out;
}
// Builds the same line format from stored accounts: the id without braces in upper case and the
// raw secret Base64-encoded, so the text matches what the JSON holds.
QStringList describe(const QList<Account>& accounts) {
    QStringList out;
    for (const Account& a : accounts)
        out << a.id.toString(QUuid::WithoutBraces).toUpper() + " " + a.issuer + ":" + a.name +
                   " " + QString::fromLatin1(a.secret.toBase64());
    // Sorted like the JSON side, so the two lists compare equal only when they hold the same
    // accounts.
    out.sort();
    return out;
}

} // namespace

// Members used here but not declared, such as defaults, store, log and memory, come from
// VaultFixture or TestSupport; each test builds a fresh window over them with start.
class BackupSettingsTests : public QObject, TestSupport::VaultFixture {
    Q_OBJECT

    std::unique_ptr<AppSettings> settings;
    // The window keeps references to store, settings, lock, defaults and log, so all of them must
    // outlive it; cleanup therefore deletes the window before resetting the store.
    std::unique_ptr<AppLockMac> lock;
    // Created by start and deleted in cleanup, or earlier by tests that reopen the vault.
    SettingsWindow* window = nullptr;
    // Owned by the window; it must not be used after the window is deleted.
    BackupSectionMac* section = nullptr;
    // Lives as long as the test object, so files from earlier test functions stay in it; each test
    // writes under names of its own.
    QTemporaryDir files;

    // The store must be open before the window is built on it; settings and the app lock both read
    // the same defaults, so values set before start (such as the app lock switch) take effect.
    void start(const QList<Account>& accounts) {
        seedVault(accounts);
        openStore();
        settings = std::make_unique<AppSettings>(*defaults);
        lock = std::make_unique<AppLockMac>(*defaults);
        window = new SettingsWindow(*store, *settings, *lock, *defaults, *log);
        window->show();
        window->activateWindow();
        // A QVERIFY failure here returns only from start, while the calling test goes on.
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Every backup button and sheet the tests drive hangs off this section of the General tab.
        section = window->general()->backup();
    }

    // Four accounts, of which only three are active: the exports below must hold 3 entries, with
    // the HOTP one keeping its counter of 7.
    QList<Account> sample() {
        Account deleted = makeAccount("Gone", "old", QByteArray(20, 'g'));
        // Setting deletedAt puts the account in Recently Deleted, where the Delete All test still
        // finds "Gone: old".
        deleted.deletedAt = QDateTime::currentDateTimeUtc();
        // An empty issuer makes this account's label the bare name, as "bob" shows in other tests.
        Account hotp = makeAccount("", "counter", QByteArray(20, 'h'));
        hotp.type = OTPType::hotp;
        hotp.counter = 7;
        return {makeAccount("Acme", "ann@example.com", QByteArray(20, 'a')),
                makeAccount("Beta", "bob", QByteArray(32, 'b')), hotp, deleted};
    }

    QStringList events(const QString& type) {
        // The log may still be writing; waiting first keeps a just-recorded event from being
        // missed.
        log->waitForIdle();
        QStringList found;
        // Details are returned in log order, so a single event with no detail compares equal to
        // QStringList{""}.
        for (const AuditEntry& entry : log->snapshot().entries)
            if (entry.type == type) found << entry.detail;
        return found;
    }

    // Types the password (and, on export, its confirmation) into the sheet
    // and presses its confirm button.
    void typePassword(const QString& title, const QString& password, bool twice) {
        // Export and import use different titles, so a wrong title fails here before any typing.
        QDialog* sheet = dialogTitled(title);
        QVERIFY(sheet);
        QTest::keyClicks(shown<QLineEdit>(sheet, "Password"), password);
        if (twice) QTest::keyClicks(shown<QLineEdit>(sheet, "Confirm password"), password);
        // On import the sheet must have no confirmation field; on export this check always passes.
        QVERIFY(!find<QLineEdit>(sheet, "Confirm password") || twice);
        // The confirm button's label follows the mode: "Export" when the password is typed twice,
        // "Import" otherwise.
        QPushButton* confirm = button(sheet, twice ? "Export" : "Import");
        QVERIFY(confirm && confirm->isEnabled());
        click(confirm);
    }

    // Answers the file dialog titled `title` with `path`, or cancels it.
    QString answerFileDialog(const QString& title, const QString& path) {
        // Returns "no dialog" when none opened, a value no real proposed name has, so a comparison
        // fails clearly.
        auto* dialog = dialogTitled<QFileDialog>(title);
        if (!dialog) return QStringLiteral("no dialog");
        // The file name field of Qt's own (non-native) file dialog; its text is the name the app
        // proposed.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Read before it is overwritten, so callers can check the suggested name, such as
        // "Quillet-backup.qvault".
        const QString proposed = name->text();
        // An empty path stands for the user cancelling the dialog.
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            name->setText(path);
            static_cast<QDialog*>(dialog)->accept();
        }
        return proposed;
    }

    // Exports through the section into `path`; returns the proposed name.
    QString exportTo(const QString& path, const QString& password = backupPassword) {
        // Export asks for the password first and the file second; restore asks in the other order.
        click(button(section, "Export encrypted backup…"));
        typePassword("Choose a backup password", password, true);
        const QString proposed = answerFileDialog("Export encrypted backup", path);
        // The write happens off the caller's path, so it waits for the section to leave its busy
        // state; "still busy" lets a caller tell a timeout from a proposed name.
        if (!QTest::qWaitFor([this] { return !section->isBusy(); }, QUILLET_TEST_WAIT_MS))
            return QStringLiteral("still busy");
        return proposed;
    }

    // Restores `path` through the section; returns the alert's text.
    QString restore(const QString& path, const QString& password = backupPassword) {
        // The file is picked before the password sheet opens, so an unreadable file is reported
        // without any sheet.
        click(button(section, "Import backup…"));
        answerFileDialog("Import backup", path);
        typePassword("Enter the backup password", password, false);
        // The outcome of every restore, success included, is the text of the "Backup" alert.
        return alertText();
    }

    QString alertText() {
        // Returns "no alert" when none appears, which matches no expected message.
        auto* alert = dialogTitled<QMessageBox>("Backup");
        if (!alert) return QStringLiteral("no alert");
        // Read before answering, because answering may destroy the box.
        const QString text = alert->text();
        // The QPointer becomes null once the box is destroyed; the wait's result is ignored, and
        // 2000 ms only bounds it.
        answer(alert, "OK");
        (void)QTest::qWaitFor([alert = QPointer<QMessageBox>(alert)] { return !alert; }, 2000);
        return text;
    }

private slots:
    void initTestCase() {
        // Without the wrapper the app lock would reach the system's real PAM, so the whole class
        // is skipped.
        if (!qEnvironmentVariableIsSet("PAM_WRAPPER"))
            QSKIP("needs PAM wrapped (run through tests/with-pam.sh)");
        if (!backupToolAvailable())
            QSKIP("python3-cryptography is not importable");
    }

    void init() {
        // Set before each vault is opened so the app lock authenticates against the test service
        // rather than a system one.
        qputenv("QUILLET_PAM_SERVICE", "quillet-test");
        openVault();
    }

    void cleanup() {
        while (QDialog* dialog = PasswordPrompt::dialog()) dialog->reject();
        // The window goes before the store it refers to.
        delete window;
        window = nullptr;
        store.reset();
    }

    void theRestoreMessageCountsWhatWasStored() {
        using Result = AccountStore::ImportResult;
        // Called without any window: the message depends only on the count in the file and the
        // import result.
        const auto message = [](qsizetype inFile, Result result) {
            return BackupSectionMac::restoredMessage(inFile, result);
        };
        // Exactly 1 takes "account"; 0 and 12 take "accounts".
        QCOMPARE(message(1, {1, 0, Outcome::done()}), "Imported 1 account.");
        QCOMPARE(message(0, {0, 0, Outcome::done()}), "Imported 0 accounts.");
        QCOMPARE(message(12, {12, 0, Outcome::done()}), "Imported 12 accounts.");
        // 3 in the file and 2 added: the other 1 is reported as already in the vault, in the
        // singular.
        QCOMPARE(message(3, {2, 0, Outcome::done()}),
                 "Imported 2 accounts. 1 was already in your vault.");
        // 5 in the file and 1 added; the rest is split into 2 already there and 2 not stored, and
        // the refusal's reason closes the message.
        QCOMPARE(message(5, {1, 2, Outcome::refused("Your keyring is locked.")}),
                 "Imported 1 account. 2 were already in your vault. 2 could not be stored. Your "
                 "keyring is locked.");
        // Accounts that break the account rule are counted apart.
        QCOMPARE(message(14, {2, 0, Outcome::done(), 12}),
                 "Imported 2 accounts. 12 could not be imported.");
        // Refused with 3 counted apart, the message opens "No accounts were imported" and the
        // refusal's own text is not appended.
        QCOMPARE(message(3,
                         {0, 0, Outcome::refused("An account has no secret. Nothing was added."), 3}),
                 "No accounts were imported. 3 could not be imported.");
        // Refused whole: the reason alone, not "7 were already in your vault".
        QCOMPARE(message(7,
                         {0, 0, Outcome::refused("Your keyring is locked, so nothing was added.")}),
                 "Your keyring is locked, so nothing was added.");
    }

    void aCancelledSheetStartsEmptyNextTime() {
        // A cancelled import file dialog first, to show it leaves nothing behind that affects the
        // export sheet.
        start(sample());
        click(button(section, "Import backup…"));
        answerFileDialog("Import backup", QString());
        click(button(section, "Export encrypted backup…"));
        QDialog* sheet = dialogTitled("Choose a backup password");
        QTest::keyClicks(shown<QLineEdit>(sheet, "Password"), "typed");
        click(button(sheet, "Cancel"));
        // Waits until the old sheet is gone, so the next lookup cannot find it instead of a new
        // one.
        QTRY_VERIFY(!section->passwordSheet());
        click(button(section, "Export encrypted backup…"));
        sheet = dialogTitled("Choose a backup password");
        // Both fields empty on reopening: text typed before the cancel is not kept.
        QVERIFY(shown<QLineEdit>(sheet, "Password")->text().isEmpty());
        QVERIFY(shown<QLineEdit>(sheet, "Confirm password")->text().isEmpty());

        // At twice the font, its title and the warning show all their words.
        click(button(sheet, "Cancel"));
        QTRY_VERIFY(!section->passwordSheet());
        // Scoped to the rest of the function, so only the sheet opened after it is checked at the
        // larger font.
        const WholeTexts::LargeFont large;
        click(button(section, "Export encrypted backup…"));
        sheet = dialogTitled("Choose a backup password");
        QTest::keyClicks(shown<QLineEdit>(sheet, "Password"), "typed");
        // One wrong character makes the mismatch warning appear, so the whole-text check covers
        // the warning as well as the title.
        QTest::keyClicks(shown<QLineEdit>(sheet, "Confirm password"), "x");
        QVERIFY(label(sheet, "The passwords don't match."));
        QUILLET_TRY_WHOLE(sheet);
    }

    void theExportHoldsExactlyTheActiveAccounts() {
        ::umask(022);
        start(sample());
        QVERIFY(label(section, "Backup"));
        click(button(section, "Export encrypted backup…"));
        QDialog* sheet = dialogTitled("Choose a backup password");
        QVERIFY(sheet);
        QVERIFY(label(sheet, "Choose a backup password"));
        auto* first = shown<QLineEdit>(sheet, "Password");
        auto* second = shown<QLineEdit>(sheet, "Confirm password");
        // Both fields hide what is typed.
        QCOMPARE(first->echoMode(), QLineEdit::Password);
        QCOMPARE(second->echoMode(), QLineEdit::Password);
        QPushButton* exportButton = button(sheet, "Export");
        // Export stays disabled while both fields are empty.
        QVERIFY(!exportButton->isEnabled());
        // The password twice: Export waits until both agree.
        QTest::keyClicks(first, backupPassword);
        QVERIFY(!exportButton->isEnabled());
        // The first 4 characters are a prefix of the password: Export stays disabled, but no
        // warning shows yet.
        QTest::keyClicks(second, backupPassword.left(4));
        QVERIFY(!exportButton->isEnabled());
        QVERIFY(absent(sheet, "The passwords don't match.")); // still on its way
        // With "x" the confirmation is no longer a prefix of the password, so the warning appears.
        QTest::keyClicks(second, "x");
        QVERIFY(!exportButton->isEnabled());
        QVERIFY(label(sheet, "The passwords don't match."));
        // Return goes to the default button, which is disabled, so the sheet stays open.
        QTest::keyClick(second, Qt::Key_Return); // the default button is disabled
        QVERIFY(sheet->isVisible());
        QTest::keyClick(second, Qt::Key_Backspace);
        // Backspace removes the "x" and the rest of the password from index 4 completes it, so
        // both fields match.
        QTest::keyClicks(second, backupPassword.mid(4));
        QVERIFY(exportButton->isEnabled());
        QVERIFY(absent(sheet, "The passwords don't match."));
        // Return now confirms the sheet, which leads to the file dialog.
        QTest::keyClick(second, Qt::Key_Return);

        // Nothing is recorded before the file is saved.
        auto* dialog = dialogTitled<QFileDialog>("Export encrypted backup");
        QVERIFY(dialog);
        QVERIFY(events("backup.exported").isEmpty());
        const QString path = files.filePath("mine.qvault");
        // The proposed file name is checked while the chosen path replaces it.
        QCOMPARE(answerFileDialog("Export encrypted backup", path), "Quillet-backup.qvault");
        QTRY_VERIFY(!section->isBusy());
        QVERIFY(!dialogTitled<QMessageBox>("Backup", 200)); // success says nothing
        // Exactly one export event, with an empty detail.
        QCOMPARE(events("backup.exported"), QStringList{""});
        // The owner's alone, though the umask (022) would let others read it.
        QCOMPARE(QFile::permissions(path),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        int exitCode = 0;
        // The independent tool must decrypt the file, printing a JSON array of the accounts.
        const QByteArray json = runTool({"decrypt", path}, backupPassword, &exitCode);
        QCOMPARE(exitCode, 0);
        const QJsonArray accounts = QJsonDocument::fromJson(json).array();
        // 3 of the 4 sample accounts: the deleted one is left out.
        QCOMPARE(accounts.size(), 3);
        // The comparison includes the secrets, but QVERIFY prints nothing of them on failure,
        // unlike QCOMPARE.
        QVERIFY(describe(accounts) == describe(store->accounts())); // secrets: not printed
        // Index 2 is the HOTP account, so the export keeps the store's order of active accounts.
        QCOMPARE(accounts[2].toObject()["counter"].toInteger(), 7);
        // Another password does not open it.
        runTool({"decrypt", path}, "tr0ub4dor & 4", &exitCode);
        QCOMPARE(exitCode, 1);
    }

    void aSaveThatIsCancelledOrFailsRecordsNothing() {
        start(sample());
        // Cancelling the file dialog still returns the proposed name, and no alert follows.
        QCOMPARE(exportTo(QString()), "Quillet-backup.qvault");
        QVERIFY(!dialogTitled<QMessageBox>("Backup", 200));
        QVERIFY(events("backup.exported").isEmpty());

        // Nothing can be created in /proc, not even by root.
        exportTo("/proc/quillet-backup.qvault");
        // The export fails after the file dialog closes; the operating system's reason appears in
        // parentheses.
        const QString failure = alertText();
        QVERIFY2(failure.startsWith("Couldn't save that file ("), qPrintable(failure));
        QVERIFY(events("backup.exported").isEmpty());
        QVERIFY(!QFile::exists("/proc/quillet-backup.qvault"));

        // A link to a device or to nothing is refused with a sentence: the
        // device stays one (also for root), and no file appears elsewhere.
        const QString toZero = files.filePath("zero-link.qvault");
        // A link whose target file does not exist.
        const QString toNothing = files.filePath("nothing-link.qvault");
        QVERIFY(QFile::link("/dev/zero", toZero));
        QVERIFY(QFile::link(files.filePath("gone/backup.qvault"), toNothing));
        // The target's folder exists, but the file is absent, so the link dangles; the folder must
        // still be empty at the end.
        QVERIFY(QDir().mkpath(files.filePath("gone")));
        for (const QString& link : {toZero, toNothing}) {
            click(button(section, "Export encrypted backup…"));
            typePassword("Choose a backup password", backupPassword, true);
            // The dialog asks, in a loop of its own, before replacing what
            // it sees there.
            QTimer replace;
            connect(&replace, &QTimer::timeout, this, [&replace] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(top);
                        box && box->isVisible() && answer(box, "Yes"))
                        replace.stop();
            });
            // Only the device link gets the timer; the dangling link draws no replace question
            // here.
            if (link == toZero) replace.start(50);
            answerFileDialog("Export encrypted backup", link);
            const QString refused = alertText();
            // The refusal names the link itself and says what it points to.
            QVERIFY2(refused.startsWith("Quillet does not write " + link + ": it is a symbolic link to"),
                     qPrintable(refused));
        }
        struct stat zero {};
        // The device must still be a character device after the attempt.
        QVERIFY(::stat("/dev/zero", &zero) == 0 && S_ISCHR(zero.st_mode));
        // No name beginning with "zero" and longer than it may appear in /dev, such as a file
        // written beside the device.
        QVERIFY(QDir("/dev").entryList({"zero?*"}, QDir::AllEntries | QDir::System).isEmpty());
        QVERIFY(QDir(files.filePath("gone")).isEmpty());
        QVERIFY(events("backup.exported").isEmpty());

        // Cancelling the password sheet neither asks where nor records.
        click(button(section, "Export encrypted backup…"));
        click(button(dialogTitled("Choose a backup password"), "Cancel"));
        // The file dialog must not appear within 300 ms.
        QVERIFY(!dialogTitled<QFileDialog>("Export encrypted backup", 300));
        QVERIFY(events("backup.exported").isEmpty());
    }

    // A backup smaller than the writer's buffer reaches the disk only at
    // the end: a full disk then is told, and no backup cut short is left.
    void anExportTheDiskCannotTakeIsTold() {
        const QString disk = fullDiskFolder();
        // An empty folder name means no separate file system is available.
        if (disk.isEmpty())
            QSKIP("needs a file system of its own to fill (tests/with-full-disk.sh, as root)");
        start(sample());
        const QString path = disk + QStringLiteral("/backup.qvault");
        QVERIFY(fillDisk(disk));
        exportTo(path);
        const QString failure = alertText();
        // Emptied before any comparison, so a failing check, which returns at once, does not leave
        // the disk full.
        emptyDisk(disk);
        // The whole sentence, with the system's text for a full disk.
        QCOMPARE(failure, QStringLiteral("Couldn't save that file (No space left on device)."));
        // No shortened backup is left at the path.
        QVERIFY(!QFile::exists(path));
        QVERIFY(events("backup.exported").isEmpty());
    }

    void aBackupWrittenElsewhereRestores() {
        start({makeAccount("Mine", "me", QByteArray(20, 'm'))});
        // The independent writer seals two accounts in its own container form.
        const QString plain = files.filePath("accounts.json");
        QFile json(plain);
        QVERIFY(json.open(QIODevice::WriteOnly));
        // The first entry sets 8 digits and a 60-second period; the second is HOTP with counter 3
        // and an empty issuer.
        json.write(R"([{"id":"0F3C1E6A-2B7D-4C1E-9A55-3D2B1C0E9F11","name":"ann","issuer":"Acme",)"
                   R"("secret":"MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=","digits":8,"period":60},)"
                   R"({"id":"7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","name":"bob","issuer":"",)"
                   R"("secret":"c2Vjb25kIHNlY3JldCBieXRlcyE=","type":"hotp","counter":3}])");
        json.close();
        const QString path = files.filePath("python.qvault");
        int exitCode = 0;
        // The tool writes its own container, so the app must read a file it did not write.
        runTool({"encrypt", plain, path}, backupPassword, &exitCode);
        QCOMPARE(exitCode, 0);

        click(button(section, "Import backup…"));
        answerFileDialog("Import backup", path);
        QDialog* sheet = dialogTitled("Enter the backup password");
        QVERIFY(sheet);
        // The import sheet has a single password field.
        QVERIFY(!find<QLineEdit>(sheet, "Confirm password"));
        // Import stays disabled while the field is empty.
        QVERIFY(!button(sheet, "Import")->isEnabled());
        QTest::keyClicks(shown<QLineEdit>(sheet, "Password"), backupPassword);
        click(button(sheet, "Import"));
        QCOMPARE(alertText(), QStringLiteral("Imported 2 accounts."));
        // The existing account comes first, then the file's accounts in file order; an empty
        // issuer shows the name alone.
        QCOMPARE(labels(store->accounts()), QStringList({"Mine: me", "Acme: ann", "bob"}));
        const Account& ann = store->accounts()[1];
        QVERIFY(ann.secret == "12345678901234567890");
        QCOMPARE(ann.digits, 8);
        QCOMPARE(ann.period, 60);
        QCOMPARE(store->accounts()[2].type, OTPType::hotp);
        QCOMPARE(store->accounts()[2].counter, 3u);
        // All 3 accounts reach the keychain, not only the in-memory list.
        QCOMPARE(KeychainStore::loadAll().active.size(), 3);
        // Both imports are logged as a single event with its count.
        QCOMPARE(events("account.imported"), QStringList{"2 accounts"});
    }

    // A forged backup: accounts that can make no code, or no right one, are
    // refused and counted; names lose their controls and direction
    // overrides; a folder this vault does not have is no folder.
    void aForgedBackupKeepsOnlyWorkingAccounts() {
        start({makeAccount("Mine", "me", QByteArray(20, 'm'))});
        // A real folder, so a forged account may point at it.
        const Folder work = *store->addFolder("Work");
        const QString secret = "MTKlGAZ3Fxn1QOGcFcD3Esf1MCO=";
        QJsonArray forged;
        // Each forged account starts valid; only the given fields replace the base ones.
        const auto add = [&](const QString& name, const QJsonObject& fields) {
            QJsonObject a{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                          {"name", name}, {"issuer", "Forged"}, {"secret", secret}};
            for (auto it = fields.begin(); it != fields.end(); ++it) a[it.key()] = it.value();
            forged.append(a);
        };
        // The explicit length of 21 bytes keeps the embedded NUL and the bytes after it in the
        // string.
        add("hostile", {{"issuer", QString::fromUtf8("Ho\0st\x1b[2Jile\xe2\x80\xae"
                                                     "evil\xc2\x9b", 21)},
                        {"folderID", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        // The real folder's id in upper case.
        add("filed", {{"folderID", work.id.toString(QUuid::WithoutBraces).toUpper()}});
        // Four digit counts the account rule refuses.
        for (const qint64 digits : {0ll, -1ll, 100ll, 1000000000ll})
            add("digits", {{"digits", digits}});
        // Two periods that are refused.
        for (const qint64 period : {0ll, -1ll}) add("period", {{"period", period}});
        // An empty secret is refused.
        add("no secret", {{"secret", ""}});
        QJsonDocument document(forged);
        QByteArray json = document.toJson(QJsonDocument::Compact);
        // Counters from 2^63 on, as written by a forger (our own writer never does).
        json.chop(1);
        for (const char* counter : {"9223372036854775808", "18446744073709551615"}) {
            QJsonObject big{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                            {"name", "counter"}, {"issuer", "Forged"}, {"type", "hotp"},
                            {"secret", secret}, {"counter", 0}};
            json += ',' + QJsonDocument(big).toJson(QJsonDocument::Compact)
                              .replace("\"counter\":0", QByteArray("\"counter\":") + counter);
        }
        json += "]";
        const QString plain = files.filePath("forged.json");
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
        file.close();
        const QString path = files.filePath("forged.qvault");
        int exitCode = 0;
        runTool({"encrypt", plain, path}, backupPassword, &exitCode);
        QCOMPARE(exitCode, 0);

        // 11 entries: 2 kept (hostile and filed) and 9 refused, from 4 digit counts, 2 periods, 1
        // missing secret and 2 counters.
        QCOMPARE(restore(path), QStringLiteral("Imported 2 accounts. 9 could not be imported."));
        const QList<Account> stored = KeychainStore::loadAll().active;
        QCOMPARE(stored.size(), 3);
        QCOMPARE(labels(store->accounts()),
                 QStringList({"Mine: me", "Host[2Jileevil: hostile", "Forged: filed"}));
        // The unknown folder id leaves the account in no folder.
        QVERIFY(!store->accounts()[1].folderID);
        QCOMPARE(store->accounts()[2].folderID, std::optional<QUuid>(work.id));
        // Every stored account, the existing one included, must produce a code now.
        for (const Account& account : stored) QVERIFY(!account.code(QDateTime::currentDateTimeUtc()).isEmpty());
        QCOMPARE(events("account.imported"), QStringList{"2 accounts"});
    }

    void aWrongPasswordChangesNothing() {
        start(sample());
        const QString path = files.filePath("wrong.qvault");
        exportTo(path);
        const QList<Account> before = store->accounts();
        // A wrong password gives the same message as a damaged file.
        QCOMPARE(restore(path, "not it"), QStringLiteral("Wrong password, or the file is "
                                                        "corrupted."));
        // The vault is unchanged by the failed restore.
        QCOMPARE(store->accounts(), before);
        // Not a backup at all.
        QFile other(files.filePath("notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("just some notes");
        other.close();
        // Plain text fails before any password is asked.
        QCOMPARE(restore(other.fileName()), QStringLiteral("This isn't a Quillet backup file."));
        // A file that cannot be read opens no sheet.
        click(button(section, "Import backup…"));
        // This path fails when read.
        answerFileDialog("Import backup", "/proc/self/mem");
        QCOMPARE(alertText(), QStringLiteral("Couldn't read that file."));
        QVERIFY(!dialogTitled("Enter the backup password", 200));
        // Nor does one far larger than any backup; it is not read whole.
        QFile huge(files.filePath("huge.qvault"));
        // One byte past the limit; resize makes the file that long without writing its contents.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(Limits::maxBackupBytes + 1));
        huge.close();
        click(button(section, "Import backup…"));
        answerFileDialog("Import backup", huge.fileName());
        // The limit appears in the alert as 32 MiB, with the file's name.
        QCOMPARE(alertText(), QStringLiteral("The file “huge.qvault” is larger than 32 MiB."));
        QVERIFY(!dialogTitled("Enter the backup password", 200));
        // Nor what is no file at all: a FIFO (whose open waits for a writer)
        // and a link to a device that never ends. Each is told, and both
        // buttons come back.
        const QString fifo = files.filePath("backup.qvault");
        // A FIFO whose open would wait for a writer.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString zero = files.filePath("zero.qvault");
        // A link to a device whose reads never end.
        QVERIFY(QFile::link("/dev/zero", zero));
        for (const QString& path : {fifo, zero}) {
            click(button(section, "Import backup…"));
            answerFileDialog("Import backup", path);
            QCOMPARE(alertText(), QStringLiteral("Couldn't read that file."));
            QVERIFY(!dialogTitled("Enter the backup password", 200));
            // After each failure both buttons are usable again.
            QVERIFY(button(section, "Import backup…")->isEnabled());
            QVERIFY(button(section, "Export encrypted backup…")->isEnabled());
        }
    }

    // A vault of 50,000 accounts makes a backup past the bound of other
    // opened files (16 MiB), which its restore still reads whole.
    void aLargeVaultsBackupRestores() {
        // Seeded item by item into a scratch keychain and moved over at once:
        // the memory keychain checks each new item against all before it.
        QList<Keychain::Item> items;
        {
            // A private backend for seeding, so the memory backend's check of each new item
            // against the earlier ones runs over at most one item.
            auto scratch = std::make_shared<Keychain::MemoryBackend>();
            Keychain::setBackend(scratch);
            for (int i = 0; i < 50000; ++i) {
                Account a = makeAccount(QStringLiteral("Example Service %1").arg(i % 700),
                                        QStringLiteral("someone.%1@mail.example.com").arg(i),
                                        QByteArray(20, char('a' + i % 26)));
                a.note = QStringLiteral("Work account, desk %1").arg(i);
                KeychainStore::saveAccount(a);
                // takeFirst moves the single new item out, leaving the scratch backend empty for
                // the next save.
                items.append(scratch->items().takeFirst());
            }
            // The fixture's shared memory backend returns before the items are handed to it.
            Keychain::setBackend(memory);
        }
        // All 50,000 items are placed in one assignment, without the check per item.
        memory->items() = items;
        // Frees the copy before the window is built.
        items.clear();
        // Nothing is seeded: the store reads the 50,000 accounts already in the keychain.
        start({});
        QCOMPARE(store->accounts().size(), 50000);
        const QString path = files.filePath("large.qvault");
        exportTo(path);
        QVERIFY(!dialogTitled<QMessageBox>("Backup", 200));
        // The file must be larger than the bound of other opened files; on failure its size is
        // printed.
        QVERIFY2(QFileInfo(path).size() > Limits::maxTextBytes,
                 qPrintable(QString::number(QFileInfo(path).size())));
        // Every account is already present, so nothing is added.
        QCOMPARE(restore(path), QStringLiteral("Imported 0 accounts. 50000 were already in your "
                                               "vault."));
    }

    void restoringIntoTheSameVaultSaysWhatWasThere() {
        start(sample());
        const QString path = files.filePath("same.qvault");
        exportTo(path);
        // 3 already there, the deleted sample account not being in the backup.
        QCOMPARE(restore(path), QStringLiteral("Imported 0 accounts. 3 were already in your "
                                               "vault."));
        QCOMPARE(store->accounts().size(), 3);
        // One deleted meanwhile comes back from Recently Deleted.
        (void)store->deleteAccount(store->accounts()[0].id);
        // Restoring brings it back and counts it as imported, while the other 2 count as already
        // there.
        QCOMPARE(restore(path), QStringLiteral("Imported 1 account. 2 were already in your "
                                               "vault."));
        QCOMPARE(store->accounts().size(), 3);
        // It is logged as restored, once.
        QCOMPARE(events("account.restored").size(), 1);
        // Into an empty vault everything is added.
        delete window;
        openVault();
        start({});
        // With no accounts, Export is disabled.
        QVERIFY(!button(section, "Export encrypted backup…")->isEnabled()); // nothing to export
        QCOMPARE(restore(path), QStringLiteral("Imported 3 accounts."));
        // Export is enabled again once accounts exist.
        QVERIFY(button(section, "Export encrypted backup…")->isEnabled());
    }

    // The alert counts what the keychain took; the list shows only that.
    void aRestoreWhoseWritesFailCountsWhatWasStored() {
        start({makeAccount("Mine", "me", QByteArray(20, 'm'))});
        const QList<Account> incoming = {makeAccount("Acme", "ann", QByteArray(20, 'a')),
                                         makeAccount("Beta", "bob", QByteArray(20, 'b')),
                                         makeAccount("Mine", "me", QByteArray(20, 'm'))};
        const QString path = files.filePath("partly.qvault");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written with the app's own writer, so the only failure comes from the keychain.
        file.write(Backup::encrypt(incoming, backupPassword));
        file.close();
        // Only the add of the second incoming account, Beta, fails with an I/O error.
        memory->failWith(Keychain::MemoryBackend::Operation::add, Keychain::ioError,
                         Json::uuidText(incoming[1].id));
        const QString text = restore(path);
        // Acme is added, Mine is already there, and Beta is not stored.
        QVERIFY2(text.startsWith("Imported 1 account. 1 was already in your vault. 1 could not "
                                 "be stored. "),
                 qPrintable(text));
        // The reason text that goes with the I/O error.
        QVERIFY2(text.contains("The disk is full or cannot be written."), qPrintable(text));
        // The list shows only what the keychain took.
        QCOMPARE(labels(store->accounts()), QStringList({"Mine: me", "Acme: ann"}));
        QCOMPARE(KeychainStore::loadAll().active.size(), 2);
    }

    // Nothing is restored into a keyring that could not be read: the user
    // hears why, before picking a file.
    void restoringIntoAnUnreadVaultIsRefused() {
        // Opening the keyring fails as not allowed, leaving the vault locked.
        memory->failWith(Keychain::MemoryBackend::Operation::open, Keychain::interactionNotAllowed);
        start({makeAccount("Mine", "me", QByteArray(20, 'm'))});
        QCOMPARE(store->vaultState(), AccountStore::VaultState::locked);
        // A locked vault has nothing to export.
        QVERIFY(!button(section, "Export encrypted backup…")->isEnabled());
        click(button(section, "Import backup…"));
        // The refusal comes on the button press, before the file dialog.
        QCOMPARE(alertText(), "Your keyring is locked, so nothing can be restored into it.");
        // The file dialog must not open within 200 ms.
        QVERIFY(!dialogTitled<QFileDialog>("Import backup", 200));

        delete window;
        openVault();
        // Reading the items fails as unavailable, leaving the vault unreadable.
        memory->failWith(Keychain::MemoryBackend::Operation::copyMatching, Keychain::notAvailable);
        start({});
        QCOMPARE(store->vaultState(), AccountStore::VaultState::unreadable);
        click(button(section, "Import backup…"));
        // The refusal is followed by the reason the keyring could not be read.
        QCOMPARE(alertText(), "Quillet could not read your keyring, so nothing can be restored "
                              "into it. Quillet could not reach your keyring.");
    }

    void exportingWhileLockedAsksFirst() {
        // Set before start, so the lock starts locked.
        defaults->setValue(Settings::appLockEnabled.key, true);
        start(sample());
        QVERIFY(lock->isLocked());
        click(button(section, "Export encrypted backup…"));
        // Cancelling the prompt opens no sheet and leaves the app locked.
        QVERIFY(PasswordPrompt::cancel());
        QVERIFY(!dialogTitled("Choose a backup password", 300));
        QVERIFY(lock->isLocked());
        // The settings window itself is never covered.
        QVERIFY(window->isVisible() && window->isEnabled());

        click(button(section, "Export encrypted backup…"));
        // The right password unlocks and leads straight to the password sheet.
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        QVERIFY(dialogTitled("Choose a backup password"));
        QVERIFY(!lock->isLocked());
        click(button(dialogTitled("Choose a backup password"), "Cancel"));

        // Open, it asks nothing.
        click(button(section, "Export encrypted backup…"));
        QVERIFY(dialogTitled("Choose a backup password"));
        // When unlocked, the sheet opens without a prompt.
        QVERIFY(!PasswordPrompt::dialog());
    }

    // What was open when the lock came steps aside; a press that reaches it
    // anyway asks first, and a cancel does nothing.
    void whatWasOpenAtTheLockActsOnlyAfterThePassword() {
        defaults->setValue(Settings::appLockEnabled.key, true);
        start(sample());
        // Unlocks first, so the export's sheet and dialog can be opened.
        lock->authenticate(window);
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        QTRY_VERIFY(!lock->isLocked());

        // The export's file dialog.
        click(button(section, "Export encrypted backup…"));
        typePassword("Choose a backup password", backupPassword, true);
        auto* files = dialogTitled<QFileDialog>("Export encrypted backup");
        QVERIFY(files);
        // Relocking hides the open file dialog.
        lock->relock();
        QVERIFY(!files->isVisible());
        // A local named files shadows the member, so the temporary folder is reached through this.
        const QString path = this->files.filePath("locked.qvault");
        files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        // Accepting anyway stands for a press that reaches the hidden dialog; it brings up the
        // prompt.
        static_cast<QDialog*>(files)->accept();
        // After the cancel, no file is written and no export is logged.
        QVERIFY(PasswordPrompt::cancel());
        QTRY_VERIFY(!section->isBusy());
        QVERIFY(!QFile::exists(path));
        QVERIFY(events("backup.exported").isEmpty());

        // "Delete All" confirmed.
        lock->authenticate(window);
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        QTRY_VERIFY(!lock->isLocked());
        click(button(window->general(), "Recently Deleted…"));
        click(button(dialogTitled("Recently Deleted"), "Delete All Permanently"));
        // Guarded, so the final check can see whether the box is destroyed.
        const QPointer<QMessageBox> confirmation =
            dialogTitled<QMessageBox>("Delete all permanently?");
        QVERIFY(confirmation);
        QPushButton* deleteAll = button(confirmation, "Delete All");
        // Relocking hides the confirmation.
        lock->relock();
        QVERIFY(!confirmation->isVisible());
        // The press brings up the prompt; after the cancel the deleted account is still there and
        // no erase is logged.
        deleteAll->click();
        QVERIFY(PasswordPrompt::cancel());
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"Gone: old"}));
        QVERIFY(events("account.erased").isEmpty());
        // Back after the unlock, as it was.
        lock->authenticate(window);
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        // After the unlock the Recently Deleted dialog shows again.
        QTRY_VERIFY(dialogTitled("Recently Deleted", 0));
        // What was answered while aside stays answered.
        QVERIFY(!files->isVisible() && !confirmation);
    }
};

// The class is declared in this .cpp file, so the meta-object code for Q_OBJECT comes from the
// .moc file included below.
QUILLET_TEST_MAIN(BackupSettingsTests)
#include "BackupSettingsTests.moc"
