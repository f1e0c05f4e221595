/*
 * Renders whole History windows and checks the pictures as well as the widgets. Windows with
 * records go through renderHistoryWindow(), which forces an appearance, reloads the view and saves
 * a PNG; the empty state is grabbed directly. The last test then paints the list into an image at
 * double scale and counts the ink row by row.
 */
#include "HistoryFixture.h"
#include "HistoryWindowRendering.h"

#include "Style/ColoredLabel.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"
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
        renderHistoryWindow(
            window, appearance,
            TestHome::picturePath(QStringLiteral("parlo-history-%1.png").arg(name)));
        // The rows are there and read in that appearance's secondary colour.
        HistoryRow *row = window.view()->openRow(0);
        // Fetched again in each pass, because rendering reloads the view.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->readableLabel()->text(), "So x² + ½ holds.");
        // Resolving the colour through the label shows that the forced appearance reached down to
        // it.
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
    EXPECT_TRUE(image.save(TestHome::picturePath(QStringLiteral("parlo-history-empty.png"))));
    EXPECT_TRUE(window.view()->emptyState()->isVisible());
}

// On a screen scaled by two, each row is drawn in its own place, not at twice its offset.
TEST(HistoryWindow, RowsAreDrawnInTheirOwnPlaceOnAScaledScreen)
{
    HistoryFixture f;
    HistoryWindow window(f.services());
    renderHistoryWindow(window, Appearance::light,
                        TestHome::picturePath(QStringLiteral("parlo-history-light.png")));
    QListView *list = window.view()->list();
    ASSERT_GE(list->model()->rowCount(), 2);
    // No row is open for editing: every row is painted by the delegate.
    list->closePersistentEditor(list->model()->index(0, 0));

    constexpr qreal scale = 2;
    QImage image(list->viewport()->size() * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    const QColor background = list->viewport()->palette().color(QPalette::Base);
    // A new QImage holds undefined pixels, and the ink count compares with this background.
    image.fill(background);
    list->viewport()->render(&image);

    for (int row = 0; row < 2; ++row) {
        const QRect band = list->visualRect(list->model()->index(row, 0));
        const int top = int(band.top() * scale);
        // The strip is in image pixels: a row from 100 to 179 gives top 200 and height 178 * 2 -
        // 200 = 156, which stays short of the next row at 360. Were the offset scaled twice, the
        // row would be drawn from 400 and leave this strip without its ink.
        const QRect rows(0, top, image.width(), int((band.bottom() - 1) * scale) - top);
        EXPECT_GT(WidgetRendering::inkAgainst(image, background.lightness(), 60, rows), 200)
            << "row " << row << " is not drawn in its place";
    }
}
