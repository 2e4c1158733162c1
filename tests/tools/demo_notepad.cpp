// zr-demo-notepad X Y WIDTH HEIGHT: a plain text window for the demo's PC
// (its Xvfb screen, QT_QPA_PLATFORM=xcb and DISPLAY set by the demo), where
// the helper's typing through the viewer shows. Its text area has a colour
// of its own (kPaper) so the demo can find it in both screens' pictures, and
// every change of its text is printed on standard output as one line
// "text: ..." so the demo can tell what arrived.
//
// There is no window manager on the demo's screen: the window sits where it
// is told and takes the keyboard itself when shown and when clicked, as a
// window manager would give it.
//
// Exit codes: 0 when closed or stopped; 2 bad command line.
#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

// The text area's colour, 0xRRGGBB (also in tests/e2e/demo_main.cpp).
constexpr QRgb kPaper = 0xfff4c0;

// Main thread; owned by main().
class Notepad : public QPlainTextEdit {
 public:
  Notepad() {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(kPaper));
    colours.setColor(QPalette::Text, QColor(0x202020));
    setPalette(colours);
    QFont big = font();
    big.setPointSize(20);
    setFont(big);
    setWindowTitle(QStringLiteral("Notes"));
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
      std::printf("text: %s\n", toPlainText().replace('\n', ' ').toUtf8().constData());
      std::fflush(stdout);
    });
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    activateWindow();
    QPlainTextEdit::mousePressEvent(event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  int place[4];
  for (int i = 0; i < 4; ++i) {
    place[i] = std::atoi(argv[i + 1]);
    if (place[i] < 0 || place[i] > 10000 || (i >= 2 && place[i] == 0)) {
      std::fprintf(stderr, "bad place or size: %s\n", argv[i + 1]);
      return 2;
    }
  }
  Notepad notepad;
  notepad.setGeometry(place[0], place[1], place[2], place[3]);
  notepad.show();
  QTimer::singleShot(0, &notepad, [&] {
    notepad.activateWindow();
    notepad.setFocus();
    std::printf("shown\n");
    std::fflush(stdout);
  });
  return application.exec();
}
