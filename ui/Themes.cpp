#include "ui/Themes.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace kv480 {

bool ApplyTheme(int index) {
    if (index < 0 || index >= int(ThemeTable.size()))
        return true;
    static const QString platformStyle = QApplication::style()->name();
    if (index == 0) {
        QApplication::setStyle(QStyleFactory::create(platformStyle));
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QApplication::style()->standardPalette());
        return true;
    }
    // The eight named themes are laid over Fusion.
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion)
        return false;
    QApplication::setStyle(fusion);
    return true;
}

}  // namespace kv480
