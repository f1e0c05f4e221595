#pragma once

#include "HotkeyKey.h"
#include "Windows/MainWindowLayout.h"

#include <QStringList>

class SettingsHolder;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A short reference: what the keys and the bar do, notes on how dictation behaves, a way back
// into setup and the support address. It speaks of the talk key that is set.
class HelpPage : public MainWindowPage
{
    Q_OBJECT

public:
    explicit HelpPage(SettingsHolder &settings, QWidget *parent = nullptr);

    struct Row
    {
        QString key;
        QString description;
        bool operator==(const Row &) const = default;
    };

    static QList<Row> rows(HotkeyKey talkKey);
    static QStringList notes(HotkeyKey talkKey);
    static inline const QString supportAddress = QStringLiteral("support@brightfen.com");

    // What is shown now.
    QList<Row> shownRows() const;
    QStringList shownNotes() const;
    QPushButton *setupButton() const { return m_setup; }
    QLabel *supportLabel() const { return m_support; }

signals:
    // "Run setup again" was pressed.
    void setupAsked();

private:
    void refresh();

    SettingsHolder &m_settings;
    QGridLayout *m_grid;
    QVBoxLayout *m_notes;
    QPushButton *m_setup;
    QLabel *m_support;
};
