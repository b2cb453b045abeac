// The import wizard TFormImportarDatos ("Importar datos de ..."): its pages,
// rules and work, without widgets. The window
// (app/shell/form_asistentes_datos.h) shows what this says and forwards the
// user's edits and clicks.
//
// Pages: tsIntro (the file), tsDatosPropios (own format: the extracted
// records), tsDatosTexto and tsFormatoTexto (text: the file's lines, then the
// columns' fields, separator and delimiter) and tsImportar (modify or not,
// progress). An export file is extracted once per file name; the merge is
// tImportar or tImportarTxt (data/importar.h).
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/asistente_datos.h"

namespace nrv {

enum class tPaginaImportar { Intro, DatosPropios, DatosTexto, FormatoTexto, Importar };

class tAsistenteImportar : public tAsistenteDatos {
 public:
  tAsistenteImportar(int formato, int funcion, std::string etiqueta, std::string campo, TFormModuloDatos& modulo,
                     tConfiguracion& configuracion, tServiciosAsistente servicios);

  std::string Titulo() const;
  int Contexto_Ayuda() const;
  std::string Texto_Info() const;
  std::string Texto_Importante() const;
  // The file dialog: title, starting folder, default extension and filter
  // ("Nombre (*.ext)|*.ext|...").
  std::string Titulo_Dialogo() const { return "Seleccione el fichero que desea importar"; }
  std::string Carpeta_Dialogo() const;
  std::string Extension_Dialogo() const;
  std::string Filtro_Dialogo() const;

  // On showing: the field lists.
  void Mostrar();

  tPaginaImportar Pagina() const { return pagina_; }
  bool Anterior_Habilitado() const;
  bool Siguiente_Habilitado() const;
  bool Importar_Habilitado() const;
  // False, after saying why, when the page cannot be left.
  bool Siguiente();
  void Anterior();

  // The file edit.
  std::string Archivo;
  // How many times an export file was extracted (tests).
  int Extracciones() const { return extracciones_; }

  // Own format: the describing field of each extracted record.
  const std::vector<std::string>& Registros() const { return registros_; }
  // Text: the whole file, its line count and first line.
  const std::string& Texto() const { return texto_; }
  int Lineas() const { return lineas_; }
  const std::string& Primera_Linea() const { return primeraLinea_; }
  std::string Titulo_Texto() const;

  // The text's fields: the database's (the first item the placeholder
  // "[No importar este campo]") and the chosen ones, in the text's order.
  std::vector<tCampoLista> Izquierda;
  std::vector<tCampoLista> Derecha;
  // After each move the view selects these positions (-1: none).
  int SeleccionIzquierda = -1;
  int SeleccionDerecha = -1;
  void Incluir(const std::vector<int>& seleccion);
  void Incluir_Todos();
  void Excluir(const std::vector<int>& seleccion);
  void Excluir_Todos();
  void Subir(int posicion);
  void Bajar(int posicion);
  bool Incluir_Habilitado() const { return !Izquierda.empty(); }
  bool Excluir_Habilitado() const { return !Derecha.empty(); }

  bool IgnorarPrimeraLinea = true;
  bool Modificar = false;

  // "&Importar": true when the wizard is to close with OK.
  bool Importar();
  // On closing: the work folder removed; closing with OK reopens the
  // module's data set on the record it stood on.
  void Cerrar(bool conOk);

 private:
  bool Cargar();
  bool Extraer();

  std::string tabla_;
  tPaginaImportar pagina_ = tPaginaImportar::Intro;
  std::string manejado_;
  int extracciones_ = 0;
  std::vector<std::string> registros_;
  bool extraido_ = false;
  std::string texto_;
  int lineas_ = 0;
  std::string primeraLinea_;
  std::optional<int64_t> clave_;
};

}  // namespace nrv
