#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace kv480 {

class Operator;
class Settings;

/// `TSkinsForm`: chooses the application's theme from `ThemeTable` and stores it as "SK".
class TSkinsForm : public QDialog {
    Q_OBJECT
public:
    /// The stored choice is read from and written to `settings`; failures reach `operatorSide`.
    TSkinsForm(Operator& operatorSide, Settings& settings, QWidget* parent = nullptr);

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
    Operator& operator_;
    Settings& settings_;
};

/// The theme dialog on screen, if any.
extern TSkinsForm* SkinsForm;

}  // namespace kv480
