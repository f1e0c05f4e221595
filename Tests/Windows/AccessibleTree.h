#pragma once

// A client of the headless desktop's accessibility bus in the test process itself: the elements
// of this process's tree with their roles, names and states, as a screen reader reads them.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QtTest/QTest>

#include <atspi/atspi-constants.h>

namespace AccessibleTree {

constexpr int waitMs = 10000;

// One element of the tree as AT-SPI gives it.
struct Node
{
    QString path;
    uint role = 0;
    QString name;
    QList<uint> states;
    QList<int> ancestorsRoles;
    QStringList ancestorsNames;

    // `state` is one of AT-SPI's state numbers (AtspiStateType).
    bool has(int state) const
    {
        const int word = state / 32;
        return word < states.size() && (states[word] >> (state % 32)) & 1u;
    }
};

// A client of the accessibility bus in this very process: its calls are answered by Qt's bridge
// on the same thread, so each waits while the event loop runs.
class TreeReader
{
public:
    TreeReader()
        : m_bus(QDBusConnection::connectToBus(address(), QStringLiteral("tree-reader"))) { }
    ~TreeReader() { QDBusConnection::disconnectFromBus(QStringLiteral("tree-reader")); }

    bool connected() const { return m_bus.isConnected(); }

    // The bus name under which this process shows its tree; empty when it is not registered.
    QString ourName()
    {
        for (const auto &[name, path] :
             children(QStringLiteral("org.a11y.atspi.Registry"),
                      QStringLiteral("/org/a11y/atspi/accessible/root"))) {
            const QDBusMessage reply
                = call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"))
                       << name);
            if (!reply.arguments().isEmpty()
                && reply.arguments().first().toUInt() == QCoreApplication::applicationPid())
                return name;
        }
        return {};
    }

    // The same, waited for as long as the bridge takes to register.
    QString waitForOurName()
    {
        QString name;
        const bool registered = QTest::qWaitFor(
            [&] {
                name = ourName();
                return !name.isEmpty();
            },
            waitMs);
        return registered ? name : QString();
    }

    // The element at `path` of the application `name`: its role, name and states.
    Node node(const QString &name, const QString &path)
    {
        Node node;
        node.path = path;
        node.role = ask(name, path, QStringLiteral("GetRole")).toUInt();
        node.name = property(name, path, QStringLiteral("Name")).toString();
        node.states = states(name, path);
        return node;
    }

    // Every element under the application's root, at most `limit`.
    QList<Node> tree(const QString &name, int limit = 3000)
    {
        QList<Node> nodes;
        Node root;
        root.path = QStringLiteral("/org/a11y/atspi/accessible/root");
        QList<Node> queue {root};
        while (!queue.isEmpty() && nodes.size() < limit) {
            Node node = queue.takeFirst();
            const Node read = this->node(name, node.path);
            node.role = read.role;
            node.name = read.name;
            node.states = read.states;
            for (const auto &[childName, childPath] : children(name, node.path)) {
                if (childName != name)
                    continue;
                Node child;
                child.path = childPath;
                child.ancestorsRoles = node.ancestorsRoles;
                child.ancestorsRoles << int(node.role);
                child.ancestorsNames = node.ancestorsNames;
                child.ancestorsNames << node.name;
                queue << child;
            }
            nodes << node;
        }
        return nodes;
    }

private:
    static QString address()
    {
        QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                           QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> reply = bus.call(QStringLiteral("GetAddress"));
        return reply.isValid() ? reply.value() : QString();
    }

    QDBusMessage call(const QDBusMessage &message)
    {
        QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, waitMs));
        (void)QTest::qWaitFor([&] { return watcher.isFinished(); }, waitMs);
        return watcher.reply();
    }

    QVariant ask(const QString &name, const QString &path, const QString &method)
    {
        const QDBusMessage reply = call(QDBusMessage::createMethodCall(
            name, path, QStringLiteral("org.a11y.atspi.Accessible"), method));
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first();
    }

    QVariant property(const QString &name, const QString &path, const QString &property)
    {
        const QDBusMessage reply
            = call(QDBusMessage::createMethodCall(name, path,
                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"))
                   << QStringLiteral("org.a11y.atspi.Accessible") << property);
        if (reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QList<uint> states(const QString &name, const QString &path)
    {
        QList<uint> words;
        const QVariant value = ask(name, path, QStringLiteral("GetState"));
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            uint word = 0;
            argument >> word;
            words << word;
        }
        argument.endArray();
        return words;
    }

    QList<std::pair<QString, QString>> children(const QString &name, const QString &path)
    {
        QList<std::pair<QString, QString>> found;
        const QVariant value = ask(name, path, QStringLiteral("GetChildren"));
        if (!value.canConvert<QDBusArgument>())
            return found;
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString child;
            QDBusObjectPath childPath;
            argument.beginStructure();
            argument >> child >> childPath;
            argument.endStructure();
            found.append({child, childPath.path()});
        }
        argument.endArray();
        return found;
    }

    QDBusConnection m_bus;
};

// The elements among `nodes` that report the focus, by role and name.
inline QStringList focusedNames(const QList<Node> &nodes)
{
    QStringList names;
    for (const Node &node : nodes)
        if (node.has(ATSPI_STATE_FOCUSED))
            names << QStringLiteral("%1 “%2”").arg(node.role).arg(node.name);
    return names;
}

} // namespace AccessibleTree
