#include "foundation/ui/message_box.h"

#include "foundation/ui/message_box_dialog.h"

namespace nrv {

namespace {

class tServicioDialogo : public tServicioAvisos {
 public:
  bool Preguntar(const tAviso& aviso) override { return TFormAvisos::Mostrar(aviso); }
};

tServicioAvisos*& Servicio_Instalado() {
  static tServicioAvisos* servicio = nullptr;
  return servicio;
}

}  // namespace

tServicioAvisos& Servicio_Avisos() {
  static tServicioDialogo dialogo;
  tServicioAvisos* instalado = Servicio_Instalado();
  return instalado ? *instalado : dialogo;
}

tUsarServicioAvisos::tUsarServicioAvisos(tServicioAvisos& servicio) : anterior_(Servicio_Instalado()) {
  Servicio_Instalado() = &servicio;
}

tUsarServicioAvisos::~tUsarServicioAvisos() { Servicio_Instalado() = anterior_; }

void Mostrar_Aviso(tServicioAvisos& servicio, const QString& titulo, const QString& mensaje, uint8_t tipo,
                   int aumentoFuente) {
  servicio.Preguntar(tAviso{titulo, mensaje, tipo, kBotonesAceptar, false, aumentoFuente});
}

bool Preguntar_Aviso(tServicioAvisos& servicio, const QString& titulo, const QString& mensaje,
                     bool cancelarDefecto, uint8_t tipo, uint8_t botones, int aumentoFuente) {
  return servicio.Preguntar(tAviso{titulo, mensaje, tipo, botones, cancelarDefecto, aumentoFuente});
}

void Mostrar_Aviso(const QString& titulo, const QString& mensaje, uint8_t tipo, int aumentoFuente) {
  Mostrar_Aviso(Servicio_Avisos(), titulo, mensaje, tipo, aumentoFuente);
}

bool Preguntar_Aviso(const QString& titulo, const QString& mensaje, bool cancelarDefecto, uint8_t tipo,
                     uint8_t botones, int aumentoFuente) {
  return Preguntar_Aviso(Servicio_Avisos(), titulo, mensaje, cancelarDefecto, tipo, botones, aumentoFuente);
}

bool Preguntar_Cancelar_Cambios() {
  return Preguntar_Aviso("Cancelar modificaciones", "¿Desea CANCELAR las modificaciones efectuadas en este registro?",
                         true, kAvisoConfirmacion, kBotonesSiNo);
}

bool Preguntar_Eliminar(const QString& nombreRegistro) {
  QString mensaje = "¿Desea ELIMINAR este registro?";
  if (!nombreRegistro.isEmpty()) mensaje += "\r\r\"" + nombreRegistro + "\"";
  return Preguntar_Aviso("Eliminar registro", mensaje, true, kAvisoConfirmacion, kBotonesSiNo);
}

bool Preguntar_Imprimir(const QString& que) {
  return Preguntar_Aviso("Imprimir", QString("¿Desea imprimir %1?").arg(que.isEmpty() ? QString("el informe") : que),
                         true, kAvisoConfirmacion, kBotonesSiNo);
}

bool Avisar_Sin_Registros(bool hayRegistros) {
  if (!hayRegistros) Mostrar_Aviso("", "No hay registros disponibles en esta base de datos", kAvisoAtencion);
  return hayRegistros;
}

}  // namespace nrv
