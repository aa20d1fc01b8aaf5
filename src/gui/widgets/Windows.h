#pragma once
// Small helpers shared by the program's windows.
#include <QFont>
#include <QLocale>

class QWidget;

namespace tovi {

// Registers the program's pictures (":/tovi/..."); the windows call it themselves.
void InitResources();

// Verdana 8.25 pt, the windows' design font (falls back to a similar sans face).
QFont DesignFont(double pointSize = 8.25, bool bold = false);

// Gives a window the fixed client size of the layout figures (twips) and
// centres it on the screen it will appear on.
void FixAndCentre(QWidget* window, double widthTwips, double heightTwips);

// A fixed-size dialog's window flags: title and close box only, so that no
// window manager offers to minimise or maximise it. base is Qt::Dialog or Qt::Tool.
Qt::WindowFlags FixedDialogFlags(Qt::WindowType base = Qt::Dialog);

// Loads Qt's own translations (file dialogs, standard buttons) for locale
// from the Qt translations folder. Returns whether any were found.
bool InstallQtTranslations(const QLocale& locale = QLocale());

// Moves an already sized window beside `anchor` (to its right, else its
// left, else below or above), inside the screen's free area; where none of
// these fits, to the side that hides the least of the anchor.
void PlaceBeside(QWidget* window, const QWidget* anchor);

// Moves an already sized window to the centre of its screen.
void CentreOnScreen(QWidget* window);

}  // namespace tovi
