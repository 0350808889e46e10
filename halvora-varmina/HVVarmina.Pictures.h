// The add-on's own pictures, drawn at run time so that no image file has to
// travel with the programs: the tray program's splash picture and the
// application icon of the add-on's windows and tray icon.
//
// Main thread only (QPixmap), after the QApplication exists.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace varmina {

// A talking-book disc on a light sky, ASize large; light enough at the top
// for dark text over it.
QPixmap SplashPicture(const QSize& ASize);

// The disc alone, in the sizes a desktop asks for.
QIcon ApplicationIcon();

}  // namespace varmina
