/*
 * Builds a settings tab as a column of sections and keeps its controls in step with the settings
 * holder. Edits to the app rows and the notes copy the whole settings value, change one field and
 * hand the copy back; the holder's change signal then updates the controls. On that signal the app
 * rows are rebuilt only if the set of app ids differs, otherwise their pickers are refilled in
 * place. The section builders must run before the first rebuild, because they create the layout,
 * button and menu it works on.
 */
#include "Windows/SettingsOutput.h"

#include "Model/SettingsHolder.h"
#include "Platform/X11RunningApplications.h"
#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Tessel.h"
#include "Windows/AppLabel.h"
#include "Windows/CorrectionsSummary.h"
#include "Windows/DictionaryEditor.h"
#include "Windows/RunningApps.h"
#include "Windows/SettingsBinding.h"
#include "Windows/SettingsForm.h"
#include "Windows/SnippetsEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using SettingsBinding::Row;
using SettingsForm::addFooter;
using SettingsForm::Section;
using SettingsForm::section;

namespace {

// Each row carries its style as an int, the form in which the pickers look up the current value
// and hand back the chosen one.
QList<Row> styleRows()
{
    QList<Row> rows;
    for (const DelimiterStyle style : allCases<DelimiterStyle>())
        rows.append({displayName(style), int(style)});
    return rows;
}

// Ids sorted by their UTF-16 code units: case-sensitive, not localized.
QStringList sortedApps(const TesselSettings &settings)
{
    QStringList ids = settings.perAppDelimiters.keys();
    // The same order is used to lay out the rows and to compare them with the settings later, so
    // equal id sets give equal lists.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Menu titles are shown verbatim: a lone "&" would mark a shortcut.
QString menuTitle(const QString &name)
{
    // "R&D" becomes "R&&D", which the menu draws as "R&D".
    QString title = name;
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

OutputSettings::OutputSettings(SettingsHolder &settings,
                               std::shared_ptr<CorrectionStore> corrections, QWidget *parent)
    : OutputSettings(settings, std::move(corrections), std::make_shared<X11RunningApplications>(),
                     parent)
{ }

OutputSettings::OutputSettings(SettingsHolder &settings,
                               std::shared_ptr<CorrectionStore> corrections,
                               std::shared_ptr<const RunningApplications> applications,
                               QWidget *parent)
    : QWidget(parent), m_settings(settings), m_corrections(std::move(corrections)),
      m_applications(std::move(applications))
{
    setObjectName(QStringLiteral("outputSettings"));
    auto *layout = new QVBoxLayout(this);
    // Narrow margins keep the longest labels inside the fixed-size window.
    layout->addWidget(notation());
    layout->addWidget(mathStyle());
    layout->addWidget(forOneApp());
    layout->addWidget(snippets());
    layout->addWidget(dictionary());
    layout->addWidget(notes());
    // Takes up the spare height, so the sections stay together at the top.
    layout->addStretch();
    connect(&m_settings, &SettingsHolder::changed, this, [this] {
        QStringList shown;
        for (const AppRow &row : std::as_const(m_appRows))
            shown << row.bundleID;
        // The rows were made in sorted order, so a plain list comparison tells whether an app was
        // added or removed. Only then are widgets replaced.
        if (shown != sortedApps(m_settings.settings())) {
            refreshApps();
            return;
        }
        // With the ids unchanged, the row widgets stay, including one whose picker may have caused
        // this change. The menu leaves out these same ids, so it needs no rebuild either.
        for (const AppRow &row : std::as_const(m_appRows))
            SettingsBinding::fill(row.picker, styleRows(),
                                  int(m_settings.settings().perAppDelimiters.value(
                                      row.bundleID, DelimiterStyle::dollar)));
    });
    refreshApps();
}

OutputSettings::~OutputSettings() = default;

void OutputSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The menu of open apps is a snapshot, so it is taken again when the tab shows, even if no
    // setting has changed.
    refreshApps();
}

QWidget *OutputSettings::notation()
{
    const Section s = section(tr("Your notation"), this);
    auto *learn = new QCheckBox(tr("Learn from my fixes in History"), s.box);
    learn->setObjectName(QStringLiteral("learnFromCorrections"));
    SettingsBinding::bindSwitch(learn, m_settings, &TesselSettings::learnFromCorrections);
    s.form->addRow(learn);
    m_summary = new CorrectionsSummary(m_corrections, s.box);
    s.form->addRow(m_summary);
    addFooter(s,
              tr("Fix a result in History and ") + Tessel::name
                  + tr(" follows your version the next time you say something similar."));
    return s.box;
}

QWidget *OutputSettings::mathStyle()
{
    const Section s = section(tr("How math is written"), this);
    auto *picker = new QComboBox(s.box);
    picker->setObjectName(QStringLiteral("delimiterStyle"));
    picker->setAccessibleName(tr("How math is written in other apps"));
    SettingsBinding::bindPicker(
        picker, m_settings, [](const TesselSettings &) { return styleRows(); },
        [](const TesselSettings &settings) { return QVariant(int(settings.delimiterStyle)); },
        [](TesselSettings &settings, const QVariant &value) {
            // The value is the int that styleRows() put in the row, so the cast gives back the
            // same style.
            settings.delimiterStyle = DelimiterStyle(value.toInt());
        });
    s.form->addRow(tr("In other apps"), picker);
    addFooter(s,
              tr("Google Docs, Word, course sites, messages, email and notes are handled "
                 "automatically. This is for every other app."));
    return s.box;
}

QWidget *OutputSettings::forOneApp()
{
    const Section s = section(tr("For one app"), this);
    // The rows get a container of their own, so refreshApps() can empty and refill it without
    // touching the form. It is also the parent of each new row.
    auto *apps = new QWidget(s.box);
    m_appLayout = new QVBoxLayout(apps);
    m_appLayout->setContentsMargins(0, 0, 0, 0);
    s.form->addRow(apps);
    m_addApp = new QPushButton(tr("Add an app"), s.box);
    m_addApp->setObjectName(QStringLiteral("addApp"));
    // In a dialog, Enter in another control could otherwise press this button.
    m_addApp->setAutoDefault(false);
    m_addAppMenu = new QMenu(m_addApp);
    m_addApp->setMenu(m_addAppMenu);
    auto *menuRow = new QHBoxLayout;
    menuRow->addWidget(m_addApp);
    menuRow->addStretch(1);
    s.form->addRow(menuRow);
    addFooter(s, tr("Pick an app that is open now, then how math should be written there."));
    return s.box;
}

// Replaces the app rows, their place in the Tab order and the menu of apps to add, working from
// the current settings. It runs at construction, when the tab shows and when the set of app ids
// changes.
void OutputSettings::refreshApps()
{
    const TesselSettings &settings = m_settings.settings();
    // A row's own control may be what changed the settings: its row goes later.
    for (const AppRow &row : std::as_const(m_appRows)) {
        // Deferred deletion leaves the old row alive until control returns to the event loop.
        // Removing it from the layout and hiding it now keeps it from showing beside its
        // replacement.
        m_appLayout->removeWidget(row.row);
        row.row->hide();
        row.row->deleteLater();
    }
    m_appRows.clear();
    for (const QString &id : sortedApps(settings)) {
        auto *row = new QWidget(m_appLayout->parentWidget());
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new AppLabel(id, *m_applications, row), 0, Qt::AlignVCenter);
        line->addStretch(1);
        auto *picker = new QComboBox(row);
        picker->setObjectName(QStringLiteral("appStyle"));
        // Equal widths line the pickers up in a column, however long the app names are.
        picker->setFixedWidth(200);
        picker->setAccessibleName(tr("How math is written in ")
                                  + RunningApps::displayName(id, *m_applications));
        // The id comes from the map's own keys, so the dollar fallback does not come into play
        // here.
        SettingsBinding::fill(picker, styleRows(),
                              int(settings.perAppDelimiters.value(id, DelimiterStyle::dollar)));
        // The signal comes from a user's choice, not from filling the picker. The insert
        // overwrites the entry of an id already present, so the id set stays the same and this row
        // survives the change.
        connect(picker, &QComboBox::activated, this, [this, picker, id](int) {
            // The settings are read at the moment of the click. A copy captured when the row was
            // built would undo whatever was edited since.
            TesselSettings changed = m_settings.settings();
            changed.perAppDelimiters.insert(id, DelimiterStyle(picker->currentData().toInt()));
            m_settings.set(std::move(changed));
        });
        line->addWidget(picker, 0, Qt::AlignVCenter);
        // One kind of remove control in every list: a "Remove" button.
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeApp"));
        remove->setText(tr("Remove"));
        remove->setAccessibleName(tr("Remove ") + RunningApps::displayName(id, *m_applications));
        remove->setToolTip(remove->accessibleName());
        connect(remove, &QToolButton::clicked, this, [this, id] {
            TesselSettings changed = m_settings.settings();
            // The id set now differs, so the change handler rebuilds the rows without this one,
            // and the app is no longer held back from the menu.
            changed.perAppDelimiters.remove(id);
            m_settings.set(std::move(changed));
        });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        m_appLayout->addWidget(row);
        // Appended in sorted id order, which the comparison in the change handler relies on.
        m_appRows.append({id, row, picker, remove});
    }
    // Made last, the rows would come last in the Tab order: they go where they show, after the
    // picker for other apps and before "Add an app".
    QWidget *previous = findChild<QComboBox *>(QStringLiteral("delimiterStyle"));
    // Each control is placed right after the one before it. For apps A and B the order becomes:
    // general picker, A's picker, A's Remove, B's picker, B's Remove, and then what followed the
    // general picker before.
    for (const AppRow &row : std::as_const(m_appRows))
        for (QWidget *control :
             {static_cast<QWidget *>(row.picker), static_cast<QWidget *>(row.remove)}) {
            if (previous)
                QWidget::setTabOrder(previous, control);
            previous = control;
        }

    m_addAppMenu->clear();
    const QStringList keys = settings.perAppDelimiters.keys();
    // An app that already has a row is not offered again, since adding it would overwrite the
    // style chosen there.
    const QSet<QString> excluding(keys.begin(), keys.end());
    for (const RunningApps::App &app : RunningApps::list(excluding, *m_applications)) {
        QAction *item = m_addAppMenu->addAction(menuTitle(app.name));
        item->setData(app.bundleID);
        const QString id = app.bundleID;
        connect(item, &QAction::triggered, this, [this, id] {
            TesselSettings changed = m_settings.settings();
            // A newly added app starts as readable, and the user can change that in its row. The
            // row itself appears when the change handler finds an id it has no row for.
            changed.perAppDelimiters.insert(id, DelimiterStyle::readable);
            m_settings.set(std::move(changed));
        });
    }
}

QWidget *OutputSettings::snippets()
{
    const Section s = section(tr("Snippets"), this);
    m_snippets = new SnippetsEditor(m_settings, s.box);
    s.form->addRow(m_snippets);
    addFooter(s,
              tr("Say the cue by itself and ") + Tessel::name
                  + tr(" inserts the text exactly as saved, for an email address, a calendar "
                       "link or a sign-off."));
    return s.box;
}

QWidget *OutputSettings::dictionary()
{
    const Section s = section(tr("Dictionary"), this);
    m_dictionary = new DictionaryEditor(m_settings, s.box);
    s.form->addRow(m_dictionary);
    addFooter(s,
              tr("Names and terms ") + Tessel::name
                  + tr(" should recognize and spell exactly, like your professor’s name or "
                       "“Lagrangian”. Each word makes recognition a little slower, so add "
                       "only what it gets wrong."));
    return s.box;
}

QWidget *OutputSettings::notes()
{
    const Section s = section(tr("Notation notes"), this);
    m_notes = new QPlainTextEdit(s.box);
    m_notes->setObjectName(QStringLiteral("notationNotes"));
    m_notes->setAccessibleName(tr("Notation notes"));
    m_notes->setFont(TextStyles::font(TextStyle::body));
    // At least 60 points; a fixed height keeps the tab's other sections where they are.
    m_notes->setFixedHeight(80);
    // Tab moves on to the next control instead of typing a tab character, so keyboard users can
    // leave the field.
    m_notes->setTabChangesFocus(true);
    s.form->addRow(m_notes);
    auto *hint = new ColoredLabel(
        AppColors::secondaryText(),
        tr("Sent with every request, for example \"write vectors in bold\" or \"use "
           "\\mathrm{d} for differentials\"."),
        s.box);
    hint->setObjectName(QStringLiteral("notesHint"));
    hint->setFont(TextStyles::font(TextStyle::callout));
    hint->setWordWrap(true);
    s.form->addRow(hint);
    // The stored text goes in before the signals are connected, so the first fill cannot be taken
    // for an edit.
    followNotes();
    connect(m_notes, &QPlainTextEdit::textChanged, this, &OutputSettings::writeNotes);
    connect(&m_settings, &SettingsHolder::changed, this, &OutputSettings::followNotes);
    return s.box;
}

// Runs at each change of the text, so notes are stored as they are typed and there is no separate
// save step. Text equal to the stored notes is not written again.
void OutputSettings::writeNotes()
{
    const QString text = m_notes->toPlainText();
    if (m_settings.settings().notationNotes == text)
        return;
    TesselSettings settings = m_settings.settings();
    settings.notationNotes = text;
    m_settings.set(std::move(settings));
}

void OutputSettings::followNotes()
{
    const QString &notes = m_settings.settings().notationNotes;
    // After the user's own typing, the field already matches what was stored. Returning here
    // matters, because setting the text again would throw away the cursor position and the undo
    // history in the middle of typing.
    if (m_notes->toPlainText() == notes)
        return;
    // Without the blocker, replacing the text would emit textChanged and call writeNotes() while
    // the new value is still being shown.
    const QSignalBlocker blocker(m_notes);
    m_notes->setPlainText(notes);
    // Replacing the text puts the cursor at the start, so it is moved to where typing would go on.
    m_notes->moveCursor(QTextCursor::End);
}
