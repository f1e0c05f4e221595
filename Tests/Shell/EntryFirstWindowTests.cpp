/*
 * Checks which window opens at launch and on which page setup would start, given what is finished,
 * permitted and asked for. Each table row feeds the same facts to firstWindow and setupStartPage,
 * which have to agree on what is missing. A last test pins the numbering of the onboarding pages.
 */
#include "Shell/FirstWindow.h"

#include <gtest/gtest.h>

namespace {

// Lives in the unnamed namespace, so it can't clash with the struct of the same name in the
// command line tests.
struct Case
{
    const char *name;
    LaunchFacts facts;
    FirstWindow window;
    OnboardingPage page;
};

// finished, accessibility, hotkeys, microphone, "--show-onboarding", log-in launch
LaunchFacts facts(bool done, bool ax, bool keys, bool mic, bool flag, bool login)
{
    // Filled by position from six bools, so a swapped pair would still compile and quietly change
    // what the cases mean.
    return {done, ax, keys, mic, flag, login};
}

class EntryFirstWindow : public ::testing::TestWithParam<Case>
{ };

TEST_P(EntryFirstWindow, ChoosesTheWindowAndStartPage)
{
    const Case &c = GetParam();
    EXPECT_EQ(firstWindow(c.facts), c.window) << c.name;
    // The page is checked even when no setup window opens; it is then welcome.
    EXPECT_EQ(setupStartPage(c.facts), c.page) << c.name;
}

// A log-in launch stays quiet only when nothing is missing: without the microphone it still opens
// setup. Unfinished setup starts at welcome whatever else is missing; once finished, it starts at
// the missing step, microphone first. Hotkeys that don't run lead to the accessibility page.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFirstWindow,
    ::testing::Values(Case {"complete", facts(1, 1, 1, 1, 0, 0), FirstWindow::home,
                            OnboardingPage::welcome},
                      Case {"complete at login", facts(1, 1, 1, 1, 0, 1), FirstWindow::none,
                            OnboardingPage::welcome},
                      Case {"login without microphone", facts(1, 1, 1, 0, 0, 1), FirstWindow::setup,
                            OnboardingPage::microphone},
                      Case {"onboarding flag with everything", facts(1, 1, 1, 1, 1, 0),
                            FirstWindow::setup, OnboardingPage::welcome},
                      Case {"onboarding flag at login", facts(1, 1, 1, 1, 1, 1), FirstWindow::setup,
                            OnboardingPage::welcome},
                      Case {"hotkeys not running", facts(1, 1, 0, 1, 0, 0), FirstWindow::setup,
                            OnboardingPage::accessibility},
                      Case {"no accessibility", facts(1, 0, 0, 1, 0, 0), FirstWindow::setup,
                            OnboardingPage::accessibility},
                      Case {"microphone comes before accessibility", facts(1, 0, 0, 0, 0, 0),
                            FirstWindow::setup, OnboardingPage::microphone},
                      Case {"never finished", facts(0, 1, 1, 1, 0, 0), FirstWindow::setup,
                            OnboardingPage::welcome},
                      Case {"fresh install", facts(0, 0, 0, 0, 0, 0), FirstWindow::setup,
                            OnboardingPage::welcome}),
    [](const auto &info) {
        // Spaces are not allowed in GoogleTest parameter names.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

TEST(EntryOnboardingPage, RawValuesFollowThePageOrder)
{
    const auto pages = allCases<OnboardingPage>();
    // Must hold before front() and back() are used; nine pages numbered from 0 end at 8.
    ASSERT_EQ(pages.size(), 9u);
    EXPECT_EQ(int(pages.front()), 0);
    EXPECT_EQ(int(pages.back()), 8);
    EXPECT_EQ(rawValue(OnboardingPage::tryIt), QStringLiteral("tryIt"));
}

} // namespace
