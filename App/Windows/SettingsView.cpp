#include "Windows/SettingsView.h"

#include "Style/Symbols.h"
#include "Windows/SettingsAccount.h"
#include "Windows/SettingsForm.h"
#include "Windows/SettingsGeneral.h"
#include "Windows/SettingsOutput.h"
#include "Windows/WindowFit.h"
#include "Windows/WindowKeys.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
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

bool SettingsView::developerModeNow(const QSettings *defaults)
{
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    if (defaults)
        return SettingsView::developerMode(*defaults, modifiers);
    return developerGesture(modifiers);
}

SettingsView::SettingsView(const SettingsParts &parts, QWidget *parent)
    : SettingsView(parts, developerModeNow(parts.defaults.get()), nullptr, parent)
{ }

SettingsView::SettingsView(const SettingsParts &parts, bool developer,
                           MicrophonePicker *microphonePicker, QWidget *parent)
    : QWidget(parent), m_developer(developer), m_tabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(tr("Settings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_tabs);

    m_tabs->addTab(SettingsForm::scrolling(new GeneralSettings(parts, microphonePicker)),
                   tabLabel(QStringLiteral("gearshape"), tr("General")));
    // The Account tab shows its "Server" section when `developer` is on.
    m_tabs->addTab(
        SettingsForm::scrolling(new AccountSettings(*parts.account, *parts.settings, m_developer)),
        tabLabel(QStringLiteral("person.crop.circle"), tr("Account")));
    m_tabs->addTab(SettingsForm::scrolling(new OutputSettings(*parts.settings, parts.corrections)),
                   tabLabel(QStringLiteral("textformat"), tr("Output")));
    if (m_developer && parts.modelSettings)
        m_tabs->addTab(SettingsForm::scrolling(parts.modelSettings(nullptr)),
                       tabLabel(QStringLiteral("cpu"), tr("Models")));

    // The desktop's keys between tabs, wherever the focus is in the window.
    const auto step = [this](int delta) {
        const int count = m_tabs->count();
        m_tabs->setCurrentIndex((m_tabs->currentIndex() + delta + count) % count);
    };
    for (const QKeySequence &keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [step] { step(1); });
    for (const QKeySequence &keys :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
          QKeySequence(Qt::CTRL | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [step] { step(-1); });
    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsView::tabShown);
    WindowKeys::closeWithKeys(this, WindowKeys::Escape::closes);
    fitToContent();
}

QSize SettingsView::fittedSize(QSize room)
{
    // Each page's scroll area is at least as wide as its content plus the vertical bar, so the
    // bar never covers the right of the content; the window is as tall as the page shown needs,
    // within the room.
    // Measured as drawn: fonts and styles are settled when the window is polished.
    ensurePolished();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    int contentWidth = preferredWidth;
    for (int i = 0; i < m_tabs->count(); ++i)
        if (const auto *scroll = qobject_cast<QScrollArea *>(m_tabs->widget(i)))
            contentWidth = std::max(contentWidth, scroll->widget()->minimumSizeHint().width());
    int contentHeight = 0;
    for (int i = 0; i < m_tabs->count(); ++i)
        if (auto *scroll = qobject_cast<QScrollArea *>(m_tabs->widget(i))) {
            QWidget *content = scroll->widget();
            scroll->setMinimumWidth(contentWidth + bar);
            if (i != m_tabs->currentIndex())
                continue;
            contentHeight = content->hasHeightForWidth() ? content->heightForWidth(contentWidth)
                                                         : content->sizeHint().height();
        }
    layout()->activate();
    const QMargins margins = layout()->contentsMargins();
    const int chrome = m_tabs->tabBar()->sizeHint().height()
        + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) + margins.top()
        + margins.bottom();
    return WindowFit::bounded({minimumSizeHint().width(), contentHeight + chrome}, room);
}

void SettingsView::fitToContent()
{
    setFixedSize(fittedSize(WindowFit::room(this)));
}

void SettingsView::tabShown()
{
    // Another tab takes the height it needs; the window keeps its top edge where it can.
    if (!isWindow() || !isVisible())
        return;
    fitToContent();
    // Placed by the size asked for: the window manager answers with the new one in its time.
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QPoint where = WindowFit::placed(screen->availableGeometry(), WindowFit::frameOf(this),
                                           maximumSize(), pos());
    if (where != pos())
        move(where);
}

void SettingsView::showEvent(QShowEvent *event)
{
    // Texts and the screen may have changed since the last opening.
    if (isWindow())
        fitToContent();
    QWidget::showEvent(event);
}

bool SettingsView::developerMode(const QSettings &defaults, Qt::KeyboardModifiers modifiers)
{
    if (defaults.value(QStringLiteral("developerMode"), false).toBool())
        return true;
    return developerGesture(modifiers);
}

void SettingsView::present()
{
    WindowFit::keepOnScreen(this);
    show();
    raise();
    activateWindow();
}
