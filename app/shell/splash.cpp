/*
 * Draws the splash window and the program icon in code, without image files. TFormSplash places
 * four labels over a painted gradient and closes itself through a timer that starts whenever it is
 * shown. tSplashArranque wraps it for program start behind iSplash, stopping that timer so that
 * the window stays until Cerrar is called. Icono_Programa is independent of both.
 */
#include "app/shell/splash.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QScreen>
#include <QTimer>

#include "foundation/core/nrvsoft.h"
#include "foundation/core/titulo_version.h"

namespace nrv {

namespace {

// The label positions in Colocar_Etiquetas are fixed for this size: x 300 is the middle of the 600
// pixels and 591 leaves a margin at the right. Change them together.
constexpr int kAncho = 600;
constexpr int kAlto = 340;

QLabel* Etiqueta(QWidget* padre, const char* nombre, int puntos, Qt::Alignment alineacion) {
  auto* etiqueta = new QLabel(padre);
  etiqueta->setObjectName(nombre);
  etiqueta->setAttribute(Qt::WA_TranslucentBackground);
  QFont fuente("Verdana");
  fuente.setPointSize(puntos);
  etiqueta->setFont(fuente);
  QPalette paleta = etiqueta->palette();
  paleta.setColor(QPalette::WindowText, QColor(0, 0, 128));
  etiqueta->setPalette(paleta);
  etiqueta->setAlignment(alineacion);
  return etiqueta;
}

// The label's text width centred on (x, y), or anchored at its left or right.
void Anclar(QLabel* etiqueta, int x, int y, Qt::Alignment alineacion) {
  // The size must be fitted to the current text first, since the position is worked out from it.
  etiqueta->adjustSize();
  const int ancho = etiqueta->width(), alto = etiqueta->height();
  // Centred unless a side is given; Qt::AlignCenter contains neither the left nor the right flag.
  // A label 100 wide anchored right at 591 starts at 491.
  int izquierda = x - ancho / 2;
  if (alineacion & Qt::AlignLeft) izquierda = x;
  if (alineacion & Qt::AlignRight) izquierda = x - ancho;
  etiqueta->move(izquierda, y - alto / 2);
}

}  // namespace

TFormSplash::TFormSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("FormSplash");
  setFixedSize(kAncho, kAlto);
  LblTitulo = Etiqueta(this, "LblTitulo", 15, Qt::AlignCenter);
  LblCopyright = Etiqueta(this, "LblCopyright", 9, Qt::AlignCenter);
  LblNRVSoft = Etiqueta(this, "LblNRVSoft", 13, Qt::AlignLeft);
  LblNRVSoft->setText("NRV Soft");
  LblWeb = Etiqueta(this, "LblWeb", 12, Qt::AlignRight);
  LblWeb->setText(QString::fromStdString(Direccion_Sitio_Web()));
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(3000);
  Timer->setSingleShot(true);
  // close only hides the window here, as it is not set to delete itself, so tSplashArranque can
  // hold it as a plain member.
  connect(Timer, &QTimer::timeout, this, &QWidget::close);
  Colocar_Etiquetas();
}

void TFormSplash::Colocar_Etiquetas() {
  Anclar(LblTitulo, 300, 76, Qt::AlignCenter);
  Anclar(LblCopyright, 300, 126, Qt::AlignCenter);
  Anclar(LblNRVSoft, 12, 316, Qt::AlignLeft);
  Anclar(LblWeb, 591, 316, Qt::AlignRight);
}

// Call it before showing: Qt hides a visible window when its flags change.
void TFormSplash::Fijar_Encima(bool encima) { setWindowFlag(Qt::WindowStaysOnTopHint, encima); }

void TFormSplash::Mostrar(const std::string& titulo, const std::string&, const std::string& copyright) {
  LblTitulo->setText(QString::fromStdString(titulo));
  LblCopyright->setText(QString::fromStdString(copyright));
  // The new texts change the label widths, so the labels must be anchored again.
  Colocar_Etiquetas();
  show();
  // Paints at once, without waiting for an event loop that may not be running yet during start.
  // User input stays queued while the other events are handled.
  repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFormSplash::showEvent(QShowEvent* event) {
  if (const QScreen* pantalla = QGuiApplication::primaryScreen()) {
    const QRect zona = pantalla->availableGeometry();
    // Centres within the area left free by task bars and docks.
    move(zona.center() - rect().center());
  }
  // Every show starts the 3 seconds afresh.
  Timer->start();
  QWidget::showEvent(event);
}

void TFormSplash::paintEvent(QPaintEvent*) {
  QPainter pintor(this);
  QLinearGradient fondo(0, 0, 0, height());
  fondo.setColorAt(0, QColor(0xF4, 0xF8, 0xFF));
  fondo.setColorAt(1, QColor(0xC8, 0xD8, 0xF0));
  pintor.fillRect(rect(), fondo);
  pintor.setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
  // Drawn one pixel inside so that the 2-pixel pen is not cut off at the window's edge.
  pintor.drawRect(rect().adjusted(1, 1, -1, -1));
  pintor.setPen(QPen(QColor(0, 0, 128, 60), 1));
  pintor.drawLine(40, 160, width() - 40, 160);
}

namespace {

class tSplashArranque : public iSplash {
 public:
  void Mostrar(const std::string& titulo, const std::string& copyright) override {
    // Has to precede Mostrar, because the flag must change while the window is still hidden.
    ventana_.Fijar_Encima(false);
    ventana_.Mostrar(titulo, Fecha_Compilacion(), copyright);
    // Must come after Mostrar: its show() runs showEvent, which starts the timer. Stopped any
    // earlier, the timer would close the window after 3 seconds.
    ventana_.Timer->stop();
  }
  void Cerrar() override { ventana_.close(); }

 private:
  TFormSplash ventana_;
};

}  // namespace

std::unique_ptr<iSplash> Crear_Splash_Arranque() { return std::make_unique<tSplashArranque>(); }

QIcon Icono_Programa() {
  QIcon icono;
  // Each size is drawn anew, not scaled from one image, so the edges stay sharp.
  for (const int lado : {16, 24, 32, 48, 64, 128}) {
    QPixmap imagen(lado, lado);
    imagen.fill(Qt::transparent);
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 64 by 64 grid; at 16 pixels the factor is 0.25 and the 3-unit
    // outline becomes 0.75 pixels.
    p.scale(lado / 64.0, lado / 64.0);
    const QColor azul(0x1F, 0x3F, 0x8F), verde(0x2E, 0x9B, 0x3F), gris(0x7F, 0x8F, 0xB0);
    p.setPen(QPen(azul, 3));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(6, 8, 52, 50), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(azul);
    p.drawRoundedRect(QRectF(6, 8, 52, 13), 6, 6);
    // Squares off the lower corners of the rounded band above, which ends at y 21, so that only
    // its top looks rounded.
    p.drawRect(QRectF(6, 15, 52, 6));
    p.setBrush(QColor(0x5A, 0x78, 0xC8));
    p.drawRoundedRect(QRectF(17, 3, 5, 11), 2, 2);
    p.drawRoundedRect(QRectF(42, 3, 5, 11), 2, 2);
    p.setPen(QPen(verde, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Two check marks; the first runs through (15, 32), (20, 37) and (29, 27). The grey bars below
    // sit beside them.
    for (const int y : {32, 47}) p.drawPolyline(QPolygonF({QPointF(15, y), QPointF(20, y + 5), QPointF(29, y - 5)}));
    p.setPen(Qt::NoPen);
    p.setBrush(gris);
    p.drawRoundedRect(QRectF(34, 31, 17, 4), 2, 2);
    p.drawRoundedRect(QRectF(34, 46, 17, 4), 2, 2);
    // The painter must let go of the pixmap before it is handed to the icon.
    p.end();
    icono.addPixmap(imagen);
  }
  return icono;
}

}  // namespace nrv
