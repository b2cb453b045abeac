/*
 * Opens the task windows over the shared data module, passing each the main window. Every function
 * first checks FormModuloDatos and, when it is null, returns without opening anything, with false
 * where there is a result. The two editor functions fill a tAperturaTarea around QryTareas and
 * return what Editar_Registro_Tarea answers.
 */
#include "app/tasks/ventanas_tareas.h"

#include "app/tasks/eventos_img.h"
#include "app/tasks/form_editar_tarea.h"
#include "app/tasks/selec_informe_tareas.h"
#include "data/modulo_datos.h"
#include "foundation/ui/form_base.h"

namespace nrv {

bool Abrir_Editor_Tarea(int modo, bool copia, double inicio, double fin, int equipo) {
  if (!FormModuloDatos) return false;
  tAperturaTarea apertura;
  apertura.Modo = modo;
  apertura.Origen = FormModuloDatos->QryTareas;
  apertura.Copia = copia;
  apertura.Inicio = inicio;
  apertura.Fin = fin;
  apertura.IndiceEquipo = equipo;
  return Editar_Registro_Tarea(*FormModuloDatos, apertura, Ventana_Principal());
}

void Abrir_Informes_Tareas(const std::string& tipoTareas, const std::string& equipo) {
  if (!FormModuloDatos) return;
  TFormSelecInformeTareas dialogo(*FormModuloDatos, {}, Ventana_Principal());
  dialogo.Ejecutar(tipoTareas, equipo);
}

bool Abrir_Editor_Excepcion(double inicio, double fin) {
  if (!FormModuloDatos) return false;
  tAperturaTarea apertura;
  apertura.Modo = meAnadir;
  apertura.Origen = FormModuloDatos->QryTareas;
  apertura.Copia = true;
  // Copia and Excepcion go together here with the mode fixed to meAnadir, so the caller chooses
  // only the dates.
  apertura.Excepcion = true;
  apertura.Inicio = inicio;
  apertura.Fin = fin;
  return Editar_Registro_Tarea(*FormModuloDatos, apertura, Ventana_Principal());
}

void Abrir_Tipos_Eventos() {
  if (!FormModuloDatos) return;
  TFormEventosImg ventana(*FormModuloDatos, Ventana_Principal());
  ventana.exec();
}

}  // namespace nrv
