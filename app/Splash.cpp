/*
 * Shows a frameless splash dialog with a painted picture for two seconds, then shows and activates
 * the main window. SplashPicture paints the image at the dialog's size: background gradient, grid,
 * a rising curve with glow and fill, a logo, the product texts and a footer band. ShowModal runs
 * the dialog modally and publishes it through the global Splash while it is open; the timer's
 * handler hides the dialog, which ends that modal run.
 */
#include "app/Splash.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/Operator.h"

namespace kv480 {

// Non-null only while ShowModal is running the dialog.
TSplash* Splash = nullptr;

namespace {

// Sizes are in pixels, matching the pixel coordinates of the painted image.
QFont SplashFont(int pixelSize, QFont::Weight weight) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Coordinates are fractions of box, so the logo scales with it.
void DrawLogo(QPainter& p, const QRectF& box) {
    QLinearGradient disc(box.topLeft(), box.bottomRight());
    disc.setColorAt(0, QColor(0xff, 0xc0, 0x5a));
    disc.setColorAt(1, QColor(0xf0, 0x6a, 0x28));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    // Corner radius 0.28 of the width: 13.44 px for the 48 px logo.
    p.drawRoundedRect(box, box.width() * 0.28, box.width() * 0.28);
    // An "N" whose diagonal climbs like a warming curve.
    const double w = box.width(), h = box.height();
    QPainterPath n;
    n.moveTo(box.left() + w * 0.27, box.top() + h * 0.76);
    n.lineTo(box.left() + w * 0.27, box.top() + h * 0.26);
    n.cubicTo(box.left() + w * 0.45, box.top() + h * 0.40, box.left() + w * 0.55,
              box.top() + h * 0.66, box.left() + w * 0.73, box.top() + h * 0.76);
    n.lineTo(box.left() + w * 0.73, box.top() + h * 0.26);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, w * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(n);
}

// Starts at 86% of the height and ends at 60%; since y grows downwards, the curve rises to the
// right.
QPainterPath TrendPath(const QSizeF& size) {
    const double w = size.width(), h = size.height();
    QPainterPath path;
    path.moveTo(0, h * 0.86);
    path.cubicTo(w * 0.20, h * 0.88, w * 0.34, h * 0.84, w * 0.48, h * 0.76);
    path.cubicTo(w * 0.60, h * 0.69, w * 0.68, h * 0.62, w * 0.80, h * 0.60);
    path.cubicTo(w * 0.88, h * 0.59, w * 0.94, h * 0.61, w, h * 0.60);
    return path;
}

}  // namespace

QImage SplashPicture(const QSize& size) {
    // Filled transparent first; the background gradient then covers the whole image.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF all(QPointF(0, 0), QSizeF(size));
    const double w = all.width(), h = all.height();

    QLinearGradient sky(all.topLeft(), all.bottomRight());
    sky.setColorAt(0, QColor(0x0b, 0x1d, 0x33));
    sky.setColorAt(0.6, QColor(0x0e, 0x36, 0x4d));
    sky.setColorAt(1, QColor(0x10, 0x55, 0x63));
    p.fillRect(all, sky);

    // Chart paper.
    p.setPen(QPen(QColor(255, 255, 255, 16), 1));
    // Lines every 24 px from 24 onwards, in nearly transparent white.
    for (double x = 24; x < w; x += 24)
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    for (double y = 24; y < h; y += 24)
        p.drawLine(QPointF(0, y), QPointF(w, y));

    // The warming curve with a soft glow and a faint fill under it.
    const QPainterPath trend = TrendPath(all.size());
    // The fill area is the curve closed down the right edge and back along the bottom.
    QPainterPath under = trend;
    under.lineTo(w, h);
    under.lineTo(0, h);
    under.closeSubpath();
    QLinearGradient fill(0, h * 0.4, 0, h);
    fill.setColorAt(0, QColor(0xff, 0x9a, 0x3c, 70));
    fill.setColorAt(1, QColor(0xff, 0x9a, 0x3c, 0));
    p.fillPath(under, fill);
    QLinearGradient stroke(0, 0, w, 0);
    stroke.setColorAt(0, QColor(0xff, 0xc8, 0x5a));
    stroke.setColorAt(1, QColor(0xff, 0x5a, 0x36));
    p.setBrush(Qt::NoBrush);
    // A wide translucent stroke first, then the narrow gradient stroke on top, gives the glow.
    p.setPen(QPen(QBrush(QColor(0xff, 0x8c, 0x3c, 45)), 10, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(trend);
    p.setPen(QPen(QBrush(stroke), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(trend);

    // Maker.
    DrawLogo(p, QRectF(30, 26, 48, 48));
    p.setPen(Qt::white);
    QFont maker = SplashFont(26, QFont::Bold);
    maker.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(maker);
    p.drawText(QRectF(90, 24, 300, 32), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Norvale"));
    p.setPen(QColor(0x9f, 0xc3, 0xd6));
    p.setFont(SplashFont(12, QFont::Normal));
    p.drawText(QRectF(91, 54, 300, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Instrumentação industrial"));

    // Product title: the version in the maker's amber.
    const QString product = QStringLiteral("KV-480 Terminal ");
    const QString version = QStringLiteral("v1.0");
    const QFont titleFont = SplashFont(40, QFont::Bold);
    p.setFont(titleFont);
    // The title baseline sits 40 px below 40% of the height: 164 px in the 310 px tall dialog.
    const double titleY = h * 0.40;
    p.setPen(Qt::white);
    p.drawText(QPointF(30, titleY + 40), product);
    p.setPen(QColor(0xff, 0xb3, 0x47));
    // The version starts where the product text's advance ends in the same font, so both read as
    // one line.
    p.drawText(QPointF(30 + QFontMetricsF(titleFont).horizontalAdvance(product), titleY + 40),
               version);
    p.setPen(QColor(0xcf, 0xe3, 0xee));
    p.setFont(SplashFont(15, QFont::Normal));
    p.drawText(QRectF(32, titleY + 50, w - 64, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Terminal do transmissor de temperatura"));

    // Footer band with the web address.
    const QRectF band(0, h - 34, w, 34);
    // A translucent dark band 34 px high along the bottom, with a 2 px coloured rule on its top
    // edge.
    p.fillRect(band, QColor(0x05, 0x10, 0x1c, 190));
    p.fillRect(QRectF(0, band.top(), w, 2), QColor(0xff, 0xb3, 0x47));
    p.setFont(SplashFont(12, QFont::Normal));
    p.setPen(QColor(0x9f, 0xc3, 0xd6));
    p.drawText(band.adjusted(30, 2, -30, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Termopar J/K  ·  PT100  ·  4-20 mA  ·  0-10 V"));
    p.setPen(Qt::white);
    // Both footer texts share the same rectangle, one aligned left and one right.
    p.drawText(band.adjusted(30, 2, -30, 0), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("www.norvale.example"));

    p.setPen(QPen(QColor(0x2a, 0x6f, 0x86), 1));
    // The half-pixel inset keeps the 1 px border on whole pixels inside the image.
    p.drawRect(all.adjusted(0.5, 0.5, -0.5, -0.5));
    return image;
}

// A parentless, frameless dialog of fixed 565 by 310 size; the picture is painted once at that
// size.
TSplash::TSplash(QWidget& window, Operator& operatorSide)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      window_(window),
      operator_(operatorSide) {
    setObjectName(QStringLiteral("Splash"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    setFixedSize(565, 310);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    SplashImage = new QLabel(this);
    SplashImage->setObjectName(QStringLiteral("SplashImage"));
    SplashImage->setScaledContents(true);
    SplashImage->setPixmap(QPixmap::fromImage(SplashPicture(size())));
    layout->addWidget(SplashImage);

    SplashTimer = new QTimer(this);
    SplashTimer->setObjectName(QStringLiteral("SplashTimer"));
    // Started in the constructor, so the two seconds count from construction, before exec runs.
    SplashTimer->setInterval(2000);
    connect(SplashTimer, &QTimer::timeout, this, &TSplash::SplashTimerTimer);
    SplashTimer->start();
}

// Runs inside the operator's ErrorGuard; the main window is shown and raised before the splash
// hides and is activated after.
void TSplash::SplashTimerTimer() {
    operator_.ErrorGuard([&] {
        window_.show();
        window_.raise();
        SplashTimer->stop();
        // Hiding the dialog also ends its modal showing.
        hide();
        window_.activateWindow();
    });
}

// Blocks until the timer hides the dialog; Splash is reset once exec returns.
void TSplash::ShowModal(QWidget& window, Operator& operatorSide) {
    TSplash splash(window, operatorSide);
    Splash = &splash;
    splash.exec();
    Splash = nullptr;
}

}  // namespace kv480
