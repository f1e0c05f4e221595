/*
 * Lays out the voice lab and keeps it in step with a VoiceLabModel that it owns as a child. Clicks
 * and two shortcuts call the model, which answers with changed(); refresh() then derives texts,
 * visibility and enabled states from the model again. Two questions are asked here: the save
 * dialog, which the model requests through its services and waits for, and the confirmation before
 * deleting, which is opened without waiting for the answer. The constructor has to build the
 * widgets before its closing refresh(), which uses them.
 */
#include "Windows/VoiceLabView.h"

#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Tessel.h"
#include "Windows/VoiceLabLevelMeter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The phrase card's face: a rounded rectangle in the control background colour.
class Card : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // A plain QWidget subclass paints no background of its own, so the face is drawn here. The
    // colour comes from the palette at each paint and so follows a change of theme.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, so characters that look like markup are shown as they are instead of
    // being guessed to be rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

ColoredLabel *colouredLabel(const DynamicColor &colour, const QString &text, const QFont &font,
                            QWidget *parent)
{
    auto *label = new ColoredLabel(colour, text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

// The phrase's own size, scaled like the named styles from the desktop's body font.
QFont phraseFont()
{
    QFont font = QApplication::font();
    // pointSizeF() is -1 for a font whose size was set in pixels; 10 points then serve as the body
    // size.
    const double body = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    // Keeps the ratio of 24 to a body of 13: a 10-point desktop font gives about 18.5 points.
    font.setPointSizeF(body * 24 / 13.0);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

VoiceLabView::VoiceLabView(VoiceLabServices services, QWidget *parent) : QWidget(parent)
{
    // A caller's own function is kept, so the dialog can be replaced. The default must be filled
    // in before the services are moved into the model on the next statement.
    if (!services.chooseExportLocation)
        services.chooseExportLocation
            = [this](const QString &proposed) { return askForExportLocation(proposed); };
    m_lab = new VoiceLabModel(std::move(services), this);

    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(plainLabel(QStringLiteral("Voice Lab"),
                                 TextStyles::font(TextStyle::title2, QFont::Bold), this));
    header->addWidget(colouredLabel(
        AppColors::secondaryText(),
        QStringLiteral("Read each phrase the way you would say it in class. Your recordings "
                       "measure how well %1 understands real voices. They stay on this computer "
                       "unless you export them.")
            .arg(Tessel::name),
        TextStyles::font(TextStyle::body), this));
    column->addLayout(header);

    m_card = new Card(this);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(18, 18, 18, 18);
    card->setSpacing(14);
    m_progress = colouredLabel(AppColors::secondaryText(), {}, TextStyles::font(TextStyle::callout),
                               m_card);
    card->addWidget(m_progress);
    m_phrase = plainLabel({}, phraseFont(), m_card);
    // QLabel adjusts its focus policy when these flags are set, so this has to come before the
    // call that turns focus off.
    m_phrase->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Space and Return belong to the buttons, never to the phrase.
    m_phrase->setFocusPolicy(Qt::NoFocus);
    card->addWidget(m_phrase);
    m_meter = new VoiceLabLevelMeter(m_lab->level(), m_card);
    // Pins the height to the hint, so the card's layout cannot squeeze or stretch the bars.
    m_meter->setFixedHeight(m_meter->sizeHint().height());
    // The meter's room stays while it is hidden, so the window keeps its size as recording starts
    // and stops.
    QSizePolicy keepRoom = m_meter->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_meter->setSizePolicy(keepRoom);
    card->addWidget(m_meter);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_record = new QPushButton(m_card);
    // The large control size.
    m_record->setMinimumHeight(m_record->sizeHint().height() + 8);
    m_record->setMinimumWidth(120);
    QFont recordFont = TextStyles::font(TextStyle::body, QFont::DemiBold);
    m_record->setFont(recordFont);
    m_play = new QPushButton(QStringLiteral("Play"), m_card);
    m_next = new QPushButton(m_card);
    buttons->addWidget(m_record, 0, Qt::AlignVCenter);
    buttons->addWidget(m_play, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(m_next, 0, Qt::AlignVCenter);
    card->addLayout(buttons);
    card->addWidget(colouredLabel(AppColors::secondaryText(),
                                  QStringLiteral("Space records and stops. Return goes to the "
                                                 "next phrase."),
                                  TextStyles::font(TextStyle::caption), m_card));
    column->addWidget(m_card);

    m_done = plainLabel({}, TextStyles::font(TextStyle::title3), this);
    column->addWidget(m_done);

    m_message
        = colouredLabel(AppColors::warningText(), {}, TextStyles::font(TextStyle::body), this);
    column->addWidget(m_message);

    auto *actions = new QHBoxLayout;
    m_export = new QPushButton(QStringLiteral("Export recordings…"), this);
    m_delete = new QPushButton(QStringLiteral("Delete all recordings…"), this);
    actions->addWidget(m_export, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    actions->addWidget(m_delete, 0, Qt::AlignVCenter);
    column->addLayout(actions);

    // Shortcuts of their own rather than the buttons': a button's shortcut clicks it only after
    // showing the press for a moment, and Space must record even while another button has focus.
    const auto press = [this](QKeySequence key, QPushButton *button) {
        auto *shortcut = new QShortcut(key, this);
        // The button is the connection's context, so the connection ends with it. With the queue
        // empty the card is hidden and the keys do nothing. click() also ignores a disabled
        // button, so Return has no effect while recording.
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible())
                button->click();
        });
    };
    press(QKeySequence(Qt::Key_Space), m_record);
    press(QKeySequence(Qt::Key_Return), m_next);

    // One button serves both actions, and the choice is made from the model's state at the click.
    // A recording ended by the time limit therefore leaves the next click starting a new one.
    connect(m_record, &QPushButton::clicked, m_lab, [this] {
        if (m_lab->isRecording())
            m_lab->stop();
        else
            m_lab->start();
    });
    connect(m_play, &QPushButton::clicked, m_lab, &VoiceLabModel::play);
    connect(m_next, &QPushButton::clicked, m_lab, &VoiceLabModel::next);
    connect(m_export, &QPushButton::clicked, m_lab, &VoiceLabModel::exportRecordings);
    connect(m_delete, &QPushButton::clicked, this, &VoiceLabView::confirmDeleteAll);
    connect(m_lab, &VoiceLabModel::changed, this, &VoiceLabView::refresh);
    // The model filled its queue in its own constructor, before changed() was connected, so the
    // first state has to be fetched here.
    refresh();
}

QLabel *VoiceLabView::progressLabel() const
{
    return m_progress;
}

QLabel *VoiceLabView::messageLabel() const
{
    return m_message;
}

void VoiceLabView::refresh()
{
    const bool hasPhrase = !m_lab->queue().isEmpty();
    const bool recording = m_lab->isRecording();
    const bool hasClip = m_lab->currentClip().has_value();
    m_card->setVisible(hasPhrase);
    // first() needs an element. With an empty queue the old texts stay in the card, which is
    // hidden by then.
    if (hasPhrase) {
        const QString &text = m_lab->queue().first().text;
        // Counts saved recordings, not the position in the queue, so skipping a phrase leaves the
        // number as it is.
        m_progress->setText(QStringLiteral("%1 of %2 recorded")
                                .arg(m_lab->recordedCount())
                                .arg(m_lab->phraseCount()));
        m_phrase->setText(text);
        m_phrase->setAccessibleName(QStringLiteral("Phrase to read: %1").arg(text));
    }
    m_meter->setVisible(recording);
    // Recording is tested first because an earlier clip is kept during a retake: both flags are
    // then true and the button has to read "Stop".
    m_record->setText(recording     ? QStringLiteral("Stop")
                          : hasClip ? QStringLiteral("Record again")
                                    : QStringLiteral("Record"));
    // The kept clip must not be played into the microphone during a retake, so having a clip is
    // not enough.
    m_play->setEnabled(hasClip && !recording);
    // The wording follows what next() will do: with a clip the phrase leaves the queue, without
    // one it goes to the end and comes round again.
    m_next->setText(hasClip ? QStringLiteral("Next") : QStringLiteral("Skip"));
    m_next->setEnabled(!recording);

    m_done->setVisible(!hasPhrase);
    m_done->setText(
        QStringLiteral("All %1 phrases are recorded. Thank you.").arg(m_lab->phraseCount()));
    m_message->setVisible(m_lab->message().has_value());
    // Cleared along with hiding, so no old message is left in the label.
    m_message->setText(m_lab->message().value_or(QString()));

    m_export->setEnabled(m_lab->recordedCount() > 0);
    m_delete->setEnabled(m_lab->recordedCount() > 0);
    colourDeleteButton();

    // The card's cached height goes too: the meter and the phrase inside it changed.
    m_card->updateGeometry();
    // Comes after the card's own update, so the view's new size hint is worked out from the card's
    // new height.
    updateGeometry();
}

void VoiceLabView::colourDeleteButton()
{
    // The destructive button reads in the error colour; disabled, as any disabled button.
    QPalette p = m_delete->palette();
    // The disabled group is left out so that it keeps its usual grey.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::ButtonText, AppColors::errorText().resolved(this));
    m_delete->setPalette(p);
}

void VoiceLabView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The error colour was resolved for the old palette and has to be resolved again. Setting the
    // button's palette sends this event to the button, not to the view, so the call does not
    // repeat itself.
    if (event->type() == QEvent::PaletteChange)
        colourDeleteButton();
}

void VoiceLabView::confirmDeleteAll()
{
    // A further click while the question is open must not put a second one on top of it.
    if (m_confirmation)
        return;
    m_confirmation = new QMessageBox(this);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation->setIcon(QMessageBox::Warning);
    const QString title = QStringLiteral("Delete all %1 recordings?").arg(m_lab->recordedCount());
    m_confirmation->setWindowTitle(title);
    m_confirmation->setText(title);
    m_confirmation->setTextFormat(Qt::PlainText);
    m_confirmation->setInformativeText(
        QStringLiteral("They are removed from this computer. Exported copies are not affected."));
    QPushButton *remove
        = m_confirmation->addButton(QStringLiteral("Delete all"), QMessageBox::DestructiveRole);
    QPushButton *cancel = m_confirmation->addButton(QMessageBox::Cancel);
    // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    m_confirmation->setDefaultButton(cancel);
    m_confirmation->setEscapeButton(cancel);
    // Compares with the button itself, as one added with custom text has no standard button value
    // to test. Cancel falls through and changes nothing.
    connect(m_confirmation, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *b) {
        if (b == remove)
            m_lab->deleteAll();
    });
    m_confirmation->setWindowModality(Qt::WindowModal);
    // Returns at once, and the answer arrives through buttonClicked. The box is therefore on the
    // heap and deletes itself on closing.
    m_confirmation->open();
}

QFileDialog *VoiceLabView::makeExportDialog(QWidget *parent, const QString &proposedName)
{
    auto *dialog = new QFileDialog(parent, QStringLiteral("Export recordings"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Zip archives (*.zip)"));
    // Added when the typed name has no suffix: "lab" is returned as "lab.zip".
    dialog->setDefaultSuffix(QStringLiteral("zip"));
    dialog->setDirectory(QDir::homePath());
    // Comes after the directory is set, so the proposed name is taken as a file in the home
    // folder.
    dialog->selectFile(proposedName);
    return dialog;
}

std::optional<QString> VoiceLabView::askForExportLocation(const QString &proposedName)
{
    // Owned here although it has a parent: it is deleted on return instead of staying with the
    // view until the end, and a deleted child leaves its parent's list.
    std::unique_ptr<QFileDialog> dialog(makeExportDialog(this, proposedName));
    // exec() runs its own event loop until the dialog closes, so the model's exportRecordings()
    // waits here for its answer.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().first();
}
