#pragma once

// The software updater. Linux has no update framework of its own: the package manager updates
// the application, so the feed address and signing key are build settings that are empty by
// default, and then no controller exists and the menu offers no update check.

#include <QString>
#include <QUrl>
#include <memory>

// What the menu's "Check for Updates…" item calls.
class UpdateController
{
public:
    explicit UpdateController(QUrl feed);
    const QUrl &feed() const { return m_feed; }
    // Shows the update feed in the desktop's browser, where the package for this system is.
    void checkForUpdates() const;

private:
    QUrl m_feed;
};

class Updater
{
public:
    // The build's configuration (PARLO_UPDATE_FEED_URL, PARLO_UPDATE_PUBLIC_KEY).
    Updater();
    // A controller only when both texts are non-empty.
    Updater(const QString &feedAddress, const QString &publicKey);

    // None when updates are not configured; fixed for the life of the process.
    const UpdateController *controller() const { return m_controller.get(); }

private:
    std::unique_ptr<const UpdateController> m_controller;
};
