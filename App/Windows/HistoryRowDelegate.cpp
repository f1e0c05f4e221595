/*
 * Renders the history list by filling a single hidden HistoryRow per request and drawing it
 * through the view's painter, and supplies a real HistoryRow when the view opens an editor.
 * Measuring and drawing both go through stamp, so a row's height comes from the same layout that
 * is painted. Drawn and live rows take their content from the same model calls. The paddings in
 * sizeHint, paint and updateEditorGeometry have to agree, or the live row would shift against the
 * drawn one.
 */
#include "Windows/HistoryRowDelegate.h"

#include "Style/AppColors.h"
#include "Windows/HistoryAccessibility.h"
#include "Windows/HistoryListModel.h"
#include "Windows/HistoryRow.h"

#include <QApplication>
#include <QLayout>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

HistoryRowDelegate::HistoryRowDelegate(QListView *list, const HistoryListModel *model,
                                       std::function<QDateTime()> now)
    : QStyledItemDelegate(list), m_list(list), m_model(model), m_now(std::move(now)),
      m_stampHolder(std::make_unique<QWidget>()), m_stamp(new HistoryRow(m_stampHolder.get()))
{
    // Laid out but never on screen: it only draws into the list.
    m_stampHolder->setAttribute(Qt::WA_DontShowOnScreen);
    HistoryAccessibility::hideDrawingWindow(m_stampHolder.get());
    // The attribute above must already be set here, or the holder would open as a visible window.
    m_stampHolder->show();
}

HistoryRowDelegate::~HistoryRowDelegate() = default;

int HistoryRowDelegate::rowWidth() const
{
    // A 600 pixel viewport gives 600 - 56 = 544; a very narrow one still gets 100, so text is
    // never wrapped to a zero or negative width.
    return std::max(100, m_list->viewport()->width() - 2 * horizontalPadding);
}

// Refills the shared row and returns it, so the reference shows this record only until the next
// call. The index must be within the model, which callers check first, since record() does not.
HistoryRow &HistoryRowDelegate::stamp(const QModelIndex &index, int width) const
{
    const DictationRecord &record = m_model->record(index.row());
    // Every role counts as set: the off-screen holder is a window of its own and would otherwise
    // fall back to the application's palette.
    QPalette palette = m_list->palette();
    palette.setResolveMask(~QPalette::ResolveMask(0));
    m_stampHolder->setPalette(palette);
    m_stampHolder->setProperty("parloAppearance", m_list->window()->property("parloAppearance"));
    m_stamp->setRecord(record, m_model->isCopied(record.id), m_now(), m_model->fix(record));
    // The height depends on the texts just set, so setRecord has to come before it.
    const int height = m_stamp->heightForWidth(width);
    m_stampHolder->resize(width, height);
    m_stamp->setGeometry(0, 0, width, height);
    // New texts merely schedule a layout pass; this places the labels now, before the caller draws
    // them.
    m_stamp->layout()->activate();
    return *m_stamp;
}

void HistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const QRect area = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                            -verticalPadding);
    // An open live row counts as the index's widget and shows the content itself, so drawing it
    // underneath is skipped.
    if (!m_list->indexWidget(index)) {
        HistoryRow &row = stamp(index, area.width());
        painter->save();
        // The offset in the device's logical pixels: the device transform also holds the
        // screen's scale factor, which render() applies again.
        const QPointF device = painter->deviceTransform().map(QPointF(area.topLeft()));
        // At a scale of 2, a logical corner of (28, 104) maps to (56, 208) and is divided back to
        // (28, 104).
        const qreal scale = painter->device()->devicePixelRatioF();
        row.render(painter, (device / scale).toPoint(), QRegion(), QWidget::DrawChildren);
        painter->restore();
    }
    // The current row is marked while the keyboard is in the list or in that row's actions.
    if (index == m_list->currentIndex()) {
        const QWidget *focus = QApplication::focusWidget();
        if (focus && (focus == m_list || m_list->isAncestorOf(focus))) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(AppColors::accentText().resolved(m_list), 2));
            painter->setBrush(Qt::NoBrush);
            // The frame runs through the middle of the padding, clear of the live row; the extra
            // pixel at the bottom keeps it off the separator.
            painter->drawRoundedRect(QRectF(option.rect)
                                         .adjusted(horizontalPadding / 2.0, verticalPadding / 2.0,
                                                   -horizontalPadding / 2.0,
                                                   -1 - verticalPadding / 2.0),
                                     6, 6);
            painter->restore();
        }
    }
    // The separator starts at the row's leading edge.
    painter->save();
    painter->setPen(m_list->palette().color(QPalette::Mid));
    painter->drawLine(area.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
    painter->restore();
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return {};
    const int width = rowWidth();
    // The added 1 is the separator's line: content 544 wide and 60 high gives a row of 600 by 69.
    return {width + 2 * horizontalPadding,
            stamp(index, width).heightForWidth(width) + 2 * verticalPadding + 1};
}

QWidget *HistoryRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                          const QModelIndex &index) const
{
    auto *row = new HistoryRow(parent);
    row->setAutoFillBackground(true);
    row->setBackgroundRole(QPalette::Base);
    // Filled before rowCreated is emitted, so receivers find the record already in place.
    setEditorData(row, index);
    emit rowCreated(row);
    return row;
}

// The view also calls this when the model reports a change to a single row, which is how an open
// live row switches between Copy and Copied.
void HistoryRowDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *row = qobject_cast<HistoryRow *>(editor);
    if (!row || !index.isValid() || index.row() >= m_model->rowCount())
        return;
    const DictationRecord &record = m_model->record(index.row());
    row->setRecord(record, m_model->isCopied(record.id), m_now(), m_model->fix(record));
}

void HistoryRowDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &) const
{
    // Leaves the separator's pixel uncovered: a row of 600 by 69 gives an editor of 544 by 60, the
    // size that was measured.
    editor->setGeometry(option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                             -verticalPadding - 1));
}
