/*
 * Checks where the user's language shows and where it must not: the toolkit's Save dialog and
 * replace prompt follow the loaded locale, while the window's own texts stay the same under each
 * one tried. Both tests load translations first, then build a window, read its texts and compare
 * them as ordered lists. The loaded translations outlive a window, so the fixture resets them to
 * the C locale after each test.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "archive_bytes.h"
#include "box_catcher.h"
#include "fake_sequencer.h"
#include "main_form.h"
#include "scratch_dir.h"
#include "translations.h"

namespace {

// Everything the window itself says: captions, menus, labels, hints.
QStringList ownTexts(TMainForm& form) {
    QStringList texts{form.windowTitle()};
    for (QAction* action : form.findChildren<QAction*>())
        texts << action->text() << action->toolTip() << action->statusTip();
    for (QMenu* menu : form.findChildren<QMenu*>()) texts << menu->title();
    for (QLabel* label : form.findChildren<QLabel*>()) texts << label->text();
    texts << form.songList()->statusTip();
    QFileDialog& save = form.saveDialog();
    texts << save.windowTitle() << save.nameFilters();
    QFileDialog& open = form.openDialog();
    texts << open.nameFilters();
    return texts;
}

// What the Save dialog and its replace prompt say, in the order: file name label, accept
// button, cancel button, the prompt's question, its Yes and No buttons.
QStringList saveDialogTexts(TMainForm& form, const std::string& existing) {
    BoxCatcher boxes;
    QStringList said;
    boxes.onBox = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // Drops the first line of the prompt, which names the file, and keeps what follows the
        // first newline, such as "Do you want to replace it?".
        said << box->text().section(QLatin1Char('\n'), 1);
        said << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
    };
    boxes.onDialog = [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return;
        // An empty list means the dialog has not been handled yet, so its labels are recorded and
        // its accept is queued only once, even if this callback runs again.
        if (said.isEmpty()) {
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            said << dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text()
                 << buttons->button(QDialogButtonBox::Save)->text()
                 << buttons->button(QDialogButtonBox::Cancel)->text();
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QString::fromStdString(existing));
            // Accepting an existing name opens the replace prompt, a nested modal box, so the call
            // is queued to run after this callback has returned. The cast is needed because
            // accept() is protected in QFileDialog but public in QDialog; being virtual, it still
            // runs the file dialog's version.
            QMetaObject::invokeMethod(
                dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); },
                Qt::QueuedConnection);
        }
    };
    form.mnuSaveAsClick();
    return said;
}

class TranslationsTest : public ::testing::Test {
protected:
    ScratchDir dir;
    FakeSequencer device;

    void TearDown() override { loadToolkitTranslations(QLocale::c()); }
    std::unique_ptr<TMainForm> window() {
        auto form = std::make_unique<TMainForm>(device, QStringList{});
        form->blinkTimer().stop();
        form->LoadSongFile(
            QString::fromStdString(dir.write("Songs.qvt", archiveOf({fakeSong(100, 1)}))));
        return form;
    }
};

}  // namespace

TEST_F(TranslationsTest, StandardDialogsSpeakTheUsersLanguage) {
    struct Case {
        QLocale locale;
        bool translated;
        QStringList said;
    } cases[] = {
        {QLocale::c(),
         false,
         {"File &name:", "&Save", "Cancel", "Do you want to replace it?", "&Yes", "&No"}},
        {QLocale(QLocale::Japanese, QLocale::Japan),
         true,
         {"ファイル名(&N):", "保存(&S)", "キャンセル", "置き換えますか?", "はい(&Y)",
          "いいえ(&N)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(loadToolkitTranslations(c.locale), c.translated);
        // Written afresh for each locale: the previous round has replaced these three bytes with
        // the song, and the check after Yes would otherwise pass without any save.
        const std::string existing = dir.write("taken.mid", {1, 2, 3});
        const auto form = window();
        EXPECT_EQ(saveDialogTexts(*form, existing), c.said);
        EXPECT_EQ(ScratchDir::read(existing), fakeSong(100, 1)) << "replaced after Yes";
        form->close();
    }
}

TEST_F(TranslationsTest, TheWindowsOwnTextsStayInEveryLanguage) {
    loadToolkitTranslations(QLocale::c());
    auto english = window();
    const QStringList expected = ownTexts(*english);
    english->close();
    // Pins one known caption, so the reference list is shown to hold the window's Japanese texts
    // even under the C locale.
    EXPECT_TRUE(expected.contains(QStringLiteral("名前を付けてMIDIで保存")));
    for (const char* name : {"ja_JP", "de_DE", "fr_FR", "ru_RU", "zh_CN", "ko_KR"}) {
        SCOPED_TRACE(name);
        // Must succeed, or the comparison below would pass merely because no translation was in
        // force.
        EXPECT_TRUE(loadToolkitTranslations(QLocale(QString::fromLatin1(name))));
        auto form = window();
        EXPECT_EQ(ownTexts(*form), expected);
        form->close();
    }
}
