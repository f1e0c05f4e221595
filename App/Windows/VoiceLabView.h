#pragma once

#include "Windows/VoiceLabModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class ColoredLabel;
class QFileDialog;
class QLabel;

class QPushButton;
class VoiceLabLevelMeter;

// The voice lab's content: the header, the card with the phrase to read and its buttons (or the
// thank-you line once every phrase is recorded), the model's message, and export and delete.
// 560 pixels wide; its height follows the content.
class VoiceLabView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int width = 560;

    // Without a `chooseExportLocation`, the view asks with its own save dialog.
    explicit VoiceLabView(VoiceLabServices services, QWidget *parent = nullptr);

    VoiceLabModel *lab() const { return m_lab; }

    // The save dialog of an export: zip files only, proposing `proposedName` in the home folder.
    static QFileDialog *makeExportDialog(QWidget *parent, const QString &proposedName);

    // Shows the delete confirmation (the delete button's action).
    void confirmDeleteAll();
    bool confirmDelete() const { return m_confirmation != nullptr; }
    QMessageBox *deleteConfirmation() const { return m_confirmation; }

    QWidget *card() const { return m_card; }
    QLabel *progressLabel() const;
    QLabel *phraseLabel() const { return m_phrase; }
    VoiceLabLevelMeter *levelMeter() const { return m_meter; }
    QPushButton *recordButton() const { return m_record; }
    QPushButton *playButton() const { return m_play; }
    QPushButton *nextButton() const { return m_next; }
    QLabel *doneLabel() const { return m_done; }
    QLabel *messageLabel() const;
    QPushButton *exportButton() const { return m_export; }
    QPushButton *deleteButton() const { return m_delete; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void colourDeleteButton();
    std::optional<QString> askForExportLocation(const QString &proposedName);

    VoiceLabModel *m_lab;
    QWidget *m_card;
    ColoredLabel *m_progress;
    QLabel *m_phrase;
    VoiceLabLevelMeter *m_meter;
    QPushButton *m_record;
    QPushButton *m_play;
    QPushButton *m_next;
    QLabel *m_done;
    ColoredLabel *m_message;
    QPushButton *m_export;
    QPushButton *m_delete;
    QPointer<QMessageBox> m_confirmation;
};
