#pragma once

// Synthetic keys through XTest on its own X display connection. Characters the keymap lacks
// are mapped onto spare (empty) keycodes at the start of a run and the keycodes are emptied
// again a little after the run, so that the target has read the events first; `command` and
// `control` are Ctrl, `option` is Alt. Every key event sent is noted in the SyntheticKeyLog so
// that the hotkey source can tell our keys from the user's. Use it on one thread (the one
// with the Qt event loop that runs the delayed keymap reset).

#include "Insertion/SyntheticKeyboard.h"
#include "Platform/X11/SyntheticKeyLog.h"
#include "Support/Error.h"

#include <QByteArray>
#include <memory>

class X11KeyboardError : public TesselError
{
public:
    explicit X11KeyboardError(QString reason) : m_reason(std::move(reason)) { }
    QString description() const override;

private:
    QString m_reason;
};

class X11Keyboard : public SyntheticKeyboard
{
public:
    // Opens the display (the DISPLAY variable when `displayName` is empty). Throws
    // X11KeyboardError when there is no X server or it lacks XTest.
    explicit X11Keyboard(std::shared_ptr<SyntheticKeyLog> log, const QByteArray &displayName = {});
    // Gives every borrowed keycode back at once.
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard &) = delete;
    X11Keyboard &operator=(const X11Keyboard &) = delete;

    void beginRun(const QList<char32_t> &codePoints) override;
    void endRun() override;
    QList<int> heldModifiers() override;
    void release(int key) override;
    void pressAgain(int key) override;
    bool type(char32_t codePoint) override;
    void press(SpecialKey key, const QList<KeyModifier> &modifiers) override;
    void pressLetter(char16_t letter, const QList<KeyModifier> &modifiers) override;
    void pressInsert(const QList<KeyModifier> &modifiers) override;

    // How long borrowed keycodes stay mapped after a run (1 s unless set).
    void setKeymapResetDelay(int milliseconds);
    // The number of keycodes borrowed now (mapped, not yet given back).
    int borrowedKeys() const;

private:
    struct Connection;
    std::unique_ptr<Connection> d;
};
