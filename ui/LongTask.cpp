/*
 * Shows a modal progress dialog for long work on the window thread, but only once the work has run
 * 500 ms: any Progress call before then returns at once, and the first call after that builds the
 * dialog. From then on each call sets the bar and handles paint and timer events at most once
 * every 50 ms. The destructor deletes the dialog if it still exists.
 */
#include "ui/LongTask.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kv480 {

namespace {

constexpr qint64 ShowAfterMs = 500;
constexpr qint64 RepaintEveryMs = 50;
constexpr int Steps = 1000;

void Repaint() {
    // Paint and timer events only: a click or a received frame must not start other work
    // in the middle of this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
}

}  // namespace

LongTask::LongTask(QWidget* parent, const QString& caption, const QString& label)
    : parent_(parent), caption_(caption), label_(label) {
    started_.start();
    sinceEvents_.start();
}

LongTask::~LongTask() {
    // The QPointer is null if the dialog has already been destroyed along with its parent, and
    // deleting null does nothing.
    delete dialog_.data();
}

void LongTask::Show() {
    auto* dialog = new QDialog(parent_, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setObjectName(QStringLiteral("LongTaskDialog"));
    dialog->setWindowTitle(caption_);
    dialog->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(label_, dialog);
    label->setObjectName(QStringLiteral("LongTaskLabel"));
    bar_ = new QProgressBar(dialog);
    bar_->setObjectName(QStringLiteral("LongTaskProgressBar"));
    bar_->setRange(0, Steps);
    bar_->setMinimumWidth(280);
    layout->addWidget(label);
    layout->addWidget(bar_);
    dialog_ = dialog;
    dialog->show();
    Repaint();
    sinceEvents_.restart();
}

void LongTask::Progress(quint64 done, quint64 total) {
    if (!dialog_) {
        if (started_.elapsed() < ShowAfterMs)
            return;
        Show();
    }
    if (total == 0) {
        bar_->setRange(0, 0);
    } else {
        bar_->setRange(0, Steps);
        // done is capped at total, so the bar never goes past Steps; for example, 250 of 1000
        // gives 250*1000/1000 = 250, which is a quarter of the bar.
        bar_->setValue(int(std::min(done, total) * Steps / total));
    }
    if (sinceEvents_.elapsed() >= RepaintEveryMs) {
        Repaint();
        sinceEvents_.restart();
    }
}

ProgressReport LongTask::Report() {
    return [this](quint64 done, quint64 total) { Progress(done, total); };
}

}  // namespace kv480
