#pragma once

// How the user gives Parlo a language model, said once: the setup's math page and the model's
// status carry the whole sentence; the Models tab points at its own key field; the card and the
// practice page only say that nothing formats yet.

#include "Tessel.h"

#include <QString>

namespace FormattingSetup {

// `configFile` is the built-in service's configuration file as the user would type its path.
inline QString howToTurnOn(const QString &configFile)
{
    return QStringLiteral("To format math, paste a Gemini key in Settings → Models (hold Shift "
                          "while you open Settings), or name a model server in %1.")
        .arg(configFile);
}

// The same on the Models tab, whose key field is right below.
inline QString howToTurnOnHere(const QString &configFile)
{
    return QStringLiteral("To format math, paste a Gemini key below, or name a model server in "
                          "%1.")
        .arg(configFile);
}

// The card's note on a dictation inserted as said because no language model is set up. Not a
// failure: the card shows it as information.
inline QString notFormattedNote()
{
    return QStringLiteral("Inserted as you said it: no language model is set up to format math.");
}

} // namespace FormattingSetup
