/*
 * Puts a list of sections and a Settings strip beside a column that holds one page at a time. A
 * click, an arrow key, a page's own request and an outside caller all end in setSection, which
 * moves the selection and swaps in a new page. The selection shows the section, while the list's
 * current row exists only during keyboard focus; the constructor's handlers and eventFilter keep
 * the two apart. Row numbers double as section values, so the order of allCases must match the
 * enum's numbers. The window's frame is read at construction and written at each hide.
 */
#include "Windows/MainWindow.h"

#include "Dictation/DictationController.h"
#include "Tessel.h"
#include "Windows/DictionaryPage.h"
#include "Windows/HelpPage.h"
#include "Windows/HistoryView.h"
#include "Windows/HistoryWiring.h"
#include "Windows/HomePage.h"
#include "Windows/SidebarLink.h"
#include "Windows/WindowFit.h"
#include "Windows/WindowKeys.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Holds the row's glyph; Qt::UserRole itself already carries the section's raw value.
constexpr int symbolRole = Qt::UserRole + 1;

// A sidebar row laid out as the Settings strip is: symbol column, then the label.
class SidebarRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row's background and selection from an option with no text, then
    // SidebarLink::drawRow adds glyph and label. The text must be cleared after initStyleOption,
    // which fills it from the index; otherwise the label would be drawn twice.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        item.text.clear();
        const QWidget *view = option.widget;
        // An option may come without a widget; the application's style then stands in.
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, view);
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        SidebarLink::drawRow(*painter, option.rect, index.data(symbolRole).toString(),
                             index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    // The height is the Settings strip's, so that list rows and strip match; only the width comes
    // from the base class.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), SidebarLink::rowHeight};
    }
};

// A page with controls of its own leaves its Tab stop to them (their focus scrolls it to them);
// a page of text alone keeps it, to be scrolled from the keyboard.
void leaveTabStopToControls(QWidget *page)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(page);
    if (!area)
        return;
    // The search covers the whole tree below the area, including its own scroll bars, which do not
    // count as controls. One widget that takes Tab is enough; a widget with click focus only does
    // not match the mask.
    for (const QWidget *each : area->findChildren<QWidget *>())
        if ((each->focusPolicy() & Qt::TabFocus) && !qobject_cast<const QScrollBar *>(each)) {
            area->setFocusPolicy(Qt::NoFocus);
            return;
        }
}

} // namespace

// The order matters at the end: rows, saved frame and handlers are in place before the first
// setSection builds a page.
MainWindow::MainWindow(const HomeParts &parts, std::shared_ptr<QSettings> frames,
                       MainWindowSection section, QWidget *parent)
    : QWidget(parent, Qt::Window), m_parts(parts), m_frames(std::move(frames)), m_section(section),
      m_sidebar(new QListWidget(this)), m_settings(new SidebarLink(this)), m_detail(new QVBoxLayout)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(Tessel::name);
    WindowKeys::closeWithKeys(this);
    setMinimumSize(minimumContentSize);
    resize(initialSize);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    auto *side = new QWidget(splitter);
    side->setMinimumWidth(170);
    side->setMaximumWidth(220);
    auto *sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(0);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setAccessibleName(QStringLiteral("Sections"));
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setSpacing(2);
    m_sidebar->setItemDelegate(new SidebarRowDelegate(m_sidebar));
    // The rows and the Settings strip below them share one background: no seam between them.
    side->setAutoFillBackground(true);
    side->setBackgroundRole(QPalette::Base);
    sideColumn->setContentsMargins(6, 6, 6, 6);
    for (MainWindowSection each : allCases<MainWindowSection>()) {
        // Rows are added in allCases order, which lets the row handler below index allCases by row
        // number.
        auto *row = new QListWidgetItem(rawValue(each), m_sidebar);
        row->setData(Qt::UserRole, rawValue(each));
        row->setData(symbolRole, MainWindowSections::glyph(each));
        row->setData(Qt::AccessibleTextRole, rawValue(each));
    }
    sideColumn->addWidget(m_sidebar, 1);
    // Below the rows, never scrolled away.
    m_settings->setText(QStringLiteral("Settings"));
    m_settings->setSymbol(QStringLiteral("\u2699")); // ⚙
    m_settings->setAccessibleName(QStringLiteral("Settings"));
    m_settings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sideColumn->addWidget(m_settings);
    // The callback is looked up at each click, so it may be set after the window is built.
    connect(m_settings, &QPushButton::clicked, this, [this] {
        if (openSettings)
            openSettings();
    });
    // The tray menu shows Ctrl+, beside "Settings…": here it does the same.
    auto *settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    settingsKey->setContext(Qt::WindowShortcut);
    // The shortcut presses the button itself, so both ways in run the same handler.
    connect(settingsKey, &QShortcut::activated, m_settings, &QPushButton::click);

    auto *detail = new QWidget(splitter);
    m_detail->setContentsMargins(0, 0, 0, 0);
    detail->setLayout(m_detail);
    splitter->addWidget(side);
    splitter->addWidget(detail);
    // Only the page side has a stretch factor, so it takes the extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({190, initialSize.width() - 190});
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(splitter);

    // With nothing stored the byte array is empty, restoreGeometry changes nothing and the initial
    // size stands.
    if (m_frames)
        restoreGeometry(m_frames->value(QString::fromLatin1(frameName)).toByteArray());

    // Accessibility reports the current row as focused whether or not the list has the focus:
    // the list keeps a current row only while it has it. The selection shows the section.
    m_sidebar->installEventFilter(this);
    // Losing focus clears the current row and reports -1, which must not be used as an index or
    // change the section.
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0)
            return;
        setSection(allCases<MainWindowSection>()[size_t(row)]);
    });
    // There is always one selected row: the section's.
    connect(m_sidebar->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_sidebar->selectionModel()->hasSelection())
            m_sidebar->selectionModel()->select(m_sidebar->model()->index(int(m_section), 0),
                                                QItemSelectionModel::ClearAndSelect);
    });
    // With no page yet, setSection gets past its early return although the section is unchanged.
    m_page = nullptr;
    setSection(m_section);
}

void MainWindow::setSection(MainWindowSection section)
{
    if (m_page && section == m_section)
        return;
    // Stored before the selection is touched: setCurrentIndex below emits currentRowChanged, whose
    // handler calls setSection again and must meet the early return instead of building a second
    // page.
    m_section = section;
    const QModelIndex row = m_sidebar->model()->index(int(section), 0);
    m_sidebar->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current row without altering the selection just made.
    if (m_sidebar->hasFocus())
        m_sidebar->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    QWidget *page = makePage(section);
    leaveTabStopToControls(page);
    if (m_page) {
        // The old page stays a child widget until its deferred deletion, so it is also hidden to
        // keep it from showing beside the new one.
        m_detail->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater(); // a page may be inside its own click
    }
    m_page = page;
    m_detail->addWidget(m_page);
    m_page->show();
}

// Makes a new page on each call; setSection then hands it to the detail column's layout. The
// dictionary and help pages dereference history.settings, which must therefore be set. The home
// page gets a way to call setSection, so it can cause its own replacement.
QWidget *MainWindow::makePage(MainWindowSection section)
{
    switch (section) {
    case MainWindowSection::home: {
        auto *page = new HomePage(
            m_parts, [this](MainWindowSection wanted) { setSection(wanted); },
            QGuiApplication::clipboard(), this);
        connect(page, &HomePage::setupAsked, this, &MainWindow::setupAsked);
        return page;
    }
    case MainWindowSection::history:
        return HistoryWiring::makeView(m_parts.history, this);
    case MainWindowSection::dictionary:
        return new DictionaryPage(*m_parts.history.settings, this);
    case MainWindowSection::help: {
        auto *page = new HelpPage(*m_parts.history.settings, this);
        connect(page, &HelpPage::setupAsked, this, &MainWindow::setupAsked);
        return page;
    }
    }
    return nullptr;
}

// On focus the section's row becomes current, and on leaving no row is, with the selection
// untouched both times. The resulting currentRowChanged changes nothing: it carries either the
// present section or -1. The event is passed on, so the list still handles its focus as usual.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sidebar && event->type() == QEvent::FocusIn)
        m_sidebar->selectionModel()->setCurrentIndex(m_sidebar->model()->index(int(m_section), 0),
                                                     QItemSelectionModel::NoUpdate);
    else if (watched == m_sidebar && event->type() == QEvent::FocusOut)
        m_sidebar->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    return QWidget::eventFilter(watched, event);
}

// For a window that is already open behind others, show does nothing; raise and activateWindow
// bring it forward.
void MainWindow::present()
{
    WindowFit::keepOnScreen(this);
    show();
    raise();
    activateWindow();
}

// Closing hides the window, so saving here covers closing as well as any other hide.
void MainWindow::hideEvent(QHideEvent *event)
{
    saveFrame();
    QWidget::hideEvent(event);
}

// Writes under the same key the constructor restores from; without a settings object nothing is
// kept.
void MainWindow::saveFrame() const
{
    if (m_frames)
        m_frames->setValue(QString::fromLatin1(frameName), saveGeometry());
}
