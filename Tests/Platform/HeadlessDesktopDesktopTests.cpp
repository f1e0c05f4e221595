// Smoke tests of the headless desktop the desktop tests run in: one per service.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// What one finished child process left behind. The defaults double as the failure result: a
// program that never started or ran too long leaves exitCode at -1, so checks against 0 fail
// without a separate error flag.
struct ProcessResult
{
    int exitCode = -1;
    QString output;
};

// Runs a program to its end and blocks the test meanwhile. Only standard output is returned; what
// the program writes to standard error is not part of the result.
ProcessResult run(const QString &program, const QStringList &arguments,
                  const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Signals end of input once the pending bytes are written. A program that reads standard input
    // to its end would otherwise wait until the timeout below.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) {
        process.kill();
        // Killing is asynchronous, so wait again: the process should have ended before its
        // QProcess is destroyed.
        process.waitForFinished();
        return {};
    }
    // An exit code means nothing after a crash, so a crash is reported as -1 too.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

} // namespace

TEST(HeadlessDesktop, DisplayIsAnXServerWithAWindowManager)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    Display *display = XOpenDisplay(nullptr);
    // Fatal, because the macros below dereference the display.
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    EXPECT_EQ(DisplayWidth(display, screen), 1280);
    EXPECT_EQ(DisplayHeight(display, screen), 1024);
    EXPECT_EQ(DefaultDepth(display, screen), 24);

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // A window manager following the EWMH convention stores a window id in this root window
    // property. Reading one item from offset 0 gives a count of 1 when it is set; without the
    // property the count stays 0.
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                       &format, &count, &remaining, &data);
    EXPECT_EQ(count, 1u);
    if (data)
        XFree(data);
    XCloseDisplay(display);
}

TEST(HeadlessDesktop, KeyringStoresAndReadsBackASecret)
{
    // A fresh account for each run keeps the lookup from matching an item stored by an earlier
    // one.
    const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray secret = "s3cret " + account.toUtf8();
    const QStringList attributes {QStringLiteral("service"), QStringLiteral("parlo-smoke-test"),
                                  QStringLiteral("account"), account};

    // The secret goes in through standard input, while the attributes are alternating names and
    // values that lookup and clear must repeat exactly.
    EXPECT_EQ(run(QStringLiteral("secret-tool"),
                  QStringList {QStringLiteral("store"), QStringLiteral("--label=smoke test")}
                      + attributes,
                  secret)
                  .exitCode,
              0);
    const ProcessResult lookup
        = run(QStringLiteral("secret-tool"), QStringList {QStringLiteral("lookup")} + attributes);
    EXPECT_EQ(lookup.exitCode, 0);
    EXPECT_EQ(lookup.output, QString::fromUtf8(secret));
    // The checks above are non-fatal, so the item is cleared even when the lookup went wrong.
    EXPECT_EQ(run(QStringLiteral("secret-tool"), QStringList {QStringLiteral("clear")} + attributes)
                  .exitCode,
              0);
}

TEST(HeadlessDesktop, SoundServerOffersTheVirtualDevices)
{
    const ProcessResult sources
        = run(QStringLiteral("pactl"),
              {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    ASSERT_EQ(sources.exitCode, 0);
    // The last name is the monitor source that the sound server derives from the parlo_speaker
    // sink.
    for (const char *name : {"parlo_microphone", "parlo_pipe", "parlo_speaker.monitor"})
        EXPECT_TRUE(sources.output.contains(QLatin1String(name))) << name;

    const ProcessResult source
        = run(QStringLiteral("pactl"), {QStringLiteral("get-default-source")});
    EXPECT_EQ(source.output.trimmed(), QStringLiteral("parlo_microphone"));
    const ProcessResult sink = run(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
    EXPECT_EQ(sink.output.trimmed(), QStringLiteral("parlo_speaker"));
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("PARLO_TEST_PIPE_SOURCE"));
}

TEST(HeadlessDesktop, AccessibilityRegistryAnswers)
{
    QDBusInterface status(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                          QStringLiteral("org.a11y.Status"));
    ASSERT_TRUE(status.isValid());
    EXPECT_TRUE(status.property("IsEnabled").toBool());

    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Bus"));
    // Accessibility traffic runs on a bus of its own; the session bus only hands out its address.
    const QDBusReply<QString> address = bus.call(QStringLiteral("GetAddress"));
    ASSERT_TRUE(address.isValid()) << address.error().message().toStdString();

    {
        QDBusConnection a11y
            = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y-smoke"));
        ASSERT_TRUE(a11y.isConnected());
        QDBusInterface root(QStringLiteral("org.a11y.atspi.Registry"),
                            QStringLiteral("/org/a11y/atspi/accessible/root"),
                            QStringLiteral("org.freedesktop.DBus.Properties"), a11y);
        // Properties.Get wraps its answer in a D-Bus variant, hence the two unwrapping steps
        // below.
        const QDBusReply<QDBusVariant> count
            = root.call(QStringLiteral("Get"), QStringLiteral("org.a11y.atspi.Accessible"),
                        QStringLiteral("ChildCount"));
        ASSERT_TRUE(count.isValid()) << count.error().message().toStdString();
        EXPECT_GE(count.value().variant().toInt(), 0);
    }
    // The connection is registered under its name until this call. The block above ends first so
    // that the interface and connection objects using it are gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("a11y-smoke"));
}
