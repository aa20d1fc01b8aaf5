#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel label("Tovi Steganography 2.6.1: the main window is being built.");
    label.show();
    return app.exec();
}
