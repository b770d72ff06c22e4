#pragma once

#include <QDialog>
#include <QStringList>
#include <array>

class QFrame;
class QLabel;

namespace kv480 {

/// The six lines the About window shows, top to bottom.
QStringList AboutLines();

/// `TAboutForm`: who makes the terminal, what it is and where to get help.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QFrame* AboutFormPanel = nullptr;
    /// `AboutFormLine1Label` to `AboutFormLine6Label`.
    std::array<QLabel*, 6> Lines{};
};

/// The About window on screen, if any.
extern TAboutForm* AboutForm;

}  // namespace kv480
