#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // The pictures live in a static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(images);
    // Off any display, unless a test is run on one on purpose.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
