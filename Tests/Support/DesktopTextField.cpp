/*
 * Holds either a QPlainTextEdit or a QTextEdit, chosen once in the constructor, and its methods
 * work on whichever pointer is set.
 */
#include "DesktopTextField.h"

#include "AsyncTesting.h"

#include <QApplication>

DesktopTextField::DesktopTextField(bool richText)
{
    if (richText) {
        m_rich = std::make_unique<QTextEdit>();
        m_rich->setAcceptRichText(true);
    } else {
        m_plain = std::make_unique<QPlainTextEdit>();
    }
    widget()->resize(600, 300);
    widget()->setWindowTitle(QStringLiteral("Parlo test field"));
}

DesktopTextField::~DesktopTextField() = default;

QWidget *DesktopTextField::widget() const
{
    // The cast gives both branches a common type, as the two editor classes are unrelated pointers
    // to the conditional operator.
    return m_rich ? static_cast<QWidget *>(m_rich.get()) : m_plain.get();
}

bool DesktopTextField::focus()
{
    QWidget *field = widget();
    field->show();
    field->raise();
    field->activateWindow();
    field->setFocus();
    // Asks again at every poll, since activation is up to the window manager and may come late.
    return AsyncTesting::runUntil([field] {
        if (!field->isActiveWindow() || QApplication::focusWidget() != field) {
            field->activateWindow();
            field->setFocus();
            return false;
        }
        return true;
    });
}

QString DesktopTextField::text() const
{
    return m_rich ? m_rich->toPlainText() : m_plain->toPlainText();
}

QString DesktopTextField::html() const
{
    return m_rich ? m_rich->toHtml() : QString();
}

QString DesktopTextField::waitForText(const QString &expected, int timeoutMs) const
{
    // The result of the wait is dropped: on a timeout the caller gets the text actually there to
    // compare.
    AsyncTesting::runUntil([&] { return text() == expected; }, timeoutMs);
    return text();
}

void DesktopTextField::clear()
{
    if (m_rich)
        m_rich->clear();
    else
        m_plain->clear();
}
