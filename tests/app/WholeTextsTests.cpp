// Every screen of the program shows its whole text, at each window's default
// and its minimum size: nothing it paints of a text is cut by its widget, a
// parent or the window, runs under a scroll bar or is painted over; a name
// that cannot fit is cut with "…" and keeps its whole text for the tooltip
// and screen readers; and each window lies on the screen's available area.
// The program runs as the desktop starts it for a user who enlarged the text
// or scaled the display (CTest runs it once per setting, under a window
// manager: tests/app/CMakeLists.txt).
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/QuilletApp.h"
#include "app/TickingClock.h"
#include "core/AccountStore.h"
#include "core/Settings.h"
#include "intake/AddAccountSheet.h"
#include "intake/BackupSectionMac.h"
#include "menubar/GeneralTab.h"
#include "menubar/HotKeysTab.h"
#include "menubar/MenuBarContent.h"
#include "menubar/SettingsWindow.h"
#include "menubar/TrayHost.h"
#include "platform/desktop/DesktopBackends.h"
#include "platform/desktop/WindowFocus.h"
#include "platform/files/UserDefaults.h"
#include "platform/look/AppGuards.h"
#include "system/AppLockMac.h"
#include "system/QuickLauncher.h"
#include "tests/support/Desktop.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"
#include "tests/support/WholeTexts.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A name much longer than a row has room for, so that it must be cut.
const QString longIssuer = QStringLiteral("Example Corporation International Holdings");
const QString longName = QStringLiteral("someone.with.a.rather.long.name@example.com");

// Content that exposes faults mended before, beside the accounts every
// screen shows: a name with no place to break that a wrapped text must break
// anyway (the security checkup's cards), a folder name longer than the
// picker that shows it (the edit sheet), and, for the screens that ask for
// them, more accounts than a short screen's height holds (the tray panel).
const QString unbrokenName =
    QStringLiteral("first.middle.last.with.a.much.longer.address.than.a.card.has.room.for"
                   "@accounts.subsidiary.example.com");
const QString longFolder =
    QStringLiteral("Accounts shared with the whole finance and accounting department");
constexpr int manyAccounts = 40;

bool wantsManyAccounts(const QString& screen) { return screen.endsWith(u", many accounts"); }

void addExposingContent(AccountStore& store, const QString& screen) {
    // A short key puts its warning card first, in view.
    QList<Account> more{TestSupport::makeAccount(longIssuer, unbrokenName, "short.key!")};
    if (wantsManyAccounts(screen))
        for (int i = 1; i <= manyAccounts; ++i)
            more << TestSupport::makeAccount(u"Service %1"_s.arg(i), u"user%1@example.com"_s.arg(i));
    const qsizetype before = store.accounts().size();
    store.importAccounts(more);
    QTRY_COMPARE(store.accounts().size(), before + more.size());
    const auto folder = store.addFolder(longFolder);
    QVERIFY(folder);
    QVERIFY(store.setFolder(folder->id, store.accounts().first().id));
}

template <class T = QAbstractButton>
T* withText(QWidget* in, const QString& text) {
    for (T* widget : in->findChildren<T*>())
        if (widget->text() == text && widget->isVisibleTo(widget->window())) return widget;
    return nullptr;
}

// The program's windows and sheets, each opened as a user opens it.
struct Screens {
    QuilletApp& app;
    UserDefaults& defaults;
    std::vector<std::unique_ptr<QWidget>> own;

    ContentView* content() {
        app.openMainWindow();
        return app.mainWindow()->content();
    }
    template <class T>
    T* sheet(QWidget* over) {
        T* found = nullptr;
        (void)QTest::qWaitFor([&] { return (found = over->window()->findChild<T*>()) && found->isVisible(); },
                        QUILLET_TEST_WAIT_MS);
        return found;
    }
    QDialog* titled(QWidget* over, const QString& title) {
        QDialog* found = nullptr;
        const auto find = [&] {
            for (QDialog* dialog : over->window()->findChildren<QDialog*>())
                if (dialog->windowTitle() == title && dialog->isVisible()) return dialog;
            return static_cast<QDialog*>(nullptr);
        };
        (void)QTest::qWaitFor([&] { return (found = find()) != nullptr; }, QUILLET_TEST_WAIT_MS);
        return found;
    }
    AddAccountSheet* addSheet(int mode) {
        content()->showAddSheet();
        auto* sheet = this->sheet<AddAccountSheet>(app.mainWindow());
        // A person picks a way in once the sheet stands where it goes; the
        // sheet's size follows the way picked.
        if (sheet && QTest::qWaitFor([&] { return !ScreenFit::placing(sheet); },
                                     QUILLET_TEST_WAIT_MS))
            sheet->findChild<QTabBar*>()->setCurrentIndex(mode);
        return sheet;
    }
    SettingsWindow* settings(int tab) {
        app.openSettings();
        SettingsWindow* window = app.settingsWindow();
        window->tabs()->setCurrentIndex(tab);
        return window;
    }
    QWidget* settingsSheet(GeneralTab::Sheet which) {
        GeneralTab* general = settings(0)->general();
        general->showSheet(which);
        (void)QTest::qWaitFor([&] { return general->sheet() && general->sheet()->isVisible(); },
                        QUILLET_TEST_WAIT_MS);
        return general->sheet();
    }
    template <class T>
    T* alone(T* widget) {
        own.emplace_back(widget);
        widget->show();
        return widget;
    }

    QWidget* open(const QString& screen) {
        if (screen == u"main window" || screen == u"lock overlay") {
            content();
            return app.mainWindow();
        }
        if (screen == u"add: scan screen") return addSheet(0);
        if (screen == u"add: image file") return addSheet(1);
        if (screen == u"add: paste link") return addSheet(2);
        if (screen == u"add: by hand") return addSheet(3);
        if (screen == u"add: by hand, counter, Steam") {
            AddAccountSheet* sheet = addSheet(3);
            withText(sheet, QStringLiteral("Counter (HOTP)"))->click();
            withText(sheet, QStringLiteral("This is a Steam Guard account (5-character code)"))
                ->click();
            return sheet;
        }
        if (screen == u"edit sheet") {
            content()->edit(app.store().accounts().first());
            return titled(app.mainWindow(), QStringLiteral("Edit account"));
        }
        if (screen == u"QR code") {
            content()->showQR(app.store().accounts().first());
            return app.mainWindow()->findChild<QDialog*>();
        }
        if (screen == u"settings: General") return settings(0);
        if (screen == u"settings: Hotkeys, none") return settings(1);
        if (screen == u"settings: Hotkeys") {
            SettingsWindow* window = settings(1);
            withText(window->hotKeys(), QStringLiteral("Add hotkey"))->click();
            return window;
        }
        if (screen == u"settings: folders") return settingsSheet(GeneralTab::Sheet::folders);
        if (screen == u"settings: Recently Deleted")
            return settingsSheet(GeneralTab::Sheet::recentlyDeleted);
        if (screen == u"settings: Security Checkup")
            return settingsSheet(GeneralTab::Sheet::checkup);
        if (screen == u"settings: Security Timeline")
            return settingsSheet(GeneralTab::Sheet::timeline);
        if (screen == u"settings: backup password") {
            GeneralTab* general = settings(0)->general();
            withText(general->backup(), QStringLiteral("Export encrypted backup…"))->click();
            return titled(general, QStringLiteral("Choose a backup password"));
        }
        if (screen.startsWith(u"tray panel")) {
            // As the tray shows it: a frameless panel at an icon in the
            // screen's top right corner.
            auto* panel = new MenuBarContent(app.store(), app.clock(), app.settings(),
                                             app.appLock(), app.updater(), defaults);
            own.emplace_back(panel);
            panel->setWindowFlags(WindowFocus::panelKind() | Qt::FramelessWindowHint |
                                  Qt::WindowStaysOnTopHint);
            panel->prepareToShow(true);
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            const QRect icon(area.right() - 40, area.top(), 24, 24);
            panel->move(TrayHost::placement(icon, panel->size(), area).topLeft());
            panel->show();
            return panel;
        }
        if (screen == u"quick search") {
            QuickLauncher& launcher = QuickLauncher::shared();
            launcher.setStore(&app.store(), &defaults);
            launcher.setAppLock(&app.appLock());
            launcher.setAccessibilityCheck([] { return true; });
            // The panel steps aside when the program loses the keyboard
            // meanwhile (the window of the case before going away).
            (void)QTest::qWaitFor([&] {
                if (!launcher.isShown()) launcher.show();
                return launcher.panel()->isActiveWindow();
            }, QUILLET_TEST_WAIT_MS);
            return launcher.panel();
        }
        return nullptr;
    }
};

const QStringList screens = {
    u"main window"_s,          u"lock overlay"_s,
    u"add: scan screen"_s,     u"add: image file"_s,
    u"add: paste link"_s,      u"add: by hand"_s,
    u"add: by hand, counter, Steam"_s,
    u"edit sheet"_s,           u"QR code"_s,
    u"settings: General"_s,    u"settings: Hotkeys"_s,
    u"settings: Hotkeys, none"_s,
    u"settings: folders"_s,    u"settings: Recently Deleted"_s,
    u"settings: Security Checkup"_s, u"settings: Security Timeline"_s,
    u"settings: backup password"_s,
    u"tray panel"_s,           u"quick search"_s,
    // The panel's list gives up what a short screen cannot hold, and scrolls.
    u"tray panel, many accounts"_s,
};

// The windows a person walks with the keyboard alone.
const QStringList walkedScreens = {
    u"main window"_s,          u"add: scan screen"_s,
    u"add: image file"_s,      u"add: paste link"_s,
    u"add: by hand"_s,         u"edit sheet"_s,
    u"settings: General"_s,    u"settings: Hotkeys"_s,
    u"settings: folders"_s,    u"settings: Recently Deleted"_s,
    u"settings: Security Checkup"_s, u"settings: Security Timeline"_s,
    u"tray panel"_s,           u"quick search"_s,
};

// Keys pressed as a person presses them, through the X server: each key of
// a combination down in turn, a pause, then up again in reverse; returns once
// the program has had every release.
class Keyboard : public QObject {
public:
    Keyboard() { qApp->installEventFilter(this); }

    void press(const QString& combination) {
        const QStringList keys = combination.split(u'+');
        QStringList arguments;
        for (const QString& key : keys) arguments << u"keydown"_s << key;
        arguments << u"sleep"_s << u"0.08"_s;
        for (auto key = keys.crbegin(); key != keys.crend(); ++key)
            arguments << u"keyup"_s << *key;
        const int before = m_releases;
        QProcess xdotool;
        xdotool.start(u"xdotool"_s, arguments);
        QVERIFY2(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; },
                                 QUILLET_TEST_WAIT_MS),
                 "xdotool did not end");
        QCOMPARE(xdotool.exitCode(), 0);
        QTRY_VERIFY2(m_releases >= before + keys.size(),
                     qPrintable(u"the program never had the keys "_s + combination));
        // What the keys set off (a popup shown, a page laid out) is done.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease && object->isWindowType() &&
            !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            ++m_releases;
        return false;
    }

private:
    int m_releases = 0;
};

// Notes the entries of each menu that opens, and closes it again (some run
// their own event loop until closed).
class MenuWatch : public QObject {
public:
    MenuWatch() { qApp->installEventFilter(this); }
    QStringList entries;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* menu = qobject_cast<QMenu*>(object)) {
                for (QAction* action : menu->actions()) entries << action->text();
                QTimer::singleShot(0, menu, &QMenu::close);
            }
        return false;
    }
};

// What the screen shows of `widget` and a few pixels around it (a focus ring
// may be drawn just outside, round the box a field sits in), as the X server
// has it, with every change painted first. In a text field only its edge
// and what is around it count: its text cursor alone is no mark.
constexpr int around = 5;
QImage drawnAround(QWidget* widget) {
    widget->window()->repaint();
    const QRect area(widget->mapToGlobal(QPoint(-around, -around)),
                     widget->size() + QSize(2 * around, 2 * around));
    QImage image = QGuiApplication::primaryScreen()
                       ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                       .toImage();
    if (WholeTexts::typedInto(widget)) {
        // (A field without a frame has its text, and cursor, up to its edge.)
        auto* field = qobject_cast<QLineEdit*>(widget);
        const int edge = field && !field->hasFrame() ? 0 : 2;
        QPainter blank(&image);
        blank.fillRect(QRect(QPoint(around + edge, around + edge),
                             widget->size() - QSize(2 * edge, 2 * edge)),
                       Qt::black);
    }
    return image;
}

// Whether some of `widget` is on view: inside every widget holding it (a
// scroll area's viewport among them) and its window.
bool onView(QWidget* widget) {
    QRect seen(widget->mapTo(widget->window(), QPoint()), widget->size());
    for (QWidget* up = widget->parentWidget(); up && up != widget->window(); up = up->parentWidget())
        seen &= QRect(up->mapTo(widget->window(), QPoint()), up->size());
    seen &= widget->window()->rect();
    return !seen.isEmpty();
}

// Where `widget` lies in its window's reading, in the window's coordinates
// with every scroll area holding it scrolled to its top.
QRect readingPlace(QWidget* widget) {
    QRect place(widget->mapTo(widget->window(), QPoint()), widget->size());
    for (QWidget* up = widget->parentWidget(); up && up != widget->window(); up = up->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up))
            place.translate(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    return place;
}

// Whether `a` comes after `b` in reading order: lower down, or on the same
// line further right.
bool readAfter(const QRect& a, const QRect& b) {
    const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    if (overlap >= std::min(a.height(), b.height()) / 2) return a.center().x() > b.center().x();
    return a.center().y() > b.center().y();
}

QString named(const QWidget* widget) {
    QString text = widget->property("text").toString();
    if (text.isEmpty()) text = widget->accessibleName();
    if (text.isEmpty()) text = widget->property("placeholderText").toString();
    return QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), text);
}

} // namespace

class WholeTextsTests : public QObject, TestSupport::VaultFixture {
    Q_OBJECT

private slots:
    // As the program starts: every window it shows is fitted to the screen.
    void initTestCase() {
        DesktopBackends::install(DesktopBackends::forSession());
        AppGuards::install();
    }
    void init() { openVault(); }

    void everyScreenShowsItsWholeText_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("smallest");
        for (const QString& screen : screens)
            for (const bool smallest : {false, true})
                QTest::addRow("%s, %s size", qPrintable(screen), smallest ? "minimum" : "default")
                    << screen << smallest;
    }

    void everyScreenShowsItsWholeText() {
        QFETCH(QString, screen);
        QFETCH(bool, smallest);
        const bool locked = screen == u"lock overlay";
        defaults->setValue(Settings::appLockEnabled.key, locked);

        QuilletApp app(*defaults, *log);
        Account counter = TestSupport::makeAccount(longIssuer, u"counter."_s + longName);
        counter.type = OTPType::hotp;
        app.store().importAccounts({TestSupport::makeAccount(longIssuer, longName),
                                    TestSupport::makeAccount(u"GitHub"_s, u"me"_s), counter,
                                    TestSupport::makeAccount(longIssuer, u"gone"_s)});
        QTRY_COMPARE(app.store().accounts().size(), 4);
        (void)app.store().deleteAccount(app.store().accounts().last().id);
        addExposingContent(app.store(), screen);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(app.appLock().isLocked(), locked);

        // Sheets are closed before their windows, also after a failure:
        // the next screen starts from none.
        const auto closeSheets = qScopeGuard([] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QDialog*>(top) && top->isVisible()) top->close();
            QuickLauncher::shared().close();
            QuickLauncher::shared().setStore(nullptr, nullptr);
        });
        Screens screens{app, *defaults, {}};
        QPointer<QWidget> window = screens.open(screen);
        QVERIFY2(window, "the screen did not open");
        QVERIFY(QTest::qWaitForWindowExposed(window, QUILLET_TEST_WAIT_MS));
        if (smallest) {
            QTRY_VERIFY(!ScreenFit::placing(window));
            // Where it is no larger than its minimum already, the window
            // manager lets it be made no smaller.
            if (window->width() > window->minimumWidth() + 1 ||
                window->height() > window->minimumHeight() + 1)
                WholeTexts::dragToSmallest(window);
        }
        QUILLET_TRY_WHOLE(window);
    }

    void everyFocusIsSeen_data() {
        QTest::addColumn<QString>("screen");
        for (const QString& screen : walkedScreens) QTest::addRow("%s", qPrintable(screen)) << screen;
    }

    // Tab walks a window's controls one by one in the order they are read,
    // top to bottom and left to right, and stops only where it shows its
    // focus: each stop is a control on view, drawn otherwise than when the
    // focus has moved on. Where a context menu exists, Shift+F10 opens the
    // one the Menu key opens.
    void everyFocusIsSeen() {
        QFETCH(QString, screen);
        QuilletApp app(*defaults, *log);
        Account counter = TestSupport::makeAccount(u"Counter"_s, u"me@example.com"_s);
        counter.type = OTPType::hotp;
        app.store().importAccounts({TestSupport::makeAccount(u"GitHub"_s, u"me"_s), counter,
                                    TestSupport::makeAccount(u"Example"_s, u"gone"_s)});
        QTRY_COMPARE(app.store().accounts().size(), 3);
        (void)app.store().deleteAccount(app.store().accounts().last().id);
        QVERIFY(app.store().addFolder(u"Work"_s));
        // Still pictures: codes and rings that change between two looks
        // would hide a focus that draws nothing.
        app.clock().blockSignals(true);
        QApplication::setCursorFlashTime(0);
        const auto closeSheets = qScopeGuard([] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QDialog*>(top) && top->isVisible()) top->close();
            QuickLauncher::shared().close();
            QuickLauncher::shared().setStore(nullptr, nullptr);
        });
        Screens screens{app, *defaults, {}};
        QPointer<QWidget> window = screens.open(screen);
        QVERIFY2(window, "the screen did not open");
        QVERIFY(QTest::qWaitForWindowExposed(window, QUILLET_TEST_WAIT_MS));
        QTRY_VERIFY(!ScreenFit::placing(window));
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        Keyboard keyboard;

        if (screen == u"add: by hand") {
            // Picked with the arrow keys, the form is then filled by Tab.
            auto* sheet = static_cast<AddAccountSheet*>(window.data());
            auto* modes = sheet->findChild<QTabBar*>();
            modes->setCurrentIndex(0);
            modes->setFocus();
            for (int i = 0; i < 3; ++i) keyboard.press(u"Right"_s);
            QCOMPARE(modes->currentIndex(), 3);
            const QStringList typed{u"Example"_s, u"me@example.com"_s, u"JBSWY3DPEHPK3PXP"_s};
            for (const QString& text : typed) {
                keyboard.press(u"Tab"_s);
                TestSupport::xdotool({u"type"_s, u"--delay"_s, u"40"_s, text});
            }
            QList<QLineEdit*> fields;
            for (const QString& hint : {u"e.g. Google"_s, u"e.g. you@example.com"_s,
                                        u"Base32 secret (no spaces)"_s})
                for (QLineEdit* field : sheet->findChildren<QLineEdit*>())
                    if (field->placeholderText() == hint) fields << field;
            QCOMPARE(fields.size(), 3);
            for (int i = 0; i < 3; ++i) QTRY_COMPARE(fields[i]->text(), typed[i]);
        }

        QList<QPointer<QWidget>> stops;
        QList<QRect> places;
        QImage shown;
        for (int step = 0; step < 60; ++step) {
            QWidget* before = stops.isEmpty() ? nullptr : stops.last().data();
            keyboard.press(u"Tab"_s);
            if (QTest::currentTestFailed()) return;
            QWidget* focus = QApplication::focusWidget();
            QVERIFY2(focus && focus->window() == window,
                     qPrintable(u"Tab took the focus out of the window after "_s +
                                (before ? named(before) : u"the start"_s)));
            // A window with one control keeps the focus there.
            if (focus == before) break;
            if (before) {
                const QImage left = drawnAround(before);
                QVERIFY2(left != shown,
                         qPrintable(u"the focus on "_s + named(before) + u" is not seen"_s));
            }
            QVERIFY2(focus->isVisible() && onView(focus),
                     qPrintable(u"Tab stops on "_s + named(focus) + u", which is not on view"_s));
            if (stops.contains(focus)) break;
            stops << focus;
            places << readingPlace(focus);
            shown = drawnAround(focus);
        }
        QVERIFY2(stops.size() < 60, "Tab never came round");
        // Read from the first control in reading order.
        qsizetype first = 0;
        for (qsizetype i = 1; i < places.size(); ++i)
            if (readAfter(places[first], places[i])) first = i;
        for (qsizetype i = 1; i < places.size(); ++i) {
            const qsizetype at = (first + i) % places.size();
            const qsizetype previous = (first + i - 1) % places.size();
            QStringList order;
            for (qsizetype j = 0; j < stops.size(); ++j)
                order << (stops[j] ? named(stops[j]) : u"(gone)"_s) + u" at "_s +
                             QString::number(places[j].x()) + u","_s + QString::number(places[j].y());
            QVERIFY2(readAfter(places[at], places[previous]),
                     qPrintable(u"Tab goes from "_s + named(stops[previous]) + u" to "_s +
                                named(stops[at]) + u", which is read before it: "_s +
                                order.join(u"; "_s)));
        }

        // Where a control has a menu of its own, Shift+F10 opens the menu the
        // Menu key opens.
        MenuWatch menus;
        for (const QPointer<QWidget>& stop : std::as_const(stops)) {
            // (Text fields have the desktop's own menu.)
            if (!stop || WholeTexts::typedInto(stop)) continue;
            stop->setFocus(Qt::TabFocusReason);
            QStringList opened;
            for (const QString& key : {u"Menu"_s, u"shift+F10"_s}) {
                menus.entries.clear();
                keyboard.press(key);
                QTRY_VERIFY(!QApplication::activePopupWidget());
                opened << menus.entries.join(u'|');
            }
            // A list's row has its menu.
            const bool row = stop->inherits("AccountRow") || stop->inherits("SheetListRow") ||
                             (stop->parentWidget() && stop->parentWidget()->inherits("MenuBarRow"));
            QVERIFY2(!row || !opened[0].isEmpty(),
                     qPrintable(u"the Menu key opens no menu on "_s + named(stop)));
            QVERIFY2(opened[0] == opened[1],
                     qPrintable(u"on "_s + named(stop) + u" the Menu key opens \""_s + opened[0] +
                                u"\", Shift+F10 \""_s + opened[1] + u"\""_s));
        }
    }
};

QUILLET_TEST_MAIN(WholeTextsTests)
#include "WholeTextsTests.moc"
