/*
 * Overwrites files in place pass by pass, and deletes lists of files as a separate step that the
 * caller starts afterwards. Borrar_Seguro_Ficheros prepares one random pattern, opens each file
 * and hands it to Borrar_Seguro, which writes and flushes every pass. Random numbers and
 * repainting go through g_entorno, a shared pointer that is never null. Write and flush failures
 * leave as exceptions, while false means a cancellation or an empty list.
 */
#include "foundation/core/file_wipe.h"

#include <unistd.h>

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/core/cursor_espera.h"
#include "foundation/core/seguridad.h"

namespace nrv {
namespace {

constexpr int kMinPasadas = 1;
constexpr int kMaxPasadas = 10;
// Start offsets are drawn in 0 .. kMaxInicio.
constexpr int kMaxInicio = 65435;
// A single write that lasts this long lets the windows repaint before the pass ends.
constexpr auto kPausaPintado = std::chrono::milliseconds(3000);

tEntornoBorrado g_entorno_defecto;
tEntornoBorrado* g_entorno = &g_entorno_defecto;

std::string Texto(const QString& s) { return s.toStdString(); }

void Escribir(QFile& fichero, const std::uint8_t* datos, qint64 n) {
  while (n > 0) {
    const qint64 escritos = fichero.write(reinterpret_cast<const char*>(datos), n);
    // Zero counts as a failure too, since a write that makes no progress would repeat forever.
    if (escritos <= 0) {
      throw EWipeError("No se pudo sobrescribir el fichero \"" + Texto(fichero.fileName()) +
                       "\": " + Texto(fichero.errorString()));
    }
    datos += escritos;
    n -= escritos;
  }
}

void Volcar(QFile& fichero) {
  // Two steps: flush empties Qt's buffer into the system, and fsync then sends the system's copy
  // to the device.
  if (!fichero.flush()) {
    throw EWipeError("No se pudo volcar al disco el fichero \"" + Texto(fichero.fileName()) +
                     "\": " + Texto(fichero.errorString()));
  }
  // Devices that cannot sync (EINVAL) have nothing more to flush.
  if (::fsync(fichero.handle()) != 0 && errno != EINVAL) {
    throw EWipeError("No se pudo volcar al disco el fichero \"" + Texto(fichero.fileName()) +
                     "\": " + std::strerror(errno));
  }
}

}  // namespace

// The nrv:: prefix picks the free function; without it the method would call itself.
int tEntornoBorrado::Aleatorio(int limite) { return nrv::Aleatorio(limite); }

void Fijar_Entorno_Borrado(tEntornoBorrado* entorno) {
  g_entorno = entorno != nullptr ? entorno : &g_entorno_defecto;
}

int Porcentaje_Borrado(int hechos, int total) {
  if (total <= 0) return 0;
  const long long n = static_cast<long long>(hechos) * 100;
  long long q = n / total;
  // Compares twice the remainder with the total to find the half without fractions. For 1 of 8,
  // 100 / 8 gives 12 and remainder 4, an exact half, and 12 is even, so it stays 12. For 3 of 8,
  // 37 is odd and becomes 38.
  const long long resto2 = 2 * (n % total);
  if (resto2 > total || (resto2 == total && (q & 1))) ++q;
  return static_cast<int>(q);
}

bool Borrar_Seguro(QFile& fichero, const std::uint8_t* patron_aleatorio, int pasadas,
                   const TPasadaCallback& al_pasar) {
  tCursorEspera cursor;
  pasadas = std::clamp(pasadas, kMinPasadas, kMaxPasadas);

  std::vector<std::uint8_t> ceros(kTamanoPatronBorrado, 0x00);
  std::vector<std::uint8_t> unos(kTamanoPatronBorrado, 0xFF);
  const std::uint8_t* patron = ceros.data();
  const qint64 tamano = fichero.size();
  int inicio_anterior = 0;
  bool cancelar = false;

  for (int hechas = 0; hechas < pasadas && !cancelar;) {
    if (!fichero.seek(0)) {
      throw EWipeError("No se pudo sobrescribir el fichero \"" + Texto(fichero.fileName()) + "\"");
    }
    int inicio;
    do {
      // Drawn again until it differs from the previous pass, so a replaced tEntornoBorrado must
      // not return one constant value. As inicio_anterior starts at 0, the first pass never starts
      // at offset 0.
      inicio = g_entorno->Aleatorio(kMaxInicio + 1);
    } while (inicio == inicio_anterior);
    inicio_anterior = inicio;

    qint64 quedan = tamano;
    int desde = inicio;
    while (quedan > 0) {
      // Only the first piece starts inside the pattern. A file of 100000 bytes with offset 60000
      // is written as 5536, 65536 and 28928 bytes.
      const qint64 trozo = std::min<qint64>(kTamanoPatronBorrado - desde, quedan);
      const auto antes = std::chrono::steady_clock::now();
      Escribir(fichero, patron + desde, trozo);
      if (std::chrono::steady_clock::now() - antes >= kPausaPintado) {
        g_entorno->Despachar_Pintado();
      }
      quedan -= trozo;
      desde = 0;
    }

    if (patron == ceros.data()) {
      patron = unos.data();
    } else {
      patron = patron_aleatorio;
    }
    // Flushed before the pass is counted, so the callback only hears of passes already sent to the
    // device.
    Volcar(fichero);
    g_entorno->Despachar_Pintado();
    ++hechas;
    // Cancelling in the callback of the last pass still makes the result false, although every
    // pass ran.
    if (al_pasar) al_pasar(hechas, pasadas, cancelar);
  }
  return !cancelar;
}

bool Borrar_Seguro_Ficheros(const QStringList& ficheros, int pasadas,
                            const TPasadaCallback& al_pasar,
                            const TFicheroCallback& al_terminar_fichero) {
  tCursorEspera cursor;
  if (ficheros.isEmpty()) return false;

  std::vector<std::uint8_t> patron(kTamanoPatronBorrado);
  // 1024 is a multiple of 256, so the mask favours no byte value. The pattern is filled once and
  // shared by all files in the list.
  for (auto& b : patron) b = static_cast<std::uint8_t>(g_entorno->Aleatorio(1024) & 0xFF);

  bool cancelar = false;
  const int total = static_cast<int>(ficheros.size());
  for (int i = 0; i < total && !cancelar; ++i) {
    const QString& nombre = ficheros[i];
    // Missing names and folders are skipped without a callback, but they still count in the
    // percentage of later files.
    if (!QFileInfo(nombre).isFile()) continue;
    QFile fichero(nombre);
    if (!fichero.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
      throw EFOpenError("No se puede abrir el fichero \"" + Texto(nombre) + "\". " +
                        Texto(fichero.errorString()));
    }
    if (!Borrar_Seguro(fichero, patron.data(), pasadas, al_pasar)) return false;
    if (al_terminar_fichero) al_terminar_fichero(nombre, Porcentaje_Borrado(i + 1, total), cancelar);
  }
  return !cancelar;
}

bool Borrar_Lista_Ficheros(const QStringList& ficheros, const TBorradoCallback& al_borrar) {
  tCursorEspera cursor;
  if (ficheros.isEmpty()) return false;
  bool cancelar = false;
  const int total = static_cast<int>(ficheros.size());
  for (int i = 0; i < total && !cancelar; ++i) {
    QFile::remove(ficheros[i]);
    g_entorno->Despachar_Pintado();
    if (al_borrar) al_borrar(Porcentaje_Borrado(i + 1, total), cancelar);
  }
  return !cancelar;
}

}  // namespace nrv
