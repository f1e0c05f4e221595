#pragma once

// The spoken-mathematics vocabulary given to the recognisers: context phrases for the system
// recogniser and the prompts that bias Whisper. Constant and thread-safe.

#include <QString>
#include <QStringList>

namespace MathVocabulary {

// The 49 context phrases, in order.
const QStringList &contextualStrings();
// "Math: a, b, x, y, x squared, x sub i, d x."
const QString &defaultPrompt();
// The longer alternative to the default prompt; nothing passes it to a recogniser.
const QString &extendedPrompt();

// The default prompt extended by the last 30 non-blank words (trimmed, order and case kept);
// the default prompt itself when there are none.
QString prompt(const QStringList &words);

} // namespace MathVocabulary
