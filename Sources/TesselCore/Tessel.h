#pragma once

#include <QString>
#include <QUrl>

// Application-wide constants.
namespace Tessel {

inline const QString name = QStringLiteral("Parlo");
inline const QString bundleIdentifier = QStringLiteral("com.brightfen.parlo");
inline const QString defaultFormatterModel = QStringLiteral("gemini-3.5-flash-lite");
inline const QString judgeModel = QStringLiteral("gemini-3.8-flash");
inline const QString &comparisonModel = judgeModel;
QString version();

// The service's base address, a deployment setting (PARLO_SERVER_URL at build time).
const QUrl &defaultServerURL();

} // namespace Tessel
