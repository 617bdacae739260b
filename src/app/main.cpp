#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMessageLogContext>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "about_box.h"
#include "accessibility.h"
#include "command_line.h"
#include "engine_loader.h"
#include "error_text.h"
#include "main_form.h"
#include "message_boxes.h"
#include "mpris_service.h"
#include "qvt/core/temp_file.h"
#include "translations.h"

namespace {

// A terminating signal (the session ending, Ctrl+C in a terminal, a service manager's stop)
// ends the program at any moment, also while a modal box or dialog runs its own loop: every loop
// is left, the window is closed as the user would close it (the temporary file is removed) and
// the sound stops as the program ends. A second signal while that goes on ends it at once,
// taking only its temporary files with it.
int signalPipe[2] = {-1, -1};
std::atomic<int> terminatingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onTerminate(int signal) {
    if (terminatingSignal.exchange(signal) != 0) {
        qvt::removeTempFilesNow();
        ::_exit(128 + signal);
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// Set up before anything else, so that no signal is lost while Qt starts: one that comes before
// the event loop is read once a loop runs, or stops the loop from starting. A signal the program
// was started with ignored (by nohup, or as a shell's background job) stays ignored.
void catchTerminatingSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

bool terminating() {
    return terminatingSignal.load() != 0;
}

// Whichever loop runs when the signal is read, the application's own or a modal one nested in
// it, exit() ends them all, and every loop started afterwards returns at once.
void endLoopsOnTerminate(QObject& owner) {
    if (signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &owner, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::exit(0);
    });
}

// Qt's complaints while it looks for a display are held back; when it finds none, its abort
// gives way to one line that says what the program needs.
QtMessageHandler passOn = nullptr;
// The command line as given: Qt takes its own options out of argv.
std::vector<std::string> startArguments;
// A message with its context; the context's texts are Qt's own, which outlive it.
struct HeldBack {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString message;
};
std::vector<HeldBack> heldBack;

void whileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fputs(noDesktopText(displaySettings(startArguments)).c_str(), stderr);
        ::_exit(1);
    }
    heldBack.push_back(
        {type, context.file, context.line, context.function, context.category, message});
}

// What Qt had to say while starting, now that it has started.
void startedUp() {
    qInstallMessageHandler(passOn);
    for (const HeldBack& held : heldBack) {
        const QMessageLogContext context(held.file, held.line, held.function, held.category);
        passOn(held.type, context, held.message);
    }
    heldBack.clear();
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
    catchTerminatingSignals();
    switch (startRequest(argc, argv)) {
        case StartRequest::Help:
            std::fputs(helpText().c_str(), stdout);
            return 0;
        case StartRequest::Version:
            std::fputs(versionText().c_str(), stdout);
            return 0;
        case StartRequest::Window:
            break;
    }
    // The pictures live in a static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(images);
    startArguments.assign(argv + 1, argv + argc);
    passOn = qInstallMessageHandler(whileStarting);
    QApplication application(argc, argv);
    startedUp();
    // From here on, the error box of a start that failed included.
    endLoopsOnTerminate(application);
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
        // A signal while the window was being shown (with a box of its own) ends the program
        // before the loop starts; exec() would forget it.
        if (!terminating()) QApplication::exec();
        // Closed as the user closes it when a signal ended the loop.
        if (terminating()) MainForm.close();
        frmAboutBox = nullptr;
    } catch (const qvt::Error& error) {
        showStandardErrorBox(QString::fromStdString(qvt::errorText(error)));
    } catch (const std::exception& error) {
        showStandardErrorBox(QString::fromUtf8(error.what()));
    }
    return 0;
}
