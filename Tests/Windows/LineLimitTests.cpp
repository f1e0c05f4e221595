// A label held to a number of lines: whole when the text fits, else its last line ends in "…",
// and the whole text stays available.
#include "Style/LineLimit.h"

#include <QFontMetrics>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// The lines `text` takes wrapped at `width`, as a label lays it out.
int linesOf(const QString &text, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    // The height of 100000 leaves only the width to limit the layout, and TextWrapAnywhere lets a
    // word wider than the box break too.
    const QRect box = metrics.boundingRect(QRect(0, 0, width, 100000),
                                           Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    // Adding half a line rounds to the nearest count, as the box need not be an exact multiple of
    // the spacing: with a spacing of 20, a height of 38 gives 48 / 20 = 2.
    return (box.height() + metrics.lineSpacing() / 2) / metrics.lineSpacing();
}

} // namespace

TEST(LineLimit, ATextThatFitsIsWholeAndALongerOneEndsInAnEllipsis)
{
    const QFont font;
    // Measured in the font itself, so the wrapping does not hang on a fixed pixel size.
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("m")) * 20;
    const QString shortText = QStringLiteral("Send the report.");
    EXPECT_EQ(LineLimit::elided(shortText, font, width, 2), shortText);
    const QString twoLines = QStringLiteral("Send the report to Anna tomorrow morning.");
    // Makes sure the text fills the limit exactly; on one line, the next check would say nothing
    // about the boundary.
    ASSERT_EQ(linesOf(twoLines, font, width), 2);
    EXPECT_EQ(LineLimit::elided(twoLines, font, width, 2), twoLines);

    struct Case
    {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        {"words",
         QStringLiteral("A second, much longer result that runs well past the width of a "
                        "narrow window, so that it has to wrap or elide.")},
        {"one long word", QString(200, QLatin1Char('x'))},
        {"lines of its own",
         QStringLiteral("First line\nSecond line\nThird line, and a fourth long enough to be cut")},
    };
    for (const Case &c : cases) {
        const QString shown = LineLimit::elided(c.text, font, width, 2);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << c.name << ": " << shown.toStdString();
        EXPECT_LE(linesOf(shown, font, width), 2) << c.name << ": " << shown.toStdString();
        // What shows is the text's start.
        EXPECT_TRUE(c.text.simplified().startsWith(shown.chopped(1).simplified().left(10)))
            << c.name;
    }
}

TEST(LineLimit, TheLabelKeepsTheWholeTextAndFollowsItsWidth)
{
    const QString text
        = QStringLiteral("A second, much longer result that runs well past the "
                         "width of a narrow window, so that it has to wrap or elide.");
    QLabel label;
    LineLimit::apply(&label, text, 2);
    label.show();
    EXPECT_EQ(label.toolTip(), text);
    EXPECT_EQ(label.accessibleName(), text);
    label.resize(160, 60);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
    // Widening after the cut shows that the label is fitted again from the whole text, not from
    // the shortened one it was displaying.
    label.resize(4000, 60);
    EXPECT_EQ(label.text(), text);
}
