#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <exception>
#include <functional>
#include <memory>

#include "about_box.h"
#include "accessibility.h"
#include "engine_loader.h"
#include "error_text.h"
#include "main_form.h"
#include "message_boxes.h"
#include "mpris_service.h"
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

// Runs `then` once the shown `window` is on the screen: exposed, with its first frame drawn. What
// the window does not need in order to appear waits until then, so that it neither holds the
// window back nor competes with it for a processor. A window that is not exposed (one started
// minimised) does not keep it waiting longer than a second.
class WhenOnScreen : public QObject {
public:
    WhenOnScreen(QWidget& window, std::function<void()> then)
        : QObject(&window), then_(std::move(then)) {
        if (QWindow* handle = window.windowHandle()) {
            if (handle->isExposed()) {
                runSoon();
                return;
            }
            handle->installEventFilter(this);
        }
        QTimer::singleShot(1000, this, [this] { runSoon(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees the event before the window draws and shows its frame in answer.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            runSoon();
        return false;
    }

private:
    void runSoon() {
        if (started_) return;
        started_ = true;
        QTimer::singleShot(0, this, [this] {
            then_();
            deleteLater();
        });
    }

    std::function<void()> then_;
    bool started_ = false;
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
        // The engine (FluidSynth, the sound server's client and what they bring in) is a module
        // of its own: loading it at start would cost as much as loading the whole of Qt.
        EngineModuleDevice device(engineModulePath());
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        TMainForm MainForm(device, arguments);
        describeForScreenReaders(&MainForm);
        closeOnTerminate(MainForm);
        std::unique_ptr<TfrmAboutBox> about;
        std::unique_ptr<MprisService> mpris;
        MainForm.show();
        new WhenOnScreen(MainForm, [&] {
            // The engine module and the SoundFont take a while to load and keep a processor busy
            // meanwhile; a Play pressed before this starts it itself and waits.
            device.prepare();
            // Media keys and the desktop's media controls; nothing when there is no session bus.
            mpris = MprisService::start(MainForm.player());
            about = std::make_unique<TfrmAboutBox>();
            frmAboutBox = about.get();
        });
        QApplication::exec();
        frmAboutBox = nullptr;
    } catch (const qvt::Error& error) {
        showStandardErrorBox(QString::fromStdString(qvt::errorText(error)));
    } catch (const std::exception& error) {
        showStandardErrorBox(QString::fromUtf8(error.what()));
    }
    return 0;
}
