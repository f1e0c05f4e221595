#include "Windows/SettingsView.h"

#include "AppModel.h"
#include "Store/SettingsStore.h"
#include "Style/Symbols.h"
#include "Windows/SettingsAccount.h"
#include "Windows/SettingsForm.h"
#include "Windows/SettingsGeneral.h"
#include "Windows/SettingsModels.h"
#include "Windows/SettingsOutput.h"

#include <QGuiApplication>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The tab label with its symbol in front when the desktop's fonts carry one.
QString tabLabel(const QString &symbol, const QString &label)
{
    const QString glyph = Symbols::glyph(symbol);
    return glyph == QStringLiteral("•") ? label : glyph + QLatin1Char(' ') + label;
}

// Set once from the command line, before any window is made.
bool developerRequested = false;

bool developerGesture(Qt::KeyboardModifiers modifiers)
{
    return developerRequested || modifiers.testFlag(Qt::ShiftModifier)
        || modifiers.testFlag(Qt::AltModifier);
}

} // namespace

void SettingsView::setDeveloperRequested(bool requested)
{
    developerRequested = requested;
}

bool SettingsView::developerModeNow(const AppModel &model)
{
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    if (const std::shared_ptr<QSettings> &defaults = model.settingsStore().defaults())
        return SettingsView::developerMode(*defaults, modifiers);
    return developerGesture(modifiers);
}

SettingsView::SettingsView(AppModel &model, QWidget *parent)
    : SettingsView(model, developerModeNow(model), nullptr, parent)
{ }

SettingsView::SettingsView(AppModel &model, bool developer, MicrophonePicker *microphonePicker,
                           QWidget *parent)
    : QWidget(parent), m_developer(developer), m_tabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(tr("Settings"));
    setFixedSize(fixedSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_tabs);

    m_tabs->addTab(SettingsForm::scrolling(new GeneralSettings(model, microphonePicker)),
                   tabLabel(QStringLiteral("gearshape"), tr("General")));
    // The Account tab shows its "Server" section when `developer` is on.
    m_tabs->addTab(SettingsForm::scrolling(new AccountSettings(model, m_developer)),
                   tabLabel(QStringLiteral("person.crop.circle"), tr("Account")));
    m_tabs->addTab(SettingsForm::scrolling(new OutputSettings(model)),
                   tabLabel(QStringLiteral("textformat"), tr("Output")));
    if (m_developer)
        m_tabs->addTab(SettingsForm::scrolling(new ModelSettings(model)),
                       tabLabel(QStringLiteral("cpu"), tr("Models")));
}

bool SettingsView::developerMode(const QSettings &defaults, Qt::KeyboardModifiers modifiers)
{
    if (defaults.value(QStringLiteral("developerMode"), false).toBool())
        return true;
    return developerGesture(modifiers);
}

void SettingsView::present()
{
    show();
    raise();
    activateWindow();
}
