/*
 * Only the constructor needs a body here; moc generates that of `cleared`.
 */
#include "Model/HistoryNotice.h"

HistoryNotice::HistoryNotice(QObject *parent) : QObject(parent) { }
