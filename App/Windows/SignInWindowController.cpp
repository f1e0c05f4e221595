/*
 * Shows the sign-in panel in a small window of its own. show() gets a panel from the factory,
 * makes the window on first use and swaps the old content for new content built by content().
 * Ownership runs down the widget tree, from the window to the content to the panel, so the
 * controller's weak pointers to the last two clear themselves when the content is replaced.
 */
#include "SignInWindowController.h"

#include "Style/ColoredLabel.h"
#include "Tessel.h"
#include "Windows/SignInPanel.h"
#include "Windows/WindowFit.h"
#include "Windows/WindowKeys.h"

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>

SignInWindowController::SignInWindowController(PanelFactory makePanel, Reason reason)
    : m_makePanel(std::move(makePanel)), m_reason(std::move(reason))
{ }

SignInWindowController::~SignInWindowController() = default;

// The result has no parent, so the caller must adopt it. The panel becomes its child and is
// deleted with it.
QWidget *SignInWindowController::content(SignInPanel *panel, const QString &reason)
{
    auto *content = new QWidget;
    // A fixed width gives the wrapped sentence and the panel a definite width from which to work
    // out their heights.
    content->setFixedWidth(480);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);
    auto *heading = new QLabel(QStringLiteral("Sign in to ") + Tessel::name, content);
    QFont font = heading->font();
    font.setPointSize(24);
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    auto *sentence = new ColoredLabel(
        AppColors::secondaryText(),
        !reason.isEmpty() ? reason
                          : Tessel::name
                + QStringLiteral(" now asks everyone to sign in, so that your dictionary and "
                                 "settings follow you to any computer. Your account and "
                                 "everything in it stay as they are."),
        content);
    sentence->setWordWrap(true);
    column->addWidget(sentence);
    panel->setParent(content);
    column->addWidget(panel);
    return content;
}

void SignInWindowController::show()
{
    // Asked for before anything is touched: without a panel, a window already open keeps its
    // content.
    SignInPanel *panel = m_makePanel ? m_makePanel() : nullptr;
    if (!panel)
        return;
    if (!m_window) {
        m_window = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the window to its content's size hint, so it grows and shrinks as the panel changes
        // state and the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        WindowKeys::closeWithKeys(m_window.get(), WindowKeys::Escape::closes);
    }
    // Fresh content each time: the panel starts with empty fields.
    delete m_content;
    // The old panel went with the content just deleted. An empty std::function throws when called,
    // hence the test on m_reason; an empty reason selects the usual sentence.
    QWidget *content = SignInWindowController::content(panel, m_reason ? m_reason() : QString());
    content->setParent(m_window.get());
    m_window->layout()->addWidget(content);
    m_content = content;
    m_panel = panel;

    m_window->setWindowTitle(QStringLiteral("Sign in"));
    // Sized before it is placed, since keeping it on the screen depends on its final size.
    m_window->adjustSize();
    // Centred the first time, wholly on the screen, title bar and frame included.
    WindowFit::keepOnScreen(m_window.get());
    m_window->show();
    // For a window that is already visible show() changes nothing; these two bring it to the
    // front.
    m_window->raise();
    m_window->activateWindow();
}

void SignInWindowController::close()
{
    // The content stays in the hidden window until the next show() replaces it.
    if (m_window)
        m_window->close();
}
