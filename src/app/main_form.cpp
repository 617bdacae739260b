#include "main_form.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QUrl>

#include "about_box.h"
#include "error_text.h"
#include "form_setup.h"
#include "menu_style.h"
#include "message_boxes.h"
#include "qvt/core/naming.h"
#include "ui_main_form.h"

namespace {

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString fileNamePart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A hint is "short|long"; without "|" it is both.
void setHint(QAction* action, const QString& hint) {
    const int bar = hint.indexOf(QLatin1Char('|'));
    action->setToolTip(bar < 0 ? hint : hint.left(bar));
    action->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// The dialogs show their filter texts as written, but match with the patterns given here: the
// texts name patterns of another system ("*.*" for every file).
void matchFilters(QFileDialog& dialog, const QStringList& texts,
                  const QList<QStringList>& patterns) {
    dialog.setNameFilters(texts);
    auto apply = [&dialog, texts, patterns](const QString& selected) {
        const auto index = texts.indexOf(selected);
        if (index < 0) return;
        if (auto* model = dialog.findChild<QFileSystemModel*>())
            model->setNameFilters(patterns[index]);
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, apply);
    apply(texts.first());
}

}  // namespace

TMainForm::TMainForm(qvt::SequencerDevice& device, QStringList commandLine, QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::MainForm>()),
      SaveDir(QDir::currentPath() + QLatin1Char('/')),
      commandLine(std::move(commandLine)),
      Player(new PlayerCore(device, this)) {
    ui->setupUi(this);
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    applyFormFont(*this);
    setWindowIcon(programIcon());
    setAcceptDrops(true);

    for (int i = 0; i < 9; ++i) ImageList.emplace_back(QStringLiteral(":/images/img%1.png").arg(i));

    struct Command {
        QAction* menu;
        QAction* tool;
        QToolButton* button;
        int picture;
        const char* hint;
        void (TMainForm::*handler)();
    };
    const QString saveHint = QStringLiteral("名前を付けてMIDIで保存|MIDIファイルとして保存します");
    const Command commands[] = {
        {ui->mnuOpen, ui->tbFileOpen, ui->tbFileOpenButton, 0, "開く|QVTファイルを開きます",
         &TMainForm::mnuOpenClick},
        {ui->mnuSaveAs, ui->tbSaveAs, ui->tbSaveAsButton, 7,
         "名前を付けてMIDIで保存|MIDIファイルとして保存します", &TMainForm::mnuSaveAsClick},
        {ui->mnuPrev, ui->tbPrev, ui->tbPrevButton, 5, "前の曲|前の曲に移動します",
         &TMainForm::tbPrevClick},
        {ui->mnuPlay, ui->tbPlay, ui->tbPlayButton, 1, "演奏開始|演奏を開始します",
         &TMainForm::tbPlayClick},
        {ui->mnuStop, ui->tbStop, ui->tbStopButton, 3, "停止|演奏を停止します",
         &TMainForm::tbStopClick},
        {ui->mnuNext, ui->tbNext, ui->tbNextButton, 4, "次の曲|次の曲に移動します",
         &TMainForm::tbNextClick},
        {ui->mnuAllRepeat, ui->tbAllRepeat, ui->tbAllRepeatButton, 8,
         "連続再生|全ての曲を連続して再生します", nullptr},
    };
    for (const Command& c : commands) {
        for (QAction* a : {c.menu, c.tool}) {
            a->setIcon(ImageList[c.picture]);
            setHint(a, QString::fromUtf8(c.hint));
            if (c.handler) wire(a, c.handler);
        }
        c.button->setDefaultAction(c.tool);
        c.button->installEventFilter(this);
    }
    ui->tbAllRepeat->setCheckable(true);
    ui->mnuAllRepeat->setCheckable(true);
    wire(ui->tbAllRepeat, &TMainForm::tbAllRepeatClick);
    wire(ui->mnuAllRepeat, &TMainForm::mnuAllRepeatClick);
    wire(ui->mnuExit, &TMainForm::mnuExitClick);
    wire(ui->mnuAbout, &TMainForm::mnuAboutClick);
    setHint(ui->mnuExit, QStringLiteral("終了|QVTPlayerを終了します"));
    setHint(ui->mnuAbout, QStringLiteral("バージョン情報などを表示します"));
    setHint(ui->mnuFile->menuAction(), saveHint);
    for (QMenu* menu : {ui->mnuFile, ui->mnuPerform, ui->mnuHelp}) {
        auto* style = new MenuStyle;
        style->setParent(menu);
        menu->setStyle(style);
        connect(menu, &QMenu::aboutToHide, this, [this] { DisplayHint(QString()); });
        // A menu opened from the keyboard highlights its first item without announcing it.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            QTimer::singleShot(0, menu, [this, menu] {
                if (menu->isVisible() && menu->activeAction())
                    DisplayHint(menu->activeAction()->statusTip());
            });
        });
    }
    // Shortcuts act from anywhere in the window, the song list included.
    for (QAction* a : {ui->mnuOpen, ui->mnuPlay, ui->mnuStop, ui->mnuNext, ui->mnuPrev})
        a->setShortcutContext(Qt::WindowShortcut);

    refresh();

    ui->cboNo->setStatusTip(QStringLiteral("曲の番号を指定します"));
    ui->cboNo->installEventFilter(this);
    connect(ui->cboNo, qOverload<int>(&QComboBox::activated), this,
            [this] { guarded([this] { cboNoChange(); }); });

    ui->StatusBar->setFixedHeight(21);
    ui->StatusBar->setFont(QApplication::font(ui->StatusBar));  // the system's status-bar font
    ui->centralwidget->setFixedSize(251, 58);
    setFixedSize(251, ui->MainMenu->sizeHint().height() + 79);

    // The player's commands may come from the desktop's media controls as well as from here:
    // whatever their origin, the window shows what follows.
    connect(Player, &PlayerCore::changed, this, &TMainForm::refresh);
    connect(Player, &PlayerCore::failed, this, [](const qvt::Error& error) {
        showStandardErrorBox(QString::fromStdString(qvt::errorText(error)));
    });
    connect(Player, &PlayerCore::busy, this, [](bool waiting) {
        if (waiting)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    connect(Player, &PlayerCore::raiseRequested, this, &TMainForm::bringToFront);
    // As the menu's Exit: the window closes with its clean-up, and the program ends with it.
    connect(Player, &PlayerCore::quitRequested, this,
            [this] { guarded([this] { mnuExitClick(); }); });
    Timer.setInterval(1000);
    connect(&Timer, &QTimer::timeout, this, [this] { guarded([this] { TimerTimer(); }); });
    Timer.start();
}

// The file dialogs are made when first needed: building them costs more than the rest of the
// window, and most sessions never open one. Once made they are kept, so they remember.
QFileDialog& TMainForm::openDialog() {
    if (!OpenDialog) {
        OpenDialog = std::make_unique<QFileDialog>(this);
        OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
        OpenDialog->setFileMode(QFileDialog::ExistingFile);
        OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog->setDefaultSuffix(QStringLiteral("qvt"));
        matchFilters(*OpenDialog,
                     {QStringLiteral("QVT File(*.qvt)"), QStringLiteral("All Files(*.*)")},
                     {{QStringLiteral("*.qvt")}, {QStringLiteral("*")}});
    }
    return *OpenDialog;
}

QFileDialog& TMainForm::saveDialog() {
    if (!SaveDialog) {
        SaveDialog = std::make_unique<QFileDialog>(this);
        SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
        SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog->setFileMode(QFileDialog::AnyFile);
        SaveDialog->setWindowTitle(QStringLiteral("名前を付けてMIDIで保存"));
        SaveDialog->setDefaultSuffix(QStringLiteral("mid"));
        matchFilters(*SaveDialog,
                     {QStringLiteral("Midi File(*.mid)"), QStringLiteral("All Files(*,*)")},
                     {{QStringLiteral("*.mid")}, {QStringLiteral("*")}});
    }
    return *SaveDialog;
}

void TMainForm::wire(QAction* action, void (TMainForm::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void TMainForm::guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const qvt::Error& error) {
        showStandardErrorBox(QString::fromStdString(qvt::errorText(error)));
    } catch (const std::exception& error) {
        showStandardErrorBox(QString::fromUtf8(error.what()));
    }
}

QAction* TMainForm::action(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}
QComboBox* TMainForm::songList() const {
    return ui->cboNo;
}
QString TMainForm::statusText() const {
    return ui->StatusBar->currentMessage();
}

bool TMainForm::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        DisplayHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::DisplayHint(const QString& hint) {
    const int bar = hint.indexOf(QLatin1Char('|'));
    ui->StatusBar->showMessage(bar < 0 ? hint : hint.mid(bar + 1));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // While a menu is open its items own the status bar: a control that the pointer leaves as the
    // menu grabs it must not wipe the hint of the highlighted item.
    if (event->type() == QEvent::StatusTip && QApplication::activePopupWidget() &&
        watched->isWidgetType() && !qobject_cast<QMenu*>(watched))
        return true;
    // A shortcut of a disabled command does nothing, and its key does not reach the list either.
    if (watched == ui->cboNo &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (QAction* a : {ui->mnuOpen, ui->mnuPlay, ui->mnuStop, ui->mnuNext, ui->mnuPrev}) {
            if (!a->isEnabled() && a->shortcut() == pressed) {
                event->accept();
                return event->type() == QEvent::KeyPress;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shownOnce) {
        shownOnce = true;
        guarded([this] { FormShow(); });
    }
}

void TMainForm::FormShow() {
    if (commandLine.size() == 1) LoadSongFile(commandLine.first());
}

void TMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

void TMainForm::FormClose() {
    Player->release();
}

void TMainForm::mnuExitClick() {
    // Leaving through the menu cleans up exactly as closing the window does.
    close();
}

void TMainForm::bringToFront() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainForm::mnuAboutClick() {
    if (frmAboutBox) frmAboutBox->exec();
}

void TMainForm::refresh() {
    if (listGeneration != Player->listGeneration()) {
        listGeneration = Player->listGeneration();
        ui->cboNo->clear();
        for (int i = 1; i <= Player->songCount(); ++i) ui->cboNo->addItem(QString::number(i));
    }
    if (ui->cboNo->currentIndex() != Player->selectedIndex())
        ui->cboNo->setCurrentIndex(Player->selectedIndex());
    for (QAction* a : {ui->tbPlay, ui->mnuPlay}) a->setEnabled(Player->canPlay());
    for (QAction* a : {ui->tbSaveAs, ui->mnuSaveAs}) a->setEnabled(Player->canSave());
    for (QAction* a : {ui->tbStop, ui->mnuStop}) a->setEnabled(Player->canStop());
    for (QAction* a : {ui->tbPrev, ui->mnuPrev}) a->setEnabled(Player->canPrevious());
    for (QAction* a : {ui->tbNext, ui->mnuNext}) a->setEnabled(Player->canNext());
    for (QAction* a : {ui->tbAllRepeat, ui->mnuAllRepeat}) a->setChecked(Player->continuous());
    if (playPicture != Player->playPicture()) {
        playPicture = Player->playPicture();
        ui->tbPlay->setIcon(ImageList[size_t(playPicture)]);
    }
}

void TMainForm::LoadSongFile(const QString& path) {
    PlayerCore::LoadResult loaded;
    try {
        loaded = Player->load(path);
    } catch (const qvt::Error& error) {
        if (error.code() != qvt::Error::Code::CannotOpen) throw;
        showStandardErrorBox(QString::fromStdString(qvt::archiveOpenErrorText(error)));
        return;
    }
    if (loaded == PlayerCore::LoadResult::NotAnArchive) {
        showWarningBox(
            QString::fromStdString(qvt::errorText(qvt::Error(qvt::Error::Code::NotAnArchive))));
        return;
    }
    setWindowTitle(QStringLiteral("QVT Player - ") + fileNamePart(path));
}

void TMainForm::ExtractSong() {
    Player->extractSelected();
}

void TMainForm::cboNoChange() {
    Player->select(ui->cboNo->currentIndex());
}

void TMainForm::tbPlayClick() {
    Player->play();
}

void TMainForm::tbStopClick() {
    Player->stop();
}

void TMainForm::tbNextClick() {
    Player->next();
}

void TMainForm::tbPrevClick() {
    Player->previous();
}

void TMainForm::TimerTimer() {
    Player->tick();
}

void TMainForm::mnuAllRepeatClick() {
    Player->setContinuous(!Player->continuous());
}

void TMainForm::tbAllRepeatClick() {
    Player->setContinuous(!Player->continuous());
}

QString TMainForm::proposedSaveName(const QString& saveDir, const QString& archivePath,
                                    int songNumber) {
    return saveDir + QFile::decodeName(QByteArray::fromStdString(
                         qvt::proposedMidiName(localPath(archivePath), songNumber)));
}

int TMainForm::runDialog(QFileDialog& dialog) {
    const int result = dialog.exec();
    // Qt 6.4 leaves the popup of the file name's completer open, holding the keyboard, when
    // Enter accepts a path typed in full: the window's keys did nothing until Esc.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>())
        if (completer->popup() && completer->popup()->isVisible()) completer->popup()->hide();
    // A question asked over the dialog (replace the file?) can leave the keyboard nowhere once
    // both have gone: it comes back here.
    activateWindow();
    return result;
}

void TMainForm::mnuOpenClick() {
    QFileDialog& dialog = openDialog();
    if (runDialog(dialog) != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    dialog.selectFile(chosen.first());
    LoadSongFile(chosen.first());
}

void TMainForm::mnuSaveAsClick() {
    if (!archiveLoaded()) return;
    QFileDialog& dialog = saveDialog();
    dialog.selectFile(proposedSaveName(SaveDir, songFileName(), Player->selectedIndex() + 1));
    if (runDialog(dialog) != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || !archiveLoaded()) return;
    const QString target = chosen.first();
    if (!Player->saveSelectedAs(target)) {
        showWarningBox(QStringLiteral("保存に失敗しました"));
        return;
    }
    SaveDir = target.left(target.lastIndexOf(QLatin1Char('/')) + 1);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const QString path = urls.first().toLocalFile();
    guarded([this, path] { LoadSongFile(path); });
}
