#include "AsyncCancel.h"

const char *Cancelled::what() const noexcept
{
    return "cancelled";
}

void CancelToken::check() const
{
    if (isCancelled())
        throw Cancelled();
}

CancelRegistration CancelToken::onCancel(std::function<void()> callback) const
{
    CancelRegistration registration;
    if (m_token.stop_possible())
        registration.m_callback
            = std::make_unique<CancelRegistration::Callback>(m_token, std::move(callback));
    return registration;
}

CancelSource::CancelSource(const CancelToken &parent)
{
    // The link holds its own handle on the child's flag, so moving or copying this source
    // leaves it intact; it is unregistered when the last copy of this source goes.
    m_parentLink = std::make_shared<CancelRegistration>(
        parent.onCancel([child = m_source]() mutable { child.request_stop(); }));
}
