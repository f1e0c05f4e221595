#include "Model/PermissionsModel.h"

#include "Interfaces/HotkeyProvider.h"
#include "Model/Permissions.h"
#include "Model/RepeatingTimer.h"
#include "Model/SettingsHolder.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Checks again on the main thread if the part still exists then; callable from any thread.
void refreshOnMainThread(QPointer<PermissionsModel> model)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model] {
            if (model)
                model->refresh();
        },
        Qt::QueuedConnection);
}

} // namespace

PermissionsModel::PermissionsModel(std::shared_ptr<Permissions> permissions,
                                   std::shared_ptr<HotkeyProvider> hotkeys,
                                   SettingsHolder &settings, std::shared_ptr<Clock> clock,
                                   QObject *parent)
    : QObject(parent), m_permissions(std::move(permissions)), m_hotkeys(std::move(hotkeys)),
      m_settings(settings), m_clock(std::move(clock))
{
    connect(&m_settings, &SettingsHolder::followUp, this, &PermissionsModel::settingsChanged);
}

PermissionsModel::~PermissionsModel() = default;

void PermissionsModel::launch()
{
    // The source starts once, whether trust is known first or not.
    refresh();
    if (!m_hotkeysActive)
        startHotkeys();
}

void PermissionsModel::watch()
{
    // Checked when the desktop says something changed, and by the clock only rarely then;
    // without such notices, every 2 seconds.
    const QPointer<PermissionsModel> self(this);
    m_hearsNotices = m_permissions && m_permissions->watch([self] { refreshOnMainThread(self); });
    m_watch = std::make_unique<RepeatingTimer>(
        m_clock, m_hearsNotices ? noticedPermissionCheckSeconds : permissionCheckSeconds, [self] {
            if (self)
                self->refresh();
        });
}

void PermissionsModel::settleUnchecked()
{
    if (!m_permissions)
        setKnown();
}

void PermissionsModel::refresh()
{
    // One check at a time: while a slow service holds one up, later requests are dropped
    // rather than piled up behind it.
    if (!m_permissions || m_check.isRunning())
        return;
    m_check.start([self = QPointer<PermissionsModel>(this),
                   permissions = m_permissions](CancelToken token) -> QCoro::Task<> {
        const PermissionFacts facts = co_await permissions->check();
        if (self && !token.isCancelled()) {
            self->apply(facts);
            self->setKnown();
        }
    });
}

void PermissionsModel::apply(const PermissionFacts &facts)
{
    setMicrophoneGranted(facts.microphoneGranted);

    const bool trusted = facts.accessibilityTrusted;
    if (trusted == m_accessibilityGranted) {
        // A start that failed is tried again on every check while trust holds.
        if (trusted && !m_hotkeysActive)
            startHotkeys();
        return;
    }
    setAccessibilityGranted(trusted);
    if (trusted) {
        // Keys already running stay running: a restart would lose a press under way (the
        // first check may end seconds after launch on a busy machine).
        if (!m_hotkeysActive)
            startHotkeys();
    } else {
        if (m_hotkeys)
            m_hotkeys->stop();
        setHotkeysActive(false);
    }
}

void PermissionsModel::setKnown()
{
    if (m_known)
        return;
    m_known = true;
    emit knownChanged();
}

void PermissionsModel::settingsChanged(const TesselSettings &previous)
{
    if (previous.hotkeys() != m_settings.settings().hotkeys())
        startHotkeys();
}

void PermissionsModel::startHotkeys()
{
    setHotkeysActive(m_hotkeys && m_hotkeys->start(m_settings.settings().hotkeys()));
}

void PermissionsModel::openAccessibilitySettings()
{
    if (!m_permissions)
        return;
    // Switching the accessibility bus on is the desktop's own consent step; where it cannot be
    // done from here, the desktop's settings open.
    const bool granted = m_permissions->requestAccessibility();
    setAccessibilityGranted(granted);
    if (!granted)
        m_permissions->openAccessibilitySettings();
}

void PermissionsModel::requestMicrophone()
{
    if (!m_permissions)
        return;
    const QPointer<PermissionsModel> self(this);
    m_permissions->requestMicrophone([self] { refreshOnMainThread(self); });
}

void PermissionsModel::setMicrophoneGranted(bool granted)
{
    if (m_microphoneGranted == granted)
        return;
    m_microphoneGranted = granted;
    emit microphoneGrantedChanged();
}

void PermissionsModel::setAccessibilityGranted(bool granted)
{
    if (m_accessibilityGranted == granted)
        return;
    m_accessibilityGranted = granted;
    emit accessibilityGrantedChanged();
}

void PermissionsModel::setHotkeysActive(bool active)
{
    if (m_hotkeysActive == active)
        return;
    m_hotkeysActive = active;
    emit hotkeysActiveChanged();
}
