// What the export and import wizards share (data/exportar_asistente.h,
// data/importar_asistente.h): the module they work on and its data set, the
// window's services, the text format's separator and delimiter, and the busy
// state that keeps the window open while the work runs.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "data/util_korvex.h"
#include "platform/dataset/dataset.h"

namespace nrv {

class TFormModuloDatos;
class tConfiguracion;

// The kinds of the wizards: own format, delimited text.
inline constexpr int kFormatoPropio = 0;
inline constexpr int kFormatoTexto = 1;

// The module's plural name ("Tareas", "Clientes"...) of a module code.
std::string Nombre_Funcion_Asistente(int funcion);
// The separator of the radio group's choice (0 ";", 1 tab, 2 the edit's
// first character, ";" when empty) and the delimiter (the edit's first
// character, '"' when empty; none when not wanted).
char Separador_Elegido(int opcion, const std::string& otro);
char Delimitador_Elegido(bool conDelimitador, const std::string& delimitador);

struct tServiciosAsistente {
  std::function<std::string()> Nombre_Ordenador;
  std::function<double()> Hoy;
  // The progress bar: the text routines count records on it; the own
  // format's archive reports its percent to Porcentaje.
  tBarraProgreso* Barra = nullptr;
  std::function<void(int)> Porcentaje;
  std::function<void()> Procesar_Mensajes;
  // The access-password prompt (title) -> typed text, or nothing.
  std::function<std::optional<std::string>(const std::string&)> Pedir_Palabra;
};

class tAsistenteDatos {
 public:
  int Formato() const { return formato_; }
  const std::string& Nombre_Funcion() const { return nombreFuncion_; }
  const std::string& Etiqueta_Descripcion() const { return etiqueta_; }

  // The text format's separator and delimiter, as the window edits them.
  int OpcionSeparador = 0;
  std::string OtroSeparador = "|";
  bool ConDelimitador = true;
  std::string Delimitador = "\"";

  bool Ocupado() const { return ocupado_; }
  // Whether the wizard may close now.
  bool Puede_Cerrar() const { return !ocupado_; }

 protected:
  tAsistenteDatos(int formato, int funcion, std::string etiqueta, std::string campo, TFormModuloDatos& modulo,
                  tConfiguracion& configuracion, tServiciosAsistente servicios);
  ~tAsistenteDatos() = default;
  tAsistenteDatos(const tAsistenteDatos&) = delete;
  tAsistenteDatos& operator=(const tAsistenteDatos&) = delete;

  int formato_;
  std::string nombreFuncion_;
  std::string etiqueta_;
  std::string campo_;
  TFormModuloDatos& modulo_;
  tConfiguracion& configuracion_;
  tServiciosAsistente servicios_;
  platform::dataset::TDataSet* dataSet_ = nullptr;
  bool ocupado_ = false;
};

}  // namespace nrv
