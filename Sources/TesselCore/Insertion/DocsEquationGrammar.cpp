/*
 * Builds two fixed key tables that differ only in how an equation is opened and how a typed
 * command is ended. Both go through one helper, so the moves between fields stay identical.
 */
#include "Insertion/DocsEquationGrammar.h"

namespace {

using A = KeyAction;

DocsEquationGrammar withOpenAndCommandEnd(KeyActions open, KeyActions commandEnd)
{
    // One right-arrow press serves as close, nextField and exitField alike.
    const KeyActions right {A::key(SpecialKey::right)};
    return {std::move(open),
            right,
            right,
            right,
            {A::text(QStringLiteral("^"))},
            {A::text(QStringLiteral("_"))},
            std::move(commandEnd)};
}

} // namespace

const DocsEquationGrammar &DocsEquationGrammar::googleDocsDefault()
{
    static const DocsEquationGrammar grammar
        = withOpenAndCommandEnd({A::chord(SpecialKey::slash, {KeyModifier::option}), A::pause(600),
                                 A::text(QStringLiteral("equation")), A::pause(900),
                                 A::key(SpecialKey::enter), A::pause(700)},
                                {A::key(SpecialKey::space), A::pause(150)});
    return grammar;
}

const DocsEquationGrammar &DocsEquationGrammar::googleDocsFast()
{
    // The fixed pauses here add up to 60 + 350 + 80 = 490, against 2200 in the default opening.
    static const DocsEquationGrammar grammar = withOpenAndCommandEnd(
        {A::chord(SpecialKey::slash, {KeyModifier::option}), A::awaitFocusChange(700), A::pause(60),
         A::text(QStringLiteral("equation")), A::pause(350), A::key(SpecialKey::enter),
         A::awaitFocusChange(900), A::pause(80)},
        {A::key(SpecialKey::space), A::pause(80)});
    return grammar;
}
