// The desktop around Tolvik in the end-to-end session, on the private buses
// of scripts/test-session.sh:
//   session bus: a notification server that records every notification, and
//                a status-notifier watcher (a tray host) that can click the
//                tray icon and the items of its menu;
//   system bus:  logind's PrepareForSleep and NetworkManager's state, so the
//                application's own sleep/wake and network observers are
//                driven, not bypassed.
// Commands come one per line on standard input; events and answers go out as
// JSON lines on standard output:
//   sleep | wake | offline | online
//   activate                 click the tray icon
//   menu <label>             click the tray menu item with this label
//   invoke <id> <action>     answer notification <id> with an action key
//   screenshot <file.png>    the whole screen
//   tray <file.png>          the tray icon as the tray host receives it
//   read-setting <key>       Tolvik's user default (as text) in the answer
//   write-setting <key> <text>
//   quit

#include <unistd.h>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>

namespace {

// One event or answer per line: compact JSON escapes any newline inside a string, so the only raw
// newline is the one appended here. The flush is needed because stdout is fully buffered when it
// is a pipe, and the reader would otherwise wait for a line that is still sitting in this process.
void emitLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// Reports the outcome of one command. An empty detail is left out of the object, so a reader must
// treat a missing "detail" as empty: reading a setting that holds an empty text gives ok true and
// no detail.
void answer(const QString& command, bool ok, const QString& detail = {}) {
    QJsonObject object{{"event", "answer"}, {"command", command}, {"ok", ok}};
    if (!detail.isEmpty()) object.insert("detail", detail);
    emitLine(object);
}

// Turns a hint value into JSON. A QDBusArgument is a compound value that QtDBus has not unpacked,
// such as raw image data, and becomes a placeholder. A QDBusVariant is unwrapped by recursion, so
// a variant inside a variant ends at its plain value.
QJsonValue jsonOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return QStringLiteral("<structure>");
    if (value.canConvert<QDBusVariant>()) return jsonOf(value.value<QDBusVariant>().variant());
    return QJsonValue::fromVariant(value);
}

}  // namespace

// org.freedesktop.Notifications: records, numbers and keeps `replaces_id`.
class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // A QDBusConnection is a handle; the copy kept here refers to the same connection that main()
    // registers the object on.
    explicit NotificationServer(QDBusConnection bus) : bus_(bus) {}

    // Plays the user clicking an action: ActionInvoked goes out first and NotificationClosed
    // second, so that the application still knows the notification when the action arrives. The id
    // is not compared with those handed out by Notify().
    void invoke(uint id, const QString& action) {
        const QString path = QStringLiteral("/org/freedesktop/Notifications");
        const QString interface = QStringLiteral("org.freedesktop.Notifications");
        QDBusMessage invoked = QDBusMessage::createSignal(path, interface, QStringLiteral("ActionInvoked"));
        invoked << id << action;
        bus_.send(invoked);
        QDBusMessage closed =
            QDBusMessage::createSignal(path, interface, QStringLiteral("NotificationClosed"));
        // Reason 2 means "dismissed by the user" in the notification specification. The uint()
        // matters: a plain int would be marshalled as a signed type and the signal would no longer
        // have the expected signature.
        closed << id << uint(2);
        bus_.send(closed);
    }

public slots:
    QStringList GetCapabilities() {
        return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"),
                QStringLiteral("persistence")};
    }
    // QtDBus sends the return value as the first output and the reference parameters after it, so
    // the caller receives name, vendor, version and specification version in that order.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("Tolvik tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("e2e-notifications");
    }
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        // Zero means "a new notification", so ids start at 1. Two new notifications get 1 and 2; a
        // third call that replaces 1 returns 1 again and leaves the counter at 2.
        const uint id = replacesID != 0 ? replacesID : ++lastID_;
        QJsonObject hintObject;
        for (auto it = hints.begin(); it != hints.end(); ++it)
            hintObject.insert(it.key(), jsonOf(it.value()));
        // Both the chosen id and the requested replacement are reported, which lets a test tell an
        // update (replaces not 0) from a new notification. The ids are widened to qint64, a type
        // QJsonValue takes without ambiguity.
        emitLine({{"event", "notify"},
                  {"id", static_cast<qint64>(id)},
                  {"replaces", static_cast<qint64>(replacesID)},
                  {"app", appName},
                  {"icon", appIcon},
                  {"summary", summary},
                  {"body", body},
                  {"actions", QJsonArray::fromStringList(actions)},
                  {"hints", hintObject},
                  {"timeout", timeout}});
        return id;
    }
    // Reports the request as it came; the id is not looked up, so an unknown one gives an event
    // too.
    void CloseNotification(uint id) { emitLine({{"event", "close"}, {"id", static_cast<qint64>(id)}}); }

signals:
    // Declared so that the exported object lists these signals when it is introspected; invoke()
    // builds the messages itself.
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    QDBusConnection bus_;
    uint lastID_ = 0;
};

// org.kde.StatusNotifierWatcher with a host registered: Qt then shows its
// QSystemTrayIcon as a StatusNotifierItem that this process can click.
class TrayWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit TrayWatcher(QDBusConnection bus) : bus_(bus) {}

    QStringList items() const { return items_; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // Service and path of the last registered item.
    QString itemService() const { return service_; }
    QString itemPath() const { return path_; }

public slots:
    // QtDBus fills in the trailing QDBusMessage itself; it is not part of the method's signature
    // on the bus. It is needed here for the sender's name when the item passes only a path.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
        // Items register either a bus name (object at /StatusNotifierItem) or a path.
        if (serviceOrPath.startsWith('/')) {
            // For example, "/StatusNotifierItem" sent by ":1.7" gives service ":1.7" and that
            // path, so later calls reach the connection that registered.
            service_ = message.service();
            path_ = serviceOrPath;
        } else {
            service_ = serviceOrPath;
            path_ = QStringLiteral("/StatusNotifierItem");
        }
        // The list is replaced, not extended: the latest registration wins, and it is the one the
        // tray and menu commands act on. An entry is service and path joined, as in
        // ":1.7/StatusNotifierItem".
        items_ = {service_ + path_};
        emitLine({{"event", "tray"}, {"service", service_}, {"path", path_}});
        emit StatusNotifierItemRegistered(service_);
    }
    // Nothing to record, because hostRegistered() answers true from the start.
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection bus_;
    QStringList items_;
    QString service_;
    QString path_;
};

// logind's manager object: only the signal the application listens to.
class Login1Manager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
signals:
    // Driver emits this from outside, which works because Qt signals are public. Exporting the
    // object with its signals is what carries the emission onto the system bus.
    void PrepareForSleep(bool start);
};

// NetworkManager's state as Qt's reachability backend reads it.
class NetworkManagerState final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection READ primaryConnection)
    Q_PROPERTY(bool NetworkingEnabled READ networkingEnabled)
    Q_PROPERTY(bool ConnectivityCheckAvailable READ connectivityCheckAvailable)
    Q_PROPERTY(QString Version READ version)
public:
    explicit NetworkManagerState(QDBusConnection bus) : bus_(bus) {}

    static constexpr uint connectedGlobal = 70;
    static constexpr uint disconnected = 20;

    uint state() const { return online_ ? connectedGlobal : disconnected; }
    // In NetworkManager's numbering 4 is full connectivity and 1 is none. It follows the same flag
    // as state(), so the two cannot contradict each other.
    uint connectivity() const { return online_ ? 4 : 1; }
    // An object path on D-Bus may not be empty, so "/" is the customary way to say that there is
    // no primary connection.
    QDBusObjectPath primaryConnection() const {
        return QDBusObjectPath(online_ ? QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/1")
                                       : QStringLiteral("/"));
    }
    bool networkingEnabled() const { return true; }
    bool connectivityCheckAvailable() const { return true; }
    QString version() const { return QStringLiteral("1.42.0"); }

    // Changes the state and announces it. The flag must be set before the map is built, since the
    // three getters used there derive their values from it. Setting the same state again still
    // sends every signal.
    void setOnline(bool online) {
        online_ = online;
        const QVariantMap changed{
            {QStringLiteral("State"), state()},
            {QStringLiteral("Connectivity"), connectivity()},
            {QStringLiteral("PrimaryConnection"), QVariant::fromValue(primaryConnection())}};
        const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
        // The same change is announced in three forms: the standard property signal,
        // NetworkManager's own PropertiesChanged and StateChanged. A listener to any one of them
        // notices it.
        QDBusMessage standard = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        // The standard signal carries the interface name, the changed values and a list of
        // properties that were invalidated without a value; that last list is empty here but has
        // to be present.
        standard << QStringLiteral("org.freedesktop.NetworkManager") << changed << QStringList();
        bus_.send(standard);
        QDBusMessage legacy = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("PropertiesChanged"));
        legacy << changed;
        bus_.send(legacy);
        QDBusMessage stateChanged = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"));
        stateChanged << state();
        bus_.send(stateChanged);
    }

private:
    QDBusConnection bus_;
    // Online from the start, so an application that reads the state before any command sees 70 and
    // full connectivity.
    bool online_ = true;
};

namespace {

// One node of a com.canonical.dbusmenu layout: the item's id, its properties such as "label", and
// its submenu. The root node has id 0.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

// Reads the fields in wire order: id, property map, then an array of children. Each child travels
// inside a variant, so it is unwrapped first and then cast, which comes back to this operator for
// the next level of the tree.
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout) {
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        layout.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType() in main() requires an operator for each direction, so this one has to
// exist for the type to be registered.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout&) {
    return argument;  // only ever read
}

// Drops the mnemonic markers of dbusmenu ("_") and Qt ("&"), so "_Quit" compares as "Quit". All
// such characters go, and the label given in a command is not treated this way: it must be written
// without them.
QString plainLabel(QString label) {
    return label.remove('_').remove('&');
}

// Searches depth first: an item's submenu is searched before its next sibling, and the first match
// wins. Labels passed on the way are collected in seen, for the message when nothing matches;
// items without a label, such as separators, are left out of it. The label of the node passed in
// is not compared.
std::optional<int> findItem(const DBusMenuLayout& layout, const QString& label, QStringList& seen) {
    for (const auto& child : layout.children) {
        const QString text = plainLabel(child.properties.value(QStringLiteral("label")).toString());
        if (!text.isEmpty()) seen.append(text);
        if (text == label) return child.id;
        if (auto found = findItem(child, label, seen)) return found;
    }
    return std::nullopt;
}

// One size of the tray icon as StatusNotifierItem sends it: width, height and the pixel bytes,
// four for each pixel.
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& icon) {
    argument.beginStructure();
    argument >> icon.width >> icon.height >> icon.bytes;
    argument.endStructure();
    return argument;
}

// Present for the same reason as the menu layout's writing operator: registration needs both
// directions.
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap&) {
    return argument;
}

}  // namespace

// Has to stand at global scope, because the macro specialises a Qt template; hence the anonymous
// namespace is closed just before it.
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(IconPixmap)

class Driver final : public QObject {
    Q_OBJECT
public:
    // Keeps references only, so the four objects must outlive the driver; main() declares them
    // before it.
    Driver(NotificationServer& notifications, TrayWatcher& tray, Login1Manager& login,
           NetworkManagerState& network)
        : notifications_(notifications), tray_(tray), login_(login), network_(network) {
        // Watching standard input through the event loop lets commands and incoming D-Bus calls be
        // served on one thread, without either blocking the other while idle.
        input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input_, &QSocketNotifier::activated, this, &Driver::readCommand);
    }

private slots:
    // Reads once per activation, because the notifier only promises that one read will not block.
    // Input can be cut anywhere: "sle" runs nothing and waits in pending_, and a following
    // "ep\nwake\n" then runs sleep and wake in turn.
    void readCommand() {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of input, so the helper ends when the test closes the pipe or dies; a
        // read error ends it the same way. An unfinished line left in pending_ is not run.
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending_.append(buffer, static_cast<int>(count));
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            // Decoded only once the line is complete, so a multi-byte UTF-8 character split
            // between two reads stays intact.
            const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
            pending_.remove(0, end + 1);
            if (!line.isEmpty()) run(line);
        }
    }

private:
    // Splits off the first word and runs the command; every path gives exactly one answer, so a
    // caller can pair answers with commands by order. The rest keeps its spaces: "menu Open
    // window" yields command "menu" and label "Open window".
    void run(const QString& line) {
        const QString command = line.section(' ', 0, 0);
        const QString rest = line.section(' ', 1);
        if (command == "sleep" || command == "wake") {
            // As with logind, true announces the coming sleep and false the return from it.
            emit login_.PrepareForSleep(command == "sleep");
            answer(command, true);
        } else if (command == "offline" || command == "online") {
            network_.setOnline(command == "online");
            answer(command, true);
        } else if (command == "activate") {
            // Not awaited: the application may be busy, and this process
            // must keep answering meanwhile. The caller watches for the popover.
            QDBusMessage activate = QDBusMessage::createMethodCall(
                tray_.itemService(), tray_.itemPath(), QStringLiteral("org.kde.StatusNotifierItem"),
                QStringLiteral("Activate"));
            // Activate takes the screen position of the click as two ints; both have to be sent to
            // match its signature.
            activate << 0 << 0;
            // Here ok means that the message was queued for sending, not that the application has
            // acted on the click.
            answer(command, QDBusConnection::sessionBus().send(activate));
        } else if (command == "menu") {
            clickMenu(rest);
        } else if (command == "invoke") {
            // "invoke 3 default" answers notification 3 with the action key "default".
            notifications_.invoke(rest.section(' ', 0, 0).toUInt(), rest.section(' ', 1));
            answer(command, true);
        } else if (command == "screenshot") {
            QScreen* screen = QGuiApplication::primaryScreen();
            // Window 0 stands for the whole screen. Without a screen the condition stops before
            // grabbing and the answer is ok false.
            const bool saved = screen && screen->grabWindow(0).save(rest, "PNG");
            answer(command, saved, rest);
        } else if (command == "tray") {
            saveTrayIcon(rest);
        } else if (command == "read-setting") {
            // The application's own store: organization and application "Tolvik".
            QSettings settings(QStringLiteral("Tolvik"), QStringLiteral("Tolvik"));
            const QVariant value = settings.value(rest);
            // ok tells whether the key exists at all, which separates an unset key from one
            // holding an empty text.
            answer(command, value.isValid(), QString::fromUtf8(value.toByteArray()));
        } else if (command == "write-setting") {
            QSettings settings(QStringLiteral("Tolvik"), QStringLiteral("Tolvik"));
            // The value is stored as text whatever it looks like: "write-setting interval 30"
            // stores the string "30".
            settings.setValue(rest.section(' ', 0, 0), rest.section(' ', 1));
            // Writes to disk now instead of at some later pass of the event loop, so the status
            // below covers the write and the application can read the value as soon as the answer
            // is out.
            settings.sync();
            answer(command, settings.status() == QSettings::NoError);
        } else if (command == "quit") {
            answer(command, true);
            QCoreApplication::quit();
        } else {
            answer(command, false, QStringLiteral("unknown command"));
        }
    }

    // Asks the tray item where its menu lives. If there is no item or no such property, the failed
    // read converts to an empty path, which clickMenu() reports as "no menu".
    QString menuPath() const {
        QDBusInterface item(tray_.itemService(), tray_.itemPath(),
                            QStringLiteral("org.kde.StatusNotifierItem"));
        return item.property("Menu").value<QDBusObjectPath>().path();
    }

    // Finds the item by label in a freshly fetched layout and sends it a click. AboutToShow must
    // come before GetLayout, or the layout could lack entries that are only built on showing.
    void clickMenu(const QString& label) {
        const QString path = menuPath();
        if (path.isEmpty()) return answer(QStringLiteral("menu"), false, QStringLiteral("no menu"));
        QDBusInterface menu(tray_.itemService(), path, QStringLiteral("com.canonical.dbusmenu"));
        // The application builds its menu when it is about to show.
        menu.call(QStringLiteral("AboutToShow"), 0);
        // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for
        // all properties. The reply holds a revision number first and the layout second, hence the
        // check for two arguments and the use of index 1.
        QDBusMessage reply = menu.call(QStringLiteral("GetLayout"), 0, -1, QStringList());
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().size() < 2)
            return answer(QStringLiteral("menu"), false, reply.errorMessage());
        const auto layout = qdbus_cast<DBusMenuLayout>(reply.arguments().at(1));
        QStringList seen;
        const auto id = findItem(layout, label, seen);
        if (!id)
            return answer(QStringLiteral("menu"), false,
                          QStringLiteral("not found among: ") + seen.join(", "));
        QDBusMessage clicked = QDBusMessage::createMethodCall(
            tray_.itemService(), path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        // Event takes the item id, the event name, a variant with extra data and an unsigned
        // timestamp. The QDBusVariant wrapper keeps the third argument a variant on the wire; a
        // bare string would change the signature.
        clicked << *id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
        answer(QStringLiteral("menu"), QDBusConnection::sessionBus().send(clicked));
    }

    // Fetches the icon's pixmaps from the tray item, picks the widest and writes it as a PNG, so a
    // test sees the picture that was really sent over the bus.
    void saveTrayIcon(const QString& file) {
        QDBusMessage get = QDBusMessage::createMethodCall(tray_.itemService(), tray_.itemPath(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
        QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
            return answer(QStringLiteral("tray"), false, reply.errorMessage());
        // Get returns its value in a variant, and QtDBus leaves the array of structures inside it
        // undecoded; both layers are removed before the list can be read.
        const QDBusArgument argument =
            reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QList<IconPixmap> pixmaps;
        argument >> pixmaps;
        const IconPixmap* largest = nullptr;
        for (const auto& pixmap : pixmaps) {
            // Strictly greater, so among equal widths the first one is kept.
            if (!largest || pixmap.width > largest->width) largest = &pixmap;
        }
        // The loop below reads four bytes for each pixel, so a shorter buffer has to be refused: a
        // 22 by 22 icon needs 1936 bytes.
        if (!largest || largest->bytes.size() < largest->width * largest->height * 4)
            return answer(QStringLiteral("tray"), false, QStringLiteral("no icon"));
        // ARGB32 in network byte order.
        QImage image(largest->width, largest->height, QImage::Format_ARGB32);
        const auto* bytes = reinterpret_cast<const uchar*>(largest->bytes.constData());
        for (int y = 0; y < largest->height; ++y) {
            for (int x = 0; x < largest->width; ++x) {
                // With a width of 22, the pixel at x 1, y 2 starts at byte 4 * (2 * 22 + 1) = 180.
                // Its bytes are alpha, red, green, blue; composing the colour byte by byte gives
                // the same result on any host byte order.
                const uchar* p = bytes + 4 * (y * largest->width + x);
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        answer(QStringLiteral("tray"), image.save(file, "PNG"), file);
    }

    NotificationServer& notifications_;
    TrayWatcher& tray_;
    Login1Manager& login_;
    NetworkManagerState& network_;
    QSocketNotifier* input_ = nullptr;
    // Input received but not yet run. Between activations it holds at most the start of one line,
    // without a newline.
    QByteArray pending_;
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<IconPixmap>();
    // The list needs its own registration; registering the element type does not cover it.
    qDBusRegisterMetaType<QList<IconPixmap>>();

    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();
    if (!session.isConnected() || !system.isConnected()) {
        std::fputs("desktop helper: the session and system buses are needed\n", stderr);
        return 2;
    }
    // The classes do not mark their members as scriptable, so these flags are what makes them
    // visible: slots become methods, emitted signals are relayed, and properties can be read.
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                          QDBusConnection::ExportAllProperties;

    NotificationServer notifications(session);
    TrayWatcher tray(session);
    Login1Manager login;
    NetworkManagerState network(system);
    // Each object is registered before its bus name, so a client that sees the name appear finds
    // the object already there. The chain stops at the first failure, for instance when another
    // process owns one of the names.
    const bool registered =
        session.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, exported) &&
        session.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
        session.registerObject(QStringLiteral("/StatusNotifierWatcher"), &tray, exported) &&
        session.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
        system.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, exported) &&
        system.registerService(QStringLiteral("org.freedesktop.login1")) &&
        system.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &network, exported) &&
        system.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
    if (!registered) {
        std::fputs("desktop helper: could not take the bus names\n", stderr);
        return 2;
    }

    Driver driver(notifications, tray, login, network);
    // Sent only after all names are taken, so a test that waits for it can start the application
    // knowing the services exist. Commands written earlier stay in the pipe until the event loop
    // runs.
    emitLine({{"event", "ready"}});
    return app.exec();
}

#include "desktop_helper.moc"
