/*
 * Installs the application-wide style once, then sets the application palette at construction and
 * again on either signal of the colour scheme.
 */
#include "Style/WindowAppearance.h"

#include "Style/AppColors.h"
#include "Style/DesktopColorScheme.h"
#include "Style/ParloStyle.h"

#include <QApplication>

WindowAppearance::WindowAppearance(DesktopColorScheme &scheme, QObject *parent)
    : QObject(parent), m_scheme(scheme)
{
    QApplication::setStyle(new ParloStyle); // owned by the application
    connect(&m_scheme, &DesktopColorScheme::changed, this, &WindowAppearance::apply);
    connect(&m_scheme, &DesktopColorScheme::settledChanged, this, &WindowAppearance::apply);
    apply();
}

void WindowAppearance::apply()
{
    // The preference is read anew on each call, so it doesn't matter which signal arrived or in
    // what order.
    const Appearance appearance = m_scheme.preference().value_or(Appearance::light);
    QApplication::setPalette(AppColors::palette(appearance));
}
