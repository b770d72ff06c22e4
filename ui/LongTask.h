#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include "files/Progress.h"

class QDialog;
class QLabel;
class QProgressBar;
class QWidget;

namespace kv480 {

/// Long work on the window thread. Once the work has taken about half a second, a modal
/// progress dialog shows `label`; from then on every report repaints the windows now and
/// then. Input and received bytes wait until the work is over, so nothing runs in between.
class LongTask {
public:
    LongTask(QWidget* parent, const QString& caption, const QString& label);
    ~LongTask();
    LongTask(const LongTask&) = delete;
    LongTask& operator=(const LongTask&) = delete;

    /// `done` of `total` steps; `total` 0 shows a busy bar.
    void Progress(quint64 done, quint64 total);
    /// A report that calls `Progress`.
    ProgressReport Report();

    /// The dialog, once shown.
    QDialog* Dialog() const { return dialog_; }

private:
    void Show();

    QPointer<QWidget> parent_;
    QString caption_;
    QString label_;
    QElapsedTimer started_;
    QElapsedTimer sinceEvents_;
    QPointer<QDialog> dialog_;
    QProgressBar* bar_ = nullptr;
};

}  // namespace kv480
