#pragma once

#include <QWidget>
#include <functional>

// Runs `action` each time `widget` comes into view (it or a window holding it is shown), not
// when it is built: building a view must leave settings as they are.
void whenShown(QWidget *widget, std::function<void()> action);
