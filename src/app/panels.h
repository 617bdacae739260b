#pragma once

#include <QFrame>
#include <QWidget>

// A panel drawn with a lowered outer and a raised inner bevel.
class BevelPanel : public QFrame {
    Q_OBJECT
public:
    explicit BevelPanel(QWidget* parent = nullptr) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The tool bar's strip: etched lines at its left, top and right edges; separators between
// button groups are child widgets named "*Sep*" and are drawn as etched vertical lines.
class EtchedToolBar : public QWidget {
    Q_OBJECT
public:
    explicit EtchedToolBar(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
