/*
 * Exercises the settings window: who gets developer mode, which tabs that gives, and how the pages
 * look when rendered to pictures. The first test calls the static mode check on a throwaway
 * settings file. The others build views through the fixture or straight from the model, with the
 * mode either passed in or read from the stored defaults. Tabs are compared by the last word of
 * their text.
 */
#include "SettingsFixture.h"
#include "Shell/ModelParts.h"
#include "Support/TestHome.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Keeps what follows the last space of each tab's text, so "A General" would give "General"; a
// text without a space comes back whole.
QStringList tabTexts(const QTabWidget *tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i).section(QLatin1Char(' '), -1);
    return texts;
}

} // namespace

TEST(SettingsViewDeveloperMode, ReadsTheDefaultsKeyElseAlt)
{
    // Declared before the settings so that it is destroyed after them: QSettings writes pending
    // changes in its destructor and needs the folder to be there still.
    QTemporaryDir folder;
    QSettings defaults(folder.filePath(QStringLiteral("d.conf")), QSettings::IniFormat);
    EXPECT_FALSE(SettingsView::developerMode(defaults, Qt::NoModifier));
    EXPECT_TRUE(SettingsView::developerMode(defaults, Qt::AltModifier));
    // Shift, which window managers leave to the application.
    EXPECT_TRUE(SettingsView::developerMode(defaults, Qt::ShiftModifier));
    EXPECT_FALSE(SettingsView::developerMode(defaults, Qt::ControlModifier));
    // Holding a modifier must not store the mode, or the later calls would read a stored value.
    EXPECT_FALSE(defaults.contains(QStringLiteral("developerMode")));
    defaults.setValue(QStringLiteral("developerMode"), true);
    EXPECT_TRUE(SettingsView::developerMode(defaults, Qt::NoModifier));
    defaults.setValue(QStringLiteral("developerMode"), false);
    EXPECT_FALSE(SettingsView::developerMode(defaults, Qt::NoModifier));
}

using SettingsViewTests = SettingsFixture;

TEST_F(SettingsViewTests, ThreeTabsOrFourInDeveloperMode)
{
    makeView(false);
    EXPECT_EQ(tabTexts(view->tabs()), (QStringList {"General", "Account", "Output"}));
    // As wide as its pages need, with room for the scroll bar beside them.
    EXPECT_GE(view->width(), SettingsView::preferredWidth);
    auto *scroll = qobject_cast<QScrollArea *>(view->tabs()->widget(0));
    // Stops here if the first page is no scroll area, since the next lines dereference it.
    ASSERT_TRUE(scroll);
    EXPECT_GE(scroll->minimumWidth(),
              scroll->widget()->minimumSizeHint().width()
                  + scroll->verticalScrollBar()->sizeHint().width());
    makeView(true);
    EXPECT_EQ(tabTexts(view->tabs()), (QStringList {"General", "Account", "Output", "Models"}));
}

TEST_F(SettingsViewTests, TheModelsDefaultsKeyDecidesWhenTheViewIsMade)
{
    make();
    // Stored before the view is constructed, because the tab count is settled then: four tabs with
    // true, three for the second view, made after false.
    defaults->setValue(QStringLiteral("developerMode"), true);
    SettingsView developer(ModelParts::settings(*model));
    EXPECT_EQ(developer.tabs()->count(), 4);
    defaults->setValue(QStringLiteral("developerMode"), false);
    // The existing view keeps its tabs.
    EXPECT_EQ(developer.tabs()->count(), 4);
    SettingsView plain(ModelParts::settings(*model));
    EXPECT_EQ(plain.tabs()->count(), 3);
}

TEST_F(SettingsViewTests, RendersInBothAppearances)
{
    devices = {{7, QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")}};
    makeView(true);
    view->show(); // the window sizes itself to its pages when shown
    settle();
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}}) {
        render(*view, view->size(), appearance,
               TestHome::picturePath(
                   QStringLiteral("settings-general-%1.png").arg(QLatin1String(name))));
    }
    // The lower sections, with a refused login item and a dragged bar.
    loginItem->refusal = QStringLiteral("The autostart folder is read-only.");
    // The refusal is in place before this click, so the click is what runs into it.
    view->findChild<QCheckBox *>(QStringLiteral("opensAtLogin"))->click();
    change([](TesselSettings &s) { s.barPlacement = BarPlacement {}; });
    auto *scroll = view->findChild<QScrollArea *>();
    // A page wider than the viewport would have to scroll sideways.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    // y() is relative to the section's own parent, so it serves as a scroll position only while
    // the section lies directly on the scrolled page.
    scroll->verticalScrollBar()->setValue(
        view->findChild<QWidget *>(QStringLiteral("loginItemError"))->parentWidget()->y());
    render(*view, view->size(), Appearance::light,
           TestHome::picturePath(QStringLiteral("settings-general-startup.png")));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    render(*view, view->size(), Appearance::light,
           TestHome::picturePath(QStringLiteral("settings-general-bottom.png")));
}
