#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "archive_bytes.h"
#include "box_catcher.h"
#include "event_loop.h"
#include "fake_sequencer.h"
#include "main_form.h"
#include "scratch_dir.h"

namespace {

using Modes = TMediaPlayer::TMPModes;

// Types a name into a file dialog and confirms it: through the dialog's own checks (which may ask
// before replacing a file), or around them, as if they had passed.
void choose(QWidget* modal, const std::string& path, bool checked) {
    // The casts to QDialog below are needed because QFileDialog makes accept and done protected.
    // Both are virtual, so accept still runs the file dialog's own checks, while calling done
    // directly goes around them.
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // This is the object name of the input field in Qt's own file dialog; a native system dialog
    // has no such child.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    if (checked)  // later: the dialog's checks may open a box of their own to be answered
        QMetaObject::invokeMethod(
            dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); }, Qt::QueuedConnection);
    else
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
}

class PlaybackWindowTest : public ::testing::Test {
protected:
    ScratchDir dir;
    FakeSequencer device;
    BoxCatcher boxes;
    std::vector<std::vector<uint8_t>> songs;
    std::unique_ptr<TMainForm> form;

    void SetUp() override {
        for (int i = 0; i < 5; ++i) songs.push_back(fakeSong(1500 + 100 * i, uint8_t(i + 1)));
        startWith(songs);
    }
    void TearDown() override {
        if (form) form->close();  // as the user leaves: the temporary file goes too
    }
    void startWith(const std::vector<std::vector<uint8_t>>& content) {
        if (form) form->close();
        form = std::make_unique<TMainForm>(device, QStringList{});
        form->blinkTimer().stop();  // the tests tick by hand
        form->show();
        form->LoadSongFile(QString::fromStdString(dir.write("Songs.qvt", archiveOf(content))));
        processQueuedEvents();
    }
    std::vector<uint8_t> playing() const {
        return device.opened.empty() ? std::vector<uint8_t>()
                                     : ScratchDir::read(device.opened.back());
    }
    void select(int index) {
        form->songList()->setCurrentIndex(index);
        emit form->songList()->activated(index);
    }
    bool prev() const { return form->action("tbPrev")->isEnabled(); }
    bool next() const { return form->action("tbNext")->isEnabled(); }
    Modes mode() { return form->mediaPlayer().Mode(); }
    void setContinuous(bool on) {
        if (form->action("mnuAllRepeat")->isChecked() != on) form->action("tbAllRepeat")->trigger();
    }
};

}  // namespace

// Runs first in this program, while the blink phase is still where the program starts it.
TEST_F(PlaybackWindowTest, PlayButtonBlinksWhilePlayingAndTheBlinkRunsOnAcrossSongs) {
    form->TimerTimer();
    EXPECT_EQ(form->playPictureIndex(), 1) << "nothing plays: the tick leaves the picture";
    form->tbPlayClick();
    processQueuedEvents();
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        form->TimerTimer();
        seen.push_back(form->playPictureIndex());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 6, 1}));
    device.finishSong();  // continuous play off: the picture stays as the last tick left it
    processQueuedEvents();
    form->TimerTimer();
    EXPECT_EQ(form->playPictureIndex(), 1);
    EXPECT_EQ(mode(), Modes::mpStopped);
    form->tbPlayClick();
    processQueuedEvents();
    form->TimerTimer();
    EXPECT_EQ(form->playPictureIndex(), 6) << "the next song continues the phase";
    form->tbStopClick();
    processQueuedEvents();
    EXPECT_EQ(form->playPictureIndex(), 1) << "the stop's notifications reset the picture";
}

TEST_F(PlaybackWindowTest, PlayExtractsTheSelectedSongAndPlaysIt) {
    select(2);
    form->tbPlayClick();
    processQueuedEvents();
    EXPECT_EQ(mode(), Modes::mpPlaying);
    ASSERT_EQ(device.opened.size(), 1u);
    EXPECT_EQ(device.opened[0], form->tempFileName().toStdString());
    EXPECT_EQ(playing(), songs[2]);
    const std::string first = device.opened[0];

    form->tbPlayClick();  // again while playing: the song starts over from a fresh file
    processQueuedEvents();
    EXPECT_EQ(device.opened.size(), 2u);
    EXPECT_EQ(playing(), songs[2]);
    EXPECT_TRUE(first == device.opened[1] || !std::filesystem::exists(first))
        << "the previous temporary file is deleted";
    EXPECT_EQ(mode(), Modes::mpPlaying);
}

TEST_F(PlaybackWindowTest, ContinuousPlayAdvancesAndWrapsFromTheLastToTheFirst) {
    setContinuous(true);
    select(3);
    form->tbPlayClick();
    processQueuedEvents();
    const int expected[] = {4, 0, 1};
    for (int index : expected) {
        device.finishSong();
        processQueuedEvents();
        EXPECT_EQ(form->songList()->currentIndex(), index);
        EXPECT_EQ(playing(), songs[size_t(index)]);
        EXPECT_EQ(mode(), Modes::mpPlaying);
        EXPECT_EQ(prev(), index > 0);
        EXPECT_EQ(next(), index < 4);
        EXPECT_EQ(form->playPictureIndex(), 1);
    }
    select(4);  // picking a number while playing changes what follows, not what plays
    EXPECT_EQ(playing(), songs[1]);
    device.finishSong();
    processQueuedEvents();
    EXPECT_EQ(form->songList()->currentIndex(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(PlaybackWindowTest, OneSongArchiveRepeatsItsSong) {
    startWith({songs[0]});
    setContinuous(true);
    form->tbPlayClick();
    processQueuedEvents();
    for (int i = 0; i < 3; ++i) {
        device.finishSong();
        processQueuedEvents();
        EXPECT_EQ(mode(), Modes::mpPlaying);
        EXPECT_FALSE(prev());
        EXPECT_FALSE(next());
    }
    EXPECT_EQ(device.opened.size(), 4u);
}

TEST_F(PlaybackWindowTest, StopNeverAdvancesAndEndWithoutContinuousPlayDoesNothing) {
    setContinuous(true);
    form->tbPlayClick();
    processQueuedEvents();
    form->tbStopClick();
    processQueuedEvents();
    EXPECT_EQ(mode(), Modes::mpNotReady);
    EXPECT_EQ(form->songList()->currentIndex(), 0);
    EXPECT_EQ(device.opened.size(), 1u);
    EXPECT_EQ(form->playPictureIndex(), 1);
    form->tbStopClick();  // a second stop is silent
    processQueuedEvents();
    EXPECT_TRUE(boxes.boxes.empty());

    setContinuous(false);
    form->tbPlayClick();
    processQueuedEvents();
    device.finishSong();
    processQueuedEvents();
    EXPECT_EQ(mode(), Modes::mpStopped) << "the sequencer stays open at the end";
    EXPECT_EQ(form->songList()->currentIndex(), 0);
    EXPECT_EQ(device.opened.size(), 2u);
}

TEST_F(PlaybackWindowTest, NextAndPreviousSwitchAPlayingSongAndOnlyMoveOtherwise) {
    form->tbNextClick();
    EXPECT_EQ(form->songList()->currentIndex(), 1);
    EXPECT_TRUE(prev() && next());
    EXPECT_TRUE(device.opened.empty()) << "nothing plays: only the selection moves";

    form->tbPlayClick();
    processQueuedEvents();
    form->action("mnuNext")->trigger();  // the menu item carries the same command
    processQueuedEvents();
    EXPECT_EQ(form->songList()->currentIndex(), 2);
    EXPECT_EQ(playing(), songs[2]);
    EXPECT_EQ(mode(), Modes::mpPlaying);
    form->tbPrevClick();
    form->tbPrevClick();
    processQueuedEvents();
    EXPECT_EQ(form->songList()->currentIndex(), 0);
    EXPECT_FALSE(prev());
    EXPECT_EQ(playing(), songs[0]);

    device.finishSong();
    processQueuedEvents();
    const size_t plays = device.opened.size();
    form->action("tbNext")->trigger();
    processQueuedEvents();
    EXPECT_EQ(device.opened.size(), plays) << "after the end only the selection moves";
}

TEST_F(PlaybackWindowTest, PlayErrorsReachTheStandardErrorBoxAndNothingPlays) {
    form->tbPlayClick();
    processQueuedEvents();
    device.failNextOpen = "テスト用の失敗";
    form->action("tbPlay")->trigger();
    processQueuedEvents();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "QVT Player for Windows");
    EXPECT_EQ(boxes.boxes[0].text, "テスト用の失敗.");
    EXPECT_EQ(mode(), Modes::mpNotReady);
    EXPECT_EQ(form->playPictureIndex(), 1);

    // A song whose range runs past the end of the archive names itself and leaves no file.
    songs.clear();
    auto bytes = archiveOf({fakeSong(100, 1), fakeSong(100, 2)});
    bytes.resize(bytes.size() - 10);
    form->LoadSongFile(QString::fromStdString(dir.write("cut.qvt", bytes)));
    boxes.boxes.clear();
    select(1);
    form->action("mnuPlay")->trigger();
    processQueuedEvents();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.indexOf("曲 2"), -1) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(form->tempFileName().isEmpty() ||
                !std::filesystem::exists(form->tempFileName().toStdString()));
}

TEST_F(PlaybackWindowTest, SaveAsWritesAByteCopyAndRemembersTheFolder) {
    std::filesystem::create_directory(dir.file("out"));
    QString proposed;
    std::string target = dir.file("out/chosen.mid");
    boxes.onDialog = [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "名前を付けてMIDIで保存");
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"Midi File(*.mid)", "All Files(*,*)"}));
        EXPECT_EQ(dialog->defaultSuffix(), "mid");
        // The proposed name is read before choose() overwrites it with the target.
        proposed = dialog->selectedFiles().value(0);
        choose(modal, target, true);
    };
    const QString startDir = form->saveDir();
    select(2);
    form->mnuSaveAsClick();
    // The proposal joins the archive's name with the song number counted from 1, so index 2 gives
    // Songs_3.mid.
    EXPECT_EQ(proposed, startDir + "Songs_3.mid");
    EXPECT_EQ(ScratchDir::read(target), songs[2]);
    EXPECT_EQ(form->saveDir(), QString::fromStdString(dir.file("out/")));

    select(0);
    form->mnuSaveAsClick();
    // The folder of the first save is now the starting folder, but the name is proposed afresh for
    // song 1.
    EXPECT_EQ(proposed, QString::fromStdString(dir.file("out/Songs_1.mid")));
    EXPECT_EQ(ScratchDir::read(target), songs[0]) << "replaced after the dialog's own question";
    // The target did not exist at the first save, so the only box is the question asked by the
    // second one.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.indexOf("chosen.mid"), -1) << "the question names the file";
}

// The popups shown anywhere in the program.
std::vector<QWidget*> visiblePopups() {
    std::vector<QWidget*> popups;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Popup) popups.push_back(w);
    return popups;
}

// After a file dialog the keyboard is the window's: a path typed in full and confirmed with
// Enter leaves no completion popup holding it, and neither does the question before a file is
// replaced.
// On a display only (the test "window_keyboard_on_a_display" runs it there): off one, Qt shows
// no completion.
TEST_F(PlaybackWindowTest, TheKeyboardComesBackToTheWindowAfterTheFileDialogs) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "needs a display: Qt completes no file names off one";
    const std::string other = dir.write("Other.qvt", archiveOf({songs[0], songs[1]}));
    int looks = 0;
    boxes.onDialog = [&](QWidget* modal) {
        // Not closed by the Enter below: closed here, for the test to fail rather than hang.
        if (looks++ > 0) {
            if (looks > 400) static_cast<QDialog*>(modal)->reject();
            return;
        }
        auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        modal->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(modal));
        name->setFocus();
        QTest::keyClicks(name, QString::fromStdString(other));
        // The completion pops up once the folder has been read.
        const auto completionShown = [&] {
            for (QCompleter* c : modal->findChildren<QCompleter*>())
                if (c->popup() && c->popup()->isVisible()) return true;
            return false;
        };
        EXPECT_TRUE(QTest::qWaitFor(completionShown, 5000));
        QTest::keyClick(name, Qt::Key_Return);
    };
    form->mnuOpenClick();
    processQueuedEvents();
    EXPECT_EQ(form->windowTitle(), "QVT Player - Other.qvt");
    EXPECT_EQ(visiblePopups(), std::vector<QWidget*>{});
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), form.get());

    // A file to replace: the dialog asks first, and the box's Yes is the last thing pressed.
    const std::string target = dir.write("Other_1.mid", {1, 2, 3});
    boxes.onDialog = [&](QWidget* modal) { choose(modal, target, true); };
    form->mnuSaveAsClick();
    processQueuedEvents();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(ScratchDir::read(target), songs[0]);
    EXPECT_EQ(visiblePopups(), std::vector<QWidget*>{});
    EXPECT_EQ(QApplication::activeWindow(), form.get());
}

TEST_F(PlaybackWindowTest, AFailedSaveWarnsAndKeepsTheOldFileAndTheFolder) {
    std::filesystem::create_directory(dir.file("folder.mid"));
    const QString before = form->saveDir();
    // Two ways for the copy to fail: the target is itself a folder, or its parent folder does not
    // exist.
    for (const std::string& target : {dir.file("folder.mid"), dir.file("missing/x.mid")}) {
        SCOPED_TRACE(target);
        boxes.boxes.clear();
        // The dialog itself would refuse these names; the copy must cope all the same.
        boxes.onDialog = [&](QWidget* modal) { choose(modal, target, false); };
        form->mnuSaveAsClick();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, "警告");
        EXPECT_EQ(boxes.boxes[0].text, "保存に失敗しました");
        // The remembered folder changes only after a successful save.
        EXPECT_EQ(form->saveDir(), before);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.mid")));
}

TEST_F(PlaybackWindowTest, CancellingTheSaveDialogMakesNothing) {
    boxes.onDialog = [](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); };
    form->mnuSaveAsClick();
    // An empty name shows that no song is extracted to a temporary file when the dialog is
    // cancelled.
    EXPECT_TRUE(form->tempFileName().isEmpty());
    EXPECT_TRUE(boxes.boxes.empty());
}
