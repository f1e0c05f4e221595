// A command on the selection in an application that shows no text to accessibility (xterm, as
// Writer with its default plugin): the real focus reader says the selection cannot be read, and
// the controller types nothing over it and says why.
#include "Platform/WorkspaceFrontmostApp.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Support/ControllerFixture.h"
#include "Support/Eventually.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

class UnreadableSelection : public ControllerFixture
{
protected:
    void SetUp() override
    {
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("cat")});
        ASSERT_TRUE(xterm.waitForStarted(5000)) << "xterm is missing: scripts/install-deps adds it";
        X11ActiveWindow activeWindow;
        ASSERT_TRUE(eventually([&] {
            const auto window = activeWindow.current();
            return window && window->pid == xterm.processId();
        })) << "the xterm window never became active";
    }
    void TearDown() override
    {
        xterm.kill();
        xterm.waitForFinished(3000);
    }

    QProcess xterm;
    std::shared_ptr<WorkspaceFrontmostApp> app = std::make_shared<WorkspaceFrontmostApp>();
};

TEST_F(UnreadableSelection, TheReaderSaysSoAndACommandTypesNothing)
{
    const Destination facts = app->destination();
    EXPECT_EQ(facts.bundleIdentifier, QStringLiteral("debian-xterm"));
    EXPECT_TRUE(facts.selectionUnreadable);
    EXPECT_EQ(facts.selectedText, std::nullopt);

    // A command spoken over it, the controller looking the window up on the real reader.
    rebuild({}, app);
    dictate(QStringLiteral("Make this more formal."));

    EXPECT_EQ(state(), describe(DictationState::error(DictationController::unreadSelectionNote())));
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_TRUE(inserter->copies.isEmpty());
    EXPECT_EQ(formatter->calls, 0);
}

} // namespace
