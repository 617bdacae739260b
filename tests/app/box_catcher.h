#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

// Answers the modal message boxes that a command opens: records caption, text and icon, then
// presses their default button. Works from inside the box's own event loop.
class BoxCatcher : public QObject {
public:
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
    };

    BoxCatcher() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            if (onBox) onBox();
            box->defaultButton() ? box->defaultButton()->click() : box->accept();
        });
        timer_.start();
    }

    std::vector<Box> boxes;
    std::function<void()> onBox;  // runs while the box is shown

private:
    QTimer timer_;
};
