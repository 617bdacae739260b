// The yardstick of bench/startup.sh: the least a Qt 6 window with a menu bar, a Japanese label
// and a status bar costs to appear on this machine.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal Qt window"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    file->addAction(QStringLiteral("開く(&O)..."));
    file->addAction(QStringLiteral("終了(&X)"));
    window.menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    auto* label = new QLabel(QStringLiteral("曲番号"));
    label->setFont(
        QFont(QStringList{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                          QStringLiteral("Noto Sans CJK JP")},
              9));
    window.setCentralWidget(label);
    window.statusBar()->showMessage(QStringLiteral("準備完了"));
    window.resize(355, 105);
    window.show();
    return QApplication::exec();
}
