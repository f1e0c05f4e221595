#pragma once

#include "HotkeyKey.h"

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

// The talk key drawn as a key cap, 104 by 84 points: its symbol over its name, lit (accent
// filled, white text, no shadow, 2 points lower) while the user holds it.
class KeyCap : public QWidget
{
    Q_OBJECT

public:
    KeyCap(QString label, QString caption, bool lit = false, QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    const QString &caption() const { return m_caption; }
    bool lit() const { return m_lit; }
    void setKey(const QString &label, const QString &caption);
    // Animates over 0.12 seconds with an ease-out curve.
    void setLit(bool lit);

    QSize sizeHint() const override { return {104, 84 + 3}; }

    // The sign printed on the key ("Alt", "Super", "Ctrl", "⇧", "fn").
    static QString symbol(HotkeyKey key);

    // "Right Alt key, not pressed", "Right Alt key, pressed, listening".
    static QString accessibleText(const QString &caption, bool lit);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void describe();

    QString m_label;
    QString m_caption;
    bool m_lit;
    double m_progress; // 0 dark, 1 lit
    QVariantAnimation m_animation;
};
