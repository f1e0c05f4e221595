// Every text and control of the windows stays readable in both appearances: the palettes' pairs
// of colours, and what the windows really draw, measured on their pixels.
#include "MainWindowFixture.h"

#include "Shell/MenuContent.h"
#include "Shell/ModelParts.h"
#include "Style/AppColors.h"
#include "Style/Contrast.h"
#include "Style/ParloStyle.h"
#include "Support/FakeSignInAccount.h"
#include "Support/TestHome.h"
#include "Windows/HistoryWindow.h"
#include "Windows/HistoryWiring.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingView.h"
#include "Windows/RowAction.h"
#include "Windows/SettingsAccount.h"
#include "Windows/SettingsGeneral.h"
#include "Windows/SettingsOutput.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The name goes with its appearance into failure messages and picture file names, so the light and
// the dark run of a window do not overwrite each other's picture.
const std::pair<Appearance, const char *> appearances[]
    = {{Appearance::light, "light"}, {Appearance::dark, "dark"}};

// Needs no window: the ratios are computed from the palette's colours alone, so a failure here
// points at a colour and not at how a widget draws it.
TEST(Contrast, ThePalettesPairsAreReadableInBothAppearances)
{
    struct Pair
    {
        QPalette::ColorRole text;
        QPalette::ColorRole background;
        // The lowest contrast ratio allowed: 4.5 for text, 3 for shapes such as a button's face.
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
            EXPECT_GE(contrastRatio(palette.color(pair.text), palette.color(pair.background)),
                      pair.least)
                << name << " role " << pair.text << " on " << pair.background;
        // The application's own text colours are not palette roles, so they are checked
        // separately, each against the three backgrounds that text may lie on.
        for (const QPalette::ColorRole background :
             {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
            for (const DynamicColor *colour :
                 {&AppColors::secondaryText(), &AppColors::warningText(), &AppColors::successText(),
                  &AppColors::errorText(), &AppColors::accentText()})
                EXPECT_GE(contrastRatio(colour->resolved(appearance), palette.color(background)),
                          4.5)
                    << name << " " << qPrintable(colour->resolved(appearance).name()) << " on "
                    << background;
            // The focus ring, and on a selected row the ring's colour for it.
            EXPECT_GE(contrastRatio(ParloStyle::focusRing(palette), palette.color(background)), 3.0)
                << name << " focus ring on " << background;
            // Borders of check boxes, fields and buttons.
            EXPECT_GE(contrastRatio(ParloStyle::controlBorder(palette), palette.color(background)),
                      3.0)
                << name << " border on " << background;
        }
        // Here focusRing() is also told which background the ring lies on. The accent-filled
        // Highlight may need another ring colour than the window does, which the call with the
        // palette alone cannot know.
        for (const QPalette::ColorRole background : {QPalette::Button, QPalette::Highlight})
            EXPECT_GE(contrastRatio(ParloStyle::focusRing(palette, palette.color(background)),
                                    palette.color(background)),
                      3.0)
                << name << " focus ring on " << background;
        // The appearance must be recognisable from the palette itself, since that is how a widget
        // without a forced appearance is judged.
        EXPECT_EQ(AppColors::appearanceOf(palette), appearance);
    }
}

// The colour most of `rect` has, and the one that differs most from it: the background and the
// ink of a text or control drawn there.
std::pair<QColor, QColor> backgroundAndInk(const QImage &image, const QRect &rect)
{
    // Counts how often each colour occurs. In a text's rectangle the glyphs cover less than the
    // space around them, so the most frequent colour is taken as the background.
    QHash<QRgb, int> counts;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    QRgb background = 0;
    // Starting below zero lets the first colour win. An empty area leaves the counts empty and
    // gives black for both results, so a contrast check on it fails and does not pass unnoticed.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    QColor ink = QColor(background);
    // 1 is the ratio of a colour with itself, so an area of a single colour returns that colour as
    // its ink too. Smoothed glyph edges lie between ink and background; taking the largest ratio
    // skips them and finds the full ink.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor(it.key()), QColor(background));
        if (ratio > best) {
            best = ratio;
            ink = QColor(it.key());
        }
    }
    return {QColor(background), ink};
}

bool isLarge(const QFont &font)
{
    // A font sized in pixels reports no point size, so its pixels are converted at 96 per inch: 24
    // pixels count as 18 points.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    // Large text starts at 18 points, or at 14 when bold, and is held to the lower ratio of 3.
    return points >= 18 || (points >= 14 && font.bold());
}

// A control drawn on a face of its own in the window's colours: a push button that is neither
// flat nor the accent-filled prominent one, a text field, a picker.
bool isControlFace(const QWidget *widget)
{
    // The prominent and the default button are left out because an accent fill need not be dark in
    // the dark appearance or light in the light one. Buttons of 30 pixels or less are left out
    // too.
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return !button->isFlat() && !button->property("prominent").toBool() && !button->isDefault()
            && button->width() > 30;
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget);
}

// Builds each window from a signed-in model with two history records, then measures the pixels it
// draws. A test hands a new widget to check(), which puts it in a window, grabs it and compares
// the colours found in each widget's rectangle.
class ContrastTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        // The application takes ownership of the style. It is set before any widget of a test
        // exists, so all of them are drawn by it.
        QApplication::setStyle(new ParloStyle);
        // The token and the stored address are in place before makeReady(), so that the account
        // pages have an account to show.
        token = QStringLiteral("token");
        TesselSettings stored;
        stored.accountEmail = QStringLiteral("ada@example.org");
        store(stored);
        makeReady();
        storedRecord(QStringLiteral("The derivative of $x^{2}$ is $2x$."), 60, 6);
        storedRecord(QStringLiteral("Send the notes."), 600, 3);
    }

    // Draws `content` in a window of `size` in `appearance` and checks every visible text and
    // check box it holds; `name` names the picture in the run's own folder. With `switched`, the
    // appearance is not forced on the window: the application's palette is switched to `appearance`
    // after the window was built and shown in the other one, as the desktop's preference switches
    // it while Parlo runs, and every control's face must then be in `appearance` too.
    void check(QWidget *content, QSize size, Appearance appearance, const QString &name,
               bool switched = false)
    {
        // The window lives on the stack and becomes the parent of the content, so the content is
        // destroyed when this method returns. Callers must pass a widget made with new and not use
        // it afterwards.
        QWidget window;
        // Lets the window count as shown, with layout and visible regions worked out, without
        // appearing on a screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(&window);
        layout->addWidget(content);
        // A forced appearance wins over the palette, so forcing it in a switched run would hide a
        // widget that fails to follow the application's palette.
        if (!switched)
            AppColors::forceAppearance(&window, appearance);
        window.resize(size);
        window.show();
        settle();
        window.grab(); // ColoredLabel and tints take their colours while drawing
        settle();
        // The window has already been drawn once in the other appearance, so any colour a widget
        // took while drawing is in place before the switch. The extra grab afterwards gives
        // widgets that recolour while drawing their chance before the measured picture is taken.
        if (switched) {
            QApplication::setPalette(AppColors::palette(appearance));
            settle();
            window.grab();
            settle();
        }
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(TestHome::picturePath(QStringLiteral("parlo-contrast-%1.png").arg(name)));
        const qreal scale = image.devicePixelRatio();
        // Maps a rectangle from a widget's coordinates to the window's and then to the picture's
        // pixels. At a device pixel ratio of 2, a label at (10, 20) sized 100 by 16 is read at
        // (20, 40) sized 200 by 32.
        const auto inImage = [&](const QWidget *widget, const QRect &local) {
            const QRect r(widget->mapTo(&window, local.topLeft()), local.size());
            return QRect((r.topLeft() * scale), r.size() * scale);
        };

        int checked = 0;
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(&window) || widget->width() < 4 || widget->height() < 4)
                continue;
            // A widget scrolled or clipped to less than half its width or height is skipped,
            // because its pixels in the picture would mostly belong to something else.
            const QRect visible = widget->visibleRegion().boundingRect();
            if (visible.width() < widget->width() / 2 || visible.height() < widget->height() / 2)
                continue;
            QString text;
            // A label showing a picture has no text to read and is left with an empty string,
            // which the test for empty text below passes over.
            if (const auto *label = qobject_cast<QLabel *>(widget);
                label && label->pixmap().isNull())
                text = label->text();
            else if (const auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            // Only the unchecked box is measured here, as its border is all that shows it. The
            // text beside it is measured further down like that of other buttons, so one check box
            // can count twice.
            if (auto *box = qobject_cast<QCheckBox *>(widget); box && !box->isChecked()) {
                // The unchecked box's border against what lies around it.
                QStyleOptionButton option;
                option.initFrom(box);
                const QRect indicator
                    = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
                // Growing the indicator by 3 pixels on each side brings in some of the
                // surroundings, so the border is compared with what lies next to it.
                const auto [background, ink]
                    = backgroundAndInk(image, inImage(box, indicator.adjusted(-3, -3, 3, 3)));
                EXPECT_GE(contrastRatio(background, ink), 3.0)
                    << qPrintable(name) << ": check box " << qPrintable(box->text());
                ++checked;
            }
            if (switched && isControlFace(widget)) {
                // A control keeps no face of the appearance it was built in.
                const auto [face, ink] = backgroundAndInk(
                    image, inImage(widget, widget->rect().adjusted(2, 2, -2, -2)));
                EXPECT_EQ(face.lightness() < 128, appearance == Appearance::dark)
                    << qPrintable(name) << ": " << widget->metaObject()->className() << " \""
                    << qPrintable(text.left(60)) << "\" face " << qPrintable(face.name());
            }
            // Disabled controls are exempt from the minimum contrast. Leaving on empty text also
            // protects the look at the first character below.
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
            // A lone "+" at normal size needs 3, "Copy" at 10 points needs 4.5, and a bold heading
            // of 14 points needs 3. Two characters are allowed for a symbol because one outside
            // the basic Unicode plane takes two QChars.
            const double least = isLarge(widget->font()) || symbol ? 3.0 : 4.5;
            EXPECT_GE(contrastRatio(background, ink), least)
                << qPrintable(name) << ": " << widget->metaObject()->className() << " \""
                << qPrintable(text.left(60)) << "\" " << qPrintable(ink.name()) << " on "
                << qPrintable(background.name());
            ++checked;
        }
        // Guards against a pass with nothing measured, as when a window comes up empty or its
        // widgets are all hidden or clipped.
        EXPECT_GT(checked, 3) << qPrintable(name);
    }
};

TEST_F(ContrastTest, MainWindowPagesReadInBothAppearances)
{
    // A new window is built for each pair of section and appearance, because check() destroys the
    // one it is given.
    for (const auto &[appearance, name] : appearances)
        for (const MainWindowSection section :
             {MainWindowSection::home, MainWindowSection::history, MainWindowSection::dictionary,
              MainWindowSection::help})
            check(new MainWindow(ModelParts::home(*model), {}, section), {980, 900}, appearance,
                  QStringLiteral("home-%1-%2").arg(rawValue(section), name));
}

TEST_F(ContrastTest, SettingsTabsReadInBothAppearances)
{
    for (const auto &[appearance, name] : appearances) {
        // The windows are tall because check() skips widgets that are mostly cut off; a lower
        // height could drop rows from the measurement without a failure.
        check(new GeneralSettings(ModelParts::settings(*model)), {520, 1250}, appearance,
              QStringLiteral("general-%1").arg(name));
        check(new OutputSettings(model->settingsHolder(), model->corrections()), {640, 1100},
              appearance, QStringLiteral("output-%1").arg(name));
        check(new AccountSettings(model->account(), model->settingsHolder(), false), {560, 700},
              appearance, QStringLiteral("account-%1").arg(name));
    }
}

TEST_F(ContrastTest, SetupPagesSignInAndHistoryReadInBothAppearances)
{
    for (const auto &[appearance, name] : appearances) {
        for (const OnboardingPage page : allCases<OnboardingPage>())
            check(new OnboardingView(ModelParts::onboarding(*model), page, true, [] {}),
                  OnboardingView::size, appearance,
                  QStringLiteral("setup-%1-%2").arg(rawValue(page), name));
        check(new HistoryWindow(HistoryWiring::services(ModelParts::history(*model))), {720, 520},
              appearance, QStringLiteral("history-%1").arg(name));
    }
    // The sign-in panel is for someone without an account session, so the token is cleared and the
    // model made again. This comes last because the pages above use the signed-in model.
    token.reset();
    make();
    for (const auto &[appearance, name] : appearances)
        check(new SignInPanel(SignInPanelModel::of(model->account(), model->settingsHolder())),
              {480, 420}, appearance, QStringLiteral("sign-in-%1").arg(name));
}

// The desktop's preference switched while Parlo runs: every window built in one appearance is
// redrawn wholly in the other, its controls' faces and coloured texts included.
TEST_F(ContrastTest, SwitchingTheAppearanceRestylesEveryWidget)
{
    // The palette belongs to the whole application and outlives this test, so it is kept here and
    // put back at the end.
    const QPalette before = QApplication::palette();
    // Brings a sign-in panel to its code entry page by entering an address and asking for a code,
    // since that page cannot be reached just by building the panel. The state is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto signInAtCode = [this] {
        auto account = std::make_shared<FakeSignInAccount>();
        account->providers = ParloServer::Providers {false, false, true};
        account->localCode = QStringLiteral("424242");
        auto *panelModel = new SignInPanelModel(account);
        auto *panel = new SignInPanel(panelModel);
        panelModel->setEmail(QStringLiteral("ana@example.com"));
        panelModel->sendCode();
        settle();
        EXPECT_EQ(panelModel->state(), SignInPanelModel::State::codeEntry);
        return panel;
    };
    struct Window
    {
        const char *name;
        // A function and not a widget, because the window must be built after the palette is set
        // and a new one is needed for each appearance.
        std::function<QWidget *()> make;
        QSize size;
    };
    const Window windows[] = {
        {"account",
         [this] { return new AccountSettings(model->account(), model->settingsHolder(), false); },
         {560, 700}},
        {"general",
         [this] { return new GeneralSettings(ModelParts::settings(*model)); },
         {520, 1250}},
        {"output",
         [this] { return new OutputSettings(model->settingsHolder(), model->corrections()); },
         {640, 1100}},
        {"history",
         [this] { return new HistoryWindow(HistoryWiring::services(ModelParts::history(*model))); },
         {720, 520}},
        {"setup-key",
         [this] {
             return new OnboardingView(ModelParts::onboarding(*model), OnboardingPage::key, true,
                                       [] {});
         },
         OnboardingView::size},
        {"setup-try",
         [this] {
             return new OnboardingView(ModelParts::onboarding(*model), OnboardingPage::tryIt, true,
                                       [] {});
         },
         OnboardingView::size},
        {"sign-in-code", signInAtCode, {480, 420}},
    };
    for (const auto &[appearance, name] : appearances)
        for (const Window &window : windows) {
            SCOPED_TRACE(std::string(window.name) + " switched to " + name);
            const Appearance other
                = appearance == Appearance::dark ? Appearance::light : Appearance::dark;
            // Set before make() runs, so the widget is built in the opposite appearance: for the
            // dark run it starts light, and check() then switches the application to dark. It is
            // set anew for each window because check() leaves the palette switched.
            QApplication::setPalette(AppColors::palette(other));
            check(window.make(), window.size, appearance,
                  QStringLiteral("switched-%1-%2").arg(QLatin1String(window.name), name), true);
        }
    // Failed expectations do not end the test, so the palette is put back after them too.
    QApplication::setPalette(before);
}

// The parts that are no text: a scroll bar's handle, a group's frame and a focus ring need 3:1
// against what lies next to them, and a status row of the tray menu reads like text (4.5:1).
TEST_F(ContrastTest, ScrollBarsFramesFocusRingsAndStatusRowsStandOutInBothAppearances)
{
    for (const auto &[appearance, name] : appearances) {
        SCOPED_TRACE(name);
        const QPalette palette = AppColors::palette(appearance);

        QScrollBar bar(Qt::Vertical);
        // A page of 20 in a range of 100, at value 40, keeps the handle short and away from both
        // ends, so there is groove below it to sample.
        bar.setRange(0, 100);
        bar.setPageStep(20);
        bar.setValue(40);
        AppColors::forceAppearance(&bar, appearance);
        bar.resize(14, 240);
        const QImage barImage = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        barImage.save(
            TestHome::picturePath(QStringLiteral("parlo-contrast-scrollbar-%1.png").arg(name)));
        // The bar's own method for filling this option is protected, so it is filled by hand. Its
        // values must match those set on the bar, or the handle's rectangle would not be where the
        // bar drew it.
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = Qt::Vertical;
        option.minimum = 0;
        option.maximum = 100;
        option.pageStep = 20;
        option.sliderPosition = option.sliderValue = 40;
        const QRect handle = bar.style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                         QStyle::SC_ScrollBarSlider, &bar);
        // Without a valid handle the two sample points below would mean nothing, so the test stops
        // here.
        ASSERT_TRUE(handle.isValid());
        const qreal scale = barImage.devicePixelRatio();
        const QColor handleColour = barImage.pixelColor(handle.center() * scale);
        // Taken 12 pixels below the handle's bottom edge, in the middle of the bar's width, to be
        // clear of the handle's rounded or smoothed end.
        const QColor grooveColour
            = barImage.pixelColor(QPoint(bar.width() / 2, handle.bottom() + 12) * scale);
        EXPECT_GE(contrastRatio(handleColour, grooveColour), 3.0)
            << "scroll bar " << qPrintable(handleColour.name()) << " on "
            << qPrintable(grooveColour.name());

        QWidget holder;
        holder.setAttribute(Qt::WA_DontShowOnScreen);
        auto *layout = new QVBoxLayout(&holder);
        auto *group = new QGroupBox(QStringLiteral("Microphone"), &holder);
        (new QVBoxLayout(group))->addWidget(new QLabel(QStringLiteral("Built-in"), group));
        layout->addWidget(group);
        auto *row = new QWidget(&holder);
        // A plain widget paints no background unless told to. With this the row is filled with the
        // Base colour, which is what the focus ring is compared with below.
        row->setAutoFillBackground(true);
        row->setBackgroundRole(QPalette::Base);
        auto *rowLayout = new QHBoxLayout(row);
        auto *action = new RowAction(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), row);
        rowLayout->addWidget(action);
        rowLayout->addStretch(1);
        layout->addWidget(row);
        auto *checked = new QCheckBox(QStringLiteral("On"), &holder);
        checked->setChecked(true);
        auto *unchecked = new QCheckBox(QStringLiteral("Off"), &holder);
        layout->addWidget(checked);
        layout->addWidget(unchecked);
        AppColors::forceAppearance(&holder, appearance);
        holder.resize(320, 220);
        holder.show();
        holder.activateWindow();
        // A widget has focus only in the active window, and this one is never really on screen, so
        // it is made active by hand. The Tab reason stands for keyboard use, for which a focus
        // ring is meant.
        QApplication::setActiveWindow(&holder);
        action->setFocus(Qt::TabFocusReason);
        settle();
        // If focus did not arrive, no ring would be drawn and the failure below would wrongly
        // blame its colour.
        ASSERT_TRUE(action->hasFocus());
        const QImage image = holder.grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(TestHome::picturePath(QStringLiteral("parlo-contrast-parts-%1.png").arg(name)));
        const qreal s2 = image.devicePixelRatio();
        // Gives the highest contrast any pixel of the area has against the given colour. A thin
        // line passes wherever it lies within the area, so the check does not depend on the exact
        // pixel it is drawn on; an area without a line stays near 1.
        const auto strongest = [&](const QRect &area, const QColor &against) {
            double best = 1;
            const QRect pixels(area.topLeft() * s2, area.size() * s2);
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
                for (int x = pixels.left(); x <= pixels.right(); ++x)
                    best = std::max(best, contrastRatio(image.pixelColor(x, y), against));
            return best;
        };
        // The frame's left edge half-way down, against the window.
        const QPoint frameAt = group->mapTo(&holder, QPoint(0, group->height() / 2));
        // The strip is 4 pixels wide and 1 high, so a frame drawn up to 3 pixels inside the
        // group's edge is still found.
        EXPECT_GE(strongest(QRect(frameAt.x(), frameAt.y(), 4, 1), palette.color(QPalette::Window)),
                  3.0)
            << "group frame";
        // The ring along the focused action's top edge, against the row.
        const QPoint ringAt = action->mapTo(&holder, QPoint(action->width() / 2, 0));
        // Looks through the top 3 pixels at the middle of the action's width, away from its
        // corners.
        EXPECT_GE(strongest(QRect(ringAt.x(), ringAt.y(), 1, 3), palette.color(QPalette::Base)),
                  3.0)
            << "focus ring";
        // A checked box differs from an unchecked one by more than a small tick.
        const auto boxCentre = [&](QCheckBox *box) {
            QStyleOptionButton option;
            // Takes state and size from the box itself, so the style returns the indicator's place
            // in the box's own coordinates; boxCentre then maps it to the holder and the picture.
            option.initFrom(box);
            const QRect indicator
                = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            // Inside the box, away from its border and from the tick.
            return image.pixelColor(box->mapTo(&holder, indicator.topLeft() + QPoint(3, 3)) * s2);
        };
        // At the sampled point a checked box shows its fill and an unchecked one its empty inside,
        // so the two states must differ by 3:1 even without the tick.
        EXPECT_GE(contrastRatio(boxCentre(checked), boxCentre(unchecked)), 3.0)
            << "checked " << qPrintable(boxCentre(checked).name()) << " unchecked "
            << qPrintable(boxCentre(unchecked).name());
        holder.hide();

        MenuFacts facts;
        // The 80 extra letters make the status far longer than a menu row should be, so the same
        // menu also tests that the text is cut.
        facts.statusText
            = QStringLiteral("Could not reach the speech model server. ") + QString(80, u'x');
        QMenu menu;
        AppColors::forceAppearance(&menu, appearance);
        MenuContent::fill(menu, menuRows(facts), {});
        // Unlike exec(), popup() returns at once, so the test can go on to lay out and grab the
        // open menu.
        menu.popup(QPoint(0, 0));
        settle();
        const QImage menuImage = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        menuImage.save(
            TestHome::picturePath(QStringLiteral("parlo-contrast-menu-%1.png").arg(name)));
        // Relies on menuRows() putting the status first; another row at the top would be measured
        // in its place.
        const QRect status = menu.actionGeometry(menu.actions().at(0));
        const qreal s3 = menuImage.devicePixelRatio();
        const auto [background, ink]
            = backgroundAndInk(menuImage, QRect(status.topLeft() * s3, status.size() * s3));
        EXPECT_GE(contrastRatio(background, ink), 4.5)
            << "status row " << qPrintable(ink.name()) << " on " << qPrintable(background.name());
        // The long status is cut: the menu stays about as wide as its elided rows.
        EXPECT_LE(menu.width(), MenuContent::elidedWidth(menu) + 120);
        menu.hide();
    }
}

} // namespace
