/*
 * Turns insertion steps and whole plans into text, in two forms. text and textFrom give what the
 * user would need on the clipboard when steps could not be made, while the describe overloads give
 * a compact trace that names each step's kind. Both work upwards from a single step to the plan.
 */
#include "InsertionPlan.h"

#include <QStringList>
#include <algorithm>

QString InsertionStep::text() const
{
    if (const auto *paste = as<Paste>())
        return paste->text;
    if (const auto *image = as<PasteImage>()) {
        const QString fence = image->display ? QStringLiteral("$$") : QStringLiteral("$");
        return fence + image->latex + fence;
    }
    // With the other two kinds returned above, the step holds Keys, so the pointer is used
    // unchecked.
    const auto *keys = as<Keys>();
    if (!keys->source.isEmpty())
        return keys->source;
    // Without a source the text is rebuilt from the actions: text "a", space, enter gives "a \n",
    // and other special keys add nothing.
    QString typed;
    for (const KeyAction &action : keys->actions)
        if (const auto *text = action.as<KeyAction::Text>())
            typed += text->text;
        else if (const auto *key = action.as<KeyAction::Key>())
            typed += key->key == SpecialKey::space ? QStringLiteral(" ")
                : key->key == SpecialKey::enter    ? QStringLiteral("\n")
                : key->key == SpecialKey::tab      ? QStringLiteral("\t")
                                                   : QString();
    return typed;
}

QString InsertionPlan::textFrom(qsizetype first) const
{
    QString text;
    // A negative index counts from the first step, and one past the end gives an empty string.
    for (qsizetype i = std::max<qsizetype>(first, 0); i < steps.size(); ++i)
        text += steps[i].text();
    return text;
}

QString describe(const InsertionStep &step)
{
    switch (step.kind()) {
    case InsertionStep::Kind::paste:
        return QStringLiteral("paste(\"%1\")").arg(step.as<InsertionStep::Paste>()->text);
    case InsertionStep::Kind::keys: {
        QStringList actions;
        for (const KeyAction &action : step.as<InsertionStep::Keys>()->actions)
            actions.append(describe(action));
        return QStringLiteral("keys([%1])").arg(actions.join(QStringLiteral(", ")));
    }
    case InsertionStep::Kind::pasteImage: {
        const auto *image = step.as<InsertionStep::PasteImage>();
        return QStringLiteral("pasteImage(\"%1\", %2)")
            .arg(image->latex,
                 image->display ? QStringLiteral("display") : QStringLiteral("inline"));
    }
    }
    return {};
}

QString describe(const InsertionPlan &plan)
{
    QStringList steps;
    for (const InsertionStep &step : plan.steps)
        steps.append(describe(step));
    QString text
        = QStringLiteral("[%1] summary \"%2\"").arg(steps.join(QStringLiteral(", ")), plan.summary);
    if (plan.note)
        text += QStringLiteral(" note \"%1\"").arg(*plan.note);
    // Named only when it departs from the default of restoring the clipboard.
    if (!plan.restoresClipboard)
        text += QStringLiteral(" keeps clipboard");
    return text;
}
