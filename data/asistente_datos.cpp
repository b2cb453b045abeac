/*
 * Builds the state both data wizards start from: the name behind a module code, the data set that
 * modulo returns for it, and the separator and delimiter characters picked from the window's
 * choices.
 */
#include "data/asistente_datos.h"

#include "data/globales.h"
#include "data/modulo_datos.h"

namespace nrv {

std::string Nombre_Funcion_Asistente(int funcion) {
  // Only the low seven bits index the list, so codes 3 and 0x83 give the same name; a code past
  // its end gives an empty one.
  const int codigo = funcion & 0x7F;
  return codigo >= 0 && codigo < static_cast<int>(ListaNombresFunciones.size())
             ? ListaNombresFunciones[static_cast<size_t>(codigo)]
             : std::string();
}

char Separador_Elegido(int opcion, const std::string& otro) {
  if (opcion == 0) return ';';
  if (opcion == 1) return '\t';
  return otro.empty() ? ';' : otro.front();
}

char Delimitador_Elegido(bool conDelimitador, const std::string& delimitador) {
  if (!conDelimitador) return 0;
  return delimitador.empty() ? '"' : delimitador.front();
}

tAsistenteDatos::tAsistenteDatos(int formato, int funcion, std::string etiqueta, std::string campo,
                                 TFormModuloDatos& modulo, tConfiguracion& configuracion,
                                 tServiciosAsistente servicios)
    : formato_(formato),
      nombreFuncion_(Nombre_Funcion_Asistente(funcion)),
      etiqueta_(std::move(etiqueta)),
      campo_(std::move(campo)),
      modulo_(modulo),
      configuracion_(configuracion),
      servicios_(std::move(servicios)),
      dataSet_(modulo.Bd_Funcion(funcion)) {}

}  // namespace nrv
