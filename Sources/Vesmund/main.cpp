#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvoro"));
    QLabel window(QStringLiteral("Kalvoro"));
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Kalvoro"));
    window.resize(1080, 700);
    window.show();
    return app.exec();
}
