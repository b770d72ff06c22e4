#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace kv480 {

class TMainForm;

/// `TSkinsForm`: chooses the application's theme from `ThemeTable` and stores it as "SK".
class TSkinsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSkinsForm(TMainForm& main);

    QComboBox* SkinsFormSkinsComboBox = nullptr;
    QPushButton* SkinsFormApplyButton = nullptr;
    QPushButton* SkinsFormCloseButton = nullptr;

public slots:
    /// Selects the stored choice; a missing or unknown one selects nothing.
    void FormShow();
    void SkinsFormApplyButtonClick();
    void SkinsFormCloseButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TMainForm& main_;
};

/// The theme dialog on screen, if any.
extern TSkinsForm* SkinsForm;

}  // namespace kv480
