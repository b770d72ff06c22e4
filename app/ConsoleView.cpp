#include "app/ConsoleView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace kv480 {

namespace {
QColor FromTColor(TColor c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
}  // namespace

ConsoleModel::ConsoleModel(const RunLog& log, QObject* parent)
    : QAbstractListModel(parent), log_(log) {
    // Appends are announced once per event-loop pass, so a burst of lines costs one update.
    connect(&log_, &RunLog::RowsAppended, this, [this] {
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, &ConsoleModel::Publish);
    });
}

int ConsoleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant ConsoleModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_)
        return {};
    if (role == Qt::DisplayRole)
        return log_.RowText(index.row());
    if (role == Qt::ForegroundRole)
        return FromTColor(log_.RowColour(index.row()));
    return {};
}

void ConsoleModel::Publish() {
    pending_ = false;
    const int total = int(std::min<qsizetype>(log_.RowCount(), INT_MAX));
    if (total <= shown_)
        return;
    beginInsertRows({}, shown_, total - 1);
    shown_ = total;
    endInsertRows();
    emit Published();
}

ConsoleView::ConsoleView(const RunLog& log, QWidget* parent) : QListView(parent), model_(log) {
    setModel(&model_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction(QStringLiteral("Copiar"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ConsoleView::CopySelection);
    addAction(copy);
    // Keep the newest line in view while the operator is at the bottom.
    connect(&model_, &ConsoleModel::rowsAboutToBeInserted, this, [this] {
        QScrollBar* bar = verticalScrollBar();
        stickToBottom_ = bar->value() >= bar->maximum();
    });
    connect(&model_, &ConsoleModel::Published, this, [this] {
        if (stickToBottom_)
            scrollToBottom();
    });
}

void ConsoleView::CopySelection() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex& i : rows)
        lines << i.data().toString();
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace kv480
