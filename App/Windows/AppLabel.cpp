/*
 * Builds a row with an application's icon and name from its id. The name comes from
 * `RunningApps::displayName`; the icon is added only if `applications` has an installed entry for
 * the id. Everything is looked up once, in the constructor, so a later change to the application
 * doesn't reach an existing label.
 */
#include "Windows/AppLabel.h"

#include "Windows/RunningApps.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>

namespace {

// An absolute path is loaded as a file and any other text is looked up in the icon theme. If that
// finds nothing, the theme's generic executable icon is tried, then the style's desktop icon.
QIcon iconFor(const QString &icon, const QStyle &style)
{
    QIcon found;
    if (QFileInfo(icon).isAbsolute())
        found = QIcon(icon);
    else if (!icon.isEmpty())
        found = QIcon::fromTheme(icon);
    if (found.isNull())
        found = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    return found.isNull() ? style.standardIcon(QStyle::SP_DesktopIcon) : found;
}

} // namespace

AppLabel::AppLabel(const QString &bundleID, const RunningApplications &applications,
                   QWidget *parent)
    : QWidget(parent), m_name(new QLabel(RunningApps::displayName(bundleID, applications), this))
{
    setObjectName(QStringLiteral("appLabel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Without an entry `m_icon` stays null and the row starts with the name, so callers of
    // `icon()` must check for null.
    if (const std::optional<InstalledApplication> installed = applications.installed(bundleID)) {
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("appIcon"));
        m_icon->setFixedSize(iconSize, iconSize);
        m_icon->setPixmap(iconFor(installed->icon, *style()).pixmap(iconSize, iconSize));
        // The icon carries no accessible text of its own; the name beside it says which
        // application this is.
        m_icon->setAccessibleName({});
        m_icon->setAccessibleDescription({});
        row->addWidget(m_icon, 0, Qt::AlignVCenter);
    }
    // Names come from other applications' files: shown as they stand.
    m_name->setTextFormat(Qt::PlainText);
    row->addWidget(m_name, 0, Qt::AlignVCenter);
}
