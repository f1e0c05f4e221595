/*
 * Keeps a copy of the login item's state and of the last failure, and signals only when one of
 * them differs from before. A change goes to the item first, and the copy then follows what the
 * item reports, not what was asked for.
 */
#include "Model/LoginItemModel.h"

#include "Model/LoginItem.h"
#include "Support/Error.h"
#include "Support/Logging.h"

// The status is read through m_item, declared before m_opensAtLogin and so set first; `item` is
// already moved from by then.
LoginItemModel::LoginItemModel(std::shared_ptr<LoginItem> item, QObject *parent)
    : QObject(parent), m_item(std::move(item)), m_opensAtLogin(m_item && m_item->isEnabled())
{ }

LoginItemModel::~LoginItemModel() = default;

void LoginItemModel::setOpensAtLogin(bool on)
{
    if (!m_item)
        return;
    // Cleared first, so the same failure twice in a row still emits errorChanged: once for none,
    // once for the text.
    setError(std::nullopt);
    try {
        m_item->setEnabled(on);
    } catch (...) {
        Logging::warnGivenUp(lcApp(), "The login item was not changed");
        setError(QStringLiteral("Couldn’t change this: ")
                 + errorDescription(std::current_exception())
                 + QStringLiteral(" You can also set it in your desktop’s settings under "
                                  "Startup Applications."));
    }
    setStatus(m_item->isEnabled());
}

void LoginItemModel::setStatus(bool on)
{
    if (m_opensAtLogin == on)
        return;
    m_opensAtLogin = on;
    emit opensAtLoginChanged();
}

void LoginItemModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}
