// The frontmost application and the facts of its focused field, read from a real window of
// widgets (Tests/Helpers/AccessibleWindows) through the X server and the AT-SPI bus.
#include "Platform/ApplicationId.h"
#include "Platform/BrowserURLReader.h"
#include "Platform/SecureFieldCheck.h"
#include "Platform/WorkspaceFrontmostApp.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Support/AccessibleWindowsProcess.h"
#include "Support/Eventually.h"
#include "Support/OutsidePrograms.h"
#include "Tessel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

class FrontmostApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(widgets.ready());
        ASSERT_TRUE(eventually([&] {
            const auto window = activeWindow.current();
            return window && window->pid == widgets.pid();
        })) << "the window of widgets never became active";
        // The application appears on the accessibility desktop.
        ASSERT_TRUE(focus("line", [](const Destination &d) { return d.focusTakesText == true; }));
    }

    // Focuses a widget and waits until the destination shows it.
    template<typename F> bool focus(const QString &widget, F shown)
    {
        return widgets.send(QStringLiteral("focus ") + widget)
            && eventually([&] { return shown(app.destination()); });
    }

    AccessibleWindowsProcess widgets;
    X11ActiveWindow activeWindow;
    WorkspaceFrontmostApp app;
};

TEST_F(FrontmostApp, IdComesFromTheWindowClassOrTheDesktopFileThatNamesIt)
{
    const auto window = activeWindow.current();
    ASSERT_TRUE(window);
    ASSERT_FALSE(window->className.isEmpty());
    // The inherited launch variables name another process, so the class decides.
    EXPECT_EQ(app.frontmostBundleIdentifier(), window->className);
    EXPECT_EQ(app.destination().bundleIdentifier, window->className);

    const QString folder
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications";
    ASSERT_TRUE(QDir().mkpath(folder + "/org"));
    QFile entry(folder + "/org/parlo-TestWidgets.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Widgets\nExec=true\nStartupWMClass="
                + window->className.toUtf8() + "\n");
    entry.close();
    EXPECT_EQ(app.frontmostBundleIdentifier(), QStringLiteral("org-parlo-TestWidgets"));
    entry.remove();
    // The inserter's look-up right after the controller's, as within one insertion, takes the
    // id just found; a look-up of its own names the window afresh.
    EXPECT_EQ(app.focusTarget().applicationId, QStringLiteral("org-parlo-TestWidgets"));
    EXPECT_EQ(app.frontmostBundleIdentifier(), window->className);
}

TEST_F(FrontmostApp, LaunchedDesktopFileCountsOnlyForTheLaunchedProcess)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                       QStringLiteral("/usr/share/applications/org.example.Launched.desktop"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec env GIO_LAUNCHED_DESKTOP_FILE_PID=$$ sleep 5")});
    ASSERT_TRUE(child.waitForStarted(5000));
    // The variable names the process once env has replaced the shell.
    EXPECT_TRUE(eventually([&] {
        return ApplicationId::fromLaunchEnvironment(child.processId())
            == QStringLiteral("org.example.Launched");
    }));
    EXPECT_EQ(ApplicationId::fromLaunchEnvironment(widgets.pid()), std::nullopt);
    EXPECT_EQ(ApplicationId::fromFlatpak(widgets.pid()), std::nullopt);
    child.kill();
    child.waitForFinished(3000);
}

TEST_F(FrontmostApp, LineEditCountsUtf16UnitsAcrossCharactersOutsideTheBmp)
{
    const QString text = QStringLiteral("ab \U0001D465\U0001D466 cd");
    ASSERT_TRUE(widgets.send(QStringLiteral("set line ") + text));
    ASSERT_TRUE(widgets.send(QStringLiteral("caret line 10")));
    ASSERT_TRUE(eventually([&] { return app.destination().textBeforeCursor == text; }));

    const Destination destination = app.destination();
    EXPECT_EQ(destination.focusTakesText, true);
    EXPECT_EQ(destination.selectedText, std::nullopt);
    EXPECT_EQ(destination.url, std::nullopt);
    EXPECT_FALSE(destination.inMathQuillField);
    const qint32 pid = qint32(widgets.pid());
    EXPECT_EQ(BrowserURLReader::textBeforeCursor(pid, 5), QStringLiteral("\U0001D466 cd"));
    EXPECT_EQ(BrowserURLReader::textBeforeCursor(pid, 4), QStringLiteral(" cd"));

    ASSERT_TRUE(widgets.send(QStringLiteral("select line 3 7")));
    ASSERT_TRUE(eventually([&] {
        return BrowserURLReader::selectedText(pid) == QStringLiteral("\U0001D465\U0001D466");
    }));
    // The caret sits at the end of the selection; what comes before is what stands before the
    // selected words, which a result replaces.
    EXPECT_EQ(BrowserURLReader::textBeforeCursor(pid, 64), QStringLiteral("ab "));

    ASSERT_TRUE(widgets.send(QStringLiteral("caret line 0")));
    EXPECT_TRUE(
        eventually([&] { return BrowserURLReader::textBeforeCursor(pid, 64) == QString(); }));
    EXPECT_EQ(SecureFieldCheck::focusIsSecureField(0.15f), false);
}

TEST_F(FrontmostApp, TextEditGivesItsSelectionAndTheTextBeforeIt)
{
    ASSERT_TRUE(focus("text", [](const Destination &d) { return d.focusTakesText == true; }));
    ASSERT_TRUE(widgets.send(QStringLiteral("set text first line\\nsecond \U0001F600 line")));
    // "second 😀" selected, caret after it.
    ASSERT_TRUE(widgets.send(QStringLiteral("select text 11 20")));
    ASSERT_TRUE(eventually(
        [&] { return app.destination().selectedText == QStringLiteral("second \U0001F600"); }));
    const Destination destination = app.destination();
    EXPECT_EQ(destination.textBeforeCursor, QStringLiteral("first line\n"));
    EXPECT_EQ(destination.focusTakesText, true);
    EXPECT_FALSE(destination.selectionUnreadable);
    // Nothing selected is known too.
    ASSERT_TRUE(widgets.send(QStringLiteral("select text 3 3")));
    ASSERT_TRUE(eventually([&] { return !app.destination().selectedText; }));
    EXPECT_FALSE(app.destination().selectionUnreadable);
}

TEST_F(FrontmostApp, PasswordFieldIsSecureAndButtonTakesNoText)
{
    ASSERT_TRUE(focus("password", [&](const Destination &) {
        return SecureFieldCheck::focusIsSecureField(0.15f) == true;
    }));
    ASSERT_TRUE(focus("button", [](const Destination &d) { return d.focusTakesText == false; }));
    EXPECT_EQ(SecureFieldCheck::focusIsSecureField(0.15f), false);
    EXPECT_EQ(app.destination().textBeforeCursor, std::nullopt);
    // A button shows no text: what is selected there cannot be told.
    EXPECT_TRUE(app.destination().selectionUnreadable);
}

TEST(FrontmostAppWithoutWindow, NoAccessibleApplicationGivesEmptyFacts)
{
    // A process that has no accessible application: every reader answers nothing.
    const qint32 pid = qint32(QCoreApplication::applicationPid());
    EXPECT_EQ(BrowserURLReader::url(pid, QStringLiteral("firefox")), std::nullopt);
    EXPECT_EQ(BrowserURLReader::selectedText(pid), std::nullopt);
    EXPECT_EQ(BrowserURLReader::textBeforeCursor(pid, 64), std::nullopt);
    EXPECT_FALSE(BrowserURLReader::focusIsInMathQuill(pid));
    EXPECT_EQ(BrowserURLReader::focusTakesText(pid, QStringLiteral("org.gnome.Nautilus")), false);
}

} // namespace

// Debian's xterm resolves to its desktop id through StartupWMClass, is taken for a terminal by
// that id and its class, and takes text although it has no accessibility tree.
TEST(FrontmostTerminal, DebiansXtermIsATerminalThatTakesText)
{
    ASSERT_TRUE(OutsidePrograms::installed(QStringLiteral("xterm")));
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("cat")});
    ASSERT_TRUE(xterm.waitForStarted(5000));
    X11ActiveWindow activeWindow;
    const bool shown = eventually([&] {
        const auto window = activeWindow.current();
        return window && window->pid == xterm.processId();
    });
    WorkspaceFrontmostApp app;
    const FocusTarget target = app.focusTarget();
    const Destination destination = app.destination();
    xterm.kill();
    xterm.waitForFinished(3000);
    ASSERT_TRUE(shown) << "the xterm window never became active";

    EXPECT_TRUE(Terminals::isTerminal(target));
    EXPECT_EQ(Terminals::pasteChord(target), PasteChord::shiftInsert);
    EXPECT_TRUE(target.windowClasses.contains(QStringLiteral("XTerm")));
    EXPECT_EQ(destination.bundleIdentifier, QStringLiteral("debian-xterm"));
    EXPECT_EQ(destination.focusTakesText, true);
}

// One of our own windows with the focus (setup's practice box, a settings field) is Parlo's:
// neither the window below it nor a dock stands in for it, and its password field is known as
// one without asking ourselves over AT-SPI.
TEST(FrontmostOwnWindow, OurActiveWindowIsParloAndItsPasswordFieldIsSecure)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Set up Parlo"));
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    layout->addWidget(password);
    window.resize(320, 120);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    X11ActiveWindow activeWindow;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto current = activeWindow.current();
            return current && current->pid == QCoreApplication::applicationPid();
        },
        5000))
        << "our own window is not taken for the active one";
    WorkspaceFrontmostApp app;
    EXPECT_EQ(app.frontmostBundleIdentifier(), Tessel::bundleIdentifier);
    EXPECT_FALSE(Terminals::isTerminal(app.focusTarget()));

    // Windows of earlier tests may take a moment to go.
    field->setFocus();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return SecureFieldCheck::focusIsSecureField(0.15f) == false; }, 5000));
    password->setFocus();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return SecureFieldCheck::focusIsSecureField(0.15f) == true; }, 5000));
}
