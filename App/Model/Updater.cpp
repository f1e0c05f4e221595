/*
 * Creates a controller only when the build supplies both feed address and key; a check merely
 * opens the feed address through the desktop.
 */
#include "Model/Updater.h"

#include <QDesktopServices>

#ifndef PARLO_UPDATE_FEED_URL
#define PARLO_UPDATE_FEED_URL ""
#endif
#ifndef PARLO_UPDATE_PUBLIC_KEY
#define PARLO_UPDATE_PUBLIC_KEY ""
#endif

UpdateController::UpdateController(QUrl feed) : m_feed(std::move(feed)) { }

void UpdateController::checkForUpdates() const
{
    QDesktopServices::openUrl(m_feed);
}

Updater::Updater()
    : Updater(QStringLiteral(PARLO_UPDATE_FEED_URL), QStringLiteral(PARLO_UPDATE_PUBLIC_KEY))
{ }

Updater::Updater(const QString &feedAddress, const QString &publicKey)
{
    // Otherwise m_controller stays null, which callers of controller() must test for.
    if (!feedAddress.isEmpty() && !publicKey.isEmpty())
        m_controller = std::make_unique<const UpdateController>(QUrl(feedAddress));
}
