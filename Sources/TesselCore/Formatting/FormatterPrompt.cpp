/*
 * Builds the wording sent to the language model. Loading reads a template and a file of worked
 * examples, renders each example in the layout of a real user message followed by its answer, puts
 * them into the template and hashes the outcome. The shared prompt does this once per process, on
 * first use, while the message builders are static and need no loaded prompt. Because the examples
 * pass through the same builder as live requests, a change to that layout alters the system prompt
 * too.
 */
#include "FormatterPrompt.h"

#include "Support/Hashing.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>

// This text is part of the fingerprint, so changing even its spacing changes the hash.
const QString FormatterPrompt::responseSchemaJSON = QStringLiteral(
    R"({"type":"object","properties":{"segments":{"type":"array","items":{"type":"object",)"
    R"("properties":{"kind":{"type":"string","enum":["text","math"]},"content":{"type":"string"}},)"
    R"("required":["kind","content"]}}},"required":["segments"]})");

FormatterPromptError::FormatterPromptError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message))
{ }

namespace {

QString readResource(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.exists())
        throw FormatterPromptError(
            FormatterPromptError::Kind::fileNotFound,
            QStringLiteral("The file “%1” couldn’t be opened because there is no such file.")
                .arg(name));
    if (!file.open(QIODevice::ReadOnly))
        throw FormatterPromptError(FormatterPromptError::Kind::unreadable,
                                   QStringLiteral("The file “%1” couldn’t be opened.").arg(name));
    const QByteArray bytes = file.readAll();
    // Stateless decoding treats the bytes as the whole input, so a character cut off at the end
    // counts as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatterPromptError(
            FormatterPromptError::Kind::unreadable,
            QStringLiteral("The file “%1” couldn’t be opened because the text encoding of its "
                           "contents can’t be determined.")
                .arg(name));
    return text;
}

} // namespace

FormatterPrompt FormatterPrompt::load(const QString &folder)
{
    // Both files are looked up before either is read.
    const QString templatePath = folder + QStringLiteral("/formatter_system.md");
    const QString examplesPath = folder + QStringLiteral("/examples.jsonl");
    for (const QString &path : {templatePath, examplesPath}) {
        // Called for the fileNotFound error it throws, so a missing examples file is reported even
        // if the template is unreadable.
        if (!QFile::exists(path))
            readResource(path);
    }
    const QString templateText = readResource(templatePath);
    const QString examplesText = readResource(examplesPath);

    FormatterPrompt prompt;
    QStringList renderings;
    const QStringList lines = JsonCoding::splitJsonLines(examplesText);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        try {
            prompt.examples.append(JsonCoding::decode(lines[i].toUtf8()).get<Example>());
        } catch (const TesselError &e) {
            throw FormatterPromptError(
                FormatterPromptError::Kind::badExample,
                QStringLiteral("examples.jsonl line %1: %2").arg(i + 1).arg(e.description()));
        } catch (const Json::exception &e) {
            throw FormatterPromptError(FormatterPromptError::Kind::badExample,
                                       QStringLiteral("examples.jsonl line %1: %2")
                                           .arg(i + 1)
                                           .arg(QString::fromUtf8(e.what())));
        }
        renderings.append(render(prompt.examples.last()));
    }

    prompt.systemPrompt = templateText;
    prompt.systemPrompt.replace(QStringLiteral("{{EXAMPLES}}"),
                                renderings.join(QStringLiteral("\n\n")));
    const QString separator = QStringLiteral("\n--\n");
    // The rendered examples bring just the mode and transcript lines of `userMessage` into the
    // hash. A change to the layout of notes, corrections or edits does not show in it, so
    // `userTemplateVersion` has to change along with them for the fingerprint to differ.
    prompt.fingerprint = Hashing::sha256(prompt.systemPrompt + separator + responseSchemaJSON
                                         + separator + userTemplateVersion);
    return prompt;
}

const FormatterPrompt &FormatterPrompt::shared()
{
    // The local static is built by the first caller while others wait, and callers need no error
    // path because a TesselError ends the process.
    static const FormatterPrompt prompt = [] {
        try {
            return load();
        } catch (const TesselError &e) {
            qCCritical(lcFormatting, "Formatter prompt failed to load: %s",
                       qUtf8Printable(e.description()));
            std::abort();
        }
    }();
    return prompt;
}

QString FormatterPrompt::userMessage(const QString &transcript, DictationMode mode,
                                     const std::optional<QString> &notationNotes,
                                     const QList<Correction> &corrections)
{
    QStringList lines {QStringLiteral("Mode: ") + rawValue(mode)};
    if (notationNotes) {
        // Notes that are blank after trimming add no line, the same as notes that are absent.
        const QString notes = Text::trimmed(*notationNotes);
        if (!notes.isEmpty())
            lines.append(QStringLiteral("Notation notes: ") + notes);
    }
    if (!corrections.isEmpty()) {
        lines.append(QStringLiteral("Corrections:"));
        for (const Correction &c : corrections) {
            lines.append(QStringLiteral("- They said: ") + Text::trimmed(c.said));
            lines.append(QStringLiteral("  They want: ") + c.wrote);
        }
    }
    lines.append(QStringLiteral("Transcript: ") + Text::trimmed(transcript));
    return lines.join(QLatin1Char('\n'));
}

QString FormatterPrompt::editMessage(const QString &previous, const QString &instruction,
                                     DictationMode mode)
{
    // Just two answer forms exist here: autoDetect is sent as «dictate», like any mode but
    // equation.
    return QStringList {
        QStringLiteral("Mode: edit"),
        QStringLiteral("Answer as: ")
            + (mode == DictationMode::equation ? QStringLiteral("equation")
                                               : QStringLiteral("dictate")),
        QStringLiteral("Previous: ") + Text::trimmed(previous),
        QStringLiteral("Instruction: ") + Text::trimmed(instruction),
    }
        .join(QLatin1Char('\n'));
}

QString FormatterPrompt::render(const Example &example)
{
    QStringList objects;
    // Written by hand, which fixes `kind` before `content`, the order used in the schema; the
    // strings still go through `jsonString` for quoting and escaping.
    for (const WireSegment &s : example.segments)
        objects.append(QStringLiteral("{\"kind\":") + jsonString(s.kind)
                       + QStringLiteral(",\"content\":") + jsonString(s.content)
                       + QLatin1Char('}'));
    const QString answer
        = QStringLiteral("{\"segments\":[") + objects.join(QLatin1Char(',')) + QStringLiteral("]}");
    return userMessage(example.transcript, example.mode, std::nullopt, {}) + QLatin1Char('\n')
        + answer;
}

QString FormatterPrompt::jsonString(const QString &text)
{
    try {
        return QString::fromUtf8(JsonCoding::encode(Json(text)));
    } catch (const Json::exception &) {
        Logging::warnGivenUp(lcFormatting(),
                             "A text is not valid Unicode and stays out of the "
                             "prompt");
        // An empty JSON string keeps the surrounding object well formed, at the price of dropping
        // that whole text.
        return QStringLiteral("\"\"");
    }
}

// Writes the same four keys that `from_json` reads, so the two must change together.
void to_json(Json &j, const FormatterPrompt::Example &example)
{
    Json segments = Json::array();
    for (const WireSegment &s : example.segments)
        segments.push_back(s);
    j = Json {{"category", example.category},
              {"mode", example.mode},
              {"transcript", example.transcript},
              {"segments", std::move(segments)}};
}

void from_json(const Json &j, FormatterPrompt::Example &example)
{
    example.category = JsonCoding::required<QString>(j, "category");
    example.mode = JsonCoding::required<DictationMode>(j, "mode");
    example.transcript = JsonCoding::required<QString>(j, "transcript");
    // Emptied first because the loop appends; decoding into a used example would otherwise keep
    // its old segments.
    example.segments.clear();
    for (const Json &s : JsonCoding::required<std::vector<Json>>(j, "segments"))
        example.segments.append(s.get<WireSegment>());
}
