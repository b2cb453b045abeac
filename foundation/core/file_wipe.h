// Secure file wiping: overwriting files in place before they are deleted.
//
// Each pass rewrites the file's whole length from a 64 KB pattern, starting
// at a random offset into it: zeros first, then 0xFF bytes, then a
// pseudo-random pattern for every further pass; each pass is flushed to the
// device. Passes are clamped to 1..10.
//
// What overwriting in place can and cannot do: it replaces the bytes the file
// system hands back for this file. On journaling or copy-on-write file
// systems, on SSDs and flash cards (wear levelling, spare blocks), on
// snapshots, backups and swap, earlier copies of the data may survive
// elsewhere on the device. Nothing here claims otherwise.
//
// Progress and cancellation reach the windows through the callbacks; setting
// the cancel flag stops the operation after the current step. Main thread only.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "platform/os/exceptions.h"

namespace nrv {

constexpr int kTamanoPatronBorrado = 65536;

// (passes done, passes in total, cancel)
using TPasadaCallback = std::function<void(int hechas, int total, bool& cancelar)>;
// (file name, percentage of the list done, cancel)
using TFicheroCallback = std::function<void(const QString& fichero, int porcentaje, bool& cancelar)>;
// (percentage of the list done, cancel)
using TBorradoCallback = std::function<void(int porcentaje, bool& cancelar)>;

// A file that exists could not be opened for writing.
class EFOpenError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// A write or flush of a pass failed: the file is not known to be overwritten.
class EWipeError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// What a wipe needs of the program around it; tests and the window layer
// replace it.
class tEntornoBorrado {
 public:
  virtual ~tEntornoBorrado() = default;
  // Lets waiting paint events through, no input, so windows redraw during a
  // long wipe. Nothing by default.
  virtual void Despachar_Pintado() {}
  // 0 .. limite - 1; by default the process's generator.
  virtual int Aleatorio(int limite);
};

// Not owned; nullptr goes back to the default.
void Fijar_Entorno_Borrado(tEntornoBorrado* entorno);

// Overwrites an open file (read-write) with the given number of passes;
// patron_aleatorio holds kTamanoPatronBorrado bytes. True when every pass ran,
// false when the pass callback cancelled. Raises EWipeError when a write or
// flush fails.
bool Borrar_Seguro(QFile& fichero, const std::uint8_t* patron_aleatorio, int pasadas,
                   const TPasadaCallback& al_pasar = {});

// Overwrites every listed file that exists, in order. False for an empty list
// or as soon as a pass or file callback cancels; the later files are then
// left untouched. A file that exists but cannot be opened raises EFOpenError
// (the files before it stay overwritten, those after it untouched).
bool Borrar_Seguro_Ficheros(const QStringList& ficheros, int pasadas,
                            const TPasadaCallback& al_pasar = {},
                            const TFicheroCallback& al_terminar_fichero = {});

// Deletes every listed file (a failure to delete is not reported). False for
// an empty list or when the callback cancels.
bool Borrar_Lista_Ficheros(const QStringList& ficheros, const TBorradoCallback& al_borrar = {});

// hechos × 100 / total rounded to the nearest integer, halves to the even one.
int Porcentaje_Borrado(int hechos, int total);

}  // namespace nrv
