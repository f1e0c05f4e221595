#pragma once

#include "Windows/HomeParts.h"
#include "Windows/MainWindowSection.h"
#include "Windows/SidebarLink.h"

#include <QSettings>
#include <QWidget>
#include <functional>
#include <memory>

class QListWidget;
class QPushButton;
class QVBoxLayout;

// The main window: a sidebar of Home, History, Dictionary and Help with a Settings link at its
// foot, and the page of the selected section, built anew each time the section is selected.
// Closing it only hides it; its frame is saved under "ParloHome".
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *frameName = "ParloHome";
    static constexpr QSize initialSize {900, 640};
    // Small enough for a 640×512 screen less the window's frame; the pages reflow or scroll.
    static constexpr QSize minimumContentSize {560, 420};

    // `frames` keeps the window's frame across launches (none: not kept).
    MainWindow(const HomeParts &parts, std::shared_ptr<QSettings> frames = {},
               MainWindowSection section = MainWindowSection::home, QWidget *parent = nullptr);

    MainWindowSection section() const { return m_section; }
    void setSection(MainWindowSection section);
    // The page now shown.
    QWidget *page() const { return m_page; }
    QListWidget *sidebar() const { return m_sidebar; }
    QPushButton *settingsLink() const { return m_settings; }

    // Shows the window, in front and focused.
    void present();

    // Opens the settings window; set by whoever builds it (none: the link does nothing).
    std::function<void()> openSettings;

signals:
    // The setup window is asked for (the home page's banner, the help page).
    void setupAsked();

protected:
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makePage(MainWindowSection section);
    void saveFrame() const;

    HomeParts m_parts;
    std::shared_ptr<QSettings> m_frames;
    MainWindowSection m_section;
    QListWidget *m_sidebar;
    SidebarLink *m_settings;
    QVBoxLayout *m_detail;
    QWidget *m_page = nullptr;
};
