// What a screen reader finds over the headless desktop's AT-SPI bus: every picker named by its
// label rather than by its value, and the focus reported by the one control that has it, never
// by a tab of a window in the background.
#include "AccessibleTree.h"
#include "SettingsFixture.h"

#include "Shell/ModelParts.h"
#include "Style/ParloStyle.h"
#include "Windows/MainWindow.h"
#include "Windows/SidebarLink.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>

#include <atspi/atspi-constants.h>

namespace {

using AccessibleTree::Node;

class ControlAccessibilityTest : public SettingsFixture
{
protected:
    void SetUp() override { useParloStyle(); }

    // This process's tree as the bus gives it.
    static QList<Node> readTree()
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            << "Qt's accessibility bridge did not connect";
        AccessibleTree::TreeReader reader;
        EXPECT_TRUE(reader.connected());
        QString name;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                name = reader.ourName();
                return !name.isEmpty();
            },
            AccessibleTree::waitMs))
            << "this process is not on the accessibility desktop";
        return name.isEmpty() ? QList<Node> {} : reader.tree(name);
    }

    static QStringList focused(const QList<Node> &nodes)
    {
        return AccessibleTree::focusedNames(nodes);
    }
};

} // namespace

TEST_F(ControlAccessibilityTest, EveryPickerIsNamedByItsLabelNotItsValue)
{
    make();
    change([](TesselSettings &s) {
        s.perAppDelimiters.insert(QStringLiteral("org.xfce.mousepad"), DelimiterStyle::dollar);
    });
    makeView();
    showActive(*view);
    // Through every tab, so that each picker has been shown.
    QList<QComboBox *> pickers;
    for (int tab = 0; tab < view->tabs()->count(); ++tab) {
        view->tabs()->setCurrentIndex(tab);
        settle();
        for (QComboBox *picker : view->tabs()->currentWidget()->findChildren<QComboBox *>())
            if (picker->isVisible() && !picker->isEditable())
                pickers << picker;
        if (view->tabs()->currentWidget()->findChild<QComboBox *>(QStringLiteral("appStyle")))
            break; // the per-application rows' tab stays shown for the tree
    }
    auto *perApp = view->findChild<QComboBox *>(QStringLiteral("appStyle"));
    ASSERT_TRUE(perApp);
    ASSERT_TRUE(perApp->isVisible());

    const QList<Node> nodes = readTree();
    QStringList comboNames;
    for (const Node &node : nodes)
        if (node.role == ATSPI_ROLE_COMBO_BOX && node.has(ATSPI_STATE_VISIBLE))
            comboNames << node.name;
    EXPECT_TRUE(comboNames.contains(perApp->accessibleName()))
        << comboNames.join(u'|').toStdString();
    EXPECT_TRUE(perApp->accessibleName().startsWith(QStringLiteral("How math is written in")));
    // No visible picker is named by the row it shows.
    for (QComboBox *picker : pickers) {
        if (!picker->isVisible())
            continue;
        SCOPED_TRACE(picker->currentText().toStdString());
        QString label = picker->accessibleName();
        if (label.isEmpty())
            for (const QLabel *each : view->findChildren<QLabel *>())
                if (each->buddy() == picker)
                    label = each->text().remove(u'&');
        EXPECT_FALSE(label.isEmpty()) << "a picker without a label";
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(picker);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->text(QAccessible::Name), label);
        EXPECT_EQ(face->text(QAccessible::Value), picker->currentText());
    }
}

TEST_F(ControlAccessibilityTest, OnlyTheControlWithTheKeyboardFocusReportsIt)
{
    makeReady();
    makeView();
    // Settings open on its last tab, its tab bar focused; then the main window comes to the
    // front and its Settings link takes the focus.
    showActive(*view);
    view->tabs()->setCurrentIndex(view->tabs()->count() - 1);
    view->tabs()->tabBar()->setFocus(Qt::TabFocusReason);
    settle();
    QList<Node> nodes = readTree();
    QStringList reported = focused(nodes);
    const QString tabName = view->tabs()->tabText(view->tabs()->count() - 1).remove(u'&');
    EXPECT_EQ(reported.size(), 1) << reported.join(u',').toStdString();
    EXPECT_TRUE(reported.join(u',').contains(tabName)) << reported.join(u',').toStdString();

    MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
    showActive(main);
    auto *link = main.findChild<SidebarLink *>();
    ASSERT_TRUE(link);
    link->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(link->hasFocus());
    nodes = readTree();
    reported = focused(nodes);
    EXPECT_EQ(reported.size(), 1) << reported.join(u',').toStdString();
    EXPECT_TRUE(reported.join(u',').contains(QStringLiteral("Settings")))
        << reported.join(u',').toStdString();
    EXPECT_FALSE(reported.join(u',').contains(tabName)) << reported.join(u',').toStdString();
}
