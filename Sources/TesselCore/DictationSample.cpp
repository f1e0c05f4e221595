#include "DictationSample.h"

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

void to_json(Json &j, const DictationSample &sample)
{
    j = Json {{"kind", sample.kind},         {"transcript", sample.transcript},
              {"output", sample.output},     {"mode", sample.mode},
              {"language", sample.language}, {"status", sample.status},
              {"personal", sample.personal}, {"at", sample.at}};
    if (sample.corrected)
        j["corrected"] = *sample.corrected;
    if (sample.app)
        j["app"] = *sample.app;
    if (sample.dictation)
        j["dictation"] = *sample.dictation;
}

void from_json(const Json &j, DictationSample &sample)
{
    using namespace JsonCoding;
    requireObject(j, "DictationSample");
    DictationSample s;
    s.kind = required<DictationSample::Kind>(j, "kind");
    s.transcript = required<QString>(j, "transcript");
    s.output = required<QString>(j, "output");
    s.corrected = optional<QString>(j, "corrected");
    s.app = optional<QString>(j, "app");
    s.mode = required<QString>(j, "mode");
    s.language = required<QString>(j, "language");
    s.status = required<QString>(j, "status");
    s.dictation = optional<QString>(j, "dictation");
    s.personal = required<bool>(j, "personal");
    s.at = required<QString>(j, "at");
    sample = std::move(s);
}
