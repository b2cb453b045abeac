/*
 * Tests overwriting and deleting files down to the bytes left after each pass. The first pass
 * writes zeros, the second 0xFF, and later ones a pattern read from a drawn start offset. A fake
 * environment supplies the offsets from a queue, and the pass callback reads the file back, so
 * each pass can be compared with a computed result. Progress, cancelling and errors are checked
 * through the callbacks and the files left behind. Several tests end by checking that no saved
 * cursor remains, also after a cancel or an exception.
 */
#include "foundation/core/file_wipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/cursor_espera.h"

namespace nrv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Offsets come from a queue; the random pattern byte i is i & 0xFF.
class EntornoFijo : public tEntornoBorrado {
 public:
  // The fake is the active environment between construction and destruction, so it must exist
  // before a wipe starts.
  EntornoFijo() { Fijar_Entorno_Borrado(this); }
  ~EntornoFijo() override { Fijar_Entorno_Borrado(nullptr); }
  int Aleatorio(int limite) override {
    // The limit tells the draws apart. This branch counts 0 to 1023 and starts again; as 1024 is a
    // multiple of 256, the low byte runs on without a jump.
    if (limite == 1024) return patron_++ % 1024;
    EXPECT_EQ(limite, 65436);
    // With the queue empty the offsets count up from 1, so neighbours differ and a caller that
    // draws again after a repeat gets through.
    if (inicios.empty()) return siguiente_++ % limite;
    const int v = inicios.front();
    inicios.pop_front();
    return v;
  }
  void Despachar_Pintado() override { ++pintados; }

  std::deque<int> inicios;
  int pintados = 0;

 private:
  int patron_ = 0;
  int siguiente_ = 1;
};

Bytes Patron_Aleatorio() {
  Bytes p(kTamanoPatronBorrado);
  for (int i = 0; i < kTamanoPatronBorrado; ++i) p[i] = static_cast<std::uint8_t>(i & 0xFF);
  return p;
}

Bytes Leer(const QString& nombre) {
  QFile f(nombre);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << nombre.toStdString();
  const QByteArray datos = f.readAll();
  return Bytes(datos.begin(), datos.end());
}

// A failed ASSERT leaves only this function, and the calling test goes on. The data reaches the
// disk when f is destroyed and closes.
void Escribir(const QString& nombre, std::size_t tamano, char relleno = 'x') {
  QFile f(nombre);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QByteArray(static_cast<qsizetype>(tamano), relleno));
}

// The bytes a pass writes over a file of `tamano` bytes from `inicio`.
Bytes Esperado(const Bytes& patron, int inicio, std::size_t tamano) {
  Bytes b;
  // j returns to 0 at the end of the pattern. From 500, a file of 100 bytes takes pattern bytes
  // 500 to 599, whose values are 244 to 255 and then 0 to 87.
  for (std::size_t i = 0, j = inicio; i < tamano; ++i, j = (j + 1) % patron.size()) {
    b.push_back(patron[j]);
  }
  return b;
}

// A new fixture is built for each test, so the folder, the offset queue and the counters start
// fresh.
class BorradoSeguro : public ::testing::Test {
 protected:
  QString Ruta(const QString& nombre) { return dir_.filePath(nombre); }

  // Wipes one file, keeping what it holds after every pass.
  std::vector<Bytes> Pasadas(const QString& nombre, int pasadas, std::vector<std::pair<int, int>>* avisos = nullptr) {
    std::vector<Bytes> contenidos;
    QFile f(nombre);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    const Bytes patron = Patron_Aleatorio();
    EXPECT_TRUE(Borrar_Seguro(f, patron.data(), pasadas, [&](int hechas, int total, bool&) {
      if (avisos) avisos->push_back({hechas, total});
      // The file is opened a second time by name while f is still open, so each pass must be
      // flushed before the callback or old bytes would be read here.
      contenidos.push_back(Leer(nombre));
    }));
    return contenidos;
  }

  QTemporaryDir dir_;
  EntornoFijo entorno_;
};

TEST_F(BorradoSeguro, PassCountAndPatternOrder) {
  const Bytes patron = Patron_Aleatorio();
  const Bytes ceros(100, 0x00), unos(100, 0xFF);
  struct Caso {
    int pedidas, hechas;
  } casos[] = {{0, 1}, {1, 1}, {3, 3}, {10, 10}, {12, 10}, {-5, 1}};
  for (const Caso& caso : casos) {
    Escribir(Ruta("f"), 100);
    // One offset for each of up to ten passes. They alternate because an equal pair would cause
    // another draw and shift the rest. Setting the queue anew drops what a shorter case left over.
    entorno_.inicios = {500, 501, 500, 501, 500, 501, 500, 501, 500, 501};
    std::vector<std::pair<int, int>> avisos;
    const auto contenidos = Pasadas(Ruta("f"), caso.pedidas, &avisos);
    ASSERT_EQ(contenidos.size(), static_cast<std::size_t>(caso.hechas)) << caso.pedidas;
    for (int i = 0; i < caso.hechas; ++i) {
      EXPECT_EQ(avisos[i], std::make_pair(i + 1, caso.hechas));
      // The passes of zeros and 0xFF use up an offset too, although it does not show. That is why
      // index 2 gets 500 again and index 3 gets 501.
      const Bytes esperado = i == 0   ? ceros
                             : i == 1 ? unos
                                      : Esperado(patron, i % 2 == 0 ? 500 : 501, 100);
      EXPECT_EQ(contenidos[i], esperado) << caso.pedidas << " passes, pass " << i + 1;
    }
  }
  EXPECT_EQ(Cursores_Guardados(), 0);
}

TEST_F(BorradoSeguro, LongFilesWrapThePatternAndKeepTheirSize) {
  const Bytes patron = Patron_Aleatorio();
  const std::size_t tamano = 150000;
  Escribir(Ruta("grande"), tamano);
  // 65435 is the highest offset the limit of 65436 allows, and only this third pass shows its
  // offset in the file.
  entorno_.inicios = {1000, 2000, 65435};
  const auto contenidos = Pasadas(Ruta("grande"), 3);
  ASSERT_EQ(contenidos.size(), 3u);
  EXPECT_EQ(contenidos[0], Bytes(tamano, 0x00));
  EXPECT_EQ(contenidos[1], Bytes(tamano, 0xFF));
  EXPECT_EQ(contenidos[2], Esperado(patron, 65435, tamano));
}

TEST_F(BorradoSeguro, StartOffsetIsNeverTheSameTwiceInARow) {
  const Bytes patron = Patron_Aleatorio();
  Escribir(Ruta("f"), 10);
  // The first pass may not start at 0, the third not where the second did.
  entorno_.inicios = {0, 7, 9, 9, 9, 11, 4};
  const auto contenidos = Pasadas(Ruta("f"), 4);
  ASSERT_EQ(contenidos.size(), 4u);
  EXPECT_TRUE(entorno_.inicios.empty());
  EXPECT_EQ(contenidos[2], Esperado(patron, 11, 10));
  EXPECT_EQ(contenidos[3], Esperado(patron, 4, 10));
  EXPECT_GE(entorno_.pintados, 4);
}

TEST_F(BorradoSeguro, EmptyFileIsOpenedAndReportedWithNothingWritten) {
  Escribir(Ruta("vacio"), 0);
  std::vector<int> porcentajes;
  int pasadas = 0;
  EXPECT_TRUE(Borrar_Seguro_Ficheros(
      {Ruta("vacio")}, 3, [&](int, int, bool&) { ++pasadas; },
      [&](const QString&, int p, bool&) { porcentajes.push_back(p); }));
  // An empty file still goes through its passes, so progress reaches the end as for any other.
  EXPECT_EQ(pasadas, 3);
  EXPECT_EQ(porcentajes, std::vector<int>{100});
  EXPECT_EQ(QFileInfo(Ruta("vacio")).size(), 0);
}

TEST_F(BorradoSeguro, ListProgressRoundsHalvesToEvenAndSkipsMissingFiles) {
  QStringList nombres;
  for (int i = 0; i < 8; ++i) {
    nombres << Ruta(QString("f%1").arg(i));
    // The third name gets no file, to show how each list function treats a gap.
    if (i != 2) Escribir(nombres.back(), 50);
  }
  std::vector<int> porcentajes;
  QStringList vistos;
  EXPECT_TRUE(Borrar_Seguro_Ficheros(nombres, 1, {}, [&](const QString& n, int p, bool&) {
    vistos << n;
    porcentajes.push_back(p);
  }));
  // Each of eight files is worth 12.5: 12.5 goes to 12, 62.5 to 62 and 87.5 to 88. The missing
  // file sends no report but keeps its share, so 38 is absent.
  EXPECT_EQ(porcentajes, (std::vector<int>{12, 25, 50, 62, 75, 88, 100}));
  EXPECT_FALSE(vistos.contains(nombres[2]));
  for (int i = 0; i < 8; ++i) {
    if (i != 2) {
      EXPECT_EQ(Leer(nombres[i]), Bytes(50, 0x00));
    }
  }
  // Opening a missing file for reading and writing would create it, so the wipe must pass over it
  // first.
  EXPECT_FALSE(QFileInfo::exists(nombres[2]));

  porcentajes.clear();
  EXPECT_TRUE(Borrar_Lista_Ficheros(nombres, [&](int p, bool&) { porcentajes.push_back(p); }));
  // Deletion reports missing names too, so 37.5 appears here as 38.
  EXPECT_EQ(porcentajes, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
  for (const QString& n : nombres) EXPECT_FALSE(QFileInfo::exists(n));

  EXPECT_EQ(Porcentaje_Borrado(1, 3), 33);
  EXPECT_EQ(Porcentaje_Borrado(2, 3), 67);
  EXPECT_EQ(Porcentaje_Borrado(1, 200), 0);   // 0.5 goes to 0
  EXPECT_EQ(Porcentaje_Borrado(3, 200), 2);   // 1.5 goes to 2
}

TEST_F(BorradoSeguro, CancelLeavesTheLaterFilesUntouched) {
  const QStringList nombres = {Ruta("a"), Ruta("b"), Ruta("c")};
  for (const QString& n : nombres) Escribir(n, 300, 'z');

  // Cancelled in the pass callback after pass 1 of 3.
  EXPECT_FALSE(Borrar_Seguro_Ficheros(nombres, 3, [](int hechas, int, bool& cancelar) {
    if (hechas == 1) cancelar = true;
  }));
  // Zeros show that pass 1 was complete and pass 2 never began.
  EXPECT_EQ(Leer(nombres[0]), Bytes(300, 0x00));
  EXPECT_EQ(Leer(nombres[1]), Bytes(300, 'z'));
  EXPECT_EQ(Leer(nombres[2]), Bytes(300, 'z'));

  // Cancelled in the file callback after the second file.
  EXPECT_FALSE(Borrar_Seguro_Ficheros(nombres, 2, {}, [&](const QString& n, int, bool& cancelar) {
    cancelar = n == nombres[1];
  }));
  // The file callback runs after the last pass of a file, so the second one holds the 0xFF of pass
  // 2 when the list stops.
  EXPECT_EQ(Leer(nombres[1]), Bytes(300, 0xFF));
  EXPECT_EQ(Leer(nombres[2]), Bytes(300, 'z'));

  // Cancelled deletion keeps the rest.
  EXPECT_FALSE(Borrar_Lista_Ficheros(nombres, [](int, bool& cancelar) { cancelar = true; }));
  EXPECT_FALSE(QFileInfo::exists(nombres[0]));
  EXPECT_TRUE(QFileInfo::exists(nombres[1]));
  EXPECT_TRUE(QFileInfo::exists(nombres[2]));
  EXPECT_EQ(Cursores_Guardados(), 0);
}

TEST_F(BorradoSeguro, EmptyListsReturnFalse) {
  // An empty list gives the same false as a cancelled run, so the result alone does not separate
  // them.
  EXPECT_FALSE(Borrar_Seguro_Ficheros({}, 3));
  EXPECT_FALSE(Borrar_Lista_Ficheros({}));
}

TEST_F(BorradoSeguro, AFileThatCannotBeOpenedStopsTheListWithAnError) {
  QString cerrado;
  // Permission bits do not stop root, so that case needs a file the kernel itself refuses to open
  // for writing.
  if (::geteuid() != 0) {
    cerrado = Ruta("cerrado");
    Escribir(cerrado, 10);
    QFile::setPermissions(cerrado, QFileDevice::ReadOwner);
  } else if (QFileInfo("/sys/kernel/uevent_seqnum").isFile()) {
    cerrado = "/sys/kernel/uevent_seqnum";  // read-only even for root
  } else {
    // The skip leaves the test, so cerrado is always set below.
    GTEST_SKIP() << "no file here refuses writing";
  }
  const QStringList nombres = {Ruta("antes"), cerrado, Ruta("despues")};
  Escribir(nombres[0], 20, 'a');
  Escribir(nombres[2], 20, 'd');
  // The files are not tried beforehand: the one before the failure is already overwritten when the
  // exception comes, and the one after it is untouched.
  EXPECT_THROW(Borrar_Seguro_Ficheros(nombres, 1), EFOpenError);
  EXPECT_EQ(Leer(nombres[0]), Bytes(20, 0x00));
  EXPECT_EQ(Leer(nombres[2]), Bytes(20, 'd'));
  EXPECT_EQ(Cursores_Guardados(), 0);
}

}  // namespace
}  // namespace nrv
