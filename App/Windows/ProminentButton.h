#pragma once

class QPushButton;

// The accent-filled look of the button that Return presses.
namespace ProminentButton {

// Gives `button` that look (and the "prominent" property windows look for), or takes it away.
void set(QPushButton *button, bool prominent);

} // namespace ProminentButton
