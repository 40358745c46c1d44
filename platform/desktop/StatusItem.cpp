/*
 * Shows the program's icon in the desktop's status area by one of two routes: a status-notifier
 * item with a one-entry dbusmenu exported on the session bus while a watcher service runs, or
 * otherwise Qt's system tray icon. The constructor picks the route, and a watch on the watcher's
 * bus name moves a tray icon, or a missing icon, onto the bus when a watcher appears, and
 * registers the item again with a watcher that restarted. The bus objects read the title, label
 * and tool tip from their StatusItem at each request, so the setters only emit change signals. The
 * hand-written streaming operators must match the protocol's signatures field for field.
 * StatusHosts tracks the watcher apart from any item, for code that only asks whether an icon can
 * be shown.
 */
#include "platform/desktop/StatusItem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QSystemTrayIcon>
#include <QtEndian>

// The status-notifier protocol's picture: width, height, and the pixels as
// ARGB32 in network byte order.
struct StatusIconPixmap {
    // Sizes in pixels; pixmapsOf always fills pixels with width * height * 4 bytes to match.
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusIconPixmaps = QList<StatusIconPixmap>;

// Its tooltip: an icon name, pictures, a title and a text.
struct StatusToolTip {
    // Left empty by the item's toolTip(), which sends only title and text.
    QString iconName;
    StatusIconPixmaps pixmaps;
    QString title;
    QString text;
};

// The menu protocol's (com.canonical.dbusmenu) entries: an entry with its
// properties, its children as variants of the same (a layout), one of a
// group's properties, and one event of a group.
struct MenuLayout {
    // Zero is the menu's root; the menu object uses no id other than 0 and 1.
    int id = 0;
    QVariantMap properties;
    // Sent as an array of variants, each holding a MenuLayout, because the protocol's layout type
    // (ia{sv}av) nests through variants.
    QList<MenuLayout> children;
};
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;
// Fields in the order of the protocol's (isvu) event tuple; the streaming operators below read and
// write them in that order.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

// Makes each struct usable in QVariant and QDBusArgument; the D-Bus registration itself runs once,
// in the StatusItem constructor.
Q_DECLARE_METATYPE(StatusIconPixmap)
Q_DECLARE_METATYPE(StatusIconPixmaps)
Q_DECLARE_METATYPE(StatusToolTip)
Q_DECLARE_METATYPE(MenuLayout)
Q_DECLARE_METATYPE(MenuItemProperties)
Q_DECLARE_METATYPE(MenuItemPropertiesList)
Q_DECLARE_METATYPE(MenuEvent)
Q_DECLARE_METATYPE(MenuEvents)

QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayout& layout) {
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // Each child goes out wrapped in a QDBusVariant, which streams it through this same operator,
    // so a tree of any depth is written recursively.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayout& child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

// Children are cleared first, so a reused layout keeps nothing from an earlier read; each child
// variant is cast back through this same operator.
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayout& layout) {
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    layout.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        layout.children << qdbus_cast<MenuLayout>(child.variant());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// One entry of GetGroupProperties' answer, as (ia{sv}).
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

// Written in the (isvu) order of EventGroup's argument.
QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// The protocol's (iiay) picture; the bytes must already be in network order, which pixmapsOf
// provides.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusIconPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusIconPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

// The tooltip as (sa(iiay)ss): icon name, pictures, title, text, in that order.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

namespace {

// Renders the icon at six fixed sizes, so hosts can pick the one closest to their panel.
StatusIconPixmaps pixmapsOf(const QIcon& icon) {
    StatusIconPixmaps out;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        // Scaled again because QIcon::pixmap may return an image whose pixel size differs from the
        // one asked for, and the copy below reads exactly side pixels from each of side rows.
        const QImage image =
            icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32).scaled(
                side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Left uninitialised because the loop below writes every byte; for side 16 that is 16 * 16
        // * 4 = 1024 bytes.
        StatusIconPixmap pixmap{side, side, QByteArray(side * side * 4, Qt::Uninitialized)};
        auto* target = reinterpret_cast<uchar*>(pixmap.pixels.data());
        for (int y = 0; y < side; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < side; ++x)
                qToBigEndian<quint32>(line[x], target + (y * side + x) * 4);
        }
        out.append(pixmap);
    }
    return out;
}

} // namespace

// The item as the session bus sees it (interface org.kde.StatusNotifierItem,
// with the Ayatana label that AppIndicator hosts show beside the icon).
class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(StatusIconPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(StatusIconPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(StatusIconPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(StatusToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

public:
    // The owner is also the QObject parent, so the item is deleted along with it; the pictures are
    // rendered once here and the QIcon itself is not kept.
    StatusNotifierItem(StatusItem& owner, const QString& id, const QString& title,
                       const QIcon& icon)
        : QObject(&owner), m_owner(owner), m_id(id), m_title(title),
          m_pixmaps(pixmapsOf(icon)) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // One getter answers every string property that the item leaves empty.
    QString empty() const { return {}; }
    StatusIconPixmaps iconPixmap() const { return m_pixmaps; }
    StatusIconPixmaps noPixmaps() const { return {}; }
    // Reads the owner's current text on each request, so after a change setToolTip only has to
    // emit NewToolTip.
    StatusToolTip toolTip() const { return {QString(), {}, m_title, m_owner.toolTip()}; }
    // A click is Activate, where the host calls it for one (KDE); GNOME's
    // AppIndicator host opens the menu on a click and calls Activate only on
    // a double click, so the menu's first entry opens the panel too.
    bool itemIsMenu() const { return false; }
    // The path under which useNotifierItem registers the StatusNotifierMenu.
    QDBusObjectPath menu() const { return QDBusObjectPath(StatusItem::menuPath); }
    // Read at each request. setLabel sends it with a guide of as many zeros as the label has
    // characters: a label of "3/5" gets the guide "000".
    QString label() const { return m_owner.label(); }
    // The widest text the label will hold, so hosts keep its width steady.
    QString labelGuide() const { return QString(m_owner.label().size(), QLatin1Char('0')); }
    uint orderingIndex() const { return 0; }

public slots:
    // Position converted by point(), so a host that sends 0, 0 yields a null QPoint.
    void Activate(int x, int y) { emit m_owner.activated(point(x, y)); }
    // Exported but ignored, so hosts that call these still get a reply.
    void SecondaryActivate(int, int) {}
    void ContextMenu(int x, int y) { emit m_owner.contextMenuRequested(point(x, y)); }
    void Scroll(int, const QString&) {}
    void ProvideXdgActivationToken(const QString&) {}

signals:
    // Declared so that hosts can subscribe to them; of these, setToolTip emits NewToolTip and
    // setLabel emits XAyatanaNewLabel.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    // Hosts that know no position send 0, 0.
    static QPoint point(int x, int y) { return x == 0 && y == 0 ? QPoint() : QPoint(x, y); }

    StatusItem& m_owner;
    QString m_id;
    QString m_title;
    // Fixed at construction, which is why NewIcon carries no new picture.
    StatusIconPixmaps m_pixmaps;
};

// The item's menu (com.canonical.dbusmenu, version 3): one entry, which
// opens the panel, so that a host that shows the menu on a click (GNOME's
// AppIndicator extension) reaches the panel with one click.
class StatusNotifierMenu : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // The root must be id 0 in dbusmenu; openID is the single entry beneath it.
    static constexpr int rootID = 0;
    static constexpr int openID = 1;

    explicit StatusNotifierMenu(StatusItem& owner) : QObject(&owner), m_owner(owner) {}

    // Version 3 of com.canonical.dbusmenu, as the class comment says.
    uint version() const { return 3; }
    QString textDirection() const {
        return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // The reference parameter becomes a second D-Bus output after the returned revision. Only the
    // root asked with a nonzero depth (-1 means unlimited) gets its one child; depth 0, or any
    // other parent, returns that entry alone. An unknown id still comes back, with no properties.
    // The revision stays constant because the layout never changes.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   MenuLayout& layout) {
        layout = entry(parentId, propertyNames);
        if (parentId == rootID && recursionDepth != 0)
            layout.children << entry(openID, propertyNames);
        return revision;
    }
    // Unknown ids are dropped from the answer: asking for ids 0, 1 and 7 returns two entries.
    MenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                              const QStringList& propertyNames) {
        MenuItemPropertiesList items;
        for (int id : ids)
            if (id == rootID || id == openID)
                items << MenuItemProperties{id, entry(id, propertyNames).properties};
        return items;
    }
    // An unknown id or property name yields an empty variant rather than an error.
    QDBusVariant GetProperty(int id, const QString& name) {
        return QDBusVariant(entry(id, {name}).properties.value(name));
    }
    // Acts only on "clicked" for the open entry. The queued invocation emits openRequested after
    // this D-Bus call has returned.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (id == openID && eventId == QLatin1String("clicked"))
            // After the host's menu has gone.
            QMetaObject::invokeMethod(&m_owner, &StatusItem::openRequested, Qt::QueuedConnection);
    }
    // Each event goes to Event, which ignores ids it does not know; those ids are returned. Events
    // for ids 1 and 5 open the panel once and return [5].
    QList<int> EventGroup(const MenuEvents& events) {
        QList<int> unknown;
        for (const MenuEvent& event : events) {
            if (event.id != rootID && event.id != openID) unknown << event.id;
            Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }
    // False: the menu never changes before it is shown, so no update is needed.
    bool AboutToShow(int) { return false; }
    // Unknown ids go back through the idErrors output; no id ever needs an update, so the returned
    // list is empty.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids)
            if (id != rootID && id != openID) idErrors << id;
        return {};
    }

signals:
    // Declared for the protocol; the layout stays fixed, so nothing here emits them.
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    static constexpr uint revision = 1;

    // Builds every property of the entry, then keeps only the names asked for, where an empty list
    // means all. Asking the root for "label" gives an empty map, since the root only has
    // children-display. The label is translated on each call, using the owner's title.
    MenuLayout entry(int id, const QStringList& names) const {
        QVariantMap all;
        if (id == rootID)
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        else if (id == openID)
            all.insert(QStringLiteral("label"),
                       QCoreApplication::translate("StatusItem", "Open %1").arg(m_owner.title()));
        QVariantMap asked;
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (names.isEmpty() || names.contains(it.key())) asked.insert(it.key(), it.value());
        return {id, asked, {}};
    }

    // The owner is also the QObject parent, as in StatusNotifierItem.
    StatusItem& m_owner;
};

// Takes the bus route when a watcher runs, the tray when the dock has one, and otherwise shows no
// icon until a watcher appears.
StatusItem::StatusItem(const QString& id, const QString& title, const QIcon& icon,
                       QObject* parent)
    : QObject(parent), m_id(id), m_title(title), m_icon(icon) {
    // A static initialiser runs the registration once per process, before any object with these
    // property types is exported on the bus.
    static const bool typesRegistered = [] {
        qDBusRegisterMetaType<StatusIconPixmap>();
        qDBusRegisterMetaType<StatusIconPixmaps>();
        qDBusRegisterMetaType<StatusToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEvents>();
        return true;
    }();
    Q_UNUSED(typesRegistered);

    // Without a session bus there is no watch, so an item that starts on the tray or with no icon
    // stays that way.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(watcherService, bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
                &StatusItem::watcherAppeared);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                &StatusItem::watcherVanished);
    }
    // Checked in this order so that a tray icon is created only when no watcher runs.
    if (watcherRunning())
        useNotifierItem();
    else if (dock().hasTray())
        useSystemTray();
    // Otherwise the item waits for a watcher to appear.
}

// Only the bus route has anything registered. The object paths and service name go here, before
// QObject deletes the item and menu children.
StatusItem::~StatusItem() {
    if (m_item) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(itemPath);
        bus.unregisterObject(menuPath);
        bus.unregisterService(m_serviceName);
    }
}

// A blocking query; a failed reply reads as false, the same as no watcher.
bool StatusItem::watcherRunning() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(watcherService).value();
}

bool StatusItem::isAvailable() {
    // Asked only without a watcher: Qt's own tray icon decides once per
    // process whether it goes through a watcher, and must never do so here.
    return watcherRunning() || dock().trayAvailable();
}

// Empty on the tray route and while no icon is shown, because no item name is in use then.
QString StatusItem::serviceName() const {
    return m_backend == Backend::notifierItem ? m_serviceName : QString();
}

// From the tray, or from having no icon at all, the item moves onto the bus.
void StatusItem::watcherAppeared() {
    if (m_backend == Backend::notifierItem)
        registerWithWatcher(); // a restarted watcher knows no items
    else
        useNotifierItem();
}

void StatusItem::watcherVanished() {
    // The item stays on the bus, ready for the next watcher; a tray icon
    // now could be the second item when that watcher comes. Until one
    // comes, the icon is nowhere.
    if (m_backend == Backend::notifierItem) emit watcherGone();
}

// The bus objects and service name are created on the first switch only; later calls reuse them
// and just register again with the watcher. The pid and a per-process counter keep names distinct:
// the second item in process 4242 is org.kde.StatusNotifierItem-4242-2.
void StatusItem::useNotifierItem() {
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_item) {
        static int counter = 0;
        m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                            .arg(QCoreApplication::applicationPid())
                            .arg(++counter);
        m_item = new StatusNotifierItem(*this, m_id, m_title, m_icon);
        bus.registerService(m_serviceName);
        bus.registerObject(itemPath, m_item,
                           QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                               QDBusConnection::ExportAllSignals);
        bus.registerObject(menuPath, new StatusNotifierMenu(*this),
                           QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                               QDBusConnection::ExportAllSignals);
    }
    m_backend = Backend::notifierItem;
    // Comes after the objects are exported, so the watcher can reach them as soon as it learns the
    // name.
    registerWithWatcher();
    emit backendChanged(m_backend);
}

// The watcher's service name also serves as its interface name. The item is named by its unique
// bus name.
void StatusItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // Not waited for: a watcher that hangs must not hold up the program.
    QDBusConnection::sessionBus().asyncCall(call);
}

// The tool tip is the title alone, or the title and text on two lines: title "App" with text "2
// codes" shows "App\n2 codes".
void StatusItem::useSystemTray() {
    auto* tray = new QSystemTrayIcon(m_icon, this);
    m_tray = tray;
    tray->setToolTip(m_toolTip.isEmpty() ? m_title : m_title + QLatin1Char('\n') + m_toolTip);
    // Only a trigger and a context request are passed on, each with a null position because
    // QSystemTrayIcon reports none; double and middle clicks are ignored.
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit activated(QPoint());
        else if (reason == QSystemTrayIcon::Context)
            emit contextMenuRequested(QPoint());
    });
    tray->show();
    m_backend = Backend::systemTray;
    emit backendChanged(m_backend);
}

// The label appears only on the bus route; a tray icon has no place for it. An unchanged text
// sends no signal.
void StatusItem::setLabel(const QString& text) {
    if (text == m_label)
        return;
    m_label = text;
    if (m_item)
        emit m_item->XAyatanaNewLabel(m_label, m_item->labelGuide());
}

// Updates whichever route is in use: the tray's own tool tip, or a NewToolTip signal that makes
// hosts read toolTip() again.
void StatusItem::setToolTip(const QString& text) {
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    if (m_tray)
        m_tray->setToolTip(m_toolTip.isEmpty() ? m_title
                                               : m_title + QLatin1Char('\n') + m_toolTip);
    if (m_item)
        emit m_item->NewToolTip();
}

// Starts from a blocking query and then follows the watcher's name; without a bus the first
// answer, false, stays.
StatusHosts::StatusHosts(QObject* parent)
    : QObject(parent), m_watcher(StatusItem::watcherRunning()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* watcher = new QDBusServiceWatcher(StatusItem::watcherService, bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                // An empty new owner means the watcher left the bus; any other owner means one is
                // now running.
                m_watcher = !owner.isEmpty();
                emit changed();
            });
}

bool StatusHosts::available() const {
    // The tray only without a watcher, as StatusItem::isAvailable() asks.
    return m_watcher || StatusItem::dock().trayAvailable();
}

// A null rectangle on the bus route, where the host places the item and reports no position.
QRect StatusItem::geometry() const { return m_tray ? m_tray->geometry() : QRect(); }

#include "StatusItem.moc"
