#include <QApplication>
#include <exception>

#include "about_box.h"
#include "main_form.h"
#include "message_boxes.h"
#include "synth_device.h"

int main(int argc, char* argv[]) {
    // The pictures live in a static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(images);
    QApplication application(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("qvtplayer"));
    try {
        // The synthesizer starts loading its sound and opening its output now, off this thread.
        qvt::SequencerDevice& device = qvt::defaultSequencerDevice();
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        TMainForm MainForm(device, arguments);
        TfrmAboutBox about;
        frmAboutBox = &about;
        MainForm.show();
        QApplication::exec();
        frmAboutBox = nullptr;
    } catch (const std::exception& error) {
        showStandardErrorBox(QString::fromUtf8(error.what()));
    }
    return 0;
}
