// The destination and page-address look-ups against a real Chromium whose page never holds
// still: its text area is replaced many times a second, it navigates to a new page, and it opens
// small windows that close again a moment later, so that the elements a search holds go away
// while it reads them. Every look-up must come back (with what it found, or nothing) and the
// process must live on. And no connection libatspi sets up on the AT-SPI thread is polled by the
// default context, which the Qt main thread runs.
#include "Platform/AtSpi/AtSpiMainContext.h"
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/BrowserURLReader.h"
#include "Platform/WorkspaceFrontmostApp.h"
#include "Support/DesktopApplication.h"
#include "Support/Eventually.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <future>
#include <iostream>

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")
#include <glib.h>
#include <gtest/gtest.h>

namespace {

// Every 40 ms the text area and the lines after it are made anew and focused; every seventh
// round a window opens and closes 30 to 150 ms later; every twelfth the page goes on to the next
// one. The title names the page.
const char *const churningPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body><div id="box"><textarea autofocus></textarea></div>
<script>
const n = Number(new URLSearchParams(location.search).get('n') || 0);
document.title = 'page ' + n;
let round = 0;
setInterval(() => {
  ++round;
  const box = document.getElementById('box');
  const area = document.createElement('textarea');
  area.value = 'round ' + round;
  box.replaceChildren(area);
  for (let i = 0; i < 30; ++i) {
    const line = document.createElement('p');
    line.textContent = 'line ' + i;
    box.appendChild(line);
  }
  area.focus();
  if (round % 7 === 0) {
    const other = window.open('about:blank', 'other' + round, 'popup,width=320,height=200');
    if (other)
      setTimeout(() => other.close(), 30 + (round % 5) * 30);
  }
  if (round === 12)
    location.replace(location.pathname + '?n=' + (n + 1));
}, 40);
</script></body></html>
)";

// The sockets the process's default GLib context polls: the context the Qt main thread runs.
std::vector<int> socketsOfTheDefaultContext()
{
    GMainContext *context = g_main_context_default();
    std::vector<int> sockets;
    if (!g_main_context_acquire(context))
        return sockets;
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint timeout = 0;
    std::vector<GPollFD> polled(64);
    const gint count
        = g_main_context_query(context, priority, &timeout, polled.data(), gint(polled.size()));
    for (gint i = 0; i < std::min<gint>(count, gint(polled.size())); ++i)
        sockets.push_back(polled[i].fd);
    g_main_context_check(context, priority, polled.data(), std::min<gint>(count, 64));
    g_main_context_release(context);
    return sockets;
}

class ChromiumLookUps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile file(folder.filePath("churn.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(churningPage);
        file.close();
        page = QUrl::fromLocalFile(file.fileName());
        chromium = std::make_unique<DesktopApplication>(
            QStringLiteral("chromium"), chromiumArguments(folder.filePath("profile"), page),
            std::chrono::seconds(30));
        ASSERT_TRUE(chromium->ready()) << "Chromium did not show its window";
        ASSERT_TRUE(eventually([&] { return chromium->title().startsWith("page "); }))
            << qPrintable(chromium->title());
    }

    // Whether `address` is one of the churning pages.
    bool isThePage(const QUrl &address) const
    {
        return address.adjusted(QUrl::RemoveQuery) == page;
    }

    QTemporaryDir folder;
    QUrl page;
    std::unique_ptr<DesktopApplication> chromium;
};

TEST_F(ChromiumLookUps, LookUpsWhileThePageAndItsWindowsChangeAllComeBack)
{
    WorkspaceFrontmostApp app;
    const auto pid = qint32(chromium->pid());
    constexpr int rounds = 120;
    int addresses = 0;
    int focused = 0;
    for (int round = 0; round < rounds; ++round) {
        // The windows that open take the keys; the page's own window gets them back now and
        // then, so that the search goes through both.
        if (round % 4 == 0)
            chromium->activate();
        // From threads of their own, as the destination look-up runs, two at once: the
        // destination and the page's address alone.
        auto destination = std::async(std::launch::async, [&app] { return app.destination(); });
        auto address = std::async(std::launch::async, [pid] {
            return BrowserURLReader::url(pid, QStringLiteral("chromium"));
        });
        const Destination found = destination.get();
        const std::optional<QUrl> read = address.get();
        ASSERT_TRUE(chromium->running()) << "round " << round;
        for (const std::optional<QUrl> &each : {found.url, read}) {
            if (!each)
                continue;
            // Only the churning page or a window's blank page can be read.
            EXPECT_TRUE(isThePage(*each) || each->toString() == QLatin1String("about:blank"))
                << qPrintable(each->toString());
            addresses += isThePage(*each) ? 1 : 0;
        }
        focused += found.focusTakesText == true ? 1 : 0;
    }
    std::cout << "[ look-ups ] " << rounds << " rounds: the page's address read " << addresses
              << " times, a field that takes text found " << focused << " times" << std::endl;
    // The searches reached the page, not only its empty start. (A field is not asked for: on a
    // busy machine every focus search may time out, and "unknown" is then the right answer.)
    EXPECT_GT(addresses, 0);
}

// libatspi's own connection to the browser is polled on the AT-SPI thread only: the default
// context belongs to the Qt main thread, which would dispatch it beside the look-ups.
TEST_F(ChromiumLookUps, TheConnectionToTheBrowserIsPolledOnlyOnTheAtSpiThread)
{
    WorkspaceFrontmostApp app;
    const qint64 pid = chromium->pid();
    const auto socketOfTheBrowser = [pid] {
        return AtSpiThread::instance().call([pid] {
            auto &atspi = AtSpiThread::instance();
            atspi.setTimeout(2);
            return atspi.connectionSocketOf(pid);
        });
    };
    ASSERT_TRUE(eventually([&] {
        app.destination();
        return socketOfTheBrowser().has_value();
    })) << "the browser never appeared on the accessibility desktop";
    // Its private connection comes with the answer to a request made at its first look-up.
    int checked = 0;
    for (int round = 0; round < 20; ++round) {
        app.destination();
        // A busy machine may let the question time out: that round tells nothing.
        const std::optional<int> socket = socketOfTheBrowser();
        if (!socket)
            continue;
        ++checked;
        const std::vector<int> polled = socketsOfTheDefaultContext();
        EXPECT_EQ(std::count(polled.begin(), polled.end(), *socket), 0)
            << "round " << round << ": socket " << *socket;
    }
    EXPECT_GT(checked, 0);
}

// A connection that libatspi would set up on the default context (as it does with each
// application's private connection, however the application was met) is polled on the AT-SPI
// thread's context when the setup is made there; made on another thread, it stays libatspi's
// own, on the default context.
TEST(AtSpiMainContext, ASetUpOnTheAtSpiThreadForTheDefaultContextStaysOffIt)
{
    ASSERT_TRUE(AtSpiMainContext::interposed()) << "libatspi's setup is not reached here";
    const auto openAndSetUp = [] {
        DBusConnection *connection = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
        if (connection) {
            dbus_connection_set_exit_on_disconnect(connection, false);
            atspi_dbus_connection_setup_with_g_main(connection, g_main_context_default());
        }
        return connection;
    };
    const auto socketOf = [](DBusConnection *connection) {
        int socket = -1;
        return connection && dbus_connection_get_socket(connection, &socket) ? socket : -1;
    };
    const auto close = [](DBusConnection *connection) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    };

    DBusConnection *onTheThread = AtSpiThread::instance().call(openAndSetUp);
    ASSERT_NE(socketOf(onTheThread), -1) << "no session bus";
    DBusConnection *elsewhere = openAndSetUp();
    ASSERT_NE(socketOf(elsewhere), -1);
    const std::vector<int> polled = socketsOfTheDefaultContext();
    EXPECT_EQ(std::count(polled.begin(), polled.end(), socketOf(onTheThread)), 0);
    EXPECT_EQ(std::count(polled.begin(), polled.end(), socketOf(elsewhere)), 1);
    AtSpiThread::instance().call([&] { close(onTheThread); });
    close(elsewhere);
}

} // namespace
