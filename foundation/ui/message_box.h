// The program's message box: the only way messages and questions reach the
// user.
//
// Code calls Mostrar_Aviso / Preguntar_Aviso (or a presenter calls the
// tServicioAvisos it was given). The service in force is the Qt dialog
// TFormAvisos unless a test or a hook installs another with
// tUsarServicioAvisos. This header has no widgets, so presenters include it.
#pragma once

#include <cstdint>

#include <QString>

#include "foundation/ui/message_box_rules.h"

namespace nrv {

class tServicioAvisos {
 public:
  virtual ~tServicioAvisos() = default;
  // Shows one message or question; true when the first button answered.
  virtual bool Preguntar(const tAviso& aviso) = 0;
};

// The service in force.
tServicioAvisos& Servicio_Avisos();

// Puts a service in force for its lifetime.
class tUsarServicioAvisos {
 public:
  explicit tUsarServicioAvisos(tServicioAvisos& servicio);
  ~tUsarServicioAvisos();
  tUsarServicioAvisos(const tUsarServicioAvisos&) = delete;
  tUsarServicioAvisos& operator=(const tUsarServicioAvisos&) = delete;

 private:
  tServicioAvisos* anterior_;
};

void Mostrar_Aviso(const QString& titulo, const QString& mensaje, uint8_t tipo = kAvisoAtencion,
                   int aumentoFuente = 0);
bool Preguntar_Aviso(const QString& titulo, const QString& mensaje, bool cancelarDefecto,
                     uint8_t tipo = kAvisoConfirmacion, uint8_t botones = kBotonesSiNo, int aumentoFuente = 0);

// Fixed confirmations of record handling (" &Sí"/" &No", " &No" default).
bool Preguntar_Cancelar_Cambios();
bool Preguntar_Eliminar(const QString& nombreRegistro = {});
bool Preguntar_Imprimir(const QString& que = {});
// True when there are records; otherwise says so and returns false.
bool Avisar_Sin_Registros(bool hayRegistros);

// The same entry points on a given service, for presenters.
void Mostrar_Aviso(tServicioAvisos& servicio, const QString& titulo, const QString& mensaje,
                   uint8_t tipo = kAvisoAtencion, int aumentoFuente = 0);
bool Preguntar_Aviso(tServicioAvisos& servicio, const QString& titulo, const QString& mensaje,
                     bool cancelarDefecto, uint8_t tipo = kAvisoConfirmacion, uint8_t botones = kBotonesSiNo,
                     int aumentoFuente = 0);

}  // namespace nrv
