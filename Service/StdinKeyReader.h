#pragma once

// Reads the Gemini key the application hands its built-in service over the pipe on standard
// input, one line "gemini-key KEY" at a time (an empty KEY takes the key away). The pipe is
// private to the two processes: the key is never on a command line, in the environment or in a
// file. Lines are bounded; the reader stops at the end of the input.

#include <QByteArray>
#include <QObject>
#include <functional>

class QSocketNotifier;

class StdinKeyReader : public QObject
{
public:
    static constexpr qsizetype maximumLineBytes = 4096;
    // A key as the application sends one: printable ASCII without spaces, of a bounded length.
    // Anything else (a CR, control bytes, text beyond the bound) is refused and never used.
    static constexpr qsizetype maximumKeyBytes = 256;
    static bool acceptableKey(const QByteArray &key);

    explicit StdinKeyReader(std::function<void(const QString &)> onKey, int fd = 0,
                            QObject *parent = nullptr);

private:
    void readAvailable();

    std::function<void(const QString &)> m_onKey;
    int m_fd;
    QByteArray m_pending;
    bool m_discarding = false; // within a line that grew too long
    QSocketNotifier *m_notifier;
};
