#pragma once
// For desktops that show one picture over all monitors: the monitors' pictures composed into one
// picture of the whole layout, to be shown spanned across them.

#include "platform/wallpaper/Wallpaper.h"

#include <QList>
#include <QString>

namespace platform {

// The monitors' pictures as one picture of the layout's bounding box, each part filled into its
// monitor (aspect kept, cropped), black where no monitor is. Written beside the first part's
// picture, in the folder of its own that the picture was handed over in, so that it goes with
// it. "" when a picture cannot be read or the result cannot be written.
QString composeLayout(const QList<WallpaperBackend::MonitorPart>& parts);

} // namespace platform
