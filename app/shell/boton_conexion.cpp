/*
 * Maps one connected flag to the button's command, caption, pressed state and picture.
 * Mostrar_Boton_Conexion stores the flag in a dynamic property of the button and applies that
 * look; the click handler reads the property back to choose the command, so the property, not the
 * checked state, is the record of the connection.
 */
#include "app/shell/boton_conexion.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

namespace nrv {

namespace {

constexpr const char* kConectado = "conectado";

QIcon Imagen_Conexion(int imagen) {
  const QIcon red = QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
  if (imagen == 89) return red;
  // 91: the same picture crossed out in red.
  QPixmap dibujo = red.pixmap(24, 24);
  QPainter pintor(&dibujo);
  pintor.setRenderHint(QPainter::Antialiasing);
  pintor.setPen(QPen(QColor(0xFF, 0, 0), 3));
  pintor.drawLine(4, 4, 20, 20);
  pintor.drawLine(20, 4, 4, 20);
  return QIcon(dibujo);
}

}  // namespace

tBotonConexion Boton_Conexion(bool conectado) {
  if (conectado) return {tComando::Desconectar, "Desconectar", true, 89};
  return {tComando::Conectar, "Conectar", false, 91};
}

QToolButton* Crear_Boton_Conexion(QWidget* barra, std::function<void(tComando)> ejecutar) {
  auto* boton = new QToolButton(barra);
  boton->setObjectName("BtnConexionRed");
  boton->setCheckable(true);
  boton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  QObject::connect(boton, &QToolButton::clicked, boton, [boton, ejecutar = std::move(ejecutar)] {
    // Qt has already toggled the checkable button when clicked arrives, so isChecked would give
    // the opposite of the state shown.
    const bool conectado = boton->property(kConectado).toBool();
    if (ejecutar) ejecutar(Boton_Conexion(conectado).Comando);
    // The command showed its outcome through Mostrar_Boton_Conexion; the
    // click's own toggle goes.
    Mostrar_Boton_Conexion(boton, boton->property(kConectado).toBool());
  });
  // Sets the property before any click can read it; the first click therefore runs Conectar.
  Mostrar_Boton_Conexion(boton, false);
  return boton;
}

void Mostrar_Boton_Conexion(QToolButton* boton, bool conectado) {
  if (!boton) return;
  const tBotonConexion b = Boton_Conexion(conectado);
  boton->setProperty(kConectado, conectado);
  boton->setText(QString::fromUtf8(b.Titulo));
  boton->setChecked(b.Pulsado);
  boton->setIcon(Imagen_Conexion(b.Imagen));
  const tInfoComando& info = Info_Comando(b.Comando);
  // A tool tip shows "&" literally, so the caption's accelerator marks go.
  boton->setToolTip(QString::fromUtf8(info.Titulo).remove('&'));
}

}  // namespace nrv
