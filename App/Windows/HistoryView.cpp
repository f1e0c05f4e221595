#include "Windows/HistoryView.h"

#include "Panels/Announcer.h"
#include "Store/CorrectionStore.h"
#include "Store/DamageNotices.h"
#include "Store/SaveProblems.h"
#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Tessel.h"
#include "Windows/FixSheet.h"
#include "Windows/HistoryAccessibility.h"
#include "Windows/HistoryFilter.h"
#include "Windows/HistoryListModel.h"
#include "Windows/HistoryRow.h"
#include "Windows/HistoryRowDelegate.h"
#include "Windows/RowAction.h"
#include "Windows/StatsHeader.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// The platform's standard centred message: symbol, title and description.
QWidget *centredMessage(const QString &symbol, QLabel *title, QLabel *description, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    auto *glyph = new ColoredLabel(AppColors::secondaryText(), Symbols::glyph(symbol), page);
    glyph->setFont(TextStyles::font(TextStyle::pageTitle));
    for (QLabel *label : {static_cast<QLabel *>(glyph), title, description}) {
        label->setParent(page);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    column->addStretch(1);
    return page;
}

} // namespace

HistoryView::HistoryView(HistoryServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_model(new HistoryListModel(this)),
      m_delegate(nullptr), m_pages(new QStackedWidget(this)), m_content(new QWidget(this)),
      m_stats(new StatsHeader(this)), m_results(new QStackedWidget(this)),
      m_list(new QListView(this)), m_toolbar(new QWidget(this)), m_search(new QLineEdit(this)),
      m_clear(new QToolButton(this))
{
    Q_ASSERT(m_services.history && m_services.corrections);
    // As small as a 640×512 screen leaves beside the main window's sidebar.
    setMinimumSize(360, 300);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The toolbar: the search field and "Clear history…", only while there are records.
    auto *tools = new QHBoxLayout(m_toolbar);
    tools->setContentsMargins(12, 8, 12, 8);
    tools->addStretch(1);
    m_search->setPlaceholderText(QStringLiteral("Search what you said or wrote"));
    m_search->setAccessibleName(QStringLiteral("Search history"));
    m_search->setClearButtonEnabled(true);
    // Wide enough for its whole prompt (with room for the clear button), on the narrowest
    // window too.
    m_search->setMinimumWidth(
        std::min(m_search->fontMetrics().horizontalAdvance(m_search->placeholderText()) + 40, 240));
    m_clear->setText(QStringLiteral("Clear history…"));
    m_clear->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addWidget(m_search);
    tools->addWidget(m_clear);
    column->addWidget(m_toolbar);
    // Above the list and the empty page alike: a history set aside leaves no records.
    m_damage = new ColoredLabel(AppColors::warningText(), {}, this);
    m_damage->setFont(TextStyles::font(TextStyle::callout));
    m_damage->setWordWrap(true);
    m_damage->setTextFormat(Qt::PlainText);
    m_damage->setContentsMargins(28, 12, 28, 4);
    m_damage->setObjectName(QStringLiteral("historyDamageNotice"));
    m_damage->hide();
    column->addWidget(m_damage);
    connect(&DamageNotices::shared(), &DamageNotices::reported, this, &HistoryView::tellDamage,
            Qt::QueuedConnection);
    // The stores catch up on the retries' worker.
    connect(&SaveProblems::shared(), &SaveProblems::caughtUp, this, &HistoryView::fixCaughtUp,
            Qt::QueuedConnection);
    connect(m_search, &QLineEdit::textChanged, this, &HistoryView::refresh);
    connect(m_clear, &QToolButton::clicked, this, &HistoryView::askToClear);

    // No records at all.
    m_emptyDescription = plainLabel({}, TextStyles::font(TextStyle::body), this);
    m_empty = centredMessage(QStringLiteral("function"),
                             plainLabel(QStringLiteral("No dictations yet"),
                                        TextStyles::font(TextStyle::title3, QFont::Bold), this),
                             m_emptyDescription, m_pages);
    m_pages->addWidget(m_empty);

    // Title, figures, divider, then the list or the found-nothing view.
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    auto *title = plainLabel(QStringLiteral("History"),
                             TextStyles::font(TextStyle::pageTitle, QFont::Bold), m_content);
    title->setContentsMargins(28, 24, 28, 0);
    content->addWidget(title);
    content->addWidget(m_stats);
    // What the last action on a row did, where a fix was saved.
    m_notice = new ColoredLabel(AppColors::successText(), {}, m_content);
    m_notice->setFont(TextStyles::font(TextStyle::callout));
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(28, 0, 28, 10);
    m_notice->setObjectName(QStringLiteral("historyNotice"));
    m_notice->hide();
    content->addWidget(m_notice);
    auto *divider = new QFrame(m_content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    content->addWidget(divider);

    m_list->setModel(m_model);
    m_delegate
        = new HistoryRowDelegate(m_list, m_model, [this] { return m_services.clock->date(); });
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows take the viewport's width; there is nothing to the side to scroll to.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMouseTracking(true);
    connect(m_list, &QListView::entered, this, &HistoryView::hover);
    connect(m_delegate, &HistoryRowDelegate::rowCreated, this, &HistoryView::connectRow);
    // The keyboard reaches the rows too: the arrow keys bring up the live row, Tab its actions.
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setAccessibleName(QStringLiteral("Past dictations"));
    HistoryAccessibility::serve(m_list);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                hover(current);
                m_list->viewport()->update();
            });
    // The current row's mark follows the keyboard focus into and out of the list and its rows.
    connect(qApp, &QApplication::focusChanged, this, [this] { m_list->viewport()->update(); });
    m_results->addWidget(m_list);

    auto *noResultsTitle = plainLabel({}, TextStyles::font(TextStyle::title3, QFont::Bold), this);
    m_noResultsDescription = noResultsTitle;
    m_noResults
        = centredMessage(QStringLiteral("magnifyingglass"), noResultsTitle,
                         plainLabel(QStringLiteral("Check the spelling or try a new search."),
                                    TextStyles::font(TextStyle::body), this),
                         m_results);
    m_results->addWidget(m_noResults);
    content->addWidget(m_results, 1);
    m_pages->addWidget(m_content);
    column->addWidget(m_pages, 1);

    // Reading order: the search field and "Clear history…" above the list come before it (made
    // first, the list would come first, and Tab from the list goes into its rows).
    m_clear->setFocusPolicy(Qt::StrongFocus);
    QWidget::setTabOrder(m_search, m_clear);
    QWidget::setTabOrder(m_clear, m_list);
    // Ctrl+F goes to the search field wherever the focus is in the window showing the page.
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        if (!m_toolbar->isVisible())
            return;
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });

    refresh();
}

HistoryView::~HistoryView() = default;

DictationRecords HistoryView::shown() const
{
    return HistoryFilter::shown(m_records, m_search->text());
}

QString HistoryView::query() const
{
    return m_search->text();
}

void HistoryView::setQuery(const QString &query)
{
    m_search->setText(query);
}

void HistoryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reload();
}

void HistoryView::reload()
{
    m_records = m_services.history->load();
    if (m_services.corrections)
        m_model->setFixes(m_services.corrections->load());
    refresh();
    tellDamage();
}

// Told by the first page the user sees, and kept on it.
void HistoryView::tellDamage()
{
    if (!isVisible())
        return;
    const QStringList told = DamageNotices::shared().take();
    if (told.isEmpty())
        return;
    QStringList lines;
    if (!m_damage->text().isEmpty())
        lines << m_damage->text();
    m_damage->setText((lines + told).join(QLatin1Char('\n')));
    m_damage->show();
    Announcer::say(told.join(QLatin1Char(' ')));
}

void HistoryView::refresh()
{
    const bool any = !m_records.isEmpty();
    m_toolbar->setVisible(any);
    m_pages->setCurrentWidget(any ? m_content : m_empty);
    const HotkeyKey key = m_services.talkKey ? m_services.talkKey() : HotkeyKey::rightOption;
    m_emptyDescription->setText(QStringLiteral("Hold ") + displayName(key)
                                + QStringLiteral(" and say a sentence or an equation."));
    m_stats->setStats(HistoryFilter::weekStats(m_records, m_services.clock->date()));
    const DictationRecords found = shown();
    m_model->setRecords(found);
    // A keyboard user keeps a live row to act on after the list is filled again.
    if (m_list->currentIndex().isValid())
        hover(m_list->currentIndex());
    m_results->setCurrentWidget(found.isEmpty() ? m_noResults : m_list);
    m_noResultsDescription->setText(QStringLiteral("No results for “") + m_search->text()
                                    + QStringLiteral("”"));
}

HistoryRow *HistoryView::openRow(int row)
{
    const QModelIndex index = m_model->index(row);
    if (!index.isValid())
        return nullptr;
    hover(index);
    return qobject_cast<HistoryRow *>(m_list->indexWidget(index));
}

void HistoryView::hover(const QModelIndex &index)
{
    if (index == m_hovered)
        return;
    // The pointer passing over the list never takes away the row whose action has the focus.
    if (m_hovered.isValid() && index != m_list->currentIndex())
        if (QWidget *live = m_list->indexWidget(m_hovered);
            live && live->isAncestorOf(QApplication::focusWidget()))
            return;
    if (m_hovered.isValid())
        m_list->closePersistentEditor(m_hovered);
    m_hovered = index;
    if (index.isValid())
        m_list->openPersistentEditor(index);
}

namespace {

// The next Tab stop from `from` in its window's focus chain that lies outside `skipped`.
QWidget *stopBeside(QWidget *from, const QWidget *skipped, bool forward)
{
    QWidget *each = from;
    for (int guard = 0; guard < 10000; ++guard) {
        each = forward ? each->nextInFocusChain() : each->previousInFocusChain();
        if (!each || each == from)
            return from;
        if (skipped->isAncestorOf(each) || each->window() != from->window() || each->focusProxy())
            continue;
        if ((each->focusPolicy() & Qt::TabFocus) && each->isVisible() && each->isEnabled())
            return each;
    }
    return from;
}

} // namespace

void HistoryView::moveFocus(QWidget *to, Qt::FocusReason reason)
{
    const QScopedValueRollback moving(m_movingFocus, true);
    to->setFocus(reason);
}

bool HistoryView::tabInRows(QWidget *from, bool forward)
{
    // The rows are made as they are needed, so their actions lie anywhere in the window's focus
    // chain: the list leads into the current row's actions and out past itself.
    auto *row = qobject_cast<HistoryRow *>(from->parentWidget());
    if (from == m_list && !forward) {
        moveFocus(stopBeside(m_list, m_list, false), Qt::BacktabFocusReason);
        return true;
    }
    if (!row)
        return false;
    const QList<RowAction *> actions
        = {row->copyButton(), row->fixButton(), row->markWrongButton()};
    const qsizetype at = actions.indexOf(from);
    for (qsizetype i = at + (forward ? 1 : -1); i >= 0 && i < actions.size(); i += forward ? 1 : -1)
        if (actions[i]->isEnabled() && actions[i]->isVisible()) {
            moveFocus(actions[i], forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    if (forward)
        moveFocus(stopBeside(m_list, m_list, true), Qt::TabFocusReason);
    else
        moveFocus(m_list, Qt::BacktabFocusReason);
    return true;
}

bool HistoryView::eventFilter(QObject *watched, QEvent *event)
{
    // Shift+Tab from below the rows reaches an action of whichever row was made last: it
    // enters the rows at the current row's last action, as Tab would have left them.
    if (event->type() == QEvent::FocusIn && !m_movingFocus && qobject_cast<RowAction *>(watched)
        && static_cast<QFocusEvent *>(event)->reason() == Qt::BacktabFocusReason) {
        QTimer::singleShot(0, this, [this] {
            auto *row = qobject_cast<HistoryRow *>(m_list->indexWidget(m_list->currentIndex()));
            QWidget *last = m_list;
            if (row)
                for (RowAction *action :
                     {row->copyButton(), row->fixButton(), row->markWrongButton()})
                    if (action->isEnabled() && action->isVisible())
                        last = action;
            if (last->isVisible())
                moveFocus(last, Qt::BacktabFocusReason);
        });
        return false;
    }
    // A row's height follows its width (its lines wrap, its actions go under its facts), but
    // the list lays its rows out again only when its height changes: a new width does too.
    if (watched == m_list->viewport() && event->type() == QEvent::Resize
        && static_cast<QResizeEvent *>(event)->size().width()
            != static_cast<QResizeEvent *>(event)->oldSize().width()) {
        QMetaObject::invokeMethod(m_list, &QAbstractItemView::doItemsLayout, Qt::QueuedConnection);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *press = static_cast<QKeyEvent *>(event);
    const int key = press->key();
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (press->modifiers() & Qt::ShiftModifier)))
        if ((watched == m_list || qobject_cast<RowAction *>(watched))
            && tabInRows(static_cast<QWidget *>(watched), false))
            return true;
    if (watched == m_list && key == Qt::Key_Tab) {
        // Into the current row's actions, the first that can be pressed; the pointer may have
        // taken the live row elsewhere, so the current row gets it back first.
        if (m_list->currentIndex().isValid())
            hover(m_list->currentIndex());
        if (auto *row = qobject_cast<HistoryRow *>(m_list->indexWidget(m_list->currentIndex())))
            for (RowAction *action : {row->copyButton(), row->fixButton(), row->markWrongButton()})
                if (action->isEnabled()) {
                    moveFocus(action, Qt::TabFocusReason);
                    return true;
                }
    }
    if (key == Qt::Key_Tab && !(press->modifiers() & Qt::ShiftModifier)
        && qobject_cast<RowAction *>(watched) && tabInRows(static_cast<QWidget *>(watched), true))
        return true;
    // Escape goes back from a row's actions to the list, on the same row.
    if (key == Qt::Key_Escape && qobject_cast<RowAction *>(watched)
        && qobject_cast<HistoryRow *>(static_cast<QWidget *>(watched)->parentWidget())) {
        moveFocus(m_list, Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryView::connectRow(HistoryRow *row)
{
    // A row's actions follow the list in the focus chain: Tab from above stops at the list.
    QWidget *previous = m_list;
    for (RowAction *action : {row->copyButton(), row->fixButton(), row->markWrongButton()}) {
        action->installEventFilter(this);
        QWidget::setTabOrder(previous, action);
        previous = action;
    }
    connect(row, &HistoryRow::copyRequested, this, [this, row] { copy(row->record()); });
    connect(row, &HistoryRow::fixRequested, this, [this, row] { fix(row->record()); });
    connect(row, &HistoryRow::markWrongRequested, this, [this, row] { markWrong(row->record()); });
}

void HistoryView::copy(const DictationRecord &record)
{
    // The stored form, with its LaTeX; a clipboard that refuses it still shows "Copied".
    if (m_services.clipboard) {
        m_services.clipboard->clear();
        m_services.clipboard->setText(record.output);
    }
    m_model->setCopied(record.id, true);
    // Each press clears the confirmation 1.6 seconds after itself.
    QPointer<HistoryListModel> model = m_model;
    const QUuid id = record.id;
    m_copyResets.push_back(m_services.clock->start(1.6, [model, id] {
        if (model)
            model->setCopied(id, false);
    }));
}

void HistoryView::markWrong(const DictationRecord &record)
{
    m_notice->hide();
    m_services.history->markWrong(record.id);
    reload();
}

void HistoryView::askToClear()
{
    if (m_confirmation)
        return;
    m_confirmation = new QMessageBox(this);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation->setIcon(QMessageBox::Warning);
    m_confirmation->setWindowTitle(QStringLiteral("Clear all history?"));
    m_confirmation->setText(QStringLiteral("Clear all history?"));
    m_confirmation->setTextFormat(Qt::PlainText);
    m_confirmation->setInformativeText(
        QStringLiteral("This deletes every past result on this computer. Your dictionary and "
                       "saved fixes stay."));
    QPushButton *clear
        = m_confirmation->addButton(QStringLiteral("Clear history"), QMessageBox::DestructiveRole);
    QPushButton *cancel = m_confirmation->addButton(QMessageBox::Cancel);
    m_confirmation->setDefaultButton(cancel);
    m_confirmation->setEscapeButton(cancel);
    connect(m_confirmation, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton *b) {
        if (b != clear)
            return;
        m_services.history->removeAll();
        // Shown at once here, whether or not anything is listening.
        reload();
        emit historyCleared();
    });
    m_confirmation->setWindowModality(Qt::WindowModal);
    m_confirmation->open();
}

void HistoryView::fix(const DictationRecord &record)
{
    if (m_sheet)
        m_sheet->reject();
    m_fixing = record;
    m_sheet = new FixSheet(record, this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &FixSheet::saved, this,
            [this, record](const QString &wanted) { save(record, wanted); });
    connect(m_sheet, &FixSheet::cancelled, this, &HistoryView::closeSheet);
    m_sheet->open();
}

void HistoryView::save(const DictationRecord &record, const QString &wanted)
{
    if (m_services.learn)
        m_services.learn(record, wanted);
    // An explicit fix is stored whatever the learning setting says.
    const Files::WriteResult written
        = m_services.corrections->add(record.transcript, record.mode, wanted);
    m_services.history->markWrong(record.id);
    closeSheet();
    reload();
    returnFocusTo(record.id);
    // "Saved" only once the file holds it.
    const QString notice = written ? fixSavedNotice(wanted) : fixNotSavedNotice(written.reason);
    m_unsavedFix = written ? std::nullopt : std::optional(wanted);
    m_notice->setColor(written ? AppColors::successText() : AppColors::errorText());
    m_notice->setText(notice);
    m_notice->show();
    Announcer::say(notice);
}

void HistoryView::fixCaughtUp()
{
    if (!m_unsavedFix || !m_services.corrections || m_services.corrections->holdsUnsaved())
        return;
    const QString notice = fixSavedNotice(*std::exchange(m_unsavedFix, std::nullopt));
    m_notice->setColor(AppColors::successText());
    m_notice->setText(notice);
    Announcer::say(notice);
}

void HistoryView::returnFocusTo(const QUuid &id)
{
    // The fixed row is current again and the list has the focus, not whatever Qt picks once the
    // sheet and the row's Fix… button are gone.
    const DictationRecords found = shown();
    for (int row = 0; row < found.size(); ++row)
        if (found.at(row).id == id) {
            m_list->setCurrentIndex(m_model->index(row));
            m_list->scrollTo(m_model->index(row));
            m_list->setFocus(Qt::OtherFocusReason);
            return;
        }
}

QString HistoryView::fixSavedNotice(const QString &wanted)
{
    return QStringLiteral("Fix saved. ") + Tessel::name + QStringLiteral(" will write “")
        + wanted.trimmed() + QStringLiteral("” the next time you say something similar.");
}

QString HistoryView::fixNotSavedNotice(const QString &reason)
{
    return QStringLiteral("Couldn’t save your fix: %1. %2 uses it until you quit and saves it "
                          "as soon as there’s room.")
        .arg(reason, Tessel::name);
}

void HistoryView::closeSheet()
{
    m_fixing.reset();
}
