#include "about_box.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>

#include "form_setup.h"
#include "ui_about_box.h"

TfrmAboutBox* frmAboutBox = nullptr;

TfrmAboutBox::TfrmAboutBox(QWidget* parent) : TfrmAboutBox(qvt::VerInfo(), parent) {}

TfrmAboutBox::TfrmAboutBox(const std::string& modulePath, QWidget* parent)
    : TfrmAboutBox(qvt::VerInfo(modulePath), parent) {}

TfrmAboutBox::TfrmAboutBox(const qvt::VerInfo& versionInfo, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmAboutBox>()) {
    ui->setupUi(this);
    // A fixed dialog frame: a close box, no minimize or maximize button, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(297, 118);
    applyFormFont(*this);
    ui->ProgramIcon->setPixmap(programIcon().pixmap(32, 32));
    ui->Version->setText(QStringLiteral("Version ") +
                         QString::fromStdString(versionInfo.GetVersionText()));
    // The labels take the size of their text, as the layout's sizes are only a starting point.
    for (QLabel* label : {ui->ProductName, ui->Version, ui->Copyright}) label->adjustSize();
    connect(ui->OKButton, &QPushButton::clicked, this, &TfrmAboutBox::OKButtonClick);
}

TfrmAboutBox::~TfrmAboutBox() = default;

void TfrmAboutBox::OKButtonClick() {
    accept();
}

void TfrmAboutBox::showEvent(QShowEvent* event) {
    if (QScreen* where = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(where->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

void TfrmAboutBox::keyPressEvent(QKeyEvent* event) {
    // No button has the cancel role, so Esc does not close the dialog.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
