// The compact and repair dialog's work (TFormReindexarBD): its texts per
// mode, the confirmation, the permanent tables closed around the loop of
// Compactar_Bds or Reparar_Bds (data/util_korvex.h) and opened again
// whatever happened, and the busy mark that keeps the window open meanwhile.
// Main thread only.
#pragma once

#include <functional>

namespace nrv {

class tBarraProgreso;

enum class tModoReindexar { Compactar, Reparar };

struct tServiciosReindexar {
  std::function<void()> Cerrar_Tablas;
  std::function<void()> Abrir_Tablas;
  // Runs the loop of the mode on the program's database and its folder
  // (the mask "*.dat"); true when every table was done.
  std::function<bool(tModoReindexar, tBarraProgreso*)> Ejecutar;
};

class tReindexarBD {
 public:
  tReindexarBD(tModoReindexar modo, tServiciosReindexar servicios);
  const char* Titulo() const;
  const char* Info() const;
  const char* Texto_Accion() const;
  const char* Hint_Accion() const;
  int Ayuda() const;
  bool Ocupado() const { return ocupado_; }
  // The action button: asks, closes the tables, runs, reports and reopens.
  // True when the work was done (the dialog then closes with OK); false when
  // the user declined (the dialog closes) or a table failed.
  bool Ejecutar(tBarraProgreso* barra);

 private:
  tModoReindexar modo_;
  tServiciosReindexar servicios_;
  bool ocupado_ = false;
};

}  // namespace nrv
