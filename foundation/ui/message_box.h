// The program's message box: the only way messages and questions reach the
// user.
//
// Every message goes through the foundation's message service
// (foundation/core/avisos.h): presenters are handed a tServicioAvisos, plain
// code calls Mostrar_Aviso / Preguntar_Aviso, which use the service in
// force. Instalar_Avisos_Qt puts the Qt dialog TFormAvisos in force (the
// application object does it at start); tests put fakes in force with
// tUsarServicioAvisos. This header has no widgets, so presenters include it.
#pragma once

#include <QString>

#include "foundation/core/avisos.h"
#include "foundation/ui/message_box_rules.h"

namespace platform::dataset {
class TDataSet;
}

namespace nrv {

// The Qt dialog as the message service of the process (and as the cipher's
// message hook).
void Instalar_Avisos_Qt();

// Puts a service in force for its lifetime, then the previous one again.
class tUsarServicioAvisos {
 public:
  explicit tUsarServicioAvisos(tServicioAvisos& servicio);
  ~tUsarServicioAvisos();
  tUsarServicioAvisos(const tUsarServicioAvisos&) = delete;
  tUsarServicioAvisos& operator=(const tUsarServicioAvisos&) = delete;

 private:
  tServicioAvisos* anterior_;
};

// One showing through a service. The font increase reaches only the Qt
// dialog.
bool Preguntar_Aviso(tServicioAvisos& servicio, const tAviso& aviso);

void Mostrar_Aviso(const QString& titulo, const QString& mensaje, int tipo = taAtencion, int aumentoFuente = 0);
bool Preguntar_Aviso(const QString& titulo, const QString& mensaje, bool cancelarDefecto, int tipo = taConfirmacion,
                     int botones = baSiNo, int aumentoFuente = 0);

// Fixed confirmations of record handling (" &Sí"/" &No", " &No" default).
bool Preguntar_Cancelar_Cambios();
bool Preguntar_Eliminar(const QString& nombreRegistro = {});
bool Preguntar_Imprimir(const QString& que = {});
// True when there are records; otherwise says so and returns false.
bool Avisar_Sin_Registros(bool hayRegistros);
bool Avisar_Sin_Registros(const platform::dataset::TDataSet& datos);

}  // namespace nrv
