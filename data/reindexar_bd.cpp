/*
 * Drives a dialog that compacts or repairs the database; the mode fixed at construction picks the
 * texts, the help number and the word used in the messages. Ejecutar asks first, then marks itself
 * busy, closes the tables, runs the loop it was given and opens the tables again, on the exception
 * path too. Each of the three service functions may be empty; without the loop function the run
 * counts as not done.
 */
#include "data/reindexar_bd.h"

#include <string>

#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"

namespace nrv {

namespace {

constexpr const char* kCuerpoInfo =
    "\r\rEste proceso puede durar algunos segundos y no debe ser interrumpido para evitar que la información se "
    "degrade.\r\rAntes de realizar esta operación es recomendable realizar una copia de seguridad de los datos.";

}  // namespace

tReindexarBD::tReindexarBD(tModoReindexar modo, tServiciosReindexar servicios)
    : modo_(modo), servicios_(std::move(servicios)) {}

const char* tReindexarBD::Titulo() const {
  return modo_ == tModoReindexar::Compactar ? "Compactar bases de datos" : "Reparar bases de datos";
}

const char* tReindexarBD::Info() const {
  // Static, so that the pointer from c_str() stays valid after the return.
  static const std::string compactar =
      std::string("Atención: se va reducir el tamaño de las bases de datos eliminando el espacio que dejan los "
                  "registros borrados.") +
      kCuerpoInfo;
  static const std::string reparar =
      std::string("Atención: se van a analizar las bases de datos y se repararán aquéllas que contengan errores.") +
      kCuerpoInfo;
  return modo_ == tModoReindexar::Compactar ? compactar.c_str() : reparar.c_str();
}

const char* tReindexarBD::Texto_Accion() const { return modo_ == tModoReindexar::Compactar ? "Co&mpactar" : "&Reparar"; }

const char* tReindexarBD::Hint_Accion() const {
  return modo_ == tModoReindexar::Compactar ? "Compactar las bases de datos" : "Reparar las bases de datos dañadas";
}

int tReindexarBD::Ayuda() const { return modo_ == tModoReindexar::Compactar ? 530 : 532; }

bool tReindexarBD::Ejecutar(tBarraProgreso* barra) {
  if (ocupado_) return false;
  const std::string palabra = modo_ == tModoReindexar::Compactar ? "compactación" : "reparación";
  if (!Servicio_Avisos().Preguntar("", "¿Desea comenzar la " + palabra + " de los datos ahora?", true, taConfirmacion,
                                   baSiNo))
    return false;
  tCursorEspera espera;
  ocupado_ = true;
  bool hecho = false;
  try {
    if (servicios_.Cerrar_Tablas) servicios_.Cerrar_Tablas();
    // Without a loop function the && stops there and hecho stays false, so no success message
    // appears.
    hecho = servicios_.Ejecutar && servicios_.Ejecutar(modo_, barra);
    if (hecho) Servicio_Avisos().Mostrar("", "La " + palabra + " ha terminado satisfactoriamente", taInformacion);
  } catch (...) {
    // The mark is cleared before the tables reopen: an exception from Abrir_Tablas cannot leave
    // the object busy for good.
    ocupado_ = false;
    if (servicios_.Abrir_Tablas) servicios_.Abrir_Tablas();
    throw;
  }
  ocupado_ = false;
  if (servicios_.Abrir_Tablas) servicios_.Abrir_Tablas();
  return hecho;
}

}  // namespace nrv
