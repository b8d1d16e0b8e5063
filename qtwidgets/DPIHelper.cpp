/*
 * Enlarges widgets, layouts and style sheets designed for a screen 1920 pixels wide. The ratio
 * comes from the primary screen's width, which is cached after the first successful read. The two
 * resize methods act only above 1.0 and share one routine per widget, which also rewrites the
 * style sheet of widgets carrying the flag. Scaling multiplies the current values and leaves no
 * mark, so a second call on the same widget enlarges it again.
 */
#include "qtwidgets/DPIHelper.h"

#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QRegularExpression>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr double kDesignWidth = 1920.0;
constexpr char kStyleSheetFlag[] = "DPI_AWARE_STYLESHEET";
// Largest image variant looked for ("name#9x.png").
constexpr int kMaxImageVariant = 9;
// A scaled pixel size above this keeps its digits: no style sheet means it,
// and the product would not fit an int.
constexpr double kMaxScaledPx = 1e9;

// The primary screen's width in device pixels; 0 until read successfully.
std::atomic<int> g_screenWidth{0};

// Gives 0 while there is no GUI application or screen. That result isn't cached, so a later call
// tries again; once a width is stored, screen changes no longer matter.
int ReadScreenWidth()
{
    const int kept = g_screenWidth.load();
    if (kept >= 1)
        return kept;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 0;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    // Qt's geometry is in device-independent pixels, so the product restores device pixels: 1920
    // at a ratio of 2 gives 3840.
    const int width = static_cast<int>(screen->geometry().width() * screen->devicePixelRatio());
    if (width < 1)
        return 0;
    int expected = 0;
    // Two first calls at once store one value.
    g_screenWidth.compare_exchange_strong(expected, width);
    // Read back so that a thread that lost the exchange returns the stored width, not its own.
    return g_screenWidth.load();
}

// n x ratio truncated, kept inside what a widget size may be.
int ScaleSize(int n, double ratio)
{
    // The clamp keeps an unlimited maximum size unlimited: QWIDGETSIZE_MAX times 2 comes back as
    // QWIDGETSIZE_MAX.
    const double scaled = std::trunc(n * ratio);
    return static_cast<int>(std::clamp(scaled, 0.0, static_cast<double>(QWIDGETSIZE_MAX)));
}

int ScaleInt(int n, double ratio)
{
    return static_cast<int>(std::trunc(n * ratio));
}

void ScaleOneWidget(QWidget& widget, double ratio)
{
    // Read before the limits change, because setting a minimum or maximum can resize the widget at
    // once and the ratio would then apply to an altered size.
    const QSize size = widget.size();
    widget.setMinimumSize(ScaleSize(widget.minimumWidth(), ratio), ScaleSize(widget.minimumHeight(), ratio));
    widget.setMaximumSize(ScaleSize(widget.maximumWidth(), ratio), ScaleSize(widget.maximumHeight(), ratio));
    widget.resize(ScaleSize(size.width(), ratio), ScaleSize(size.height(), ratio));
    if (widget.property(kStyleSheetFlag).toBool()) {
        QString sheet = widget.styleSheet();
        DPIAwareStyleSheet::ScalePxSizes(sheet, ratio);
        widget.setStyleSheet(DPIHelper::ReplaceImagesByVariants(sheet, ratio));
    }
}

QMargins ScaleMargins(const QMargins& m, double ratio)
{
    return {ScaleInt(m.left(), ratio), ScaleInt(m.top(), ratio), ScaleInt(m.right(), ratio),
            ScaleInt(m.bottom(), ratio)};
}

}  // namespace

double DPIHelper::GetDevicePixelRatio()
{
    const int width = ReadScreenWidth();
    // A 2560 pixel screen gives 1.333; an unknown width gives 1.0, which leaves sizes as they are.
    return width >= 1 ? width / kDesignWidth : 1.0;
}

void DPIHelper::SetDPIAwareStyleSheetFlag(QWidget& widget)
{
    widget.setProperty(kStyleSheetFlag, true);
}

void DPIHelper::ResizeNoLayoutWidgetByDPI(QWidget& widget)
{
    const double ratio = GetDevicePixelRatio();
    if (ratio > 1.0)
        ScaleOneWidget(widget, ratio);
}

void DPIHelper::ResizeWidgetByDPI(QWidget& widget)
{
    const double ratio = GetDevicePixelRatio();
    if (ratio <= 1.0)
        return;
    QLayout* own = widget.layout();
    // Without a layout of its own the widget and its children stay untouched;
    // ResizeNoLayoutWidgetByDPI scales such a widget alone.
    if (!own || own->parentWidget() != &widget)
        return;
    // The search is recursive, so nested children are scaled too, each exactly once.
    for (QWidget* child : widget.findChildren<QWidget*>())
        ScaleOneWidget(*child, ratio);
    for (QLayout* layout : widget.findChildren<QLayout*>()) {
        // Only layouts with an object name are scaled; an unnamed one keeps its margins and
        // spacing.
        if (layout->objectName().isEmpty())
            continue;
        layout->setContentsMargins(ScaleMargins(layout->contentsMargins(), ratio));
        // A grid has two spacings, and its spacing() gives -1 when they differ, so each is scaled
        // separately.
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            grid->setHorizontalSpacing(ScaleInt(grid->horizontalSpacing(), ratio));
            grid->setVerticalSpacing(ScaleInt(grid->verticalSpacing(), ratio));
        } else {
            layout->setSpacing(ScaleInt(layout->spacing(), ratio));
        }
    }
    // Taken before the widget is scaled and applied after, so the result rests on the original
    // margins.
    const QMargins margins = ScaleMargins(widget.contentsMargins(), ratio);
    ScaleOneWidget(widget, ratio);
    widget.setContentsMargins(margins);
}

// Puts the suffix before the last dot: ":/img/a.png" with n = 2 becomes ":/img/a#2x.png". A name
// without a dot gets it at the end.
QString DPIHelper::ImageVariantName(const QString& path, int n)
{
    const QString suffix = QStringLiteral("#%1x").arg(n);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    QString name = path;
    return dot < 0 ? name.append(suffix) : name.insert(dot, suffix);
}

QString DPIHelper::ReplaceImagesByVariants(const QString& styleSheet, double ratio)
{
    // A resource path ending in ".png". The path may not run over a ")", a
    // quote, a ";" or white space, so two images on one line are two matches.
    static const QRegularExpression kImage(
        QStringLiteral(R"(:[\\/]([^\s();"']+[/\\])([^/\\\s();"']+)\.png)"));
    // Rounded to the nearest whole number: 1.5 looks for "#2x", while 1.333 gives 1 and changes
    // nothing.
    const long n = std::lround(ratio);
    QString text = styleSheet;
    int from = 0;
    for (;;) {
        const QRegularExpressionMatch match = kImage.match(text, from);
        if (!match.hasMatch())
            break;
        QString path = match.captured(0);
        if (n >= 2) {
            // Tries the largest variant first and takes the first that exists: at ratio 3, "#3x",
            // then "#2x", else the original path stays.
            for (int k = static_cast<int>(std::min<long>(n, kMaxImageVariant)); k >= 2; --k) {
                const QString variant = ImageVariantName(path, k);
                if (QFile::exists(variant)) {
                    text.replace(match.capturedStart(0), match.capturedLength(0), variant);
                    path = variant;
                    break;
                }
            }
        }
        // Path now holds whatever stands in the text, so the search resumes behind the replacement
        // and doesn't match it again.
        from = match.capturedStart(0) + path.size() + 1;
    }
    return text;
}

void DPIAwareStyleSheet::UpdateStyleSheetSizeMeasureByPx(QString& styleSheet)
{
    // Not limited to ratios above 1.0: on a 1280 pixel screen 12px shrinks to 8px.
    ScalePxSizes(styleSheet, DPIHelper::GetDevicePixelRatio());
}

void DPIAwareStyleSheet::ScalePxSizes(QString& styleSheet, double ratio)
{
    static const QRegularExpression kPx(QStringLiteral(R"(\d+px)"));
    int from = 0;
    for (;;) {
        const QRegularExpressionMatch match = kPx.match(styleSheet, from);
        if (!match.hasMatch())
            break;
        const int start = match.capturedStart(0);
        const int digits = match.capturedLength(0) - 2;
        // Adding 0.5 before the cast below truncates rounds to nearest: 5px at 1.5 is 7.5 + 0.5,
        // so 8px.
        const double scaled = styleSheet.midRef(start, digits).toDouble() * ratio + 0.5;
        QString value = styleSheet.mid(start, digits);
        if (scaled < kMaxScaledPx) {
            value = QString::number(static_cast<long long>(scaled));
            styleSheet.replace(start, digits, value);
        }
        // Skips the new digits, "px" and one more character, so a scaled number isn't scaled
        // twice.
        from = start + value.size() + 3;
    }
}
