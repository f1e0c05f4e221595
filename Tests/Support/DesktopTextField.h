#pragma once

// A real text field on the headless desktop's X server, shown in the test process and given the
// keyboard focus, for tests that type or paste into it.

#include <QPlainTextEdit>
#include <QTextEdit>
#include <memory>

class DesktopTextField
{
public:
    // A plain-text field, or a rich-text one (which takes pasted HTML and images).
    explicit DesktopTextField(bool richText = false);
    ~DesktopTextField();

    // Shows and activates the window and waits until the field has the keyboard focus.
    bool focus();
    QString text() const;
    QString html() const;
    // Runs the event loop until the field holds `expected` (or 10 s passed); gives its text.
    QString waitForText(const QString &expected, int timeoutMs = 10000) const;
    void clear();

    QWidget *widget() const;

private:
    std::unique_ptr<QPlainTextEdit> m_plain;
    std::unique_ptr<QTextEdit> m_rich;
};
