/*
 * Tests the about box: the version text it reads from a program file at construction, its fixed
 * layout, and how it can be closed. The tests find the widgets by object name through label() and
 * findChild(), so renaming one in the dialog breaks them. Tests that need the dialog open go
 * through execWith(), which queues the check before the modal loop starts and returns the dialog's
 * result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "about_box.h"
#include "scratch_dir.h"

namespace {

#ifdef QVT_VERSION_RESOURCE_EMBEDDED
// This test program carries the program's own version resource (see tests/CMakeLists.txt).
const QString kOwnVersion = QStringLiteral("Version 1.0.2.51");
#else
const QString kOwnVersion = QStringLiteral("Version 0.0.0.0");
#endif

// Gives null when no QLabel has that object name; LayoutAndTexts asserts on it before use.
QLabel* label(const QDialog& dialog, const char* name) {
    return dialog.findChild<QLabel*>(QString::fromLatin1(name));
}

// topLevelWidgets() lists hidden windows too, so a box that was made but not shown also counts.
bool anyMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget)) return true;
    }
    return false;
}

// Shows the dialog modally and, from inside its loop, runs `action`, which must close it.
int execWith(TfrmAboutBox& dialog, std::function<void()> action) {
    // Queued before exec(), since exec() blocks until the dialog closes; the zero timer fires once
    // its loop runs. The copy of `action` keeps it alive until then.
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        action();
    });
    return dialog.exec();
}

}  // namespace

TEST(AboutBox, ShowsTheRunningProgramsProductVersion) {
    const TfrmAboutBox dialog;
    EXPECT_EQ(label(dialog, "Version")->text(), kOwnVersion);
    EXPECT_FALSE(dialog.isVisible()) << "built hidden";
}

TEST(AboutBox, AProgramWithoutVersionDataShowsZerosAndNoMessage) {
    ScratchDir dir;
    // Begins like an ELF program but ends after seven bytes, so there is no version data to find.
    const std::string plain = dir.write("plain", {0x7F, 'E', 'L', 'F', 2, 1, 1});
    for (const std::string& path : {plain, dir.file("missing"), std::string()}) {
        SCOPED_TRACE(path);
        const TfrmAboutBox dialog(path);
        // Lets a message box that was only queued appear before the check below.
        QCoreApplication::processEvents();
        EXPECT_EQ(label(dialog, "Version")->text(), QStringLiteral("Version 0.0.0.0"));
        EXPECT_FALSE(anyMessageBox());
    }
}

TEST(AboutBox, LayoutAndTexts) {
    TfrmAboutBox dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(dialog.size(), QSize(297, 118));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "not resizable";
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    // families() is in order of preference: IPAPGothic only has to be in the list, while the font
    // checked next must come first.
    EXPECT_TRUE(dialog.font().families().contains(QStringLiteral("IPAPGothic")));
    EXPECT_EQ(dialog.font().families().first(), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_EQ(dialog.font().pixelSize(), 12);

    auto* panel = dialog.findChild<QFrame*>(QStringLiteral("Panel1"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->geometry(), QRect(8, 8, 281, 73));
    EXPECT_EQ(panel->frameShape(), QFrame::Box);
    EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);

    QLabel* icon = label(dialog, "ProgramIcon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->parentWidget(), panel);
    EXPECT_EQ(icon->geometry(), QRect(8, 8, 33, 33));
    EXPECT_TRUE(icon->hasScaledContents());
    EXPECT_FALSE(icon->pixmap().isNull()) << "the program icon from the resources";

    struct Text {
        const char* name;
        QPoint at;
        QString text;
    };
    // Positions count from the panel's corner. With the panel at (8, 8), the version at (48, 28)
    // lies at (56, 36) in the panel's parent.
    const Text texts[] = {
        {"ProductName", {48, 8}, QStringLiteral("QVTPlayer for Windows")},
        {"Version", {48, 28}, kOwnVersion},
        {"Copyright", {48, 48}, QStringLiteral("Copyright (C) 2026 QVT Player team")},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        QLabel* l = label(dialog, t.name);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->parentWidget(), panel);
        EXPECT_EQ(l->pos(), t.at);
        EXPECT_EQ(l->text(), t.text);
        // Each label is as wide as its text, whatever width the layout gave it.
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(t.text));
        EXPECT_LE(l->x() + l->width(), panel->width());
    }

    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("OKButton"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->parentWidget(), &dialog);
    // The button ends at 215 + 74 = 289, as the panel does with 8 + 281, which leaves 8 of the 297
    // pixels on the right.
    EXPECT_EQ(ok->geometry(), QRect(215, 88, 74, 25));
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isDefault());
}

TEST(AboutBox, EnterTheOKButtonAndTheCloseBoxCloseItButEscDoesNot) {
    TfrmAboutBox dialog;
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("OKButton"));

    EXPECT_EQ(execWith(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); }),
              QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());

    EXPECT_EQ(execWith(dialog, [&] { ok->click(); }), QDialog::Accepted);

    // QDialog closes through reject(), as Esc does by default, so a dialog that merely blocked
    // reject() would fail here.
    EXPECT_EQ(execWith(dialog, [&] { dialog.close(); }), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());

    EXPECT_EQ(execWith(dialog,
                       [&] {
                           // OK must still end the loop after Esc; had Esc closed the dialog, the
                           // result would be Rejected.
                           QTest::keyClick(&dialog, Qt::Key_Escape);
                           EXPECT_TRUE(dialog.isVisible()) << "Esc leaves it open";
                           ok->click();
                       }),
              QDialog::Accepted);
}

TEST(AboutBox, EveryShowingShowsTheTextReadAtConstruction) {
    // A copy of this test program, replaced by a file without version data after the dialog
    // was built: the dialog does not read it again.
    ScratchDir dir;
    const std::string copy = dir.file("program");
    std::filesystem::copy_file("/proc/self/exe", copy);
    TfrmAboutBox dialog(copy);
    EXPECT_EQ(label(dialog, "Version")->text(), kOwnVersion);
    std::filesystem::remove(copy);
    dir.write("program", {'n', 'o', 'n', 'e'});
    // Two rounds, because a closed dialog that is shown again must not reread the file either.
    for (int showing = 0; showing < 2; ++showing) {
        execWith(dialog, [&] {
            EXPECT_EQ(label(dialog, "Version")->text(), kOwnVersion);
            dialog.OKButtonClick();
        });
    }
}
