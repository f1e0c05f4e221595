/*
 * Builds a sample from its parts and maps it to JSON; the time is turned into text on
 * construction, so comparing and encoding work on that string.
 */
#include "DictationSample.h"

#include "Support/JsonFields.h"

// Parameters share the fields' names: inside the brackets the name means the parameter, which is
// left moved-from.
DictationSample::DictationSample(Kind kind, QString transcript, QString output,
                                 std::optional<QString> corrected, std::optional<QString> app,
                                 QString mode, QString language, QString status,
                                 std::optional<QString> dictation, bool personal,
                                 const QDateTime &time)
    : kind(kind), transcript(std::move(transcript)), output(std::move(output)),
      corrected(std::move(corrected)), app(std::move(app)), mode(std::move(mode)),
      language(std::move(language)), status(std::move(status)), dictation(std::move(dictation)),
      personal(personal), at(JsonCoding::dateText(time))
{ }

TESSEL_JSON_FIELDS(DictationSample, kind, transcript, output, corrected, app, mode, language,
                   status, dictation, personal, at)
