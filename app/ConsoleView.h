#pragma once

#include <QAbstractListModel>
#include <QListView>

#include "files/RunLog.h"

namespace kv480 {

/// Shows the rows of a `RunLog`; only the rows on screen are ever formatted.
class ConsoleModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ConsoleModel(const RunLog& log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    /// Tells the views about rows appended since the last call.
    void Publish();

signals:
    void Published();

private:
    const RunLog& log_;
    int shown_ = 0;
    bool pending_ = false;
};

/// `MainFormConsole`: read-only, one row per line, selectable and copyable (Ctrl+C).
class ConsoleView : public QListView {
    Q_OBJECT
public:
    explicit ConsoleView(const RunLog& log, QWidget* parent = nullptr);
    ConsoleModel& Model() { return model_; }
    /// Copies the selected rows, one per line.
    void CopySelection() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ConsoleModel model_;
    bool stickToBottom_ = true;
};

}  // namespace kv480
