#pragma once

// The product's own web pages, served next to its service.

#include <QUrl>

namespace ProductPages {

QUrl privacy();
QUrl terms();

} // namespace ProductPages
