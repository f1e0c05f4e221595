#pragma once

#include "Windows/VoiceLabModel.h"

#include <QWidget>

class VoiceLabView;

// The Voice Lab window: the voice lab's view, titled with the product's name and sized to its
// content as that changes.
class VoiceLabWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *identifier = "voicelab";

    explicit VoiceLabWindow(VoiceLabServices services = {}, QWidget *parent = nullptr);

    VoiceLabView *view() const { return m_view; }

    // Sizes the window to its content at the view's fixed width.
    void fitToContent();

private:
    VoiceLabView *m_view;
};
