#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QMap>

#include "accessibility.h"
#include "fake_sequencer.h"
#include "main_form.h"

// What a screen reader hears of the window: every part of the tool bar by its role and name,
// and the song list by its label.
TEST(Accessibility, ToolBarAndSongListAreAnnouncedForWhatTheyAre) {
    FakeSequencer device;
    TMainForm form(device, QStringList{});
    describeForScreenReaders(&form);
    form.show();

    auto* strip = form.findChild<QWidget*>(QStringLiteral("ToolBar"));
    ASSERT_NE(strip, nullptr);
    QAccessibleInterface* toolBar = QAccessible::queryAccessibleInterface(strip);
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->role(), QAccessible::ToolBar);

    QMap<QString, QAccessible::Role> parts;
    int separators = 0;
    for (int i = 0; i < toolBar->childCount(); ++i) {
        QAccessibleInterface* part = toolBar->child(i);
        if (part->role() == QAccessible::Separator)
            ++separators;
        else
            parts.insert(part->text(QAccessible::Name), part->role());
    }
    EXPECT_EQ(separators, 2);
    const QMap<QString, QAccessible::Role> expected{
        {QStringLiteral("開く"), QAccessible::Button},
        {QStringLiteral("名前を付けてMIDIで保存"), QAccessible::Button},
        {QStringLiteral("前の曲"), QAccessible::Button},
        {QStringLiteral("演奏開始"), QAccessible::Button},
        {QStringLiteral("停止"), QAccessible::Button},
        {QStringLiteral("次の曲"), QAccessible::Button},
        {QStringLiteral("連続再生"), QAccessible::CheckBox},
    };
    EXPECT_EQ(parts, expected);

    // The song list is announced with its label: its name until there are songs, then, as Qt
    // does on Linux, the label through the "labelled by" relation and the song as its name.
    auto* label = form.findChild<QLabel*>(QStringLiteral("lblNo"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form.songList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::ComboBox);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("曲番号(N):"));
    form.songList()->addItems({QStringLiteral("1"), QStringLiteral("2")});
    const auto labels = list->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object(), label);
    EXPECT_EQ(labels.first().first->text(QAccessible::Name), QStringLiteral("曲番号(N):"));
    // The label on screen is untouched.
    EXPECT_EQ(label->text(), QStringLiteral("曲番号(&N):"));

    // Other plain widgets keep their own role.
    QAccessibleInterface* central = QAccessible::queryAccessibleInterface(form.centralWidget());
    ASSERT_NE(central, nullptr);
    EXPECT_NE(central->role(), QAccessible::Separator);
    form.close();
}
