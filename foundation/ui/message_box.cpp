/*
 * Carries the program's messages and questions to whichever message service is in force. The free
 * functions build a tAviso and pass it to the service overload of Preguntar_Aviso, which picks
 * between a plain showing and a question. A single static object serves both the message service
 * and the separate presenter hook, and it opens TFormAvisos for each message.
 */
#include "foundation/ui/message_box.h"

#include "foundation/core/servicio_avisos.h"
#include "foundation/ui/message_box_dialog.h"
#include "platform/dataset/dataset.h"

namespace nrv {

namespace {

class tAvisosQt : public tServicioAvisos, public tMostradorAvisos {
 public:
  void Mostrar(const std::string& titulo, const std::string& texto, int tipo) override {
    TFormAvisos::Mostrar({QString::fromStdString(titulo), QString::fromStdString(texto), tipo, baAceptar, false, 0});
  }
  bool Preguntar(const std::string& titulo, const std::string& texto, bool segundoPorDefecto, int tipo,
                 int botones) override {
    return TFormAvisos::Mostrar(
        {QString::fromStdString(titulo), QString::fromStdString(texto), tipo, botones, segundoPorDefecto, 0});
  }
  void Mostrar_Aviso(const QString& titulo, const QString& texto, int tipo) override {
    TFormAvisos::Mostrar({titulo, texto, tipo, baAceptar, false, 0});
  }
};

// Created on first use and kept until the process ends, so the pointers handed out at installation
// stay valid.
tAvisosQt& Avisos_Qt() {
  static tAvisosQt avisos;
  return avisos;
}

}  // namespace

void Instalar_Avisos_Qt() {
  Fijar_Servicio_Avisos(&Avisos_Qt());
  Instalar_Mostrador_Avisos(&Avisos_Qt());
}

// The service in force is remembered before the new one replaces it. Nested guards must end in
// reverse order, and both services must outlive the guard.
tUsarServicioAvisos::tUsarServicioAvisos(tServicioAvisos& servicio) : anterior_(&Servicio_Avisos()) {
  Fijar_Servicio_Avisos(&servicio);
}

tUsarServicioAvisos::~tUsarServicioAvisos() { Fijar_Servicio_Avisos(anterior_); }

bool Preguntar_Aviso(tServicioAvisos& servicio, const tAviso& aviso) {
  // The service interface has no parameter for the font increase, so the dialog is called directly
  // when the Qt service is the one given. Any other service gets the message without the increase.
  if (aviso.Aumento_Fuente > 0 && &servicio == static_cast<tServicioAvisos*>(&Avisos_Qt())) {
    return TFormAvisos::Mostrar(aviso);
  }
  // A message with only the accept button asks nothing, so the answer is true however it was
  // closed.
  if (aviso.Botones == baAceptar && !aviso.Cancelar_Defecto) {
    servicio.Mostrar(aviso.Titulo.toStdString(), aviso.Mensaje.toStdString(), aviso.Tipo);
    return true;
  }
  return servicio.Preguntar(aviso.Titulo.toStdString(), aviso.Mensaje.toStdString(), aviso.Cancelar_Defecto,
                            aviso.Tipo, aviso.Botones);
}

void Mostrar_Aviso(const QString& titulo, const QString& mensaje, int tipo, int aumentoFuente) {
  Preguntar_Aviso(Servicio_Avisos(), tAviso{titulo, mensaje, tipo, baAceptar, false, aumentoFuente});
}

bool Preguntar_Aviso(const QString& titulo, const QString& mensaje, bool cancelarDefecto, int tipo, int botones,
                     int aumentoFuente) {
  return Preguntar_Aviso(Servicio_Avisos(), tAviso{titulo, mensaje, tipo, botones, cancelarDefecto, aumentoFuente});
}

bool Preguntar_Cancelar_Cambios() {
  return Preguntar_Aviso("Cancelar modificaciones", "¿Desea CANCELAR las modificaciones efectuadas en este registro?",
                         true, taConfirmacion, baSiNo);
}

bool Preguntar_Eliminar(const QString& nombreRegistro) {
  QString mensaje = "¿Desea ELIMINAR este registro?";
  // The name goes two line breaks below the question. The '\r' also makes Disponer_Aviso align a
  // short text to the left.
  if (!nombreRegistro.isEmpty()) mensaje += "\r\r\"" + nombreRegistro + "\"";
  return Preguntar_Aviso("Eliminar registro", mensaje, true, taConfirmacion, baSiNo);
}

bool Preguntar_Imprimir(const QString& que) {
  return Preguntar_Aviso("Imprimir", QString("¿Desea imprimir %1?").arg(que.isEmpty() ? QString("el informe") : que),
                         true, taConfirmacion, baSiNo);
}

// Returns its own argument, so a caller can warn and leave in one condition. The empty title lets
// the message kind supply the caption.
bool Avisar_Sin_Registros(bool hayRegistros) {
  if (!hayRegistros) Mostrar_Aviso("", "No hay registros disponibles en esta base de datos", taAtencion);
  return hayRegistros;
}

bool Avisar_Sin_Registros(const platform::dataset::TDataSet& datos) { return Avisar_Sin_Registros(!datos.IsEmpty()); }

}  // namespace nrv
