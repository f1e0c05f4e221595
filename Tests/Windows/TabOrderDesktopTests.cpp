// Tab in Settings follows the rows as they show, top to bottom, in every tab: never back up to a
// row above the one it left (a list's rows made after the fields below them came last).
#include "SettingsFixture.h"

#include "Support/TestHome.h"
#include "Windows/SnippetsEditor.h"

#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

class TabOrderTest : public SettingsFixture
{
protected:
    void SetUp() override { useParloStyle(); }

    // Settings with rows in every list: words, snippets and an application's own style.
    void makeWithRows()
    {
        make();
        change([](TesselSettings &s) {
            s.dictionaryWords = {QStringLiteral("Orvina"), QStringLiteral("Noether")};
            s.snippets = {{QUuid::createUuid(), QStringLiteral("my email"),
                           QStringLiteral("ana@example.com")},
                          {QUuid::createUuid(), QStringLiteral("sign off"),
                           QStringLiteral("Best wishes, Ana")}};
            s.perAppDelimiters.insert(QStringLiteral("org.xfce.mousepad"), DelimiterStyle::dollar);
        });
        makeView();
    }

    // The controls Tab reaches in the current tab, from its bar round to the bar.
    QList<QWidget *> stopsOfTheTab()
    {
        view->tabs()->tabBar()->setFocus(Qt::TabFocusReason);
        settle();
        QList<QWidget *> stops;
        for (int step = 0; step < 80; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            QWidget *stop = QApplication::focusWidget();
            if (!stop || stop == view->tabs()->tabBar() || stops.contains(stop))
                break;
            stops << stop;
        }
        return stops;
    }

    // Where `widget` lies in the tab's page, whatever the page is scrolled to.
    QRect inPage(const QWidget *widget) const
    {
        const QWidget *page = view->tabs()->currentWidget();
        if (const auto *area = qobject_cast<const QScrollArea *>(page))
            page = area->widget();
        return {widget->mapTo(page, QPoint(0, 0)), widget->size()};
    }
};

std::string describe(const QWidget *widget)
{
    QString name = widget->accessibleName();
    if (name.isEmpty())
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            name = button->text();
    return QStringLiteral("%1 “%2”")
        .arg(QString::fromLatin1(widget->metaObject()->className()),
             name.isEmpty() ? widget->objectName() : name)
        .toStdString();
}

TEST_F(TabOrderTest, TabNeverGoesBackUpToARowAboveInAnyTab)
{
    makeWithRows();
    view->resize(view->fittedSize(QSize(1366, 768)));
    showActive(*view);
    for (int tab = 0; tab < view->tabs()->count(); ++tab) {
        view->tabs()->setCurrentIndex(tab);
        settle();
        SCOPED_TRACE(view->tabs()->tabText(tab).toStdString());
        const QList<QWidget *> stops = stopsOfTheTab();
        EXPECT_FALSE(stops.isEmpty());
        for (qsizetype i = 1; i < stops.size(); ++i) {
            const QRect before = inPage(stops[i - 1]);
            const QRect now = inPage(stops[i]);
            // On the same row or a row below: never wholly above the one before.
            EXPECT_GE(now.bottom(), before.top())
                << describe(stops[i]) << " at y " << now.y() << " after " << describe(stops[i - 1])
                << " at y " << before.y();
        }
    }
}

TEST_F(TabOrderTest, TheSnippetsRowsComeBeforeTheFieldsBelowThem)
{
    makeWithRows();
    showActive(*view);
    auto *snippets = view->findChild<SnippetsEditor *>();
    ASSERT_TRUE(snippets);
    for (int tab = 0; tab < view->tabs()->count(); ++tab)
        if (view->tabs()->widget(tab)->isAncestorOf(snippets))
            view->tabs()->setCurrentIndex(tab);
    settle();
    QStringList order;
    for (const QWidget *stop : stopsOfTheTab())
        if (snippets->isAncestorOf(stop))
            order << QString::fromStdString(describe(stop));
    const QStringList expected {
        QStringLiteral("QPushButton “Remove snippet my email”"),
        QStringLiteral("QPushButton “Remove snippet sign off”"),
        QStringLiteral("HintField “When I say”"),
        QStringLiteral("HintField “Insert”"),
    };
    EXPECT_EQ(order, expected) << order.join(QStringLiteral("; ")).toStdString();

    // A snippet added from the fields: its row goes with the others, still before them.
    QTest::keyClicks(snippets->findChild<QWidget *>(QStringLiteral("snippetCue")),
                     QStringLiteral("address"));
    QTest::keyClicks(snippets->findChild<QWidget *>(QStringLiteral("snippetText")),
                     QStringLiteral("1 Main Street"));
    snippets->findChild<QPushButton *>(QStringLiteral("addSnippet"))->click();
    settle();
    order.clear();
    for (const QWidget *stop : stopsOfTheTab())
        if (snippets->isAncestorOf(stop))
            order << QString::fromStdString(describe(stop));
    ASSERT_EQ(order.size(), 5) << order.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(order.value(2), QStringLiteral("QPushButton “Remove snippet address”"))
        << order.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(order.value(3), QStringLiteral("HintField “When I say”"))
        << order.join(QStringLiteral("; ")).toStdString();

    // The last row's Remove focused, as the walk leaves it, light and dark.
    snippets->removeButtons().last()->setFocus(Qt::TabFocusReason);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        AppColors::forceAppearance(view.get(), appearance);
        settle();
        EXPECT_TRUE(view->grab().save(
            TestHome::picturePath(QStringLiteral("snippets-tab-order-%1.png")
                                      .arg(appearance == Appearance::dark ? "dark" : "light"))));
    }
}

} // namespace
