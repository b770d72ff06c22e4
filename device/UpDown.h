#pragma once

#include <QWidget>
#include <optional>

class QLineEdit;
class QToolButton;

namespace kv480 {

/// An up-down spinner bound to an edit. A click (or the arrow keys in the edit) moves the
/// number by 1 within the range and writes it into the edit. The position is the edit's
/// number while that is a whole number within the range, and otherwise the last one it was.
class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QLineEdit* associate, int min, int max, int position, QWidget* parent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    /// The edit's number when it is valid and within range, else the last position.
    int Position() const;
    /// Takes `position` to the nearer end of the range when outside it and writes it into
    /// the edit.
    void SetPosition(int position);
    /// What a click does: one step up (+1) or down (-1), never past an end.
    void Step(int delta);

    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The edit's number, if it is a whole number within range.
    std::optional<int> EditPosition() const;

    QLineEdit* edit_;
    int min_;
    int max_;
    int position_;
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace kv480
