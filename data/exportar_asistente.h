// The export wizard TFormExportarDatos ("Exportar datos de ..."): its pages,
// rules and work, without widgets. The window (app/shell/form_exportar_datos.h)
// shows what this says and forwards the user's edits and clicks.
//
// Pages: tsDatos (the records), tsFormatoTexto (text only: fields,
// separator, delimiter) and tsDirectorio (folder, file name, progress and,
// for the own format, protection and history). The own format is written by
// tExportar (data/exportar.h), text by Exportar_Bd_Texto.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/util_korvex.h"
#include "platform/dataset/dataset.h"

namespace nrv {

class TFormModuloDatos;
class tConfiguracion;

enum class tPaginaExportar { Datos, FormatoTexto, Directorio };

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

class tAsistenteExportar {
 public:
  tAsistenteExportar(int formato, int funcion, std::string etiqueta, std::string campo, TFormModuloDatos& modulo,
                     tConfiguracion& configuracion, tServiciosAsistente servicios);

  int Formato() const { return formato_; }
  const std::string& Nombre_Funcion() const { return nombreFuncion_; }
  const std::string& Etiqueta_Descripcion() const { return etiqueta_; }
  const std::string& Campo_Descripcion() const { return campo_; }
  platform::dataset::TDataSet* Datos() const { return dataSet_; }
  std::string Titulo() const;
  int Contexto_Ayuda() const;
  std::string Texto_Info() const;

  // On showing: the data set opened when closed, its count, a bookmark, the
  // field list, the proposed file name and the folder.
  void Mostrar();
  std::string Nombre_Propuesto() const;
  // The describing field of every record, in the data set's order (the
  // record grid); the data set stays on its record.
  std::vector<std::string> Registros() const;

  tPaginaExportar Pagina() const { return pagina_; }
  bool Anterior_Habilitado() const;
  bool Siguiente_Habilitado() const;
  bool Exportar_Habilitado() const;
  // False, after saying why, when the page cannot be left.
  bool Siguiente();
  void Anterior();

  // Text page.
  std::vector<tCampoLista> Campos;
  int Marcados() const;
  void Marcar_Todos(bool marcado);
  bool Cabecera = true;
  int OpcionSeparador = 0;
  std::string OtroSeparador = "|";
  bool ConDelimitador = true;
  std::string Delimitador = "\"";

  // Folder page.
  std::string Carpeta;
  std::string Fichero;
  bool Proteger = false;
  bool Historial = false;
  bool Proteger_Habilitado() const;
  bool Historial_Habilitado() const { return formato_ == kFormatoPropio; }

  bool Ocupado() const { return ocupado_; }
  // "&Exportar": true when the file was written (the wizard then closes).
  bool Exportar();
  // Whether the wizard may close now; on closing the data set goes back to
  // its record, or is closed when it was closed.
  bool Puede_Cerrar() const { return !ocupado_; }
  void Cerrar();

 private:
  int formato_;
  int funcion_;
  std::string nombreFuncion_;
  std::string etiqueta_;
  std::string campo_;
  TFormModuloDatos& modulo_;
  tConfiguracion& configuracion_;
  tServiciosAsistente servicios_;
  platform::dataset::TDataSet* dataSet_ = nullptr;
  tPaginaExportar pagina_ = tPaginaExportar::Datos;
  bool estabaAbierto_ = false;
  platform::dataset::TBookmark marca_;
  int registros_ = 0;
  bool ocupado_ = false;
};

}  // namespace nrv
