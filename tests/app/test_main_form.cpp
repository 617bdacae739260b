#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <filesystem>

#include "archive_bytes.h"
#include "box_catcher.h"
#include "event_loop.h"
#include "fake_sequencer.h"
#include "main_form.h"
#include "scratch_dir.h"

namespace {

using Modes = TMediaPlayer::TMPModes;

struct Enabled {
    bool open, saveAs, prev, play, stop, next, allRepeat;
};

Enabled toolBarState(TMainForm& form) {
    auto on = [&form](const char* name) { return form.action(name)->isEnabled(); };
    return {on("tbFileOpen"), on("tbSaveAs"), on("tbPrev"),     on("tbPlay"),
            on("tbStop"),     on("tbNext"),   on("tbAllRepeat")};
}

void expectState(TMainForm& form, Enabled expected) {
    const Enabled tool = toolBarState(form);
    EXPECT_EQ(tool.open, expected.open);
    EXPECT_EQ(tool.saveAs, expected.saveAs);
    EXPECT_EQ(tool.prev, expected.prev);
    EXPECT_EQ(tool.play, expected.play);
    EXPECT_EQ(tool.stop, expected.stop);
    EXPECT_EQ(tool.next, expected.next);
    EXPECT_EQ(tool.allRepeat, expected.allRepeat);
    // Each menu item follows its tool button.
    const std::pair<const char*, const char*> pairs[] = {
        {"mnuOpen", "tbFileOpen"},      {"mnuSaveAs", "tbSaveAs"}, {"mnuPrev", "tbPrev"},
        {"mnuPlay", "tbPlay"},          {"mnuStop", "tbStop"},     {"mnuNext", "tbNext"},
        {"mnuAllRepeat", "tbAllRepeat"}};
    for (auto [menu, tool] : pairs)
        EXPECT_EQ(form.action(menu)->isEnabled(), form.action(tool)->isEnabled()) << menu;
}

QStringList items(QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
    return texts;
}

QStringList numbers(int count) {
    QStringList texts;
    for (int i = 1; i <= count; ++i) texts << QString::number(i);
    return texts;
}

class MainFormTest : public ::testing::Test {
protected:
    ScratchDir dir;
    FakeSequencer device;
    BoxCatcher boxes;

    QString archive(const std::string& name, int songs) {
        std::vector<std::vector<uint8_t>> content;
        for (int i = 0; i < songs; ++i) content.push_back(fakeSong(20 + i, uint8_t(i)));
        return QString::fromStdString(dir.write(name, archiveOf(content)));
    }
    QString bytes(const std::string& name, const std::vector<uint8_t>& data) {
        return QString::fromStdString(dir.write(name, data));
    }
    // Forms are closed when done with, as the user leaves them: nothing stays in the temporary
    // folder.
    struct Closer {
        void operator()(TMainForm* form) const {
            form->close();
            delete form;
        }
    };
    using Form = std::unique_ptr<TMainForm, Closer>;

    Form start(QStringList arguments = {}) {
        Form form(new TMainForm(device, arguments));
        form->show();
        processQueuedEvents();
        return form;
    }
    void pick(TMainForm& form, int index) {
        // As the user does it: the list's own change signal runs the handler.
        form.songList()->setCurrentIndex(index);
        emit form.songList()->activated(index);
    }
};

}  // namespace

TEST_F(MainFormTest, StartsEmptyWithOnlyTheAlwaysAvailableCommands) {
    auto form = start();
    EXPECT_EQ(form->windowTitle(), "QVT Player");
    EXPECT_EQ(form->songList()->count(), 0);
    expectState(*form, {true, false, false, false, false, false, true});
    EXPECT_TRUE(form->action("mnuExit")->isEnabled());
    EXPECT_TRUE(form->action("mnuAbout")->isEnabled());
    EXPECT_EQ(form->saveDir(), QDir::currentPath() + "/");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainFormTest, ArgumentsDecideWhatIsLoadedAtStart) {
    const QString three = archive("Three Songs.qvt", 3);
    struct Case {
        const char* name;
        QStringList arguments;
        QString caption;
        int songs;
    };
    const Case cases[] = {
        {"one archive", {three}, "QVT Player - Three Songs.qvt", 3},
        {"two arguments", {three, three}, "QVT Player", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = start(c.arguments);
        EXPECT_EQ(form->windowTitle(), c.caption);
        EXPECT_EQ(form->songList()->count(), c.songs);
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST_F(MainFormTest, LoadSetsCaptionListAndCommands) {
    struct Case {
        int songs;
        bool next;
    };
    for (Case c : {Case{1, false}, Case{3, true}, Case{255, true}}) {
        SCOPED_TRACE(c.songs);
        auto form = start();
        const QString path = archive("songs.qvt", c.songs);
        form->LoadSongFile(path);
        EXPECT_EQ(form->windowTitle(), "QVT Player - songs.qvt");
        EXPECT_EQ(items(form->songList()), numbers(c.songs));
        EXPECT_EQ(form->songList()->currentIndex(), 0);
        expectState(*form, {true, true, false, true, true, c.next, true});
        EXPECT_EQ(form->songFileName(), path);
        EXPECT_TRUE(form->archiveLoaded());
    }
}

TEST_F(MainFormTest, PickingASongKeepsPreviousAndNextWhereTheyCanAct) {
    auto form = start();
    form->LoadSongFile(archive("a.qvt", 3));
    const std::pair<int, std::pair<bool, bool>> steps[] = {
        {1, {true, true}}, {2, {true, false}}, {0, {false, true}}};
    for (auto [index, expected] : steps) {
        pick(*form, index);
        EXPECT_EQ(form->action("tbPrev")->isEnabled(), expected.first) << index;
        EXPECT_EQ(form->action("mnuPrev")->isEnabled(), expected.first) << index;
        EXPECT_EQ(form->action("tbNext")->isEnabled(), expected.second) << index;
        EXPECT_EQ(form->action("mnuNext")->isEnabled(), expected.second) << index;
    }
    form->LoadSongFile(archive("one.qvt", 1));
    pick(*form, 0);
    EXPECT_FALSE(form->action("tbPrev")->isEnabled());
    EXPECT_FALSE(form->action("tbNext")->isEnabled());
}

TEST_F(MainFormTest, FormatFailuresWarnAndLeaveNothingLoaded) {
    auto form = start();
    const QString good = archive("good.qvt", 3);
    std::vector<uint8_t> truncated{3};
    truncated.resize(27, 0);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"empty", {}},
        {"no songs", {0}},
        {"index cut short", truncated},
        {"not MIDI", archiveOf({std::vector<uint8_t>{'R', 'I', 'F', 'F', 1, 2}})},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        form->LoadSongFile(good);
        pick(*form, 1);
        boxes.boxes.clear();
        bool loadedDuringBox = true;
        boxes.onBox = [&] { loadedDuringBox = form->archiveLoaded(); };
        form->LoadSongFile(bytes("bad.qvt", data));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, "警告");
        EXPECT_EQ(boxes.boxes[0].text, "QVTファイルではありません");
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(loadedDuringBox);
        EXPECT_FALSE(form->archiveLoaded());
        // The previous archive's caption and list stay; nothing can read the released archive.
        EXPECT_EQ(form->windowTitle(), "QVT Player - good.qvt");
        EXPECT_EQ(form->songList()->count(), 3);
        EXPECT_EQ(form->songFileName(), good);
        expectState(*form, {true, false, false, false, true, false, true});
        pick(*form, 1);
        EXPECT_FALSE(form->action("tbNext")->isEnabled());
    }
}

TEST_F(MainFormTest, AFileThatCannotBeOpenedShowsTheStandardErrorBox) {
    const QString missing = QString::fromStdString(dir.file("missing.qvt"));
    auto form = start({missing});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "QVT Player for Windows");
    EXPECT_EQ(boxes.boxes[0].text, "ファイル " + missing + " は開けません.");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->archiveLoaded());
}

TEST_F(MainFormTest, StatusBarShowsTheLongHintOfWhatThePointerRestsOn) {
    auto form = start();
    auto button = [&form](const char* name) {
        for (auto* b : form->findChildren<QToolButton*>())
            if (b->defaultAction() == form->action(name)) return static_cast<QWidget*>(b);
        return static_cast<QWidget*>(nullptr);
    };
    struct Case {
        QWidget* widget;
        QString status;
        QString tooltip;
    };
    const Case cases[] = {
        {button("tbFileOpen"), "QVTファイルを開きます", "開く"},
        {button("tbPlay"), "演奏を開始します", "演奏開始"},  // disabled before a load
        {button("tbAllRepeat"), "全ての曲を連続して再生します", "連続再生"},
        {form->songList(), "曲の番号を指定します", ""},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.widget, nullptr);
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(c.widget, &enter);
        EXPECT_EQ(form->statusText(), c.status);
        EXPECT_EQ(c.widget->toolTip(), c.tooltip);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(c.widget, &leave);
        EXPECT_EQ(form->statusText(), "");
    }
}

TEST_F(MainFormTest, MenuItemsShowTheirHintsWhenHighlightedEvenWhenDisabled) {
    auto form = start();
    form->activateWindow();
    processQueuedEvents();
    QMenuBar* bar = form->menuBar();
    QMenu* file = form->findChild<QMenu*>("mnuFile");
    QMenu* perform = form->findChild<QMenu*>("mnuPerform");
    ASSERT_TRUE(file && perform);

    bar->setActiveAction(file->menuAction());
    processQueuedEvents();
    EXPECT_EQ(form->statusText(), "MIDIファイルとして保存します") << "the File menu's own hint";
    QTest::keyClick(file, Qt::Key_Down);
    processQueuedEvents();
    EXPECT_EQ(file->activeAction(), form->action("mnuOpen"));
    EXPECT_EQ(form->statusText(), "QVTファイルを開きます");
    file->close();
    processQueuedEvents();
    EXPECT_EQ(form->statusText(), "") << "a closing menu empties the status bar";

    bar->setActiveAction(perform->menuAction());
    processQueuedEvents();
    EXPECT_EQ(form->statusText(), "") << "the Perform menu has no hint";
    QTest::keyClick(perform, Qt::Key_Down);
    processQueuedEvents();
    EXPECT_EQ(perform->activeAction(), form->action("mnuPlay")) << "disabled, yet highlighted";
    EXPECT_EQ(form->statusText(), "演奏を開始します");
    perform->close();
    processQueuedEvents();
}

TEST_F(MainFormTest, AMenuOpenedFromTheKeyboardShowsTheHintOfItsFirstItem) {
    auto form = start();
    form->activateWindow();
    processQueuedEvents();
    QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
    QMenu* help = form->findChild<QMenu*>("mnuHelp");
    for (int i = 0; i < 20 && !help->isVisible(); ++i) QTest::qWait(10);
    QTest::qWait(50);
    ASSERT_TRUE(help->isVisible());
    EXPECT_EQ(help->activeAction(), form->action("mnuAbout"));
    EXPECT_EQ(form->statusText(), "バージョン情報などを表示します");
    help->close();
}

TEST_F(MainFormTest, ShortcutsOfDisabledCommandsDoNothingBeforeALoad) {
    auto form = start();
    form->activateWindow();
    form->songList()->setFocus();
    processQueuedEvents();
    for (int key : {Qt::Key_F5, Qt::Key_F6}) QTest::keyClick(form->songList(), Qt::Key(key));
    processQueuedEvents();
    EXPECT_TRUE(device.commands.empty());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(form->mediaPlayer().Mode(), Modes::mpNotReady);
}

TEST_F(MainFormTest, OpenOffersArchivesAndThenThePathPickedLast) {
    auto form = start();
    const QString first = archive("first.qvt", 2);
    std::vector<QString> offered;
    QString pick = first;
    boxes.onDialog = [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"QVT File(*.qvt)", "All Files(*.*)"}));
        EXPECT_EQ(dialog->defaultSuffix(), "qvt");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        if (offered.empty()) {
            // "All Files" means every file here too, with or without a dot in its name.
            auto* model = dialog->findChild<QFileSystemModel*>("qt_filesystem_model");
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->nameFilters(), QStringList{"*.qvt"});
            dialog->selectNameFilter("All Files(*.*)");
            emit dialog->filterSelected("All Files(*.*)");
            EXPECT_EQ(model->nameFilters(), QStringList{"*"});
        }
        offered.push_back(dialog->selectedFiles().value(0));
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(pick);
        static_cast<QDialog*>(dialog)->done(pick.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
    };
    form->mnuOpenClick();
    EXPECT_EQ(form->windowTitle(), "QVT Player - first.qvt");
    pick.clear();  // cancelled: nothing changes
    form->mnuOpenClick();
    EXPECT_EQ(form->windowTitle(), "QVT Player - first.qvt");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_FALSE(offered[0].endsWith(".qvt"));
    EXPECT_EQ(offered[1], first);
}

TEST_F(MainFormTest, DroppingAnArchiveOnTheWindowLoadsIt) {
    auto form = start();
    const QString path = archive("dropped.qvt", 2);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(form->windowTitle(), "QVT Player - dropped.qvt");
    EXPECT_EQ(form->songFileName(), path);

    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QCoreApplication::sendEvent(form.get(), &refused);
    EXPECT_FALSE(refused.isAccepted()) << "only a single file is taken";
}

TEST_F(MainFormTest, ContinuousPlayTogglesStayInStep) {
    auto form = start();
    QAction* menu = form->action("mnuAllRepeat");
    QAction* tool = form->action("tbAllRepeat");
    EXPECT_FALSE(menu->isChecked());
    for (QAction* clicked : {menu, tool, tool, menu, menu}) {
        const bool before = menu->isChecked();
        clicked->trigger();
        EXPECT_NE(menu->isChecked(), before);
        EXPECT_EQ(tool->isChecked(), menu->isChecked());
    }
}

TEST_F(MainFormTest, ClosingDeletesTheTemporaryFileAndExitDoesToo) {
    for (const char* how : {"close", "exit"}) {
        SCOPED_TRACE(how);
        auto form = start({archive("a.qvt", 2)});
        form->tbPlayClick();
        processQueuedEvents();
        const std::string temp = form->tempFileName().toStdString();
        ASSERT_TRUE(std::filesystem::exists(temp));
        form->tbStopClick();
        if (std::string(how) == "close")
            form->close();
        else
            form->action("mnuExit")->trigger();
        EXPECT_FALSE(std::filesystem::exists(temp));
        EXPECT_FALSE(form->archiveLoaded());
    }
}

TEST_F(MainFormTest, ProposedSaveNames) {
    struct Case {
        QString saveDir, archive;
        int song;
        QString expected;
    };
    const Case cases[] = {
        {"/work/", "/music/Music.qvt", 3, "/work/Music_3.mid"},
        {"/work/", "/music/Songs.old.qvt", 1, "/work/Songs.old_1.mid"},
        {"/work/", "/music/.qvt", 1, "/work/_1.mid"},
        {"/start/", "demo.qvt", 12, "/start/demo_12.mid"},
        {"/out/", "relative/dir.v2/noext", 255, "/out/noext_255.mid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMainForm::proposedSaveName(c.saveDir, c.archive, c.song), c.expected);
}
