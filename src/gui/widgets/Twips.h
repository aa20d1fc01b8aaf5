#pragma once
// Layout figures are kept in twips (1/1440 inch) as the windows were designed;
// they become pixels through the screen's logical DPI, so 15 twips make one
// pixel at 96 dpi and the layout grows with the desktop's scale setting.
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tovi {

// Logical DPI of the primary screen (96 when there is none).
double LogicalDpiX();
double LogicalDpiY();

// Twips -> pixels, rounded to the nearest pixel (halves to even).
int TwipsX(double twips);
int TwipsY(double twips);
inline QPoint TwipPoint(double left, double top) { return {TwipsX(left), TwipsY(top)}; }
inline QSize TwipSize(double width, double height) { return {TwipsX(width), TwipsY(height)}; }
inline QRect TwipRect(double left, double top, double width, double height) {
    return {TwipPoint(left, top), TwipSize(width, height)};
}

// Pixels -> twips (exact, floating point).
double PixelsToTwipsX(double px);
double PixelsToTwipsY(double px);

// Hundredths of a millimetre per screen pixel: 100 pixels in mm, rounded
// halves to even (26 at 96 dpi, 21 at 120 dpi).
int HimetricPerPixel();

}  // namespace tovi
