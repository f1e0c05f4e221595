#include "Shell/ModelSignInWindow.h"

#include "AppModel.h"
#include "Model/AccountModel.h"
#include "Model/FormatterHolder.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"
#include "Windows/SignInWindowController.h"

ModelSignInWindow::ModelSignInWindow(AppModel &model) : m_model(&model)
{
    QObject::connect(&model, &AppModel::signInWindowWanted, &m_receiver, [this] {
        if (!m_model)
            return;
        AccountModel &account = m_model->account();
        // Signed in here while the keyring does not answer: the session is there, only unread
        // yet, so nobody is asked to sign in again; the bar says why.
        if (m_model->settings().accountEmail
            && account.accountError() == FormatterHolder::keyringNotAnsweringMessage()) {
            account.flashOnBar(QStringLiteral("The keyring isn\u2019t answering"),
                               QStringLiteral("exclamationmark.triangle.fill"));
            return;
        }
        if (!m_controller) {
            const QPointer<AppModel> source = m_model;
            m_controller = std::make_unique<SignInWindowController>(
                [source]() -> SignInPanel * {
                    return source ? new SignInPanel(
                               SignInPanelModel::of(source->account(), source->settingsHolder()))
                                  : nullptr;
                },
                [source] { return source ? source->account().signInReason() : QString(); });
        }
        m_controller->show();
    });
    QObject::connect(&model, &AppModel::signInWindowDone, &m_receiver, [this] {
        if (m_controller)
            m_controller->close();
    });
}

ModelSignInWindow::~ModelSignInWindow()
{
    // The window's panel reads the model: it goes first (the connections end with the receiver).
    m_controller.reset();
}
