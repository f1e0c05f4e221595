#include "HistoryFixture.h"
#include "HistoryWindowRendering.h"

#include "Style/ColoredLabel.h"
#include "Windows/HistoryRow.h"

#include <QApplication>
#include <QListView>
#include <gtest/gtest.h>

TEST(HistoryWindow, IsTitledForTheProductAndRendersInLightAndDark)
{
    HistoryFixture f;
    HistoryWindow window(f.services());
    EXPECT_EQ(window.windowTitle(), "Parlo History");
    EXPECT_EQ(window.objectName(), "history");

    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}}) {
        renderHistoryWindow(window, appearance,
                            QStringLiteral("/tmp/parlo-history-%1.png").arg(name));
        // The rows are there and read in that appearance's secondary colour.
        HistoryRow *row = window.view()->openRow(0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->readableLabel()->text(), "So x² + ½ holds.");
        EXPECT_EQ(AppColors::secondaryText().resolved(row->heardLabel()),
                  AppColors::secondaryText().resolved(appearance));
        EXPECT_GE(
            window.view()->list()->visualRect(window.view()->list()->model()->index(2, 0)).top(),
            0);
    }
}

TEST(HistoryWindow, RendersTheEmptyState)
{
    HistoryFixture f;
    f.history.removeAll();
    HistoryWindow window(f.services());
    AppColors::forceAppearance(&window, Appearance::light);
    window.resize(720, 520);
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    EXPECT_TRUE(image.save("/tmp/parlo-history-empty.png"));
    EXPECT_TRUE(window.view()->emptyState()->isVisible());
}
