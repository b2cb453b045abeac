/*
 * Decides, without any widget, what becomes of a typed password: one presenter compares it with a
 * stored form and counts wrong entries, the other checks a new password against its repetition.
 * Edits have to be fed in before the outcome is asked for, since Aceptar judges the text last
 * stored.
 */
#include "data/palabra_acceso_rules.h"

#include <algorithm>

#include "foundation/core/seguridad.h"
#include "foundation/core/verificador_clave.h"
#include "platform/os/codepage.h"

namespace nrv {

QString Aviso_Clave_Corta() {
  return QString::fromUtf8("La clave de acceso debe tener %1 caracteres como mínimo").arg(kMinPalabraAcceso);
}

bool Palabra_Acceso_Correcta(std::string_view texto, std::string_view esperada, std::string_view clave) {
  std::string forma = platform::os::Utf8ToCp1252(texto);
  if (Es_Verificador_Clave(esperada)) return Verificar_Clave(forma, esperada);
  if (!clave.empty()) forma = Encripta(forma, clave);
  return Iguales_Tiempo_Constante(forma, esperada);
}

tPassword::tPassword(tServicioAvisos& avisos, tOpcionesPassword opciones)
    : avisos_(avisos), opciones_(std::move(opciones)) {}

QString tPassword::Editar(const QString& texto) {
  texto_ = opciones_.Mayusculas == 1 ? texto.toUpper() : texto;
  return texto_;
}

tFinPassword tPassword::Aceptar() {
  if (!Aceptar_Habilitado()) return tFinPassword::Seguir;
  if (opciones_.Esperada.empty()) return tFinPassword::Aceptado;
  // Counted before the check. With Intentos at 2, the first wrong entry makes 1 and the prompt
  // goes on, the second makes 2 and cancels it; with 0 the limit test below never holds.
  ++intentos_;
  if (Palabra_Acceso_Correcta(texto_.toStdString(), opciones_.Esperada, opciones_.Clave)) {
    return tFinPassword::Aceptado;
  }
  avisos_.Mostrar("", kAvisoPalabraIncorrecta, taAtencion);
  if (opciones_.Intentos > 0 && intentos_ >= opciones_.Intentos) {
    texto_.clear();
    return tFinPassword::Cancelado;
  }
  return tFinPassword::Seguir;
}

tPalabraAcceso::tPalabraAcceso(tServicioAvisos& avisos) : avisos_(avisos) {}

QString tPalabraAcceso::Editar_Password(const QString& texto) {
  password_ = texto.left(kMaxPalabraAcceso);
  return password_;
}

QString tPalabraAcceso::Editar_Confirmar(const QString& texto) {
  confirmar_ = texto.left(kMaxPalabraAcceso);
  return confirmar_;
}

// Length is tested first, so one click gives at most one warning: "abc" confirmed as "abd" is
// reported as too short, not as different.
tFinPalabraAcceso tPalabraAcceso::Aceptar() {
  const std::string titulo = Titulo_Tipo_Aviso(taAtencion);
  if (password_.size() < kMinPalabraAcceso) {
    avisos_.Mostrar(titulo, Aviso_Clave_Corta().toStdString(), taAtencion);
    return tFinPalabraAcceso::SeleccionarPassword;
  }
  if (password_ != confirmar_) {
    avisos_.Mostrar(titulo, kAvisoClavesNoCoinciden, taAtencion);
    return tFinPalabraAcceso::SeleccionarConfirmar;
  }
  return tFinPalabraAcceso::Aceptada;
}

}  // namespace nrv
