#include "Style/AppColors.h"

#include "Style/DesktopColorScheme.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace {

const char appearanceProperty[] = "parloAppearance";

// Built once on first use; a change of the desktop's preference repaints every widget, which
// resolves the colours again.
const DynamicColor &dynamic(const DynamicColor &color)
{
    static const bool watching = [] {
        QObject::connect(&DesktopColorScheme::shared(), &DesktopColorScheme::changed, [] {
            for (QWidget *widget : QApplication::allWidgets())
                widget->update();
        });
        return true;
    }();
    Q_UNUSED(watching);
    return color;
}

} // namespace

QColor DynamicColor::resolved(Appearance appearance) const
{
    const quint32 value = appearance == Appearance::dark ? m_dark : m_light;
    return QColor::fromRgbF(((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                            (value & 0xFF) / 255.0f, 1.0f);
}

QColor DynamicColor::resolved(const QWidget *widget) const
{
    return resolved(AppColors::appearance(widget));
}

namespace AppColors {

const DynamicColor &secondaryText()
{
    static const DynamicColor color(0x595959, 0xB3B3B3);
    return dynamic(color);
}

const DynamicColor &warningText()
{
    static const DynamicColor color(0x8A4600, 0xFFB066);
    return dynamic(color);
}

const DynamicColor &successText()
{
    static const DynamicColor color(0x1D6B2F, 0x7DD892);
    return dynamic(color);
}

const DynamicColor &errorText()
{
    // Light enough in dark to read on a button's face as well as on the window.
    static const DynamicColor color(0xB0241B, 0xFFB0A8);
    return dynamic(color);
}

const DynamicColor &accentText()
{
    static const DynamicColor color(0x0038B8, 0x6E98F7);
    return dynamic(color);
}

Appearance appearanceOf(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

Appearance appearance(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant forced = w->property(appearanceProperty);
        if (forced.isValid())
            return forced.toInt() == int(Appearance::dark) ? Appearance::dark : Appearance::light;
    }
    // The palette the text is drawn on decides, so text and background never disagree; the
    // windows' palette follows the desktop's preference (WindowAppearance).
    return appearanceOf(widget ? widget->window()->palette() : QApplication::palette());
}

namespace {

// Setting a role sets it in every group: disabled controls must still read as disabled.
void dimDisabledText(QPalette &p, const QColor &dim)
{
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
}

} // namespace

void forceAppearance(QWidget *widget, Appearance appearance)
{
    widget->setProperty(appearanceProperty, int(appearance));
    widget->setPalette(palette(appearance));
    widget->update();
}

QPalette palette(Appearance appearance)
{
    if (appearance == Appearance::light) {
        QPalette p(QColor(0xECECEC), QColor(0xF6F6F6));
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(0xF4F5F5));
        p.setColor(QPalette::Text, QColor(0x1D1D1F));
        p.setColor(QPalette::WindowText, QColor(0x1D1D1F));
        p.setColor(QPalette::ButtonText, QColor(0x1D1D1F));
        // One accent blue for buttons, selections, links and accent text.
        p.setColor(QPalette::Highlight, QColor(0x0038B8));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Mid, QColor(0xC8C8C8));
        p.setColor(QPalette::PlaceholderText, QColor(0x6E6E73));
        p.setColor(QPalette::Link, QColor(0x0038B8));
        p.setColor(QPalette::LinkVisited, QColor(0x0038B8));
        dimDisabledText(p, QColor(0x8A8A8E));
        return p;
    }
    QPalette p(QColor(0x3A3A3C), QColor(0x1E1E1E));
    p.setColor(QPalette::Base, QColor(0x2A2A2C));
    p.setColor(QPalette::AlternateBase, QColor(0x323234));
    p.setColor(QPalette::Text, QColor(0xECECEC));
    p.setColor(QPalette::WindowText, QColor(0xECECEC));
    p.setColor(QPalette::ButtonText, QColor(0xECECEC));
    p.setColor(QPalette::Highlight, QColor(0x2F6FD6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Mid, QColor(0x4A4A4C));
    p.setColor(QPalette::PlaceholderText, QColor(0x98989D));
    // Links read in the accent text colour; Qt's default link blue is unreadable here.
    p.setColor(QPalette::Link, QColor(0x6E98F7));
    p.setColor(QPalette::LinkVisited, QColor(0x6E98F7));
    dimDisabledText(p, QColor(0x8A8A8E));
    return p;
}

} // namespace AppColors
