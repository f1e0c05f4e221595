#pragma once

#include <QWidget>
#include <memory>

class SettingsHolder;
class CorrectionStore;
class CorrectionsSummary;
class DictionaryEditor;
class QComboBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class RunningApplications;
class SnippetsEditor;

// The "Output" tab of the settings window: learning from fixes, the delimiter style for other
// applications and for single ones, snippets, dictionary words and notation notes. Every control
// writes through the model's settings and follows them when they change elsewhere.
class OutputSettings : public QWidget
{
    Q_OBJECT

public:
    // Offers the applications running on the X server.
    // The summary of learned fixes reads and clears `corrections`.
    OutputSettings(SettingsHolder &settings, std::shared_ptr<CorrectionStore> corrections,
                   QWidget *parent = nullptr);
    OutputSettings(SettingsHolder &settings, std::shared_ptr<CorrectionStore> corrections,
                   std::shared_ptr<const RunningApplications> applications,
                   QWidget *parent = nullptr);
    ~OutputSettings() override;

    CorrectionsSummary *correctionsSummary() const { return m_summary; }
    SnippetsEditor *snippetsEditor() const { return m_snippets; }
    DictionaryEditor *dictionaryEditor() const { return m_dictionary; }
    QPlainTextEdit *notesEditor() const { return m_notes; }
    QPushButton *addAppButton() const { return m_addApp; }
    QMenu *addAppMenu() const { return m_addAppMenu; }

    // The "For one app" rows, top to bottom: each application's id, picker and remove button.
    struct AppRow
    {
        QString bundleID;
        QWidget *row;
        QComboBox *picker;
        QToolButton *remove;
    };
    const QList<AppRow> &appRows() const { return m_appRows; }

    // Reads the running applications and rebuilds the "For one app" rows and menu.
    void refreshApps();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *notation();
    QWidget *mathStyle();
    QWidget *forOneApp();
    QWidget *snippets();
    QWidget *dictionary();
    QWidget *notes();
    void followNotes();
    void writeNotes();

    SettingsHolder &m_settings;
    std::shared_ptr<CorrectionStore> m_corrections;
    std::shared_ptr<const RunningApplications> m_applications;
    CorrectionsSummary *m_summary = nullptr;
    SnippetsEditor *m_snippets = nullptr;
    DictionaryEditor *m_dictionary = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QVBoxLayout *m_appLayout = nullptr;
    QPushButton *m_addApp = nullptr;
    QMenu *m_addAppMenu = nullptr;
    QList<AppRow> m_appRows;
};
