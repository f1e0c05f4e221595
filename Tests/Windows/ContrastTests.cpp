// Every text and control of the windows stays readable in both appearances: the palettes' pairs
// of colours, and what the windows really draw, measured on their pixels.
#include "MainWindowFixture.h"

#include "Style/AppColors.h"
#include "Style/ParloStyle.h"
#include "Windows/HistoryWindow.h"
#include "Windows/HistoryWiring.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingView.h"
#include "Windows/SettingsAccount.h"
#include "Windows/SettingsGeneral.h"
#include "Windows/SettingsOutput.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

double luminance(const QColor &colour)
{
    const auto channel
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor c = colour.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

const std::pair<Appearance, const char *> appearances[]
    = {{Appearance::light, "light"}, {Appearance::dark, "dark"}};

TEST(Contrast, ThePalettesPairsAreReadableInBothAppearances)
{
    struct Pair
    {
        QPalette::ColorRole text;
        QPalette::ColorRole background;
        double least;
    };
    const Pair pairs[] = {
        {QPalette::WindowText, QPalette::Window, 4.5},
        {QPalette::Text, QPalette::Base, 4.5},
        {QPalette::Text, QPalette::AlternateBase, 4.5},
        {QPalette::ButtonText, QPalette::Button, 4.5},
        {QPalette::HighlightedText, QPalette::Highlight, 4.5},
        {QPalette::Link, QPalette::Window, 4.5},
        {QPalette::Link, QPalette::Base, 4.5},
        {QPalette::PlaceholderText, QPalette::Base, 4.5},
        // The prominent button's face and focus rings against the window.
        {QPalette::Highlight, QPalette::Window, 3.0},
    };
    for (const auto &[appearance, name] : appearances) {
        const QPalette palette = AppColors::palette(appearance);
        for (const Pair &pair : pairs)
            EXPECT_GE(contrast(palette.color(pair.text), palette.color(pair.background)),
                      pair.least)
                << name << " role " << pair.text << " on " << pair.background;
        for (const QPalette::ColorRole background :
             {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
            for (const DynamicColor *colour :
                 {&AppColors::secondaryText(), &AppColors::warningText(), &AppColors::successText(),
                  &AppColors::errorText(), &AppColors::accentText()})
                EXPECT_GE(contrast(colour->resolved(appearance), palette.color(background)), 4.5)
                    << name << " " << qPrintable(colour->resolved(appearance).name()) << " on "
                    << background;
            // Borders of check boxes, fields and buttons.
            EXPECT_GE(contrast(ParloStyle::controlBorder(palette), palette.color(background)), 3.0)
                << name << " border on " << background;
        }
        EXPECT_EQ(AppColors::appearanceOf(palette), appearance);
    }
}

// The colour most of `rect` has, and the one that differs most from it: the background and the
// ink of a text or control drawn there.
std::pair<QColor, QColor> backgroundAndInk(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    QColor ink = QColor(background);
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrast(QColor(it.key()), QColor(background));
        if (ratio > best) {
            best = ratio;
            ink = QColor(it.key());
        }
    }
    return {QColor(background), ink};
}

bool isLarge(const QFont &font)
{
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    return points >= 18 || (points >= 14 && font.bold());
}

class ContrastTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        QApplication::setStyle(new ParloStyle);
        token = QStringLiteral("token");
        TesselSettings stored;
        stored.accountEmail = QStringLiteral("ada@example.org");
        store(stored);
        makeReady();
        storedRecord(QStringLiteral("The derivative of $x^{2}$ is $2x$."), 60, 6);
        storedRecord(QStringLiteral("Send the notes."), 600, 3);
    }

    // Draws `content` in a window of `size` in `appearance` and checks every visible text and
    // check box it holds; `name` names the picture under /tmp.
    void check(QWidget *content, QSize size, Appearance appearance, const QString &name)
    {
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(&window);
        layout->addWidget(content);
        AppColors::forceAppearance(&window, appearance);
        window.resize(size);
        window.show();
        settle();
        window.grab(); // ColoredLabel and tints take their colours while drawing
        settle();
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(QStringLiteral("/tmp/parlo-contrast-%1.png").arg(name));
        const qreal scale = image.devicePixelRatio();
        const auto inImage = [&](const QWidget *widget, const QRect &local) {
            const QRect r(widget->mapTo(&window, local.topLeft()), local.size());
            return QRect((r.topLeft() * scale), r.size() * scale);
        };

        int checked = 0;
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(&window) || widget->width() < 4 || widget->height() < 4)
                continue;
            const QRect visible = widget->visibleRegion().boundingRect();
            if (visible.width() < widget->width() / 2 || visible.height() < widget->height() / 2)
                continue;
            QString text;
            if (const auto *label = qobject_cast<QLabel *>(widget);
                label && label->pixmap().isNull())
                text = label->text();
            else if (const auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            if (auto *box = qobject_cast<QCheckBox *>(widget); box && !box->isChecked()) {
                // The unchecked box's border against what lies around it.
                QStyleOptionButton option;
                option.initFrom(box);
                const QRect indicator
                    = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
                const auto [background, ink]
                    = backgroundAndInk(image, inImage(box, indicator.adjusted(-3, -3, 3, 3)));
                EXPECT_GE(contrast(background, ink), 3.0)
                    << qPrintable(name) << ": check box " << qPrintable(box->text());
                ++checked;
            }
            if (text.trimmed().isEmpty() || !widget->isEnabled())
                continue;
            // A button's own frame is no text: its label is measured inside it.
            const QRect measured
                = qobject_cast<QPushButton *>(widget) || qobject_cast<QToolButton *>(widget)
                ? visible.adjusted(3, 3, -3, -3)
                : visible;
            const auto [background, ink] = backgroundAndInk(image, inImage(widget, measured));
            // A lone symbol is a graphic, which needs 3:1 like large text.
            const bool symbol
                = text.trimmed().size() <= 2 && !text.trimmed().at(0).isLetterOrNumber();
            const double least = isLarge(widget->font()) || symbol ? 3.0 : 4.5;
            EXPECT_GE(contrast(background, ink), least)
                << qPrintable(name) << ": " << widget->metaObject()->className() << " \""
                << qPrintable(text.left(60)) << "\" " << qPrintable(ink.name()) << " on "
                << qPrintable(background.name());
            ++checked;
        }
        EXPECT_GT(checked, 3) << qPrintable(name);
    }
};

TEST_F(ContrastTest, MainWindowPagesReadInBothAppearances)
{
    for (const auto &[appearance, name] : appearances)
        for (const MainWindowSection section :
             {MainWindowSection::home, MainWindowSection::history, MainWindowSection::dictionary,
              MainWindowSection::help})
            check(new MainWindow(*model, {}, section), {980, 900}, appearance,
                  QStringLiteral("home-%1-%2").arg(rawValue(section), name));
}

TEST_F(ContrastTest, SettingsTabsReadInBothAppearances)
{
    for (const auto &[appearance, name] : appearances) {
        check(new GeneralSettings(*model), {520, 1250}, appearance,
              QStringLiteral("general-%1").arg(name));
        check(new OutputSettings(*model), {640, 1100}, appearance,
              QStringLiteral("output-%1").arg(name));
        check(new AccountSettings(*model, false), {560, 700}, appearance,
              QStringLiteral("account-%1").arg(name));
    }
}

TEST_F(ContrastTest, SetupPagesSignInAndHistoryReadInBothAppearances)
{
    for (const auto &[appearance, name] : appearances) {
        for (const OnboardingPage page : allCases<OnboardingPage>())
            check(new OnboardingView(*model, page, true, [] {}), OnboardingView::size, appearance,
                  QStringLiteral("setup-%1-%2").arg(rawValue(page), name));
        check(new HistoryWindow(HistoryWiring::services(*model)), {720, 520}, appearance,
              QStringLiteral("history-%1").arg(name));
    }
    token.reset();
    make();
    for (const auto &[appearance, name] : appearances)
        check(new SignInPanel(SignInPanelModel::of(*model)), {480, 420}, appearance,
              QStringLiteral("sign-in-%1").arg(name));
}

} // namespace
