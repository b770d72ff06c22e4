#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace kv480 {

class Operator;
class TransmitterSession;

/// `TOutputAdjustForm`: trims the two calibration points of the analogue output. While the
/// operator moves a slider the current pair of points is streamed to the transmitter every
/// 500 ms; "Aplicar" makes the transmitter keep them. One instance lives for the whole run,
/// so the sliders and `AdjustedPoint` carry over from one opening to the next.
class TOutputAdjustForm : public QDialog {
    Q_OBJECT
public:
    /// `separator` is the decimal separator of the level texts; empty: the system's.
    TOutputAdjustForm(TransmitterSession& session, Operator& operatorSide, QWidget* parent,
                      QChar separator = QChar());
    ~TOutputAdjustForm() override;

    /// Fills the dialog from the terminal state and names the two points to the
    /// transmitter (run when the dialog is shown).
    void FormShow();
    /// Stops the adjustment frames (run when the dialog closes, however it closes).
    void FormClose();

    QChar Separator() const { return separator_; }
    void SetSeparator(QChar separator) { separator_ = separator; }

    /// `AdjustedPoint`: 0 when the low-point slider changed last, 1 for the high point.
    quint8 AdjustedPoint = 0;

    QLabel* OutputAdjustFormOutputLabel = nullptr;
    QComboBox* OutputAdjustOutputComboBox = nullptr;
    QLabel* OutputAdjustFormMinOutputLevelLabel = nullptr;
    QLabel* OutputAdjustFormMinLabel = nullptr;
    QSlider* OutputAdjustFormMinTrackBar = nullptr;
    QLabel* OutputAdjustFormMaxOutputLevelLabel = nullptr;
    QLabel* OutputAdjustFormMaxLabel = nullptr;
    QSlider* OutputAdjustFormMaxTrackBar = nullptr;
    QPushButton* OutputAdjustFormApplyButton = nullptr;
    QPushButton* OutputAdjustFormCloseButton = nullptr;
    QTimer* OutputAdjustCommTimer = nullptr;

public slots:
    void OutputAdjustOutputComboBoxChange();
    void TrackBar1Change();
    void OutputAdjustFormMaxTrackBarChange();
    void OutputAdjustFormApplyButtonClick();
    void OutputAdjustFormCloseButtonClick();
    void OutputAdjustCommTimerTimer();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SliderChanged(quint8 point, const QSlider* slider, QLabel* level);

    TransmitterSession& session_;
    Operator& operator_;
    QChar separator_;
};

/// The output adjustment dialog, made once at start-up.
extern TOutputAdjustForm* OutputAdjustForm;

}  // namespace kv480
