// The logic of the two access-password dialogs, without widgets: the prompt
// that checks a typed password against a stored one (tPassword, window
// TFormPassword) and the dialog that takes a new password twice
// (tPalabraAcceso, window TFormPalabraAcceso). The views forward the user's
// edits and clicks and show what these say.
//
// The stored form of a password is a verifier (a salted slow hash of its
// Windows-1252 text, foundation/core/verificador_clave.h; see data/config.h).
// A stored form that is not a verifier is a text enciphered with a key
// (Encripta): the prompt enciphers what is typed with the same key and
// compares the two cipher texts. Either comparison takes constant time.
//
// Texts are UTF-8 (std::string) or QString; stored forms and keys are byte
// strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <QString>

#include "foundation/core/avisos.h"

namespace nrv {

// Lengths of an access password, in characters.
constexpr int kMinPalabraAcceso = 4;
constexpr int kMaxPalabraAcceso = 15;

inline constexpr const char* kAvisoPalabraIncorrecta = "La palabra de acceso no es correcta";
inline constexpr const char* kAvisoClavesNoCoinciden = "Las claves de acceso no coinciden";
// Format("La clave de acceso debe tener %d caracteres como mínimo", [kMinPalabraAcceso]).
QString Aviso_Clave_Corta();

// Whether typed text (UTF-8) is the password whose stored form is esperada:
// a verifier accepts its password (clave is not used); any other form is
// compared with the text in Windows-1252, enciphered with clave when clave
// is not empty. The comparison takes the same time whatever bytes differ.
bool Palabra_Acceso_Correcta(std::string_view texto, std::string_view esperada, std::string_view clave);

// What the prompt checks against.
struct tOpcionesPassword {
  std::string Esperada;  // stored form; empty: any text is accepted
  std::string Clave;     // key of Esperada; empty: the typed text is compared as it is
  int Intentos = 0;      // wrong entries that end the prompt; 0: unlimited
  int Mayusculas = 0;    // 1: everything typed is upper-cased
};

// How "&Aceptar" leaves the prompt.
enum class tFinPassword {
  Seguir,    // wrong entry: the edit is selected whole and keeps the focus
  Aceptado,  // the dialog ends with OK
  Cancelado  // last allowed wrong entry: the edit is emptied, the dialog ends with Cancel
};

class tPassword {
 public:
  explicit tPassword(tServicioAvisos& avisos, tOpcionesPassword opciones = {});

  const tOpcionesPassword& Opciones() const { return opciones_; }
  void Fijar_Opciones(tOpcionesPassword opciones) { opciones_ = std::move(opciones); }

  // The user changed the edit to texto; returns what the edit holds
  // (upper-cased when the prompt asks for it).
  QString Editar(const QString& texto);
  const QString& Texto() const { return texto_; }
  bool Aceptar_Habilitado() const { return !texto_.isEmpty(); }
  int Intentos_Hechos() const { return intentos_; }

  // "&Aceptar" (nothing while the edit is empty). A wrong entry is
  // answered with the warning "La palabra de acceso no es correcta".
  tFinPassword Aceptar();

 private:
  tServicioAvisos& avisos_;
  tOpcionesPassword opciones_;
  QString texto_;
  int intentos_ = 0;
};

// How "&Aceptar" leaves the new-password dialog.
enum class tFinPalabraAcceso {
  Aceptada,             // the dialog ends with OK
  SeleccionarPassword,  // too short: the first edit is selected
  SeleccionarConfirmar  // the two differ: the confirmation edit is selected
};

class tPalabraAcceso {
 public:
  explicit tPalabraAcceso(tServicioAvisos& avisos);

  // The user changed an edit; returns what it holds (at most
  // kMaxPalabraAcceso characters, case kept).
  QString Editar_Password(const QString& texto);
  QString Editar_Confirmar(const QString& texto);
  const QString& Password() const { return password_; }
  const QString& Confirmar() const { return confirmar_; }

  // Both edits show "*" while set (the check box, ticked at first).
  bool Enmascarar() const { return enmascarar_; }
  void Fijar_Enmascarar(bool enmascarar) { enmascarar_ = enmascarar; }

  bool Aceptar_Habilitado() const { return !password_.isEmpty() && !confirmar_.isEmpty(); }
  // "&Aceptar": warns (title "Atención") about a password shorter than
  // kMinPalabraAcceso, then about a confirmation that differs.
  tFinPalabraAcceso Aceptar();

 private:
  tServicioAvisos& avisos_;
  QString password_;
  QString confirmar_;
  bool enmascarar_ = true;
};

}  // namespace nrv
