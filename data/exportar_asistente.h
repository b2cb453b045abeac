// The export wizard TFormExportarDatos ("Exportar datos de ..."): its pages,
// rules and work, without widgets. The window (app/shell/form_asistentes_datos.h)
// shows what this says and forwards the user's edits and clicks.
//
// Pages: tsDatos (the records), tsFormatoTexto (text only: fields,
// separator, delimiter) and tsDirectorio (folder, file name, progress and,
// for the own format, protection and history). The own format is written by
// tExportar (data/exportar.h), text by Exportar_Bd_Texto.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "data/asistente_datos.h"

namespace nrv {

enum class tPaginaExportar { Datos, FormatoTexto, Directorio };

class tAsistenteExportar : public tAsistenteDatos {
 public:
  tAsistenteExportar(int formato, int funcion, std::string etiqueta, std::string campo, TFormModuloDatos& modulo,
                     tConfiguracion& configuracion, tServiciosAsistente servicios);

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

  // Folder page.
  std::string Carpeta;
  std::string Fichero;
  bool Proteger = false;
  bool Historial = false;
  bool Proteger_Habilitado() const;
  bool Historial_Habilitado() const { return formato_ == kFormatoPropio; }

  // "&Exportar": true when the file was written (the wizard then closes).
  bool Exportar();
  // On closing the data set goes back to its record, or is closed when it
  // was closed.
  void Cerrar();

 private:
  tPaginaExportar pagina_ = tPaginaExportar::Datos;
  bool estabaAbierto_ = false;
  platform::dataset::TBookmark marca_;
  int registros_ = 0;
};

}  // namespace nrv
