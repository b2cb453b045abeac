// The main window's view of the data module: iDatosPrincipal over the
// program's TFormModuloDatos.
#pragma once

#include "app/shell/presentador_principal.h"

namespace nrv {

class TFormModuloDatos;

// Keeps the presenter independent of TFormModuloDatos: it sees only iDatosPrincipal. The forward
// declaration is enough here because the class holds just a reference; the calls into the module
// are in the .cpp.
class tDatosModulo : public iDatosPrincipal {
 public:
  explicit tDatosModulo(TFormModuloDatos& modulo) : modulo_(modulo) {}

  bool Bds_Permanentes_Abiertas() override;
  bool Abrir_Bases_Datos_Permanentes() override;
  void Cerrar_Bases_Datos_Permanentes() override;
  int Numero_Tareas() override;
  bool Sesion_Remota_Activa() override;
  std::string Usuario_Red() override;
  std::string Servidor_Host() override;
  std::string Servidor_Ip() override;
  uint16_t Derechos_Usuario() override;
  uint16_t Derechos_Usuario_Tarea() override;
  bool Usuario_Con_Otros_Equipos() override;
  bool Usuario_Tiene_Derecho(int bit) override;
  int Equipos_Lista() override;
  void Borrar_Registros_Prueba() override;
  void Vaciar_Buffers_Navegando() override;
  void Releer_Fecha_Modif_Tareas() override;

 private:
  // Not owned: the data module must outlive this object.
  TFormModuloDatos& modulo_;
};

}  // namespace nrv
