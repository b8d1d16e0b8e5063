// Resolution scaling: the main program's forms are drawn for a screen 1920
// pixels wide; on wider screens every fixed size, margin, spacing and style
// sheet pixel size is multiplied by one ratio (screen width / 1920), and
// images named in flagged widgets' style sheets are swapped for their
// "#Nx" variants where those exist.
//
// All functions are called on the GUI thread. The screen width is read once
// (from the primary screen, in device pixels) and kept process-wide; until a
// read succeeds every call tries again, and a call that finds no screen uses
// the ratio 1.0.
#pragma once

#include <QString>

#include "widgetry_export.h"

class QWidget;

class WIDGETRY_EXPORT DPIHelper {
public:
    static double GetDevicePixelRatio();
    // Marks the widget: its own style sheet is rescaled when it is scaled.
    static void SetDPIAwareStyleSheetFlag(QWidget& widget);
    // Scales the widget alone (sizes, and its style sheet when flagged) when
    // the ratio is above 1.
    static void ResizeNoLayoutWidgetByDPI(QWidget& widget);
    // Scales the widget, every widget below it and the margins and spacing of
    // its named layouts, when the ratio is above 1 and the widget has a layout.
    static void ResizeWidgetByDPI(QWidget& widget);

    // The style sheet with every ":/.../name.png" replaced by the largest
    // existing "name#Nx.png" for N = round(ratio) (at most 9) down to 2.
    static QString ReplaceImagesByVariants(const QString& styleSheet, double ratio);
    // "a/b.png" with N = 3 -> "a/b#3x.png"; without a "." the suffix goes last.
    static QString ImageVariantName(const QString& path, int n);
};

class WIDGETRY_EXPORT DPIAwareStyleSheet {
public:
    // Rescales every "<digits>px" in the text by the ratio (rounded half up),
    // whatever the ratio; sizes in other units are untouched.
    static void UpdateStyleSheetSizeMeasureByPx(QString& styleSheet);
    // The same with a given ratio.
    static void ScalePxSizes(QString& styleSheet, double ratio);
};
