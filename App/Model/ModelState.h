#pragma once

// State of the Whisper speech model, as the settings, home and setup windows show it.

#include <QMetaType>
#include <QString>
#include <utility>

// Equal when the same case with equal payloads.
class ModelState
{
public:
    enum class Kind { downloading, failed, notLoaded, preparing, ready };

    ModelState() = default;
    static ModelState downloading(double progress) { return {Kind::downloading, progress}; }
    static ModelState failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
    static ModelState notLoaded() { return {Kind::notLoaded}; }
    static ModelState preparing() { return {Kind::preparing}; }
    static ModelState ready() { return {Kind::ready}; }

    Kind kind() const { return m_kind; }
    double progress() const { return m_progress; } // downloading only
    const QString &message() const { return m_message; } // failed only

    bool operator==(const ModelState &) const = default;

private:
    ModelState(Kind kind, double progress = 0, QString message = {})
        : m_kind(kind), m_progress(progress), m_message(std::move(message))
    { }
    Kind m_kind = Kind::notLoaded;
    double m_progress = 0;
    QString m_message;
};

Q_DECLARE_METATYPE(ModelState)
