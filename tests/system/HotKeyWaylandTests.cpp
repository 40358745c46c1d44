// A hotkey pressed on a real KDE Plasma Wayland desktop (headless KWin and its
// portals, tests/with-kwin.sh) while another program's Wayland window has the
// keyboard: the confirmation says "copied" only where the clipboard took the
// code, as another client (wl-paste) reads it. Run twice: as a Wayland
// client, with KWin's data control, and on XWayland without a way to the
// compositor's own socket (QUILLET_TEST_NO_DATA_CONTROL), where only the
// window in front can set the clipboard.
#include "core/AccountStore.h"
#include "core/CorrectedClock.h"
#include "platform/desktop/DesktopBackends.h"
#include "platform/desktop/GlobalHotKey.h"
#include "system/AppSettings.h"
#include "system/CopyHUD.h"
#include "system/HotKey.h"
#include "system/HotKeyController.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

class HotKeyWaylandTests : public QObject, private TestSupport::VaultFixture {
    Q_OBJECT

    QByteArray waylandDisplay;
    bool withoutDataControl = false;
    QProcess textWindow;
    QByteArray textWindowSaid;
    QProcess keeper;

    // The other program's window has the keyboard: the last of its lines
    // "active" and "inactive" is "active".
    bool otherWindowActive() const {
        const QList<QByteArray> lines = textWindowSaid.split('\n');
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (*line == "active" || *line == "inactive") return *line == "active";
        return false;
    }

    // A client of the compositor's own socket, whatever this process uses.
    void asWaylandClient(QProcess& process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"),
                           QString::fromLocal8Bit(waylandDisplay));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        process.setProcessEnvironment(environment);
    }

    // What another program pastes (the data-control road serves it from this
    // process's event loop, which keeps turning meanwhile).
    QString pasted() {
        QProcess paste;
        asWaylandClient(paste);
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("-n")});
        if (!paste.waitForStarted()) return QStringLiteral("<wl-paste did not start>");
        if (!QTest::qWaitFor([&] { return paste.state() == QProcess::NotRunning; },
                             QUILLET_TEST_WAIT_MS)) {
            paste.kill();
            paste.waitForFinished();
            return QStringLiteral("<wl-paste did not end>");
        }
        return QString::fromUtf8(paste.readAllStandardOutput());
    }

private slots:
    void initTestCase() {
        waylandDisplay = qgetenv("WAYLAND_DISPLAY");
        withoutDataControl = qEnvironmentVariableIsSet("QUILLET_TEST_NO_DATA_CONTROL");
        const QString platform =
            withoutDataControl ? QStringLiteral("xcb") : QStringLiteral("wayland");
        if (waylandDisplay.isEmpty() || QGuiApplication::platformName() != platform)
            QSKIP("needs a KDE Plasma Wayland desktop (run through tests/with-kwin.sh)");
        // On XWayland with the compositor's socket out of reach, as in a
        // sandbox that passes only the X display: no data control.
        if (withoutDataControl) qunsetenv("WAYLAND_DISPLAY");
        DesktopBackends::install(DesktopBackends::Road::portals);

        asWaylandClient(textWindow);
        connect(&textWindow, &QProcess::readyReadStandardOutput, this,
                [this] { textWindowSaid += textWindow.readAllStandardOutput(); });
        textWindow.start(QStringLiteral(QUILLET_TEXT_WINDOW), {QStringLiteral("Other")});
        QVERIFY(textWindow.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(otherWindowActive(), 60000);
    }

    void cleanupTestCase() {
        for (QProcess* process : {&keeper, &textWindow}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(10000)) process->kill();
            process->waitForFinished();
        }
    }

    void aPressOverAnotherWindowConfirmsWhatTheClipboardTook() {
        openVault();
        openStore();
        Account totp;
        totp.issuer = "RFC";
        totp.name = "totp";
        totp.secret = "12345678901234567890";
        QCOMPARE(store->importAccounts({totp}), 1);
        AppSettings settings(*defaults);
        settings.setQuickLauncherEnabled(false);
        HotKeyBinding binding;
        binding.accountID = totp.id;
        binding.keyCode = HotKey::keyCodeForQtKey(Qt::Key_H).value_or(0);
        binding.modifiers =
            HotKey::carbonModifiers(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        settings.setBindings({binding});
        HotKeyController controller(*store, settings, *defaults);
        QTRY_VERIFY_WITH_TIMEOUT(controller.registeredBindings() == QList<QUuid>{binding.id},
                                 60000);

        // The clipboard holds another program's text.
        asWaylandClient(keeper);
        keeper.start(QStringLiteral("wl-copy"),
                     {QStringLiteral("--foreground"), QStringLiteral("kept")});
        QVERIFY(keeper.waitForStarted());
        QTRY_COMPARE(pasted(), QStringLiteral("kept"));

        // Pressed as a person does, through KWin, until the program hears
        // it (the desktop takes the shortcut a moment after it answered).
        const QString before = totp.code(CorrectedClock::now());
        bool heard = false;
        for (int press = 0; press < 15 && !heard; ++press) {
            QProcess keys;
            asWaylandClient(keys);
            keys.start(QStringLiteral(QUILLET_WAYLAND_KEYS),
                       {QStringLiteral("hold:120:ctrl+alt+shift+h")});
            QVERIFY(keys.waitForFinished(30000));
            QCOMPARE(keys.exitCode(), 0);
            heard = QTest::qWaitFor([] { return !CopyHUD::shared().title().isEmpty(); }, 2000);
        }
        QVERIFY2(heard, "the press never reached the program");
        QVERIFY(otherWindowActive());

        if (withoutDataControl) {
            QCOMPARE(CopyHUD::shared().title(), QStringLiteral("Code not copied"));
            QCOMPARE(
                CopyHUD::shared().subtitle(),
                QStringLiteral("On this desktop only the window in front can set the clipboard"));
            QVERIFY(!CopyHUD::shared().confirms());
            QCOMPARE(pasted(), QStringLiteral("kept"));
            QCOMPARE(store->usage().value(totp.id).count, 0);
        } else {
            QCOMPARE(CopyHUD::shared().title(), QStringLiteral("Code copied"));
            QCOMPARE(CopyHUD::shared().subtitle(), QStringLiteral("RFC: totp"));
            QVERIFY(CopyHUD::shared().confirms());
            const QString copied = pasted();
            QVERIFY2(copied == before || copied == totp.code(CorrectedClock::now()),
                     "the clipboard holds another text than the code");
            QCOMPARE(store->usage().value(totp.id).count, 1);
        }
    }
};

QUILLET_TEST_MAIN(HotKeyWaylandTests)
#include "HotKeyWaylandTests.moc"
