#pragma once

#include "Insertion/InsertionPlan.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Fits a result to the text before the cursor: a space in front when the text before calls for
// one, and a lower-case first word when a sentence is already under way, unless that word is a
// name, an always-capitalised word or one of the words to keep. The tables are read-only after
// their one-time loading, so fitting and `prepare` may run at the same time on any threads.
namespace InsertionContext {

// Only the first step changes (a space step may be put in front of it); a missing or empty text
// before leaves the plan as it is. Zero-width characters of the text before are ignored.
InsertionPlan fit(const InsertionPlan &plan, const std::optional<QString> &before, bool changeCase,
                  const QStringList &keeping);
// The same rules for a bare text, with the text before taken as it stands.
QString fit(const QString &text, const QString &before, bool changeCase,
            const QStringList &keeping);

// Loads the word list and the dictionary behind the name rule, so that the first fit does not
// pay for them. Blocks for a moment: run it off the main thread.
void prepare();

} // namespace InsertionContext
