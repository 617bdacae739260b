#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "qvt/core/version_info.h"

namespace Ui {
class frmAboutBox;
}

// The about dialog: program icon, product name, the product version read from the program's own
// version resource, copyright line and OK. It is built once, hidden, at start-up, which is when
// the version is read; showing it again shows the same text. Closing it only hides it.
class TfrmAboutBox : public QDialog {
    Q_OBJECT
public:
    // Shows the version of the running program.
    explicit TfrmAboutBox(QWidget* parent = nullptr);
    // Shows the version of another program file instead.
    explicit TfrmAboutBox(const std::string& modulePath, QWidget* parent = nullptr);
    ~TfrmAboutBox() override;

    void OKButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TfrmAboutBox(const qvt::VerInfo& versionInfo, QWidget* parent);

    std::unique_ptr<Ui::frmAboutBox> ui;
};

// The one about dialog of the program, shown by the Help menu; null while there is none.
extern TfrmAboutBox* frmAboutBox;
