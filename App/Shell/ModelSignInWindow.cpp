#include "Shell/ModelSignInWindow.h"

#include "AppModel.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"
#include "Windows/SignInWindowController.h"

ModelSignInWindow::ModelSignInWindow(AppModel &model) : m_model(&model)
{
    model.openSignInWindow = [this] {
        if (!m_model)
            return;
        if (!m_controller) {
            const QPointer<AppModel> source = m_model;
            m_controller = std::make_unique<SignInWindowController>([source]() -> SignInPanel * {
                return source ? new SignInPanel(
                           SignInPanelModel::of(source->account(), source->settingsHolder()))
                              : nullptr;
            });
        }
        m_controller->show();
    };
    model.closeSignInWindow = [this] {
        if (m_controller)
            m_controller->close();
    };
}

ModelSignInWindow::~ModelSignInWindow()
{
    // The window's panel reads the model: it goes first, and the model asks this no more.
    m_controller.reset();
    if (m_model) {
        m_model->openSignInWindow = nullptr;
        m_model->closeSignInWindow = nullptr;
    }
}
