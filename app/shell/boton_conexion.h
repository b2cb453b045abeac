// The main tool bar's connection button of the multi-user edition
// (BtnConexionRed): connected, it runs "Desconectar del servidor", reads
// "Desconectar", stays pressed and shows picture 89 (the connect command's
// network picture); disconnected, it runs "Conectar con el servidor", reads
// "Conectar", is released and shows picture 91 (the network picture
// crossed out).
#pragma once

#include <functional>

#include "app/shell/comandos_principal.h"

class QToolButton;
class QWidget;

namespace nrv {

struct tBotonConexion {
  tComando Comando = tComando::Conectar;
  const char* Titulo = "";
  bool Pulsado = false;
  int Imagen = 0;
  bool operator==(const tBotonConexion&) const = default;
};
tBotonConexion Boton_Conexion(bool conectado);

// The button on the bar: it runs its command through `ejecutar`, and keeps
// the look of the last state shown (a command that changed nothing leaves
// it as it was).
QToolButton* Crear_Boton_Conexion(QWidget* barra, std::function<void(tComando)> ejecutar);
void Mostrar_Boton_Conexion(QToolButton* boton, bool conectado);

}  // namespace nrv
