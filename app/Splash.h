#pragma once

#include <QDialog>
#include <QImage>

class QLabel;
class QTimer;

namespace kv480 {

class Operator;

/// The splash picture: maker, product title with its version and the maker's web address.
QImage SplashPicture(const QSize& size);

/// `TSplash`: the borderless picture shown for about two seconds while the main window is
/// being created. Its timer shows the main window (`window`) and hides the splash, which ends
/// its modal showing.
class TSplash : public QDialog {
    Q_OBJECT
public:
    TSplash(QWidget& window, Operator& operatorSide);

    /// Shows a fresh splash modally until its timer has brought up `window`.
    static void ShowModal(QWidget& window, Operator& operatorSide);

    QLabel* SplashImage = nullptr;
    QTimer* SplashTimer = nullptr;

public slots:
    void SplashTimerTimer();

private:
    QWidget& window_;
    Operator& operator_;
};

/// The splash while it exists.
extern TSplash* Splash;

}  // namespace kv480
