/*
 * Builds the math setup page and keeps it in step with the account, the formatter and the
 * settings. One lambda, follow, picks the title and the waiting text, looking at sign-in first and
 * the formatting state second; it runs once while the page is built and again on four model
 * signals. The age answer lives in the settings, not in the radio buttons: a click writes it
 * there, and refresh copies it back to the buttons.
 */
#include "Windows/OnboardingPages.h"

#include "Model/AccountModel.h"
#include "Model/FormatterHolder.h"
#include "Model/SettingsHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Windows/LinkLabel.h"
#include "Windows/PageLayout.h"
#include "Windows/ProductPages.h"
#include "Windows/StatusLine.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

using OnboardingPages::secondary;

MathPage::MathPage(FormatterHolder &formatting, AccountModel &account, SettingsHolder &settings,
                   QWidget *parent)
    : QWidget(parent), m_formatting(formatting), m_account(account), m_settings(settings),
      m_age(new QButtonGroup(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The title is left empty here because follow sets it before the constructor returns.
    auto *layout = new PageLayout(QStringLiteral("x.squareroot"), {}, {}, this);
    column->addWidget(layout);
    auto *status = new StatusLine(false, QStringLiteral("Math formatting is on."),
                                  QStringLiteral("Sign in first (the second step)."), this);
    layout->content()->addWidget(status);

    auto *ageColumn = new QVBoxLayout;
    ageColumn->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("Are you 18 or older?"), this));
    // Two choices of one answer: radio buttons, apart, so neither reads as part of the other.
    auto *yes = new QRadioButton(QStringLiteral("Yes"), this);
    auto *no = new QRadioButton(QStringLiteral("No"), this);
    row->addWidget(yes);
    row->addSpacing(12);
    row->addWidget(no);
    row->addStretch(1);
    m_age->setExclusive(true);
    // The ids carry the answer: the click handler compares with 1, and yesButton and noButton look
    // the buttons up by 1 and 0.
    m_age->addButton(yes, 1);
    m_age->addButton(no, 0);
    ageColumn->addLayout(row);
    ageColumn->addWidget(secondary(
        QStringLiteral("Nothing from anyone under 18 is ever sold, and nothing from anyone who "
                       "doesn’t answer. You can turn sharing and selling off any time in "
                       "Settings, Account."),
        this));
    auto *policy = new LinkLabel(QStringLiteral("Privacy policy"), ProductPages::privacy(), this);
    policy->setFont(TextStyles::font(TextStyle::callout));
    ageColumn->addWidget(policy, 0, Qt::AlignLeft);
    layout->content()->addLayout(ageColumn);

    // idClicked comes from a click and not from setChecked, so refresh can set the buttons without
    // writing the answer again.
    connect(m_age, &QButtonGroup::idClicked, this, [this](int id) {
        // The whole settings are copied, one field is changed and all are stored, so the other
        // settings keep their values. No stores false, which differs from having no answer.
        TesselSettings settings = m_settings.settings();
        settings.eighteenOrOlder = id == 1;
        m_settings.set(settings);
        refresh();
    });
    // "Math is on" only when the service says it can format; otherwise what to do.
    const auto follow = [this, layout, status] {
        const FormatterHolder::Formatting formatting = m_formatting.formatting();
        QString title = QStringLiteral("Math is on");
        QString waiting;
        // Sign-in goes first: signed out with formatting off still reads "Math, after signing in".
        if (m_account.needsSignIn()) {
            title = QStringLiteral("Math, after signing in");
            waiting = QStringLiteral("Sign in first (the second step).");
        } else if (formatting == FormatterHolder::Formatting::off) {
            title = QStringLiteral("Math needs a language model");
            waiting = m_formatting.formatterInUse();
        } else if (formatting == FormatterHolder::Formatting::unknown) {
            title = QStringLiteral("Math, once the service answers");
            waiting = m_formatting.formatterInUse().isEmpty()
                ? QStringLiteral("Checking whether math formatting works…")
                : m_formatting.formatterInUse();
        }
        layout->setTitle(title);
        status->setTexts(QStringLiteral("Math formatting is on."), waiting);
        // Both are needed: formatting that is on does not count as done while sign-in is missing.
        status->setDone(!m_account.needsSignIn() && formatting == FormatterHolder::Formatting::on);
        refresh();
    };
    connect(&m_formatting, &FormatterHolder::formattingChanged, this, follow);
    connect(&m_account, &AccountModel::signedInChanged, this, follow);
    connect(&m_settings, &SettingsHolder::changed, this, follow);
    connect(&m_account, &AccountModel::accountStatusChanged, this, follow);
    follow();
    // Asked after the connections are made, so that a formattingChanged it leads to reaches
    // follow.
    m_formatting.refreshFormatting();
}

QAbstractButton *MathPage::yesButton() const
{
    return m_age->button(1);
}

QAbstractButton *MathPage::noButton() const
{
    return m_age->button(0);
}

void MathPage::refresh()
{
    // Three states: true checks Yes, false checks No, and an empty optional equals neither, so
    // both stay unchecked. Testing !answer for No would wrongly check it when there is no answer.
    const std::optional<bool> answer = m_settings.settings().eighteenOrOlder;
    // An exclusive group keeps one checked; without an answer neither is.
    m_age->setExclusive(false);
    yesButton()->setChecked(answer == true);
    noButton()->setChecked(answer == false);
    m_age->setExclusive(true);
}
