/*
 * Checks how the panel's buttons look and react, by drawing them to images and reading single
 * pixels. Host puts a button into a shown, active window, brings it into one State and returns its
 * picture; render draws the button without any window background, so alpha tells what the button
 * itself painted. Tests of the final look ask for reduced motion and need no clock, while tests of
 * movement allow it and advance an AnimationClock by hand. A state change has to be painted once
 * before the clock moves, since painting is what starts the press animation.
 */
#include "AnimationClock.h"
#include "Panels/CardButtons.h"
#include "Panels/Palette.h"
#include "Support/TestHome.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The last state combines two conditions, to show that a disabled button does not answer to the
// pointer.
enum class State { normal, hover, pressed, focused, disabled, disabledHover };

// The button drawn alone onto a transparent image: what it paints, without a window background.
QImage render(CardButton &button)
{
    // Outside a layout nothing else gives the button its size, so it takes its own hint.
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves out the background that QWidget::render
    // would paint by default, which would hide the button's transparency.
    button.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Sends the enter event directly, so the result does not depend on where the real pointer is.
void hover(CardButton &button)
{
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&button, &enter);
}

// A button in a shown, active window, so that it can hold the keyboard focus.
struct Host
{
    // The window is the button's parent and deletes it, so the raw pointer needs no clean-up. The
    // wait matters because a widget in an inactive window does not get the keyboard focus.
    explicit Host(CardButtonStyle style, const QString &label = QStringLiteral("Copy"),
                  bool reduce = true)
        : button(new CardButton(label, style, &window, [reduce] { return reduce; }))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QImage in(State state, AnimationClock *clock = nullptr)
    {
        // The only focusable widget takes the focus by itself. First: losing it releases.
        if (state != State::focused)
            button->clearFocus();
        switch (state) {
        case State::normal:
            break;
        case State::hover:
            hover(*button);
            break;
        case State::pressed:
            // Sets the pressed look without a mouse, and so without a click.
            button->setDown(true);
            break;
        case State::focused:
            button->setFocus(Qt::TabFocusReason);
            break;
        case State::disabled:
            button->setEnabled(false);
            break;
        case State::disabledHover:
            // Disabled first, so that the enter event meets a button that is already disabled.
            button->setEnabled(false);
            hover(*button);
            break;
        }
        render(*button); // the first paint notices the press
        // Without a clock the second drawing follows at once, which is enough when motion is
        // reduced.
        if (clock)
            clock->advance(300);
        return render(*button);
    }

    // Declared before button, because the button's initialiser needs the finished window as its
    // parent.
    QWidget window;
    CardButton *button;
};

// Alpha is compared like the colours, so a dimmed face does not pass for a full one.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance
        && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Rounds to the nearest step: 0.88 gives 224 and 0.45 gives 115.
QColor withAlpha(QColor colour, double opacity)
{
    colour.setAlpha(static_cast<int>(std::lround(opacity * 255)));
    return colour;
}

// A point on the face left of the label, clear of the border.
const QPoint onFace(3 + 5, 15);
// A point inside the focus ring, 2 pixels outside the face's left edge.
const QPoint onRing(1, 15);

} // namespace

TEST(CardButton, SizeFollowsTheLabelAtAFixedHeight)
{
    CardButton shortOne(QStringLiteral("OK"), CardButtonStyle::primary, nullptr,
                        [] { return true; });
    CardButton longOne(QStringLiteral("Copy the whole result to the clipboard"),
                       CardButtonStyle::secondary, nullptr, [] { return true; });
    // The face is 24 high and the focus ring takes 3 on either side, which makes 30. The margin is
    // there without focus too, so focusing does not change the size.
    EXPECT_EQ(shortOne.sizeHint().height(), 24 + 6);
    EXPECT_EQ(longOne.sizeHint().height(), 24 + 6);
    EXPECT_GT(longOne.sizeHint().width(), shortOne.sizeHint().width() + 100);
    shortOne.resize(shortOne.sizeHint());
    EXPECT_EQ(shortOne.face().height(), 24);
    EXPECT_EQ(shortOne.face().left(), 3);
}

TEST(CardButton, FacesAndRingsPerState)
{
    const QColor wash(240, 243, 251); // 6 % accent over white
    struct Row
    {
        const char *name;
        CardButtonStyle style;
        State state;
        // The button is drawn onto nothing, so its opacity comes out as the pixel's alpha.
        QColor face; // with the button's opacity as alpha
        int ringAlpha;
    };
    const Row rows[] = {
        {"primary", CardButtonStyle::primary, State::normal, Palette::accent(), 0},
        {"primary hover", CardButtonStyle::primary, State::hover, CardButton::deep(), 0},
        {"primary pressed", CardButtonStyle::primary, State::pressed,
         withAlpha(Palette::accent(), 0.88), 0},
        {"primary focused", CardButtonStyle::primary, State::focused, Palette::accent(), 255},
        {"primary disabled", CardButtonStyle::primary, State::disabled,
         withAlpha(Palette::accent(), 0.45), 0},
        {"primary disabled hover", CardButtonStyle::primary, State::disabledHover,
         withAlpha(Palette::accent(), 0.45), 0},
        {"secondary", CardButtonStyle::secondary, State::normal, Qt::white, 0},
        {"secondary hover", CardButtonStyle::secondary, State::hover, wash, 0},
        {"secondary focused", CardButtonStyle::secondary, State::focused, Qt::white, 255},
        {"secondary disabled hover", CardButtonStyle::secondary, State::disabledHover,
         withAlpha(Qt::white, 0.45), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new button for each row, so no hover, press or focus is left over from the row before.
        Host host(row.style);
        const QImage image = host.in(row.state);
        EXPECT_EQ(image.height(), 30);
        const QColor face = image.pixelColor(onFace);
        EXPECT_TRUE(near(face, row.face)) << qPrintable(face.name(QColor::HexArgb));
        EXPECT_NEAR(image.pixelColor(onRing).alpha(), row.ringAlpha, 3);
        // The ring's colour is compared only where a ring is expected, as a transparent pixel has
        // no colour to compare.
        if (row.ringAlpha) {
            EXPECT_TRUE(near(image.pixelColor(onRing), Palette::accent()));
        }
    }
}

TEST(CardButton, SecondaryHasAHairlineAndLabelsTakeTheirColours)
{
    Host secondary(CardButtonStyle::secondary);
    const QImage image = secondary.in(State::normal);
    // Column 3 is the face's first column, where the border runs. White would give a difference of
    // 0, so the two limits ask for a tint that is visible but pale.
    const QColor border = image.pixelColor(3, 15);
    EXPECT_LT(border.blue() - border.red(), 60); // a light accent line over white
    EXPECT_GT(border.blue() - border.red(), 20);

    // Looks at the middle rows and stays 15 columns away from both ends, so the border is not
    // counted as label. The wide tolerance takes in softened letter edges.
    const auto count = [](const QImage &img, const QColor &colour) {
        int n = 0;
        for (int y = 8; y < 22; ++y)
            for (int x = 15; x < img.width() - 15; ++x)
                n += near(img.pixelColor(x, y), colour, 40);
        return n;
    };
    EXPECT_GT(count(image, Palette::ink()), 10);
    Host primary(CardButtonStyle::primary);
    EXPECT_GT(count(primary.in(State::normal), Qt::white), 10);
}

TEST(CardButton, PressShrinksUnlessMotionIsReduced)
{
    AnimationClock clock;
    // A long label makes the shrinking visible: 3 % takes 1.5 % off either side, so a face 200
    // wide draws in by 3 pixels, enough to uncover the column next to its edge.
    const QString label = QStringLiteral("Insert the equation into the document");
    const QPoint nearEdge(3 + 1, 15);

    Host moving(CardButtonStyle::primary, label, false);
    EXPECT_EQ(moving.in(State::normal).pixelColor(nearEdge).alpha(), 255);
    const QImage pressed = moving.in(State::pressed, &clock);
    EXPECT_EQ(pressed.pixelColor(nearEdge).alpha(), 0); // 3 % narrower around the centre
    // Further in, the face is still there but dimmed: 0.88 * 255 is about 224.
    EXPECT_NEAR(pressed.pixelColor(onFace + QPoint(4, 0)).alpha(), 224, 3);

    Host still(CardButtonStyle::primary, label, true);
    const QImage dimmed = still.in(State::pressed);
    // With reduced motion the pixel by the edge is dimmed but still covered, so the button kept
    // its full width.
    EXPECT_NEAR(dimmed.pixelColor(nearEdge).alpha(), 224, 3);

    // Released, the button comes back to full size and opacity.
    moving.button->setDown(false);
    // This drawing notices the release, as the one in Host::in notices the press; advancing the
    // clock before it would leave nothing to animate.
    render(*moving.button);
    clock.advance(300);
    EXPECT_EQ(render(*moving.button).pixelColor(nearEdge).alpha(), 255);
}

TEST(CardButton, HoverFadesInOverTime)
{
    AnimationClock clock;
    Host host(CardButtonStyle::primary, QStringLiteral("Copy"), false);
    hover(*host.button);
    EXPECT_TRUE(host.button->isHovering());
    // fill() gives the colour the button is heading for and changes at once, while the painted
    // face follows over time.
    EXPECT_EQ(host.button->fill(), CardButton::deep());
    clock.advance(40);
    const QColor between = render(*host.button).pixelColor(onFace);
    // 40 ms in, the blue lies strictly between its two end values, so the colour is neither
    // unchanged nor already there.
    EXPECT_LT(between.blue(), Palette::accent().blue());
    EXPECT_GT(between.blue(), CardButton::deep().blue());
    clock.advance(200);
    EXPECT_TRUE(near(render(*host.button).pixelColor(onFace), CardButton::deep()));
}

TEST(CardButton, ClicksOnlyInsideTheRoundedFace)
{
    Host host(CardButtonStyle::secondary);
    int clicks = 0;
    QObject::connect(host.button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(host.button, Qt::LeftButton, {}, QPoint(1, 1)); // the ring's margin
    QTest::mouseClick(host.button, Qt::LeftButton, {}, QPoint(4, 4)); // the rounded corner
    EXPECT_EQ(clicks, 0);
    // The same kind of click in the middle counts, so the two before were refused for their
    // position. Both lay inside the widget but outside the face.
    QTest::mouseClick(host.button, Qt::LeftButton, {}, host.button->rect().center());
    EXPECT_EQ(clicks, 1);
}

// The panel colours do not follow the desktop's palette; each state drawn under a light and a
// dark palette is the same picture. Also writes the sheet of all states to look at.
TEST(CardButton, LooksTheSameUnderLightAndDarkPalettes)
{
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette original = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Button, QColor(45, 45, 45));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, Qt::white);

    const State states[]
        = {State::normal, State::hover, State::pressed, State::focused, State::disabled};
    const int scale = 3;
    const int cell = 130;
    // Five columns of 130 and four rows of 40, for two palettes times two styles, all three times
    // as large.
    QImage sheet(cell * 5 * scale, 2 * 2 * 40 * scale, QImage::Format_ARGB32);
    sheet.fill(QColor(236, 238, 242));
    QPainter painter(&sheet);
    painter.scale(scale, scale);
    // Counts on through both palettes: rows 0 and 1 are the light half, 2 and 3 the dark one,
    // whose background starts at 2 * 40 = 80.
    int row = 0;
    for (const bool useDark : {false, true}) {
        QApplication::setPalette(useDark ? dark : original);
        if (useDark)
            painter.fillRect(0, 80, cell * 5, 80, QColor(30, 30, 30));
        for (const auto style : {CardButtonStyle::primary, CardButtonStyle::secondary}) {
            for (int column = 0; column < 5; ++column) {
                Host host(style,
                          style == CardButtonStyle::primary ? QStringLiteral("Insert")
                                                            : QStringLiteral("Copy"));
                const QImage image = host.in(states[column]);
                EXPECT_FALSE(image.isNull());
                painter.drawImage(column * cell + 10, row * 40 + 5, image);
                if (useDark) {
                    // Draws a second button under the original palette and compares the two
                    // pictures pixel for pixel. The dark palette has to come back before the next
                    // column.
                    QApplication::setPalette(original);
                    Host light(style, host.button->text());
                    EXPECT_EQ(light.in(states[column]), image);
                    QApplication::setPalette(dark);
                }
            }
            ++row;
        }
    }
    // The painter has to be finished with the sheet before it is saved.
    painter.end();
    QApplication::setPalette(original);
    EXPECT_TRUE(sheet.save(TestHome::picturePath(QStringLiteral("parlo-card-buttons.png"))));
}
