#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <exception>
#include <memory>

#include "about_box.h"
#include "accessibility.h"
#include "error_text.h"
#include "main_form.h"
#include "message_boxes.h"
#include "mpris_service.h"
#include "synth_device.h"
#include "translations.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// A terminating signal (the session ending, Ctrl+C in a terminal) closes the window as the user
// would, so the temporary file is removed and the sound stops cleanly.
void closeOnTerminate(TMainForm& form) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, notifier] {
        notifier->setEnabled(false);
        form.close();
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// The synthesizer's SoundFont takes a while to load and keeps a processor busy meanwhile: start
// it once the window has been painted, so that it does not hold the window back. A Play pressed
// before that starts it itself and waits.
class PrepareAfterFirstPaint : public QObject {
public:
    PrepareAfterFirstPaint(QWidget& window, qvt::SynthEngine& engine)
        : QObject(&window), engine_(engine) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            qvt::SynthEngine& engine = engine_;
            QTimer::singleShot(0, this, [&engine] { engine.prepare(); });
        }
        return false;
    }

private:
    qvt::SynthEngine& engine_;
};

}  // namespace

int main(int argc, char* argv[]) {
    // The pictures live in a static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(images);
    QApplication application(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("qvtplayer"));
    loadToolkitTranslations();
    try {
        qvt::SynthDevice& device = qvt::defaultSequencerDevice();
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        TMainForm MainForm(device, arguments);
        describeForScreenReaders(&MainForm);
        TfrmAboutBox about;
        frmAboutBox = &about;
        closeOnTerminate(MainForm);
        // Media keys and the desktop's media controls; nothing when there is no session bus.
        std::unique_ptr<MprisService> mpris;
        new PrepareAfterFirstPaint(MainForm, device.engine());
        MainForm.show();
        QTimer::singleShot(0, &MainForm, [&] { mpris = MprisService::start(MainForm.player()); });
        QApplication::exec();
        frmAboutBox = nullptr;
    } catch (const qvt::Error& error) {
        showStandardErrorBox(QString::fromStdString(qvt::errorText(error)));
    } catch (const std::exception& error) {
        showStandardErrorBox(QString::fromUtf8(error.what()));
    }
    return 0;
}
