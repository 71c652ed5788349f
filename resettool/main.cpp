// Start-up of the reset tool.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window("Lockwarden Reset Tool");
  window.setWindowTitle("Lockwarden Reset Tool 1.0");
  window.show();
  return app.exec();
}
