#pragma once
// File-dialog filters as callers write them ("Pictures|*.bmp;*.jpg|All Files|*.*") turned into
// Qt's form ("Pictures (*.bmp *.jpg);;All Files (*.*)").

#include <QString>

namespace platform {

QString qtFileFilter(const QString& filter);

} // namespace platform
