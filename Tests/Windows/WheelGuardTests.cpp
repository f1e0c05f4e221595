// The mouse wheel over a picker in a scrolling settings form scrolls the form and leaves the
// setting alone, unless the picker has the keyboard focus.
#include "MainWindowFixture.h"

#include "Shell/ModelParts.h"
#include "Windows/SettingsForm.h"
#include "Windows/SettingsGeneral.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

class WheelGuardTest : public MainWindowFixture
{
protected:
    // One notch of the wheel over `widget`, downwards.
    static void wheel(QWidget *widget)
    {
        const QPointF at = QPointF(widget->rect().center());
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }
};

TEST_F(WheelGuardTest, APickerWithoutFocusScrollsTheFormAndKeepsItsSetting)
{
    make();
    auto *form = qobject_cast<QScrollArea *>(
        SettingsForm::scrolling(new GeneralSettings(ModelParts::settings(*model))));
    ASSERT_NE(form, nullptr);
    std::unique_ptr<QScrollArea> owner(form);
    form->resize(520, 300); // far shorter than its content
    form->show();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return form->verticalScrollBar()->maximum() > 0; }));
    auto *language = form->findChild<QComboBox *>(QStringLiteral("language"));
    ASSERT_NE(language, nullptr);
    // The wheel gives pickers no focus.
    EXPECT_EQ(language->focusPolicy(), Qt::StrongFocus);

    const QString before = model->settings().language;
    const int index = language->currentIndex();
    const int scrolled = form->verticalScrollBar()->value();
    wheel(language);
    EXPECT_EQ(language->currentIndex(), index);
    EXPECT_EQ(model->settings().language, before);
    EXPECT_GT(form->verticalScrollBar()->value(), scrolled);

    // With the keyboard focus the picker takes the wheel as before.
    form->activateWindow();
    language->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return language->hasFocus(); }));
    const int position = form->verticalScrollBar()->value();
    wheel(language);
    EXPECT_NE(language->currentIndex(), index);
    EXPECT_NE(model->settings().language, before);
    EXPECT_EQ(form->verticalScrollBar()->value(), position);
}

} // namespace
