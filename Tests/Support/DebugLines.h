#pragma once

// The debug lines one logging category writes while this lives, with that category's debug
// output switched on for the time. Lines the application writes for measurements are checked
// with it. One at a time.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

class DebugLines
{
public:
    explicit DebugLines(const char *category)
        : m_category(QString::fromLatin1(category)), m_previous(qInstallMessageHandler(&keep))
    {
        s_live = this;
        QLoggingCategory::setFilterRules(m_category + QStringLiteral(".debug=true"));
    }
    ~DebugLines()
    {
        QLoggingCategory::setFilterRules(m_category + QStringLiteral(".debug=false"));
        qInstallMessageHandler(m_previous);
        s_live = nullptr;
    }
    DebugLines(const DebugLines &) = delete;
    DebugLines &operator=(const DebugLines &) = delete;

    const QStringList &lines() const { return m_lines; }

private:
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_live && type == QtDebugMsg && s_live->m_category == QLatin1String(context.category))
            s_live->m_lines.append(message);
    }

    static inline DebugLines *s_live = nullptr;
    QString m_category;
    QtMessageHandler m_previous;
    QStringList m_lines;
};
