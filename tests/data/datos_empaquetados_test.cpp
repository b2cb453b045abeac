// The packed data file: packing at close and unpacking at start give back
// every table file byte for byte (one of exactly one block, an empty one);
// the password is nowhere in the file; a wrong password is refused twice
// and keeps the packed file; a packed file that holds fewer tables than it
// counts is kept; files of the old form unpack with the user's password;
// too few tables pack nothing.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/copia_seguridad.h"
#include "data/datos_empaquetados.h"
#include "foundation/core/compresion.h"
#include "foundation/core/flujo_cifrado.h"
#include "foundation/core/seguridad.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using tFicheros = std::map<std::string, std::string>;

std::string Leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

tFicheros Contenido(const fs::path& carpeta) {
  tFicheros ficheros;
  for (const auto& e : fs::directory_iterator(carpeta)) ficheros[e.path().filename().string()] = Leer(e.path());
  return ficheros;
}

void Escribir32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

class DatosEmpaquetados : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = fs::temp_directory_path() / ("nrv_pak_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    datos = raiz / "Datos";
    fs::create_directories(datos);
    Fijar_Servicio_Avisos(&avisos);
    configuracion = std::make_unique<tConfiguracion>((raiz / "config.opc").string());
    configuracion->Config_Por_Defecto();
    servicios.Pedir_Palabra = [this](const std::string&) -> std::optional<std::string> {
      ++pedidas;
      if (tecleadas.empty()) return std::nullopt;
      std::string t = tecleadas.front();
      tecleadas.erase(tecleadas.begin());
      return t;
    };
  }
  void TearDown() override {
    Fijar_Servicio_Avisos(nullptr);
    fs::remove_all(raiz);
  }

  // 31 table files of varied sizes (one empty, one of exactly one block,
  // one of several), and a file that is not a table.
  tFicheros Crear_Tablas() {
    std::mt19937 azar(3);
    for (int i = 0; i < 31; ++i) {
      size_t tamano = static_cast<size_t>(i) * 997;
      if (i == 1) tamano = kTamanoBloquePak;
      if (i == 2) tamano = 3 * kTamanoBloquePak + 17;
      std::string bytes(tamano, '\0');
      for (size_t k = 0; k < tamano; ++k) bytes[k] = static_cast<char>(k % 7 == 0 ? azar() : 'a' + k % 5);
      std::ofstream(datos / ("BdTabla" + std::to_string(i) + ".dat"), std::ios::binary) << bytes;
    }
    std::ofstream(datos / "Notas.txt") << "no es una tabla";
    return Contenido(datos);
  }

  fs::path Pak() const { return datos / Fichero_Pak(); }

  fs::path raiz, datos;
  prueba::tAvisosGrabados avisos;
  std::unique_ptr<tConfiguracion> configuracion;
  tServiciosPak servicios;
  std::vector<std::string> tecleadas;
  int pedidas = 0;
};

TEST_F(DatosEmpaquetados, PackingAndUnpackingGiveBackEveryFileAndNeverTheSecret) {
  const tFicheros originales = Crear_Tablas();
  configuracion->Registro().Fijar(cfg::DatosEncriptados, true);
  ASSERT_TRUE(configuracion->Grabar_Clave_Acceso("secreta1"));
  ASSERT_TRUE(Empaqueta_Datos(*configuracion, datos.string(), servicios));
  EXPECT_EQ(Contar_Tablas_Pak(datos.string()), 0);
  ASSERT_TRUE(fs::exists(Pak()));
  EXPECT_TRUE(Es_Fichero_Cifrado(Pak().string()));
  EXPECT_EQ(Leer(Pak()).find("secreta1"), std::string::npos);
  EXPECT_EQ(Leer(Pak()).find("BdTabla"), std::string::npos);

  ASSERT_TRUE(Comprobar_Datos_Encriptados(*configuracion, datos.string(), false, servicios));
  EXPECT_EQ(pedidas, 0);
  EXPECT_FALSE(fs::exists(Pak()));
  EXPECT_EQ(Contenido(datos), originales);
}

TEST_F(DatosEmpaquetados, AWrongPasswordIsRefusedAndKeepsThePackedFile) {
  Crear_Tablas();
  configuracion->Registro().Fijar(cfg::DatosEncriptados, true);
  ASSERT_TRUE(configuracion->Grabar_Clave_Acceso("secreta1"));
  ASSERT_TRUE(Empaqueta_Datos(*configuracion, datos.string(), servicios));
  const tFicheros empaquetado = Contenido(datos);

  tConfiguracion otra((raiz / "otra.opc").string());
  otra.Config_Por_Defecto();
  otra.Registro().Fijar(cfg::DatosEncriptados, true);
  tecleadas = {"mala1", "mala2", "secreta1"};
  EXPECT_FALSE(Comprobar_Datos_Encriptados(otra, datos.string(), false, servicios));
  EXPECT_EQ(pedidas, 2);
  EXPECT_EQ(Contenido(datos), empaquetado);
  // The right one at the second try.
  pedidas = 0;
  tecleadas = {"mala1", "secreta1"};
  EXPECT_TRUE(Comprobar_Datos_Encriptados(otra, datos.string(), false, servicios));
  EXPECT_FALSE(fs::exists(Pak()));
}

// A packed file that counts more tables than it holds (one went missing):
// the tables it holds come back, the packed file stays and it says so.
TEST_F(DatosEmpaquetados, AnUnpackWithAMissingFileKeepsThePackedFile) {
  std::string plano;
  Escribir32(plano, 2);
  const std::string nombre = "BdUna.dat";
  Escribir32(plano, static_cast<uint32_t>(nombre.size()));
  plano += nombre;
  plano += std::string(8, '\0');  // size 0
  {
    std::ofstream fichero(Pak(), std::ios::binary);
    tSalidaCifrada salida(fichero, "secreta1", 10);
    salida << plano;
    ASSERT_TRUE(salida.Terminar());
  }
  configuracion->Registro().Fijar(cfg::DatosEncriptados, true);
  tecleadas = {"secreta1"};
  EXPECT_FALSE(Comprobar_Datos_Encriptados(*configuracion, datos.string(), false, servicios));
  EXPECT_TRUE(fs::exists(Pak()));
  EXPECT_TRUE(fs::exists(datos / "BdUna.dat"));
  ASSERT_FALSE(avisos.avisos.empty());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "No se puede borrar el fichero de datos encriptados porque no coincide el número de bases de datos del "
            "directorio con los que hay en el fichero encriptado");
}

// The old form: a header with the password's stored form at a place it
// names, names and the first 777 bytes of long blocks enciphered with it.
TEST_F(DatosEmpaquetados, AnOldPackedFileUnpacksWithTheUsersPassword) {
  const std::string clave = Forma_Antigua_Clave("secreta1");
  std::string fichero(392, '*');
  fichero[38] = 100;
  fichero[39] = static_cast<char>(clave.size());
  fichero.replace(100 + 38, clave.size(), clave);
  std::mt19937 azar(5);
  std::string larga(5000, '\0');
  for (char& c : larga) c = static_cast<char>(azar() % 3 == 0 ? azar() : 'z');
  const tFicheros esperados = {{"BdCorta.dat", "corta"}, {"BdLarga.dat", larga}};
  Escribir32(fichero, 2);
  for (const auto& [nombre, bytes] : esperados) {
    Escribir32(fichero, static_cast<uint32_t>(nombre.size()));
    fichero += Encripta(nombre, clave);
    Escribir32(fichero, static_cast<uint32_t>(bytes.size()));
    std::string lzw(Tamano_Maximo_LZW(bytes.size()), '\0');
    size_t l = 0;
    ASSERT_TRUE(Comprimir_LZW(bytes.data(), bytes.size(), lzw.data(), lzw.size(), l));
    lzw.resize(l);
    if (l > 777) lzw.replace(0, 777, Encripta_Buffer(lzw.data(), 777, clave));
    Escribir32(fichero, static_cast<uint32_t>(l));
    fichero += lzw;
    Escribir32(fichero, 0);
  }
  std::ofstream(Pak(), std::ios::binary) << fichero;
  tecleadas = {"secreta1"};
  ASSERT_TRUE(Comprobar_Datos_Encriptados(*configuracion, datos.string(), true, servicios));
  EXPECT_EQ(Contenido(datos), esperados);
}

TEST_F(DatosEmpaquetados, TooFewTablesPackNothing) {
  for (int i = 0; i < 29; ++i) std::ofstream(datos / ("Bd" + std::to_string(i) + ".dat")) << i;
  const tFicheros antes = Contenido(datos);
  configuracion->Registro().Fijar(cfg::DatosEncriptados, true);
  ASSERT_TRUE(configuracion->Grabar_Clave_Acceso("secreta1"));
  EXPECT_FALSE(Empaqueta_Datos(*configuracion, datos.string(), servicios));
  EXPECT_EQ(Contenido(datos), antes);
}

}  // namespace
}  // namespace nrv
