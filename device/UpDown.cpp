/*
 * Implements the spinner that keeps an integer position tied to a line edit and range-limited by
 * min/max. The arrow buttons and the edit's Up/Down keys all go through Step. Step reads Position,
 * which prefers the edit's valid number, and writes back through SetPosition. The edit's
 * textChanged keeps the last valid position current.
 */
#include "device/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kv480 {

UpDown::UpDown(QLineEdit* associate, int min, int max, int position, QWidget* parent)
    : QWidget(parent),
      edit_(associate),
      min_(min),
      max_(max),
      position_(std::clamp(position, min, max)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto arrow = [this](Qt::ArrowType type, const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setArrowType(type);
        // Holding a button repeats its clicks, so the value keeps stepping.
        b->setAutoRepeat(true);
        // The buttons take no focus, so typing stays in the edit.
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(17, 11);
        return b;
    };
    up_ = arrow(Qt::UpArrow, "UpButton");
    down_ = arrow(Qt::DownArrow, "DownButton");
    v->addWidget(up_);
    v->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
    // The last position follows every valid number the edit shows, typed or set.
    connect(edit_, &QLineEdit::textChanged, this, [this] {
        if (auto p = EditPosition())
            position_ = *p;
    });
    edit_->installEventFilter(this);
}

std::optional<int> UpDown::EditPosition() const {
    bool ok = false;
    const int v = edit_->text().toInt(&ok);
    if (!ok || v < min_ || v > max_)
        return std::nullopt;
    return v;
}

int UpDown::Position() const {
    return EditPosition().value_or(position_);
}

void UpDown::SetPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    edit_->setText(QString::number(position_));
}

// Take a range of 0..10. At 10 with the edit showing "10", Step(1) writes nothing, so no
// textChanged fires. With the edit showing "abc" and a last position of 4, Step(1) writes "5".
// With "99", the step stays at the clamped position but still rewrites the edit, since its text is
// invalid.
void UpDown::Step(int delta) {
    const int from = Position();
    const int to = std::clamp(from + delta, min_, max_);
    if (to != from || !EditPosition())
        SetPosition(to);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    // A disabled spinner lets the arrow keys reach the edit unchanged.
    if (watched == edit_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            // Consuming the key stops the edit from acting on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kv480
