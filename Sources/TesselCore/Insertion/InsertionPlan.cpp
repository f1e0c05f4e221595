#include "InsertionPlan.h"

#include <QStringList>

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
    if (!plan.restoresClipboard)
        text += QStringLiteral(" keeps clipboard");
    return text;
}
