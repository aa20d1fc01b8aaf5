/*
 * Converts layout twips to whole pixels and back, each axis with its own DPI. The DPI is read from
 * the primary screen at every call, so a result follows the setting of that moment.
 */
#include "gui/widgets/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace tovi {
namespace {
// Before an application object exists there is no screen to ask; null makes the callers use 96.
QScreen* Screen() { return QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr; }
}  // namespace

double LogicalDpiX() {
    QScreen* s = Screen();
    return s && s->logicalDotsPerInchX() > 0 ? s->logicalDotsPerInchX() : 96.0;
}
double LogicalDpiY() {
    QScreen* s = Screen();
    return s && s->logicalDotsPerInchY() > 0 ? s->logicalDotsPerInchY() : 96.0;
}

int TwipsX(double twips) { return static_cast<int>(std::nearbyint(twips * LogicalDpiX() / 1440.0)); }
int TwipsY(double twips) { return static_cast<int>(std::nearbyint(twips * LogicalDpiY() / 1440.0)); }

double PixelsToTwipsX(double px) { return px * 1440.0 / LogicalDpiX(); }
double PixelsToTwipsY(double px) { return px * 1440.0 / LogicalDpiY(); }

int HimetricPerPixel() { return static_cast<int>(std::nearbyint(100.0 * 25.4 / LogicalDpiX())); }

}  // namespace tovi
