#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace kv480 {

/// A captioned group of radio buttons with an item index, -1 when none is selected.
/// `Click` fires when the selection changes, by the operator or by `SetItemIndex`;
/// choosing the item that is already selected changes nothing and fires nothing.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, int columns,
               QWidget* parent = nullptr);

    int ItemIndex() const { return group_.checkedId(); }
    void SetItemIndex(int index);
    int Count() const { return int(group_.buttons().size()); }

signals:
    void Click();

private:
    QButtonGroup group_;
};

}  // namespace kv480
