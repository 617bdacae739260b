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
            QWidget* modal = QApplication::activeModalWidget();
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (modal && !box && modal->isVisible() && onDialog) {
                auto handle = onDialog;
                handle(modal);
                return;
            }
            if (!box || !box->isVisible()) return;
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            if (onBox) onBox();
            // A question is answered yes; a message box is closed with its default button.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else if (box->defaultButton())
                box->defaultButton()->click();
            else
                box->accept();
        });
        timer_.start();
    }

    std::vector<Box> boxes;
    std::function<void()> onBox;  // runs while the box is shown
    // Answers any other modal dialog (a file dialog, say); it must close the dialog.
    std::function<void(QWidget*)> onDialog;

private:
    QTimer timer_;
};
