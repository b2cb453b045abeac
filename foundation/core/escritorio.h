// Opening documents and addresses, starting programs and handing e-mail to
// the desktop.
//
// What may be opened is checked here: only http, https, mailto and tel
// addresses, and existing folders or files that are not programs. Programs
// are started with an argument list, never through a shell. The desktop
// itself is behind tEscritorio, so tests replace it and launch nothing.
#pragma once

#include <string>
#include <vector>

#include "foundation/core/correo.h"

namespace nrv {

class tEscritorio {
 public:
  virtual ~tEscritorio() = default;
  // Opens a checked address or full path with the desktop's handler.
  virtual bool Abrir(const std::string& destino) = 0;
  // Starts a program with its arguments in a folder (empty: the current one).
  virtual bool Ejecutar(const std::string& programa, const std::vector<std::string>& argumentos,
                        const std::string& carpeta) = 0;
  // Hands a checked message to the mail program (its dialog shown when asked).
  virtual bool Enviar_Correo(const tMensajeCorreo& mensaje, bool conDialogo) = 0;
  // Windows of other programs, found by class and/or caption.
  virtual bool Existe_Ventana(const std::string& clase, const std::string& titulo) = 0;
  virtual void Mostrar_Ventana(const std::string& clase) = 0;
  virtual bool Cerrar_Ventana(const std::string& clase, const std::string& titulo) = 0;
};

// The desktop of this process (xdg-open, xdg-email, a saved ".eml"); tests
// install their own. Not owned; nullptr goes back to the real one.
void Fijar_Escritorio(tEscritorio* escritorio);
tEscritorio& Escritorio();

// The text Abrir_Documento would open for a target: "mailto:" added to a bare
// address holding "@", "http://" to one beginning with "www.", relative paths
// resolved against the folder. Empty when
// it may not be opened.
std::string Destino_Abrible(const std::string& destino, const std::string& carpeta);

// Opens a web or e-mail address, a telephone number (tel:), a folder or a
// document. Errors are swallowed; the result says whether it was handed over.
// The parameters and the show mode are for programs and are not used here.
bool Abrir_Documento(const std::string& destino, const std::string& parametros = "", const std::string& carpeta = "",
                     int modo = 1);

// Starts a program (its parameters split at blanks, "..." keeping blanks).
// With a window class and the check: an existing window of that class is
// shown (mode not 0), or told to close before the program starts again
// hidden (mode 0).
bool Ejecutar_Programa(const std::string& programa, const std::string& parametros, const std::string& carpeta,
                       int modo, const std::string& claseVentana = "", bool comprobarEjecucion = false);
bool Cerrar_Ventana(const std::string& clase, const std::string& titulo);

// Splits parameters into arguments without a shell.
std::vector<std::string> Separar_Argumentos(const std::string& parametros);

// Hands one message to the mail program. Refused (false) when any address is
// not acceptable; attachments are expanded to full paths and only existing
// files are kept.
bool Enviar_Email_MAPI(const std::vector<std::string>& para, const std::vector<std::string>& nombresPara,
                       const std::vector<std::string>& copia, const std::vector<std::string>& nombresCopia,
                       const std::vector<std::string>& copiaOculta, const std::vector<std::string>& nombresCopiaOculta,
                       const std::vector<std::string>& adjuntos, const std::string& asunto, const std::string& cuerpo,
                       bool conDialogo);

}  // namespace nrv
