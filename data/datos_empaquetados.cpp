/*
 * Packs a folder's tables into one enciphered file when the data are closed and unpacks them again
 * when they are opened. Empaqueta_Datos writes the packed file through Encriptar_Datos and only
 * then deletes the plain tables. Comprobar_Datos_Encriptados looks at which forms are present and
 * runs Desencriptar_Datos, which unpacks either the new or the old layout into a staging folder,
 * swaps the tables in and then removes the packed file. Helpers report damage by throwing; the two
 * functions that drive them catch it, so one form of the data stays in place until the other is
 * complete.
 */
#include "data/datos_empaquetados.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "data/cambio_tablas.h"
#include "data/config.h"
#include "data/copia_seguridad.h"
#include "foundation/core/avisos.h"
#include "foundation/core/compresion.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/flujo_cifrado.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/textos.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/error_handler.h"
#include "platform/os/codepage.h"

namespace fs = std::filesystem;

namespace nrv {

namespace {

// The old layout starts with a header of this many bytes, which holds the stored form of the
// password; the table count follows it.
constexpr size_t kCabeceraAntigua = 392;
// Bytes enciphered at the start of an old block, and only in blocks longer than this.
constexpr size_t kCifradoAntiguo = 777;
// Largest block of the old layout, used as the limit both for the compressed bytes and for the
// expanded ones.
constexpr size_t kBloqueSalida = 512000;
constexpr size_t kMaxNombre = 255;

// The test ignores case and leaves out the packed file itself, so it is neither packed into
// itself, nor counted, nor deleted along with the tables.
bool Es_Tabla(const std::string& nombre) {
  return Mayusculas(nombre).starts_with("BD") && Mayusculas(nombre) != Mayusculas(Fichero_Pak());
}

// A name read from a packed file: a plain file name of a table.
bool Nombre_Aceptable(const std::string& nombre) {
  // The name is joined to the destination folder, so separators and colons are refused to keep the
  // file inside it. Requiring a table name also stops an entry from creating the packed file.
  return !nombre.empty() && nombre.size() <= kMaxNombre && Es_Tabla(nombre) &&
         nombre.find_first_of("/\\:\t\r\n") == std::string::npos && nombre != "." && nombre != "..";
}

// Least significant byte first, whatever the machine's order: 512 is written as 00 02 00 00. Tomar
// reads it back the same way.
void Poner32(std::ostream& o, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  o.write(b, 4);
}
void Poner64(std::ostream& o, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  o.write(b, 8);
}
// Takes at most 8 bytes, the size of its buffer. A short read throws, so a cut file cannot pass
// for a small number.
uint64_t Tomar(std::istream& i, int bytes) {
  unsigned char b[8] = {};
  i.read(reinterpret_cast<char*>(b), bytes);
  if (i.gcount() != bytes) throw std::runtime_error("El fichero de datos encriptados está incompleto");
  uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= static_cast<uint64_t>(b[k]) << (8 * k);
  return v;
}

// Gives bare names, in no particular order. A folder that cannot be opened yields an empty list,
// the same as a folder without tables.
std::vector<std::string> Tablas(const std::string& carpeta) {
  std::vector<std::string> nombres;
  std::error_code error;
  for (const fs::directory_entry& e : fs::directory_iterator(carpeta, error)) {
    if (e.is_regular_file() && Es_Tabla(e.path().filename().string())) nombres.push_back(e.path().filename().string());
  }
  return nombres;
}

// A read-only descriptor is enough for fsync, which lets the same function flush a finished file
// and also a folder, as is done after the rename.
bool Sincronizar(const std::string& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool bien = ::fsync(fd) == 0;
  ::close(fd);
  return bien;
}

// Ties the progress window to a scope: the destructor closes it when an exception leaves the block
// too. It keeps a reference, so the services must outlive it, and each callback may be empty.
struct tProgresoPak {
  const tServiciosPak& s;
  tProgresoPak(const tServiciosPak& servicios, const std::string& titulo, const std::string& accion, int maximo)
      : s(servicios) {
    if (s.Mostrar_Progreso) s.Mostrar_Progreso(titulo, accion, maximo);
  }
  ~tProgresoPak() {
    if (s.Cerrar_Progreso) s.Cerrar_Progreso();
  }
  void Avanzar() const {
    if (s.Avanzar) s.Avanzar();
  }
};

// Reads a whole packed file of the new form into `destino`; throws on any
// failure (wrong key, damage).
int32_t Desempaquetar_Nuevo(std::istream& entrada, const std::string& destino, const tProgresoPak& progreso) {
  // The count is handed back without being compared with the entries read; Desencriptar_Datos
  // checks it against the folder after the swap.
  const int32_t cuenta = static_cast<int32_t>(Tomar(entrada, 4));
  std::vector<unsigned char> comprimido(Tamano_Maximo_LZW(kTamanoBloquePak));
  std::vector<unsigned char> plano(kTamanoBloquePak);
  // Entries have no end mark, so the end of the stream ends the loop. A cut exactly between two
  // entries looks normal here, which is why the caller asks Completa() afterwards.
  while (entrada.peek() != std::char_traits<char>::eof()) {
    progreso.Avanzar();
    const uint32_t largo = static_cast<uint32_t>(Tomar(entrada, 4));
    // Checked before the string is created, so a damaged length cannot ask for gigabytes.
    if (largo > kMaxNombre) throw std::runtime_error("Nombre no válido en el fichero de datos encriptados");
    std::string nombre(largo, '\0');
    // A short read is not tested here, but it leaves the stream failed: if the name still passes,
    // the next Tomar gets no bytes and throws before a file is created.
    entrada.read(nombre.data(), largo);
    if (!Nombre_Aceptable(nombre)) throw std::runtime_error("Nombre no válido en el fichero de datos encriptados");
    const uint64_t tamano = Tomar(entrada, 8);
    std::ofstream salida(fs::path(destino) / nombre, std::ios::binary | std::ios::trunc);
    if (!salida) throw std::runtime_error("No se puede crear " + nombre);
    uint64_t escritos = 0;
    // An empty table has neither blocks nor the closing zero, just as Encriptar_Datos writes it.
    // Looking for a zero here would swallow the name length of the next entry.
    if (tamano > 0) {
      while (true) {
        const uint32_t l = static_cast<uint32_t>(Tomar(entrada, 4));
        if (l == 0) break;
        if (l > comprimido.size()) throw std::runtime_error("Bloque no válido en el fichero de datos encriptados");
        entrada.read(reinterpret_cast<char*>(comprimido.data()), l);
        if (entrada.gcount() != static_cast<std::streamsize>(l))
          throw std::runtime_error("El fichero de datos encriptados está incompleto");
        size_t n = 0;
        if (!Descomprimir_LZW(comprimido.data(), l, plano.data(), plano.size(), n))
          throw std::runtime_error("Bloque dañado en el fichero de datos encriptados");
        salida.write(reinterpret_cast<const char*>(plano.data()), static_cast<std::streamsize>(n));
        escritos += n;
      }
    }
    // Closing flushes the last buffered bytes, so the stream is tested after it; a full disk may
    // show only at this point.
    salida.close();
    if (!salida || escritos != tamano) throw std::runtime_error("No se puede escribir " + nombre);
    if (!Sincronizar((fs::path(destino) / nombre).string())) throw std::runtime_error("No se puede escribir " + nombre);
  }
  return cuenta;
}

// The stored form the old header carries, or nothing when it is not one.
std::optional<std::string> Clave_Cabecera_Antigua(const std::string& ruta) {
  // Byte 38 holds an offset counted from byte 38 itself, and byte 39 the key's length. With offset
  // 2 and length 16 the key is bytes 40 to 55. An offset under 2 would overlap these two bytes and
  // is refused.
  std::ifstream f(ruta, std::ios::binary);
  std::string cabecera(kCabeceraAntigua, '\0');
  f.read(cabecera.data(), kCabeceraAntigua);
  if (f.gcount() != static_cast<std::streamsize>(kCabeceraAntigua)) return std::nullopt;
  // Without the cast to unsigned, a byte of 128 or more could turn negative and become a huge
  // size_t.
  const size_t o = static_cast<unsigned char>(cabecera[38]);
  const size_t n = static_cast<unsigned char>(cabecera[39]);
  if (o < 2 || n < 2 || n > 16 || o + 38 + n > kCabeceraAntigua) return std::nullopt;
  return cabecera.substr(o + 38, n);
}

int32_t Desempaquetar_Antiguo(const std::string& ruta, const std::string& clave, const std::string& destino,
                              const tProgresoPak& progreso) {
  // Differs from the new layout in three ways: names are enciphered one by one, sizes take 4 bytes
  // instead of 8, and only the start of a long block is enciphered.
  std::ifstream entrada(ruta, std::ios::binary);
  entrada.seekg(kCabeceraAntigua);
  const int32_t cuenta = static_cast<int32_t>(Tomar(entrada, 4));
  std::vector<unsigned char> bloque(kBloqueSalida);
  std::vector<unsigned char> plano(kBloqueSalida);
  while (entrada.peek() != std::char_traits<char>::eof()) {
    progreso.Avanzar();
    const uint32_t largo = static_cast<uint32_t>(Tomar(entrada, 4));
    if (largo > kMaxNombre) throw std::runtime_error("Nombre no válido en el fichero de datos encriptados");
    std::string cifrado(largo, '\0');
    entrada.read(cifrado.data(), largo);
    const std::string nombre = Desencripta(cifrado, clave);
    if (!Nombre_Aceptable(nombre)) throw std::runtime_error("Nombre no válido en el fichero de datos encriptados");
    const int32_t tamano = static_cast<int32_t>(Tomar(entrada, 4));
    std::ofstream salida(fs::path(destino) / nombre, std::ios::binary | std::ios::trunc);
    if (!salida) throw std::runtime_error("No se puede crear " + nombre);
    if (tamano > 0) {
      while (true) {
        const int32_t l = static_cast<int32_t>(Tomar(entrada, 4));
        if (l == 0) break;
        // The length is signed here, so negatives are refused before the cast to size_t could make
        // them enormous.
        if (l < 0 || static_cast<size_t>(l) > bloque.size())
          throw std::runtime_error("Bloque no válido en el fichero de datos encriptados");
        entrada.read(reinterpret_cast<char*>(bloque.data()), l);
        if (entrada.gcount() != l) throw std::runtime_error("El fichero de datos encriptados está incompleto");
        // Blocks were compressed first and enciphered after, so the start is deciphered in place
        // before expanding. In a block of 1000 bytes the first 777 are deciphered and the other
        // 223 used as they are; a block of 777 or fewer is used whole as it is.
        if (static_cast<size_t>(l) > kCifradoAntiguo) {
          const std::string claro = Desencripta_Buffer(bloque.data(), kCifradoAntiguo, clave);
          std::memcpy(bloque.data(), claro.data(), kCifradoAntiguo);
        }
        size_t n = 0;
        if (!Descomprimir_LZW(bloque.data(), static_cast<size_t>(l), plano.data(), plano.size(), n))
          throw std::runtime_error("Bloque dañado en el fichero de datos encriptados");
        salida.write(reinterpret_cast<const char*>(plano.data()), static_cast<std::streamsize>(n));
      }
    }
    salida.close();
    if (!salida || !Sincronizar((fs::path(destino) / nombre).string()))
      throw std::runtime_error("No se puede escribir " + nombre);
  }
  return cuenta;
}

std::string Ansi(const std::string& utf8) { return platform::os::Utf8ToCp1252(utf8); }

}  // namespace

int Contar_Tablas_Pak(const std::string& carpeta) { return static_cast<int>(Tablas(carpeta).size()); }

bool Encriptar_Datos(const std::string& carpeta, const std::string& palabraAnsi, bool& hecho,
                     const tServiciosPak& servicios) {
  // Stays false until the new file has been written, read back and renamed. The plain tables are
  // only read here; deleting them is left to Borrar_Datos_Sin_Encriptar.
  hecho = false;
  tCursorEspera espera;
  // Listed once, so the count in the file, the entries and the later check all refer to the same
  // set.
  const std::vector<std::string> tablas = Tablas(carpeta);
  tProgresoPak progreso(servicios, "Cerrando " + Titulo_Base(), "Encriptando datos...", static_cast<int>(tablas.size()));
  const std::string destino = (fs::path(carpeta) / Fichero_Pak()).string();
  // Built beside the final file, so the rename stays within one file system and an earlier packed
  // file survives until the new one is ready.
  const std::string obra = destino + ".nrvtmp";
  std::error_code error;
  try {
    {
      std::ofstream fichero(obra, std::ios::binary | std::ios::trunc);
      if (!fichero) throw std::runtime_error("No se puede crear " + obra);
      tSalidaCifrada salida(fichero, palabraAnsi);
      Poner32(salida, static_cast<uint32_t>(tablas.size()));
      std::vector<char> plano(kTamanoBloquePak);
      std::vector<unsigned char> comprimido(Tamano_Maximo_LZW(kTamanoBloquePak));
      for (const std::string& nombre : tablas) {
        progreso.Avanzar();
        std::ifstream origen(fs::path(carpeta) / nombre, std::ios::binary);
        if (!origen) throw std::runtime_error("No se puede leer " + nombre);
        // The size goes out before the contents, so it is compared below with the bytes really
        // read; a table that changes length in between makes the packing fail.
        const uint64_t tamano = fs::file_size(fs::path(carpeta) / nombre);
        Poner32(salida, static_cast<uint32_t>(nombre.size()));
        salida.write(nombre.data(), static_cast<std::streamsize>(nombre.size()));
        Poner64(salida, tamano);
        if (tamano == 0) continue;
        uint64_t leidos = 0;
        while (true) {
          origen.read(plano.data(), kTamanoBloquePak);
          const size_t n = static_cast<size_t>(origen.gcount());
          // The last block is usually short; the read after it gets 0 bytes and ends the loop.
          if (n == 0) break;
          leidos += n;
          size_t l = 0;
          if (!Comprimir_LZW(plano.data(), n, comprimido.data(), comprimido.size(), l))
            throw std::runtime_error("Error de compresión en " + nombre);
          Poner32(salida, static_cast<uint32_t>(l));
          salida.write(reinterpret_cast<const char*>(comprimido.data()), static_cast<std::streamsize>(l));
        }
        // A zero length closes the table's blocks; the readers stop on it.
        Poner32(salida, 0);
        if (leidos != tamano) throw std::runtime_error("El fichero " + nombre + " ha cambiado mientras se encriptaba");
      }
      // The enciphered stream must be finished before the file under it is closed, and the file
      // flushed before it is read back.
      if (!salida.Terminar()) throw std::runtime_error("No se puede escribir " + obra);
      fichero.close();
      if (!fichero || !Sincronizar(obra)) throw std::runtime_error("No se puede escribir " + obra);
    }
    // Read back whole before it replaces anything.
    {
      std::ifstream fichero(obra, std::ios::binary);
      tEntradaCifrada entrada(fichero, palabraAnsi);
      if (entrada.Fallo()) throw std::runtime_error("Error encriptando datos: password");
      const int32_t cuenta = static_cast<int32_t>(Tomar(entrada, 4));
      // Runs through the rest to the end so that Completa() judges the whole file. The blocks are
      // not expanded or compared with the tables.
      entrada.ignore(std::numeric_limits<std::streamsize>::max());
      if (cuenta != static_cast<int32_t>(tablas.size()) || !entrada.Completa())
        throw std::runtime_error("Error encriptando datos: el fichero no se puede leer");
    }
    fs::rename(obra, destino);
    // Flushes the folder entry, so that the rename itself survives a power cut.
    Sincronizar(carpeta);
    hecho = true;
  } catch (const std::exception& e) {
    Registrar_Error(QString::fromStdString(std::string("Error encriptando datos: ") + e.what()));
    fs::remove(obra, error);
  }
  return hecho;
}

bool Borrar_Datos_Sin_Encriptar(const std::string& carpeta) {
  std::error_code error;
  // The tables may be the only copy, so nothing is deleted unless the packed file exists.
  if (!fs::is_regular_file(fs::path(carpeta) / Fichero_Pak(), error)) {
    Servicio_Avisos().Mostrar("Borrar datos", "No se pueden borrar los datos porque no están encriptados", taAtencion);
    return false;
  }
  for (const std::string& nombre : Tablas(carpeta)) {
    // Stops at the first table that cannot be deleted, leaving the remaining ones next to the
    // packed file; Comprobar_Datos_Encriptados asks about that mixture.
    if (!fs::remove(fs::path(carpeta) / nombre, error) || error) {
      Registrar_Error(QString::fromStdString("Borrando datos tras encriptar, fichero " + nombre));
      return false;
    }
  }
  return true;
}

bool Desencriptar_Datos(tConfiguracion& configuracion, const std::string& carpeta, bool& hecho,
                        const tServiciosPak& servicios) {
  hecho = false;
  tCursorEspera espera;
  const std::string ruta = (fs::path(carpeta) / Fichero_Pak()).string();
  const bool nuevo = Es_Fichero_Cifrado(ruta);
  // The old header is looked for only when the file is not of the new form; a file that is neither
  // is refused before any password is asked.
  const std::optional<std::string> antigua = nuevo ? std::nullopt : Clave_Cabecera_Antigua(ruta);
  if (!nuevo && !antigua) {
    Servicio_Avisos().Mostrar("", "El fichero de datos encriptados no es válido:\r\r" + ruta, taError);
    return false;
  }
  // The password: the session's, else asked (two wrong answers refuse).
  auto correcta = [&](const std::string& p) {
    // The new form tests the password against the file; the old one turns it into its stored form
    // and compares that with the header's.
    return nuevo ? Clave_Fichero_Cifrado_Correcta(ruta, p) : Forma_Antigua_Clave(p) == *antigua;
  };
  std::optional<std::string> palabra = configuracion.Palabra_Acceso_Sesion();
  // The counter holds typed answers only, so a session password that does not fit leads to the
  // prompt without a message. With two wrong answers the user sees the message twice, and the loop
  // gives up at the count of 2. Cancelling gives up at once.
  for (int intentos = 0; !palabra || !correcta(*palabra);) {
    if (palabra && intentos > 0) Servicio_Avisos().Mostrar("", "La palabra de acceso no es correcta", taAtencion);
    if (intentos == kIntentosClaveCopia || !servicios.Pedir_Palabra) return false;
    const std::optional<std::string> tecleada = servicios.Pedir_Palabra("Desencriptar datos");
    if (!tecleada) return false;
    // The prompt gives UTF-8, while the file's key is derived from the Windows-1252 bytes; without
    // the conversion an accented password would not match.
    palabra = Ansi(*tecleada);
    ++intentos;
  }
  int32_t cuenta = 0;
  try {
    tCambioTablas cambio(carpeta);
    {
      // The inner block closes the progress window before the swap, and before any error is shown.
      tProgresoPak progreso(servicios, "Accediendo a los datos", "Desencriptando datos...", 0);
      if (nuevo) {
        std::ifstream fichero(ruta, std::ios::binary);
        tEntradaCifrada entrada(fichero, *palabra);
        cuenta = Desempaquetar_Nuevo(entrada, cambio.Preparacion(), progreso);
        if (!entrada.Completa()) throw std::runtime_error("El fichero de datos encriptados está dañado");
      } else {
        cuenta = Desempaquetar_Antiguo(ruta, *antigua, cambio.Preparacion(), progreso);
      }
    }
    // Reached only when every entry was unpacked without an exception; until here the files went
    // to the staging folder.
    cambio.Confirmar();
  } catch (const std::exception& e) {
    Manejar_Excepcion(std::current_exception(), QStringLiteral("Desencriptando datos..."));
    return false;
  }
  hecho = true;
  // The swap is already done, but if the file announced 12 tables and the folder holds 11, the
  // packed file is kept as the fuller copy and the call fails.
  if (Contar_Tablas_Pak(carpeta) < cuenta) {
    hecho = false;
    Servicio_Avisos().Mostrar("",
                              "No se puede borrar el fichero de datos encriptados porque no coincide el número de "
                              "bases de datos del directorio con los que hay en el fichero encriptado",
                              taError);
    return false;
  }
  std::error_code error;
  // A packed file that cannot be deleted only gives a warning: the tables are in place, so the
  // result is still true.
  if (!fs::remove(ruta, error) || error)
    Servicio_Avisos().Mostrar("", "No se ha podido borrar el fichero de datos encriptados", taError);
  return hecho;
}

bool Empaqueta_Datos(tConfiguracion& configuracion, const std::string& carpeta, const tServiciosPak& servicios) {
  // With the option off there is nothing to do, and that counts as success.
  if (!configuracion.Registro().Leer(cfg::DatosEncriptados)) return true;
  const int tablas = Contar_Tablas_Pak(carpeta);
  // Stops a nearly empty folder from replacing a fuller packed file.
  if (tablas < kMinimoTablasPak) {
    Registrar_Error(QString("Empaqueta_Datos: no hay suficientes Bds que empaquetar. NumFich = %1").arg(tablas));
    return false;
  }
  std::optional<std::string> palabra = configuracion.Palabra_Acceso_Sesion();
  if (!palabra) {
    if (!configuracion.Pedir_Clave_Acceso_Inicio("Encriptar datos", configuracion.Leer_Clave_Acceso(), true))
      return false;
    // The prompt leaves its answer in the session, so it is read again from there.
    palabra = configuracion.Palabra_Acceso_Sesion();
    if (!palabra) return false;
  }
  try {
    if (servicios.Cerrar_Sesion) servicios.Cerrar_Sesion();
  } catch (const std::exception& e) {
    // Failing to close the sessions is only recorded; packing is still tried.
    Registrar_Error(QString::fromStdString(std::string("Error Empaqueta_Datos al cerrar sesiones\r") + e.what()));
  }
  for (int intento = 1;; ++intento) {
    bool hecho = false;
    // Once packing succeeds, the result is that of the deletion, and a failed deletion is not
    // retried.
    if (Encriptar_Datos(carpeta, *palabra, hecho, servicios) && hecho) return Borrar_Datos_Sin_Encriptar(carpeta);
    // Odd attempts are repeated without asking: after a first failure the second runs at once, and
    // the question comes after attempts 2, 4 and so on.
    if (intento % 2 == 1) continue;
    if (!Servicio_Avisos().Preguntar("Error",
                                     "Se ha producido un error al crear el fichero de datos encriptados.\r\r¿Desea "
                                     "intentar de nuevo la operación de encriptación?",
                                     true, taError, baSiNo))
      return false;
  }
}

bool Comprobar_Datos_Encriptados(tConfiguracion& configuracion, const std::string& carpeta, bool versionCambiada,
                                 const tServiciosPak& servicios) {
  std::error_code error;
  // The form with an error code gives false for a missing file instead of throwing.
  const bool pak = fs::is_regular_file(fs::path(carpeta) / Fichero_Pak(), error);
  const bool planos = Contar_Tablas_Pak(carpeta) > 0;
  const bool opcion = configuracion.Registro().Leer(cfg::DatosEncriptados);
  const char* kAmbos =
      "Los datos se encuentran encriptados, pero también están en formato sin encriptar.\r\rEl programa utilizará los "
      "datos encriptados.\r\r¿Desea continuar?";
  auto desempaquetar = [&] {
    bool hecho = false;
    Desencriptar_Datos(configuracion, carpeta, hecho, servicios);
    return hecho;
  };
  // Without a packed file the program goes on with whatever the folder has; the option being on
  // only adds a warning.
  if (!pak) {
    if (opcion)
      Servicio_Avisos().Mostrar("Atención",
                                "No existe el fichero de datos encriptados, aunque según la configuración debería "
                                "existir\r\rEl programa utilizará los datos disponibles",
                                taAtencion);
    return true;
  }
  // Both forms are present, and unpacking replaces the plain tables, so the user is asked first.
  // The exception is the option on together with a changed version, which goes straight to
  // unpacking at the end.
  if (planos && (!opcion || !versionCambiada)) {
    if (!Servicio_Avisos().Preguntar("Desencriptar datos", kAmbos, true, taConfirmacion, baSiNo)) return false;
    return desempaquetar();
  }
  // Only the packed file is present although the option is off. Answering no returns false, as
  // there are no plain tables to work with. With the option on, or after a version change, it is
  // unpacked without asking.
  if (!opcion && !planos && !versionCambiada) {
    if (!Servicio_Avisos().Preguntar("Desencriptar datos",
                                     "Los datos se encuentran encriptados, aunque según la configuración no deberían "
                                     "estarlo.\r\r¿Desea desencriptarlos ahora?",
                                     false, taConfirmacion, baSiNo))
      return false;
  }
  return desempaquetar();
}

}  // namespace nrv
