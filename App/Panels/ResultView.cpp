/*
 * Turns one dictation record into the widgets a card stacks. form() picks the presentation from
 * the record's status and spans, and rows() builds the destination line, the note and then the
 * result for that form. The math helpers translate the dictation mode into what MathView needs,
 * and give the same answers whether a view is new or reused. Nothing is cached, so a changed
 * record needs a fresh call to rows().
 */
#include "Panels/ResultView.h"

#include "Dictation/DictationController.h"
#include "Formatting/FormattingSetup.h"

#include "Panels/MathView.h"
#include "Panels/Palette.h"
#include "Panels/PanelLabel.h"
#include "Panels/SymbolRow.h"
#include "Style/TextStyles.h"

const QString ResultView::fellBackLine = DictationController::latexInvalidNote();
const QString ResultView::noMathLine
    = QStringLiteral("No math heard, so this was inserted as plain text.");

ResultView::Form ResultView::form() const
{
    // Tested before the spans, so a failed formatting shows its text plainly even if the record
    // holds spans.
    if (record.status == FormatResult::Status::fellBack)
        return Form::fellBack;
    if (!record.spans.isEmpty())
        return Form::math;
    return Form::plain;
}

std::optional<QString> ResultView::destinationLine() const
{
    if (!record.destination || *record.destination == u"Default")
        return std::nullopt;
    return (waiting ? QStringLiteral("For ") : QStringLiteral("Inserted for "))
        + *record.destination;
}

QString ResultView::mathLatex() const
{
    return record.mode == DictationMode::equation ? record.spans.join(u' ') : record.output;
}

bool ResultView::mathDisplayMode() const
{
    return record.mode == DictationMode::equation;
}

bool ResultView::mathIsProse() const
{
    return record.mode == DictationMode::dictate;
}

QList<QWidget *> ResultView::rows(QWidget *parent, MathView *reuse) const
{
    QList<QWidget *> rows;
    if (const std::optional<QString> line = destinationLine())
        rows << new PanelLabel(*line, TextStyles::font(TextStyle::caption), Palette::muted(),
                               parent);
    if (record.note) {
        // A command done as asked, or formatting not set up, is information; everything else a
        // note says is a warning.
        const bool information = DictationController::isInformationalNote(*record.note)
            || *record.note == FormattingSetup::notFormattedNote();
        // The symbol is the same for information and warnings; only the colours tell them apart.
        rows << new SymbolRow(QStringLiteral("info.circle"), *record.note,
                              TextStyles::font(TextStyle::callout),
                              information ? Palette::ink() : Palette::warning(),
                              information ? Palette::accent() : Palette::warning(), parent);
    }
    switch (form()) {
    case Form::fellBack: {
        // A note already has its own row above, so the standard explanation appears only when the
        // record has none.
        if (!record.note)
            rows << new SymbolRow(QStringLiteral("exclamationmark.triangle.fill"), fellBackLine,
                                  TextStyles::font(TextStyle::callout), Palette::warning(),
                                  Palette::warning(), parent);
        auto *output = new PanelLabel(record.output, TextStyles::font(TextStyle::body),
                                      Palette::ink(), parent);
        output->setSelectable(true);
        rows << output;
        break;
    }
    case Form::math: {
        // The reused view keeps the parent it has, and is shown again in case it was hidden. The
        // other two forms neither return nor hide `reuse`, so the caller has to deal with a view
        // that is missing from the list.
        if (reuse) {
            reuse->setContent(mathLatex(), mathDisplayMode(), mathIsProse());
            reuse->show();
            rows << reuse;
        } else {
            rows << new MathView(mathLatex(), mathDisplayMode(), mathIsProse(), parent);
        }
        auto *typed = new PanelLabel(record.output, TextStyles::monospaced(TextStyle::callout),
                                     Palette::muted(), parent);
        typed->setMaximumLines(typedLines);
        typed->setSelectable(true);
        rows << typed;
        break;
    }
    case Form::plain: {
        // Only equation mode promises math, so only there does a result without spans need
        // explaining.
        if (record.mode == DictationMode::equation)
            rows << new SymbolRow(QStringLiteral("text.alignleft"), noMathLine,
                                  TextStyles::font(TextStyle::callout), Palette::muted(),
                                  Palette::muted(), parent);
        auto *output = new PanelLabel(record.output, TextStyles::font(TextStyle::body),
                                      Palette::ink(), parent);
        // Long plain results are cut to four lines, whereas the text after a failed formatting has
        // no limit.
        output->setMaximumLines(plainLines);
        rows << output;
        break;
    }
    }
    return rows;
}
