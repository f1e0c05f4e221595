#pragma once

#include "Correction.h"
#include "DictationMode.h"
#include "Formatting/WireOutput.h"
#include "Support/Error.h"

#include <QList>
#include <QString>
#include <optional>

// A prompt resource that is missing, unreadable or holds an example that does not decode.
class FormatterPromptError : public TesselError
{
public:
    enum class Kind { fileNotFound, unreadable, badExample };
    FormatterPromptError(Kind kind, QString message);
    QString description() const override { return m_message; }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
    QString m_message;
};

// What the formatter says to the language model besides the transcript: the system prompt built
// from the template and the worked examples, the answer schema and the user-message layouts.
struct FormatterPrompt
{
    struct Example
    {
        QString category;
        DictationMode mode = DictationMode::dictate;
        QString transcript;
        QList<WireSegment> segments;

        bool operator==(const Example &) const = default;
    };

    QString systemPrompt;
    QList<Example> examples;
    QString fingerprint;

    static inline const QString userTemplateVersion = QStringLiteral("user-v1");
    static const QString responseSchemaJSON;
    static inline const QString defaultResourceFolder = QStringLiteral(":/TesselCore/prompt");

    // Loads "formatter_system.md" and "examples.jsonl" from the folder; throws
    // FormatterPromptError.
    static FormatterPrompt load(const QString &folder = defaultResourceFolder);
    // Built from the library's resources once; the process ends when they cannot be loaded.
    static const FormatterPrompt &shared();

    static QString userMessage(const QString &transcript, DictationMode mode,
                               const std::optional<QString> &notationNotes,
                               const QList<Correction> &corrections);
    static QString editMessage(const QString &previous, const QString &instruction,
                               DictationMode mode);
    static QString render(const Example &example);
    static QString jsonString(const QString &text);
};

void to_json(Json &j, const FormatterPrompt::Example &example);
void from_json(const Json &j, FormatterPrompt::Example &example);
