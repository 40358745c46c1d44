#include "platform/desktop/x11/WindowFrameX11.h"
#include "platform/look/ScreenFit.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

// The tray icon's window, once a tray docked it, is the tray's to place. A
// tray lays its icons out in its own time: until it has, an icon docked in it
// stands off the screen (trayer's socket at -1,-1). Fitted to the screen then
// as a window of the program's own, the icon was moved in the screen's terms
// inside the tray's window, out of sight for good, and a click on the tray
// reached nothing.
class TrayIconFitTests : public QObject {
    Q_OBJECT

    static QWidget* iconWindow() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() &&
                window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint) &&
                window->size() == QSize(22, 22))
                return window;
        return nullptr;
    }

    static bool xdotool(const QStringList& arguments, QByteArray* out = nullptr) {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        if (!process.waitForFinished(QUILLET_TEST_WAIT_MS) || process.exitCode() != 0) return false;
        if (out) *out = process.readAllStandardOutput().trimmed();
        return true;
    }

private slots:
    void aDockedIconIsLeftWhereTheTrayPutsIt() {
        const ScreenFit::WindowServer server = windowServerX11();
        ScreenFit::useWindowServer(server);
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QPixmap picture(22, 22);
        picture.fill(Qt::darkBlue);
        QSystemTrayIcon icon{QIcon(picture)};
        icon.show();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QWidget* window = nullptr;
        QTRY_VERIFY((window = iconWindow()) && server.embedded(window));
        QTRY_VERIFY(screen.contains(server.place(window).value_or(QRect())));

        // The tray's panel (trayer's, 120 px wide) moved so that the icon in
        // it stands past the screen's right edge.
        QByteArray panel;
        QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")},
                        &panel));
        panel = panel.split('\n').constFirst();
        QVERIFY(xdotool({QStringLiteral("windowmove"), QString::fromLatin1(panel),
                         QString::number(screen.right() - 30), QStringLiteral("0")}));
        QTRY_VERIFY(server.place(window).value_or(QRect()).left() > screen.right());
        const QRect before = *server.place(window);

        ScreenFit::fit(window);
        // Asked on the same connection as any move: answered after it.
        const QRect after = server.place(window).value_or(QRect());
        QVERIFY2(after == before, qPrintable(QStringLiteral("the icon went from %1,%2 to %3,%4")
                                                 .arg(before.x())
                                                 .arg(before.y())
                                                 .arg(after.x())
                                                 .arg(after.y())));
    }
};

QUILLET_TEST_MAIN(TrayIconFitTests)
#include "TrayIconFitTests.moc"
