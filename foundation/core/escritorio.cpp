/*
 * Screens what the program passes to the desktop and then calls the current tEscritorio.
 * Abrir_Documento opens only what Destino_Abrible returns, Ejecutar_Programa checks the name and
 * splits the parameters, and Enviar_Email_MAPI checks addresses and attachments. The built-in
 * tEscritorioXdg turns its requests into child processes through Lanzar, which does not wait, so
 * true means started and not finished. The chosen desktop is a plain global pointer shared by all
 * these functions.
 */
#include "foundation/core/escritorio.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"

extern char** environ;

namespace fs = std::filesystem;

namespace nrv {
namespace {

bool Empieza(const std::string& texto, const char* prefijo) { return texto.rfind(prefijo, 0) == 0; }

bool SinControles(const std::string& texto) {
  // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : texto)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Starts a program with an argument list; a thread waits for it so that it
// leaves no zombie.
bool Lanzar(const std::string& programa, const std::vector<std::string>& argumentos, const std::string& carpeta) {
  if (programa.empty()) return false;
  std::vector<char*> argv;
  // The pointers borrow the strings' storage, which must outlive the spawn call; posix_spawnp
  // takes non-const pointers but does not change the texts.
  argv.push_back(const_cast<char*>(programa.c_str()));
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (!carpeta.empty()) posix_spawn_file_actions_addchdir_np(&acciones, carpeta.c_str());
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, programa.c_str(), &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  if (error != 0) return false;
  // The pid is captured by value because the thread outlives this call. The exit status is read
  // only to release the child and is then dropped.
  std::thread([pid] {
    int estado = 0;
    waitpid(pid, &estado, 0);
  }).detach();
  return true;
}

bool EnRuta(const std::string& programa) {
  const char* ruta = std::getenv("PATH");
  if (!ruta) return false;
  std::string resto = ruta;
  size_t inicio = 0;
  // The last entry has no colon after it, so fin becomes the length and the next inicio passes it,
  // ending the loop. Empty entries are skipped.
  while (inicio <= resto.size()) {
    size_t fin = resto.find(':', inicio);
    if (fin == std::string::npos) fin = resto.size();
    const std::string carpeta = resto.substr(inicio, fin - inicio);
    if (!carpeta.empty() && access((carpeta + "/" + programa).c_str(), X_OK) == 0) return true;
    inicio = fin + 1;
  }
  return false;
}

class tEscritorioXdg : public tEscritorio {
 public:
  bool Abrir(const std::string& destino) override { return Lanzar("xdg-open", {destino}, ""); }

  bool Ejecutar(const std::string& programa, const std::vector<std::string>& argumentos,
                const std::string& carpeta) override {
    return Lanzar(programa, argumentos, carpeta);
  }

  bool Enviar_Correo(const tMensajeCorreo& mensaje, bool) override {
    if (EnRuta("xdg-email")) {
      // Options come first and the main recipients last, as bare arguments. Only the addresses go
      // this way, not the display names.
      std::vector<std::string> args = {"--utf8"};
      for (const std::string& d : mensaje.copia) args.insert(args.end(), {"--cc", d});
      for (const std::string& d : mensaje.copiaOculta) args.insert(args.end(), {"--bcc", d});
      if (!mensaje.asunto.empty()) args.insert(args.end(), {"--subject", mensaje.asunto});
      if (!mensaje.cuerpo.empty()) args.insert(args.end(), {"--body", mensaje.cuerpo});
      for (const std::string& f : mensaje.adjuntos) args.insert(args.end(), {"--attach", f});
      args.insert(args.end(), mensaje.para.begin(), mensaje.para.end());
      return Lanzar("xdg-email", args, "");
    }
    // No mail hand-off program: save the message and open it.
    std::random_device azar;
    const std::string separador = "=_TareasNRV_" + std::to_string(azar()) + std::to_string(azar());
    Crear_Directorio_Temp();
    const std::string ruta = Ruta_Fichero(Directorio_Temp(), "Mensaje_" + std::to_string(azar()) + ".eml");
    {
      // The inner block closes the stream, writing out what is still buffered, before the mail
      // program is told to open the file.
      std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
      f << Mensaje_RFC5322(mensaje, Now(), separador);
      if (!f) return false;
    }
    return Abrir(ruta);
  }

  bool Existe_Ventana(const std::string&, const std::string&) override { return false; }
  void Mostrar_Ventana(const std::string&) override {}
  bool Cerrar_Ventana(const std::string&, const std::string&) override { return false; }
};

tEscritorioXdg escritorioXdg;
tEscritorio* escritorioActual = nullptr;

}  // namespace

void Fijar_Escritorio(tEscritorio* escritorio) { escritorioActual = escritorio; }
tEscritorio& Escritorio() { return escritorioActual ? *escritorioActual : escritorioXdg; }

std::string Destino_Abrible(const std::string& destino, const std::string& carpeta) {
  std::string texto = Recortar(destino);
  if (texto.empty() || !SinControles(texto)) return "";
  const std::string mayus = Mayusculas(texto);
  if (texto.find('@') != std::string::npos && !Empieza(mayus, "HTTP://") && !Empieza(mayus, "HTTPS://") &&
      !Empieza(mayus, "FTP://") && !Empieza(mayus, "MAILTO:"))
    texto = "mailto:" + texto;
  else if (Empieza(mayus, "WWW."))  // a web address without its scheme, as the shell takes it
    texto = "http://" + texto;

  // An address: a scheme of two or more characters and a colon.
  size_t fin = 0;
  // Stops at the first character that cannot belong to a scheme: 4 for "http:", 1 for "C:", the
  // full length for "informe.pdf".
  while (fin < texto.size() && (std::isalnum(static_cast<unsigned char>(texto[fin])) || texto[fin] == '+' ||
                                texto[fin] == '-' || texto[fin] == '.'))
    ++fin;
  // A single letter before the colon, or no colon, falls through to the path check below; an
  // unlisted scheme such as "file:" is refused here.
  if (fin >= 2 && fin < texto.size() && texto[fin] == ':' && std::isalpha(static_cast<unsigned char>(texto[0]))) {
    const std::string esquema = Minusculas(texto.substr(0, fin));
    if (esquema == "http" || esquema == "https") return Empieza(texto.substr(fin), "://") ? texto : "";
    if (esquema == "mailto" || esquema == "tel") return fin + 1 < texto.size() ? texto : "";
    return "";
  }

  // A folder or a document that is not a program.
  const std::string ruta = carpeta.empty() ? Ruta_Completa(texto) : Ruta_Fichero(carpeta, texto);
  // stat follows links, so the type and permission bits tested are those of the target; a path
  // that does not exist is refused.
  struct stat st{};
  if (stat(ruta.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return ruta;
  // One execute bit, whoever it is for, is enough to refuse a file, and so are devices, sockets
  // and pipes.
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return "";
  static const char* const kProgramas[] = {".desktop", ".exe", ".com", ".bat", ".cmd", ".msi", ".pif", ".scr",
                                           ".sh",      ".run", ".jar", ".appimage"};
  // The name is judged as well because these types can be started by a desktop handler without any
  // execute bit. Lower-casing first makes ".EXE" match.
  const std::string extension = Minusculas(fs::path(ruta).extension().string());
  for (const char* programa : kProgramas)
    if (extension == programa) return "";
  return ruta;
}

bool Abrir_Documento(const std::string& destino, const std::string&, const std::string& carpeta, int) {
  const std::string abrible = Destino_Abrible(destino, carpeta);
  if (abrible.empty()) return false;
  try {
    return Escritorio().Abrir(abrible);
  } catch (...) {
    return false;
  }
}

std::vector<std::string> Separar_Argumentos(const std::string& parametros) {
  std::vector<std::string> args;
  std::string actual;
  // hay says that an argument has begun, which an empty actual cannot show: a "b c" "" gives three
  // arguments, the last one empty. Quotes only switch the mode, so -o"x y" becomes the single
  // argument -ox y, and an unclosed quote runs to the end.
  bool hay = false, comillas = false;
  for (char c : parametros) {
    if (c == '"') {
      comillas = !comillas;
      hay = true;
    } else if ((c == ' ' || c == '\t') && !comillas) {
      if (hay) args.push_back(actual);
      actual.clear();
      hay = false;
    } else {
      actual += c;
      hay = true;
    }
  }
  if (hay) args.push_back(actual);
  return args;
}

bool Ejecutar_Programa(const std::string& programa, const std::string& parametros, const std::string& carpeta,
                       int modo, const std::string& claseVentana, bool comprobarEjecucion) {
  const std::string nombre = Recortar(programa);
  if (nombre.empty() || nombre.front() == '-' || !SinControles(nombre)) return false;
  tEscritorio& escritorio = Escritorio();
  try {
    if (comprobarEjecucion && !claseVentana.empty() && escritorio.Existe_Ventana(claseVentana, "")) {
      if (modo != 0) {
        escritorio.Mostrar_Ventana(claseVentana);
        return true;
      }
      // Close the running copy (waiting at most two seconds) and start anew.
      for (int intento = 0; intento < 100 && escritorio.Existe_Ventana(claseVentana, ""); ++intento) {
        // The request is repeated each round. 100 rounds of 20 ms make the two seconds, and the
        // new copy is started even if the window is still there.
        escritorio.Cerrar_Ventana(claseVentana, "");
        if (escritorio.Existe_Ventana(claseVentana, "")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return escritorio.Ejecutar(nombre, Separar_Argumentos(parametros), carpeta);
  } catch (...) {
    return false;
  }
}

bool Cerrar_Ventana(const std::string& clase, const std::string& titulo) {
  return Escritorio().Cerrar_Ventana(clase, titulo);
}

bool Enviar_Email_MAPI(const std::vector<std::string>& para, const std::vector<std::string>& nombresPara,
                       const std::vector<std::string>& copia, const std::vector<std::string>& nombresCopia,
                       const std::vector<std::string>& copiaOculta, const std::vector<std::string>& nombresCopiaOculta,
                       const std::vector<std::string>& adjuntos, const std::string& asunto, const std::string& cuerpo,
                       bool conDialogo) {
  // One unacceptable address in any list refuses the whole message; empty lists pass.
  for (const auto* lista : {&para, &copia, &copiaOculta})
    for (const std::string& d : *lista)
      if (!Direccion_Correo_Aceptable(d)) return false;
  // Filled by position, so the order must follow the fields of tMensajeCorreo; the empty braces
  // stand for adjuntos, filled below.
  tMensajeCorreo mensaje{para, nombresPara, copia, nombresCopia, copiaOculta, nombresCopiaOculta, {}, asunto, cuerpo};
  for (const std::string& a : adjuntos) {
    const std::string ruta = Ruta_Completa(a);
    std::error_code ec;
    if (!ruta.empty() && fs::is_regular_file(ruta, ec)) mensaje.adjuntos.push_back(ruta);
  }
  try {
    return Escritorio().Enviar_Correo(mensaje, conDialogo);
  } catch (...) {
    return false;
  }
}

}  // namespace nrv
