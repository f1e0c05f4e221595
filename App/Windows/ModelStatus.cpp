/*
 * Shows the speech model's state by building the widgets for the states once and then only
 * switching which of them is visible. The constructor lays out the blocks, connects the change
 * signals of the model and the settings to refresh(), and runs it once. refresh() picks the block
 * and fills in its text; text() reads the answer back from the blocks' visibility, so a new state
 * needs a change in both. The retry button only asks the model to load, and the row changes when
 * the model reports a new state.
 */
#include "Windows/ModelStatus.h"

#include "Model/SettingsHolder.h"
#include "Model/SpeechModelChoice.h"
#include "Model/SpeechModelHolder.h"
#include "Style/ColoredLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString readyGlyph = QStringLiteral("\u2713"); // ✓ stands in for "checkmark.circle"
const QString failedGlyph = QStringLiteral("\u2297"); // ⊗ stands in for "xmark.octagon"
constexpr int progressSteps = 1000;

// A symbol and its text in one colour; the text wraps instead of being cut.
QWidget *symbolRow(const DynamicColor &color, const QString &glyph, ColoredLabel *text,
                   QWidget *parent, ColoredLabel **symbolMade = nullptr)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *symbol = new ColoredLabel(color, glyph, row);
    QFont symbolFont = symbol->font();
    symbolFont.setPointSizeF(symbolFont.pointSizeF() * 1.25);
    symbol->setFont(symbolFont);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    // Only a caller that recolours the symbol later asks for it; the failure row does, for
    // setFailureIsNotice().
    if (symbolMade)
        *symbolMade = symbol;
    // The row takes over the caller's label: the ready label arrives without a parent, m_failure
    // as a child of m_failedBlock.
    text->setParent(row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

// The members are initialised in the order the header declares them, so m_progressBlock and
// m_failedBlock exist before the children that take them as parent. m_readyRow and m_notLoaded are
// set only in the body, and refresh() uses both, so its first call has to stay at the end.
ModelStatus::ModelStatus(SpeechModelHolder &speech, SettingsHolder &settings, QWidget *parent)
    : QWidget(parent), m_speech(speech), m_settings(settings), m_progressBlock(new QWidget(this)),
      m_progressTitle(new QLabel(m_progressBlock)), m_progress(new QProgressBar(m_progressBlock)),
      m_failedBlock(new QWidget(this)),
      m_failure(new ColoredLabel(AppColors::errorText(), {}, m_failedBlock)),
      m_retry(new QPushButton(tr("Try again"), m_failedBlock)),
      m_englishOnly(new ColoredLabel(
          AppColors::secondaryText(),
          tr("The stand-in speech recognition knows only English, so dictation in your language "
             "starts when this model is ready."),
          this))
{
    setObjectName(QStringLiteral("modelStatus"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *progressColumn = new QVBoxLayout(m_progressBlock);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    m_progressTitle->setObjectName(QStringLiteral("modelProgressTitle"));
    m_progressTitle->setTextFormat(Qt::PlainText);
    m_progressTitle->setWordWrap(true);
    m_progress->setObjectName(QStringLiteral("modelProgress"));
    m_progress->setTextVisible(false);
    progressColumn->addWidget(m_progressTitle);
    progressColumn->addWidget(m_progress);
    layout->addWidget(m_progressBlock);

    auto *ready = new ColoredLabel(AppColors::successText(), tr("Model ready"));
    ready->setObjectName(QStringLiteral("modelReady"));
    m_readyRow = symbolRow(AppColors::successText(), readyGlyph, ready, this);
    layout->addWidget(m_readyRow);

    auto *notLoaded = new ColoredLabel(AppColors::secondaryText(), tr("Not loaded"), this);
    notLoaded->setObjectName(QStringLiteral("modelNotLoaded"));
    m_notLoaded = notLoaded;
    layout->addWidget(m_notLoaded);

    auto *failedColumn = new QVBoxLayout(m_failedBlock);
    failedColumn->setContentsMargins(0, 0, 0, 0);
    failedColumn->setSpacing(6);
    m_failure->setObjectName(QStringLiteral("modelFailure"));
    failedColumn->addWidget(
        symbolRow(AppColors::errorText(), failedGlyph, m_failure, m_failedBlock, &m_failureSymbol));
    m_retry->setObjectName(QStringLiteral("modelTryAgain"));
    // Inside a dialog an auto-default button could be pressed by the Enter key.
    m_retry->setAutoDefault(false);
    failedColumn->addWidget(m_retry, 0, Qt::AlignLeading);
    layout->addWidget(m_failedBlock);
    connect(m_retry, &QPushButton::clicked, this, [this] { m_speech.load(); });

    m_englishOnly->setObjectName(QStringLiteral("modelEnglishOnly"));
    m_englishOnly->setWordWrap(true);
    layout->addWidget(m_englishOnly);

    connect(&m_speech, &SpeechModelHolder::stateChanged, this, &ModelStatus::refresh);
    connect(&m_settings, &SettingsHolder::changed, this, &ModelStatus::refresh);
    refresh();
}

QString ModelStatus::text() const
{
    // isHidden() tells what refresh() chose even while the window is not on screen; isVisible()
    // would be false for all blocks then, also during the first refresh() in the constructor.
    if (!m_progressBlock->isHidden())
        return m_progressTitle->text();
    if (!m_readyRow->isHidden())
        return tr("Model ready");
    if (!m_notLoaded->isHidden())
        return tr("Not loaded");
    return m_failure->text();
}

QLabel *ModelStatus::englishOnlyNote() const
{
    return m_englishOnly;
}

// Recolours the symbol and the text together. refresh() never sets colours, so the choice lasts
// through later state changes.
void ModelStatus::setFailureIsNotice(bool notice)
{
    const DynamicColor &color = notice ? AppColors::secondaryText() : AppColors::errorText();
    m_failure->setColor(color);
    m_failureSymbol->setColor(color);
}

void ModelStatus::refresh()
{
    using Kind = ModelState::Kind;
    const ModelState &state = m_speech.state();
    // A download that reached its end is being prepared: the bar would only sit full.
    const bool measured = state.kind() == Kind::downloading && state.progress() < 1;
    // A progress of 0.4 is measured, 1.0 counts as busy although the kind is still downloading.
    const bool busy = state.kind() == Kind::preparing
        || (state.kind() == Kind::downloading && state.progress() >= 1);

    m_progressBlock->setVisible(measured || busy);
    if (measured) {
        m_progressTitle->setText(tr("Downloading speech model"));
        // The range comes before the value, because a preparation may have left it at 0 to 0 and
        // QProgressBar ignores values outside its range. A progress of 0.4567 gives 456.7, rounded
        // to 457 of 1000 steps.
        m_progress->setRange(0, progressSteps);
        m_progress->setValue(qBound(0, qRound(state.progress() * progressSteps), progressSteps));
    } else if (busy) {
        m_progressTitle->setText(tr("Getting the speech model ready. The first time on this "
                                    "computer takes about a minute."));
        // An empty range makes QProgressBar show a moving busy indicator instead of a share.
        m_progress->setRange(0, 0);
    }
    m_readyRow->setVisible(state.kind() == Kind::ready);
    m_notLoaded->setVisible(state.kind() == Kind::notLoaded);
    m_failedBlock->setVisible(state.kind() == Kind::failed);
    if (state.kind() == Kind::failed) {
        // A message that already says what failed (a download) is shown as it is.
        const QString &message = state.message();
        // A message "disk full" gets the prefix in front, while one that begins with "The speech
        // model " would otherwise name the model twice.
        m_failure->setText(message.startsWith(QStringLiteral("The speech model "))
                               ? message
                               : tr("The speech model could not be loaded: ") + message);
    }
    m_englishOnly->setVisible(
        SpeechModelChoice::waitsForModel(m_settings.settings(), m_speech.state()));
    // Has to come last, since text() depends on the visibility and the texts set above.
    setAccessibleName(text());
}
