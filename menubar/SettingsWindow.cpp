/*
 * Builds the settings window from a General tab and a Hotkeys tab that share the store and
 * settings passed in. The Hotkeys tab reaches the app lock only through a callback that runs a
 * change once the lock is open. Shortcuts close the window or pass on a quit request, and every
 * showing emits appeared.
 */
#include "menubar/SettingsWindow.h"

#include "menubar/GeneralTab.h"
#include "menubar/HotKeysTab.h"
#include "platform/desktop/Accessibility.h"
#include "platform/look/Style.h"
#include "platform/look/Symbols.h"
#include "system/AppLockMac.h"

#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(AccountStore& store, AppSettings& settings, AppLockMac& lock,
                               UserDefaults& defaults, SecurityLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("Settings"));
    // Closing deletes the window, and its tabs with it.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_general = new GeneralTab(store, settings, lock, defaults, log);
    // While the app is locked, a binding (which gives out a code at a key
    // press) changes only after the user has given the password.
    AppLockMac* appLock = &lock;
    // The lambda keeps a pointer to the lock, so the lock must outlive this tab. Accessibility
    // trust is read once here, so a grant made later is not seen by this window.
    m_hotKeys = new HotKeysTab(
        store, settings, Accessibility::isTrusted(),
        [appLock](QWidget* over, std::function<void()> proceed, std::function<void()> refused) {
            appLock->whenOpen(over, std::move(proceed), std::move(refused));
        });
    m_tabs->addTab(m_general, Symbols::icon(QStringLiteral("gearshape")), tr("General"));
    m_tabs->addTab(m_hotKeys, Symbols::icon(QStringLiteral("keyboard")), tr("Hotkeys"));
    layout->addWidget(m_tabs);
    setFixedSize(Style::points(660), Style::points(560));

    // Qt maps CTRL to Command on macOS.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &SettingsWindow::quitRequested);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // The base class runs first, so the window is shown before appeared is emitted.
    QWidget::showEvent(event);
    emit appeared();
}
