// A settings change on a full disk, in the settings window as the user makes
// it: the disk is a small file system of the test's own
// (tests/with-full-disk.sh), filled to its last block.
#include "core/CorrectedClock.h"
#include "core/KeychainStore.h"
#include "core/Settings.h"
#include "menubar/GeneralTab.h"
#include "menubar/SettingsWindow.h"
#include "platform/files/UserDefaults.h"
#include "platform/keychain/KeychainFile.h"
#include "system/AppLockMac.h"
#include "system/AppSettings.h"
#include "tests/support/FullDisk.h"
#include "tests/support/Screen.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QCheckBox>
#include <QtTest>

using namespace TestSupport;

class SettingsFullDiskTests : public QObject, TestSupport::VaultFixture {
    Q_OBJECT

    QString disk;

    bool fill() { return fillDisk(disk); }

    static QString stored(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void initTestCase() {
        disk = fullDiskFolder();
        if (disk.isEmpty())
            QSKIP("needs a file system of its own to fill (tests/with-full-disk.sh, as root)");
    }

    // Room again after a case that failed midway.
    void cleanup() { emptyDisk(disk); }

    void aChangeTheDiskCannotTakeIsToldAndUndone() {
        openVault();
        const QString path = disk + QStringLiteral("/config/tarnwick/Quillet.conf");
        defaults = std::make_unique<UserDefaults>(path);
        defaults->setValue(Settings::showCodeInMenuBar.key, false);
        QVERIFY(!defaults->problem());
        openStore();
        AppSettings settings(*defaults);
        AppLockMac lock(*defaults);
        SettingsWindow window(*store, settings, lock, *defaults, *log);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* showCode = shown<QCheckBox>(window.general(), "Show a code in the tray");
        QVERIFY(showCode && !showCode->isChecked());

        QVERIFY(fill());
        showCode->click();
        // The switch shows what is stored, and a line says why.
        QTRY_VERIFY(!showCode->isChecked());
        QVERIFY(!settings.showCodeInMenuBar());
        const QString told = "Your change to the settings was not saved: Quillet could not write " +
                             path + " (No space left on device).";
        QVERIFY(label(window.general(), told));
        // What the next start reads.
        QVERIFY(stored(path).contains(Settings::showCodeInMenuBar.key + "=false"));

        // With room again, the next change is stored and the line goes.
        QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
        showCode->click();
        QTRY_VERIFY(showCode->isChecked());
        QVERIFY(settings.showCodeInMenuBar());
        QTRY_VERIFY(absent(window.general(), told));
        QVERIFY(!defaults->problem());
        QVERIFY(stored(path).contains(Settings::showCodeInMenuBar.key + "=true"));
    }

    // The keychain of machines without a Secret Service, on the full disk:
    // a measurement it does not take corrects this run only, and the
    // settings say so until one is stored.
    void aClockMeasurementTheKeychainCannotTakeIsTold() {
        store.reset();
        openVault();
        Keychain::setBackend(std::make_shared<Keychain::FileBackend>(
            disk + QStringLiteral("/data/keychain.json")));
        CorrectedClock::resetForTesting();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(CorrectedClock::record(-30, now));
        openStore();
        QVERIFY(fill());
        QVERIFY(!CorrectedClock::record(-90, now));
        QCOMPARE(CorrectedClock::state().offset, 90.0);
        std::optional<CorrectedClock::State> stored;
        QVERIFY(KeychainStore::readClockState(stored));
        QCOMPARE(stored.value_or(CorrectedClock::State()).offset, 30.0);

        AppSettings settings(*defaults);
        AppLockMac lock(*defaults);
        const QString told =
            "The measured clock correction was not saved: your keyring did not take it.";
        {
            SettingsWindow window(*store, settings, lock, *defaults, *log);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(label(window.general(), told));
        }
        QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
        QVERIFY(CorrectedClock::record(-90, now));
        SettingsWindow window(*store, settings, lock, *defaults, *log);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(absent(window.general(), told));
    }
};

QUILLET_TEST_MAIN(SettingsFullDiskTests)
#include "SettingsFullDiskTests.moc"
