/*
 * Checks the configuration record and the object that loads, migrates, resets and saves it. A
 * fixture gives each test a folder and a notice recorder, and passes in the monitor width and
 * program version as functions, so one process can play several machines and versions. Tests
 * prepare bytes through a record, write them raw, load them with Leer_Config and compare both the
 * memory and the file. Two tables pin offsets, widths and defaults by literal numbers, which makes
 * a layout change fail here. Order counts: Grabar_Config writes nothing until Leer_Config has run.
 */
#include "data/config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "data/palabra_acceso_rules.h"
#include "foundation/core/avisos.h"
#include "foundation/core/bytes_le.h"
#include "foundation/core/claves.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/verificador_clave.h"
#include "tests/foundation/core/carpeta_prueba.h"

namespace nrv {
namespace {

using prueba::CarpetaPrueba;

// The title given to Mostrar is dropped, so tests can compare only the text and the type.
struct tAviso {
  std::string texto;
  int tipo;
};

// Installs itself as the global notice service while it lives and leaves none behind when
// destroyed, so two of these must not overlap. Questions are answered yes and leave no trace in
// the list.
class AvisosAnotados : public tServicioAvisos {
 public:
  AvisosAnotados() { Fijar_Servicio_Avisos(this); }
  ~AvisosAnotados() override { Fijar_Servicio_Avisos(nullptr); }
  void Mostrar(const std::string&, const std::string& texto, int tipo) override { avisos.push_back({texto, tipo}); }
  bool Preguntar(const std::string&, const std::string&, bool, int, int) override { return true; }
  std::vector<tAviso> avisos;
};

// GoogleTest builds a new fixture object for each test, so notices do not carry over between
// tests. Within one test, several tConfiguracion objects share the same file, and that is how one
// plays the writer and the next the reader.
class ConfigTest : public ::testing::Test {
 protected:
  // Width and version are captured by value, but the folder functions capture the fixture itself,
  // so a configuration built with this environment must not outlive it.
  tEntornoConfig Entorno(int ancho = 1280, std::string version = "6.70") {
    tEntornoConfig e;
    e.Ancho_Monitor = [ancho] { return ancho; };
    e.Version_Programa = [version] { return version; };
    e.Directorio_Config = [this] { return carpeta.Ruta(); };
    e.Directorio_Datos = [this] { return carpeta / "Datos"; };
    return e;
  }
  std::string Fichero() const { return carpeta / "Tareasnrv.opc"; }
  // A configuration read from the file as it stands.
  tConfiguracion Leer(bool& cambiada, int ancho = 1280, std::string version = "6.70") {
    // Loading is not passive: a missing file, one of another size or one of an older version is
    // rewritten during this call, so a test that needs the earlier bytes must take them before it.
    tConfiguracion c(Fichero(), Entorno(ancho, version));
    c.Leer_Config(cambiada);
    return c;
  }
  // Goes around Grabar_Config and puts the raw record on disk, so a test can store versions, sizes
  // and damage of its choice. A smaller size cuts the record off; a larger one pads it with 0x5A,
  // which makes stray reads of the tail stand out from zeros.
  void Escribir_Registro(const trConfig& r, size_t tamano = kTamanioConfig) {
    std::string bytes(reinterpret_cast<const char*>(r.Bytes().data()), kTamanioConfig);
    bytes.resize(tamano, '\x5A');
    prueba::Escribir(Fichero(), bytes);
  }
  // Takes the bytes from disk without Leer_Config, so no migration, repair or run count alters
  // what is compared. The copy is limited to the record's size; a shorter file leaves the
  // remaining bytes as the trConfig constructor set them.
  trConfig Del_Fichero() {
    trConfig r;
    const std::string bytes = prueba::Leer(Fichero());
    std::memcpy(r.Bytes().data(), bytes.data(), std::min<size_t>(bytes.size(), kTamanioConfig));
    return r;
  }

  CarpetaPrueba carpeta;
  AvisosAnotados avisos;
};

// Every named field of the record: where it lies and its default in a new
// file (numbers; texts and fonts are checked below).
struct tDefecto {
  const char* nombre;
  uint32_t offset;
  uint32_t ancho;
  // A double holds each numeric kind of the record without loss, 32-bit integers and colours
  // included. The table of places leaves it at 0 and its loop does not compare it.
  double valor;
};

// The offsets are written out rather than taken from Campos_Config(), since they are what files
// already on disk follow. The values hold for the fixture's 1280-pixel monitor; GridsBold and
// WrapToolBars would differ on a narrow one. Working hours are fractions of a day: 18.0 / 24 is
// 0.75, six in the evening.
const tDefecto kDefectos[] = {
    {"DatosEncriptados", 5, 1, 0},        {"ClaveAlArrancar", 6, 1, 0},         {"ClaveAlRestaurar", 7, 1, 0},
    {"ClaveOpciones", 8, 1, 0},           {"ClaveSeguridad", 9, 1, 0},          {"NumEjecuciones", 10, 4, 1},
    {"HayClaveAcceso", 34, 1, 0},         {"FechaUltBackup", 167, 8, 0},        {"FechaUltConexion", 175, 8, 0},
    {"InicioProg", 698, 1, 0},            {"PosicionVentanas", 699, 1, 1},      {"ParamVentanas", 700, 1, 1},
    {"Botonera", 701, 1, 1},              {"NombresBotones", 702, 1, 1},        {"BarraEstado", 703, 1, 1},
    {"GridsBold", 704, 1, 1},             {"MaximizarMemos", 705, 1, 1},        {"NombreFichBackup", 706, 1, 0},
    {"VerRegBorrar", 707, 1, 0},          {"AvisarDatosInseguros", 708, 1, 1},  {"ShowHint", 709, 1, 1},
    {"AvisarBackup", 710, 1, 1},          {"BarraTareas", 711, 1, 1},           {"IconizarInicio", 712, 1, 0},
    {"SemanasEnFechas", 713, 1, 1},       {"VerTabsInfo", 714, 1, 1},           {"DiasBackup", 715, 4, 10},
    {"PosBotonera", 719, 1, 1},           {"TareasGuardado", 720, 1, 0},        {"TareasPaginaInfo", 722, 1, 0},
    {"TareasAltoInfo", 723, 2, 0},        {"InfTareasTipo", 1693, 1, 0},        {"InfTareasAnchuraPag", 1694, 1, 0},
    {"InfTareasPeriodo", 1696, 1, 0},     {"InfTareasOrden", 1697, 1, 0},       {"InfTareasPagina", 1698, 1, 0},
    {"InfTareasPeriodoOT", 1699, 1, 0},   {"InfTareasNotasDetallado", 1700, 1, 1}, {"WrapToolBars", 2197, 1, 1},
    {"ConfirmarBorrar", 2454, 1, 1},      {"HistorialGuardado", 13246, 1, 0},   {"HistorialPaginaInfo", 13248, 1, 0},
    {"HistorialAltoInfo", 13249, 2, 0},   {"ServidorPuerto", 14832, 4, 12007},  {"ServidorCompresion", 14868, 1, 0},
    {"EventosImgGuardado", 15462, 1, 0},  {"TextoCabInformes", 17038, 1, 0},    {"TextoPieInformes", 17090, 1, 0},
    {"ColorTextoResaltado", 17721, 4, 0x800000}, {"ColorGrids", 17725, 4, 0xFFFFFF},
    {"ColorEspecialGrids", 17729, 4, 0xF7F0F4}, {"ColorControlesInfo", 17733, 4, 0xE1FFFF},
    {"ColorCamposConFoco", 17737, 4, 0xFFFFE0}, {"PaisDef", 20791, 2, 0},       {"PosCodPostal", 20793, 1, 0},
    {"VentanaIni", 27964, 4, 5},          {"PaginaActiva", 27968, 4, 0},        {"VerBarraFiltros", 27972, 1, 1},
    {"NumOrdenEquipos", 27973, 1, 1},     {"HoraIniTrabajo", 27974, 8, 8.0 / 24}, {"HoraFinTrabajo", 27982, 8, 18.0 / 24},
    {"MinutosTareaDef", 27990, 4, 60},    {"HoraIniAplicada", 29676, 8, 8.0 / 24}, {"HoraFinAplicada", 29684, 8, 18.0 / 24},
    {"OcupacionAplicada", 29704, 1, 0},   {"CambiarVentanaInfo", 30744, 1, 1},  {"DisplayUnitPlannerDiario", 30745, 4, 30},
    {"RefrescarTareasRed", 30749, 1, 1},  {"NumSegRefrescoTareas", 30750, 4, 10}, {"OcupacionPlanner", 30754, 1, 0},
    {"ColorPrioridadPlannerItem", 30755, 1, 1}, {"TabsMultiLinea", 31724, 1, 0}, {"EstiloListaLookup", 31725, 4, 1},
    {"FiltradoIncremental", 31729, 4, 0}, {"DibujarGradiente", 31733, 1, 1},    {"EstadisticasGuardado", 31990, 1, 0},
    {"EstadisticasPaginaInfo", 31991, 1, 0}, {"EstadisticasAltoInfo", 31992, 2, 0}, {"EstadisticasRegistros", 31994, 1, 0},
    {"FiltrosGuardados", 32495, 1, 0},    {"FiltroProyecto", 32496, 4, 0},      {"FiltroCliente", 32500, 4, 0},
    {"FiltroGrupo", 32504, 4, 0},         {"FiltroEquipo", 32508, 4, 0},        {"FiltroTipoTarea", 32512, 4, 0},
    {"FiltroEvento", 32516, 4, 0},        {"FiltroPrioridad", 32520, 4, 0},     {"FiltroOTImprimida", 32532, 4, 0},
    {"FiltroFechaIni", 32536, 4, 0},      {"FiltroFechaFin", 32540, 4, 0},      {"FacturacionGuardado", 33867, 1, 0},
    {"FacturacionPaginaInfo", 33868, 1, 0}, {"FacturacionAltoInfo", 33869, 2, 0}, {"FacturacionRegistros", 33871, 1, 0},
    {"ImporteHoraFacturada", 34372, 8, 100.0},
};

// Sub-records and texts: where they lie (their content is checked apart).
const tDefecto kLugares[] = {
    {"Version", 0, 5, 0},           {"ZonaClaveAcceso", 35, 51, 0},     {"PosClaveAcceso", 42, 1, 0},
    {"LonClaveAcceso", 43, 1, 0},     {"TareasColumnasHistorial", 1209, 484, 0},
    {"DirDatos", 2198, 256, 0},     {"PosVerTablaHtml", 2455, 67, 0},   {"ExportarHtml", 2522, 10285, 0},
    {"FuenteImp", 13130, 116, 0},   {"PosHistorial", 13251, 67, 0},     {"DirExportacion", 14304, 256, 0},
    {"ServidorHost", 14560, 256, 0}, {"ServidorIP", 14816, 16, 0},      {"ServidorUsuario", 14836, 16, 0},
    {"ServidorClave", 14852, 16, 0}, {"PosCalculadora", 15139, 67, 0},  {"DirIconos", 15206, 256, 0},
    {"EventosImgColumnas", 15463, 484, 0}, {"PosEventosImg", 15947, 67, 0}, {"PosEditorRtf", 16514, 67, 0},
    {"DirImagenes", 16581, 256, 0}, {"PosEditarTarea", 16904, 67, 0},   {"PosEditarHistorial", 16971, 67, 0},
    {"TextoUsrCabInformes", 17039, 51, 0}, {"TextoUsrPieInformes", 17091, 51, 0},
    {"DirFicherosHistorial", 17398, 256, 0}, {"PosVerMemo", 17654, 67, 0}, {"PosIconoOle", 18241, 67, 0},
    {"FuenteForms", 18308, 116, 0}, {"FuenteGrids", 18424, 116, 0},     {"FuenteEdicion", 18540, 116, 0},
    {"FuenteInfo", 18656, 116, 0},  {"FuenteMemoImp", 18772, 116, 0},   {"DirBackup", 18888, 256, 0},
    {"PosBdAux", 20168, 67, 0},     {"BdAuxColumnas", 20235, 484, 0},   {"PoblacionDef", 20719, 41, 0},
    {"ProvinciaDef", 20760, 31, 0}, {"FuenteEdicionMemo", 20794, 116, 0}, {"PosPrincipal", 20910, 67, 0},
    {"VentanaProyectos", 20977, 1542, 0}, {"VentanaClientes", 22519, 1542, 0}, {"VentanaEquipos", 24061, 1542, 0},
    {"VentanaTrabajos", 25603, 1542, 0}, {"PosEditarProyecto", 27145, 67, 0}, {"PosEditarCliente", 27212, 67, 0},
    {"PosEditarEquipo", 27279, 67, 0}, {"PosEditarTrabajo", 27346, 67, 0}, {"OpcionesDocRtf", 28002, 1378, 0},
    {"OpcionesVerImagenes", 29380, 170, 0}, {"OpcionesImprimirImagen", 29550, 112, 0},
    {"OpcionesBotoneraDia", 29662, 14, 0}, {"OpcionesBotoneraMes", 30203, 541, 0},
    {"EquiposMiembros", 30756, 484, 0}, {"EditarEquipoMiembros", 31240, 484, 0}, {"DirPdf", 31734, 256, 0},
    {"PosHojaCalc", 33036, 67, 0},  {"OpcionesHojaCalc", 33103, 508, 0}, {"DirHojaCalc", 33611, 256, 0},
};

// Walks the field list comparing names as text and returns a pointer into that list, or null when
// a name is not there, which the callers assert on before reading the offset.
const tDescripcionCampo* Buscar_Campo(const std::string& nombre) {
  for (const tDescripcionCampo& c : Campos_Config())
    if (nombre == c.nombre) return &c;
  return nullptr;
}

// Decodes the field at its offset by its declared type and widens it to double for a single
// comparison. Colours are read unsigned so that a high top byte cannot turn them negative. The
// default case yields just the first byte: right for flags and one-byte numbers, but meaningless
// for texts and sub-records.
double Valor(const trConfig& r, const tDescripcionCampo& c) {
  const uint8_t* p = r.Bytes().data() + c.offset;
  switch (c.tipo) {
    case tTipoCampo::U16: return Leer_U16(p);
    case tTipoCampo::I32: return Leer_I32(p);
    case tTipoCampo::Color: return Leer_U32(p);
    case tTipoCampo::F64: return Leer_F64(p);
    default: return *p;
  }
}

// Starts with no file, so the read has to create one. The values are then compared from disk
// rather than from memory, which also proves that the writer puts each field where the tables say.
TEST_F(ConfigTest, ANewFileHoldsTheDefaultsOfEveryNamedField) {
  bool cambiada = false;
  tConfiguracion c = Leer(cambiada);
  EXPECT_TRUE(cambiada);  // the header reset left "0.00"
  EXPECT_TRUE(avisos.avisos.empty());
  ASSERT_EQ(prueba::Leer(Fichero()).size(), kTamanioConfig);
  c.Grabar_Config();  // with this run counted
  const trConfig r = Del_Fichero();
  for (const tDefecto& d : kDefectos) {
    SCOPED_TRACE(d.nombre);
    const tDescripcionCampo* campo = Buscar_Campo(d.nombre);
    ASSERT_NE(campo, nullptr);
    EXPECT_EQ(campo->offset, d.offset);
    EXPECT_EQ(campo->ancho, d.ancho);
    // Compares within a few units of the last place, as 8.0 / 24 has no exact binary form.
    EXPECT_DOUBLE_EQ(Valor(r, *campo), d.valor);
  }
  for (const tDefecto& d : kLugares) {
    SCOPED_TRACE(d.nombre);
    const tDescripcionCampo* campo = Buscar_Campo(d.nombre);
    ASSERT_NE(campo, nullptr);
    EXPECT_EQ(campo->offset, d.offset);
    EXPECT_EQ(campo->ancho, d.ancho);
  }
  EXPECT_EQ(r.Leer(cfg::Version), "6.70");
  EXPECT_EQ(r.Leer(cfg::DirDatos), carpeta / "Datos");
  EXPECT_EQ(r.Leer(cfg::DirBackup), carpeta.Ruta());
  EXPECT_EQ(r.Leer(cfg::FuenteForms), (trFuente{"Arial", 9, 0, kColorNegro, 1}));
  EXPECT_EQ(r.Leer(cfg::FuenteGrids), (trFuente{"Arial", 9, 0, kColorNegro, 1}));
  EXPECT_EQ(r.Leer(cfg::FuenteEdicion), (trFuente{"Arial", 9, kNegrita, kColorNegro, 1}));
  EXPECT_EQ(r.Leer(cfg::FuenteEdicionMemo), (trFuente{"Arial", 10, kNegrita, kColorNegro, 1}));
  EXPECT_EQ(r.Leer(cfg::FuenteInfo), (trFuente{"Arial", 10, kNegrita, 0x800000, 1}));
  EXPECT_EQ(r.Leer(cfg::FuenteImp), (trFuente{"Tahoma", 8, 0, kColorNegro, 1}));
  EXPECT_EQ(r.Leer(cfg::FuenteMemoImp), (trFuente{"Tahoma", 11, 0, kColorNegro, 1}));
  EXPECT_EQ(r.Leer(cfg::ServidorHost), "");
  // The rich-text editor's defaults: tool bars visible, grid lines, rulers,
  // full page layout, centimetres, auto-save every five minutes.
  const auto rtf = r.Leer(cfg::OpcionesDocRtf);
  // These indexes count from the start of the sub-record, which lies at 28002, so rtf[292] is byte
  // 28294 of the file. The save interval is in milliseconds: 5 * 60 * 1000 = 300000.
  EXPECT_EQ(rtf[0], 1);
  EXPECT_EQ(rtf[81], 1);
  EXPECT_EQ(rtf[280], 1);
  EXPECT_EQ(rtf[286], 1);
  EXPECT_EQ(Leer_I32(&rtf[292]), 3);
  EXPECT_EQ(rtf[300], 1);
  EXPECT_EQ(Leer_I32(&rtf[302]), 300000);
  // The cover text fills the password area as a shortstring of 50.
  EXPECT_EQ(r.Bytes()[35], 50);
}

TEST_F(ConfigTest, NamedFieldsLieInsideTheRecordWithoutOverlapping) {
  // Works on a copy, so the shared field list keeps its order. Once sorted by offset, comparing
  // each field with the next is enough: NumEjecuciones ends at 10 + 4 = 14, well before
  // HayClaveAcceso at 34.
  std::vector<tDescripcionCampo> campos(Campos_Config().begin(), Campos_Config().end());
  std::sort(campos.begin(), campos.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
  for (size_t i = 0; i < campos.size(); ++i) {
    SCOPED_TRACE(campos[i].nombre);
    EXPECT_LE(campos[i].offset + campos[i].ancho, kTamanioConfig);
    // The password's place and length lie inside its area, nothing else does.
    if (i + 1 < campos.size() && std::string(campos[i].nombre) != "ZonaClaveAcceso") {
      EXPECT_LE(campos[i].offset + campos[i].ancho, campos[i + 1].offset);
    }
  }
}

// The defaults are read straight after construction, with no file involved, so the constructor
// itself must ask the environment for the width. Bold grids and the larger font need more than 800
// pixels, as 801 and 800 show; wrapping bars still hold at 800 but not at 640.
TEST_F(ConfigTest, MonitorWidthDecidesBoldGridsWrappingBarsAndFontSizes) {
  struct Caso {
    int ancho;
    bool negrita, ajustar;
    int tamanio;
  };
  for (const Caso& caso : {Caso{801, true, true, 9}, Caso{800, false, true, 8}, Caso{640, false, false, 8}}) {
    SCOPED_TRACE(caso.ancho);
    tConfiguracion c(Fichero(), Entorno(caso.ancho));
    EXPECT_EQ(c.Registro().Leer(cfg::GridsBold), caso.negrita);
    EXPECT_EQ(c.Registro().Leer(cfg::WrapToolBars), caso.ajustar);
    EXPECT_EQ(c.Registro().Leer(cfg::FuenteForms).Tamanio, caso.tamanio);
    EXPECT_EQ(c.Registro().Leer(cfg::FuenteInfo).Estilo, caso.negrita ? kNegrita : 0);
  }
}

// DiasBackup fills bytes 715 to 718. A file of 720 bytes still contains it whole and gives 33; one
// of 715 stops right before it, so the default 10 stays. The empty file counts its first run as 1,
// the others go from 3 to 4, and the padding of the 40000-byte file is ignored.
TEST_F(ConfigTest, FilesOfAnotherSizeAreReadOverTheDefaultsAndRewrittenWithoutMessage) {
  trConfig base;
  base.Poner_Ceros();
  base.Fijar(cfg::Version, "6.70");
  base.Fijar(cfg::NumEjecuciones, 3);
  base.Fijar(cfg::DiasBackup, 33);
  struct Caso {
    size_t tamano;
    int ejecuciones, dias;
  };
  for (const Caso& caso : {Caso{0, 1, 10}, Caso{40000, 4, 33}, Caso{720, 4, 33}, Caso{715, 4, 10}}) {
    SCOPED_TRACE(caso.tamano);
    Escribir_Registro(base, caso.tamano);
    bool cambiada = true;
    tConfiguracion c = Leer(cambiada);
    EXPECT_TRUE(avisos.avisos.empty());
    EXPECT_EQ(prueba::Leer(Fichero()).size(), kTamanioConfig);
    EXPECT_EQ(c.Registro().Leer(cfg::NumEjecuciones), caso.ejecuciones);
    EXPECT_EQ(c.Registro().Leer(cfg::DiasBackup), caso.dias);
    // The value has to be on disk already, although the test never calls Grabar_Config: the read
    // itself rewrites a file of the wrong size.
    EXPECT_EQ(Del_Fichero().Leer(cfg::DiasBackup), caso.dias);
    EXPECT_EQ(c.Registro().Leer(cfg::Version), "6.70");
  }
}

TEST_F(ConfigTest, AnUnreadableFileIsReportedAndTheRunGoesOnWithDefaults) {
  // A folder where the file should be: it exists, cannot be read as a file
  // and cannot be replaced by one.
  ASSERT_EQ(::mkdir(Fichero().c_str(), 0700), 0);
  bool cambiada = false;
  tConfiguracion c(Fichero(), Entorno());
  // Spoils the record before reading, which is why the Leer helper is not used here. Finding 10
  // afterwards proves that a failed read resets the memory instead of leaving what was there.
  c.Registro().Fijar(cfg::DiasBackup, 77);
  // Nothing can be written over the folder either, and during the read that second failure has to
  // stay silent: one notice is expected, not two, and no exception.
  EXPECT_NO_THROW(c.Leer_Config(cambiada));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].texto, "Inicializamos el fichero de configuración por error en su lectura.");
  EXPECT_EQ(avisos.avisos[0].tipo, taError);
  EXPECT_EQ(c.Registro().Leer(cfg::DiasBackup), 10);
  EXPECT_EQ(c.Registro().Leer(cfg::NumEjecuciones), 1);
  // A later explicit write does report.
  EXPECT_THROW(c.Grabar_Config(), std::system_error);
}

TEST_F(ConfigTest, AnOldVersionKeepsOnlyTheHeaderAndWarns) {
  // An older version's size, and the size of today's record.
  for (const size_t tamano : {size_t{30000}, static_cast<size_t>(kTamanioConfig)}) {
    SCOPED_TRACE(tamano);
    // The recorder belongs to the fixture and outlives each round, so without this the second
    // round would count two notices.
    avisos.avisos.clear();
    tConfiguracion vieja(Fichero(), Entorno());
    trConfig& r = vieja.Registro();
    r.Fijar(cfg::Version, "1.90");
    r.Fijar(cfg::NumEjecuciones, 7);
    r.Fijar(cfg::ClaveAlArrancar, true);
    r.Fijar(cfg::FechaUltBackup, 43000.5);
    // Run before the record is copied to the file, so the verifier it leaves in the password area
    // is part of the old header that must survive.
    ASSERT_TRUE(vieja.Grabar_Clave_Acceso("secreta"));
    const std::string guardada = vieja.Leer_Clave_Acceso();
    r.Fijar(cfg::DiasBackup, 40);
    Escribir_Registro(r, tamano);

    bool cambiada = false;
    tConfiguracion c = Leer(cambiada);
    ASSERT_EQ(avisos.avisos.size(), 1u);
    EXPECT_EQ(avisos.avisos[0].texto, "Inicializamos el fichero de configuración por cambio de versión.");
    EXPECT_TRUE(cambiada);
    // The count is kept from the old header and this run is added: 7 + 1 = 8. DiasBackup, at 715,
    // lies outside the kept part and falls back from 40 to 10.
    EXPECT_EQ(c.Registro().Leer(cfg::NumEjecuciones), 8);
    EXPECT_TRUE(c.Registro().Leer(cfg::ClaveAlArrancar));
    EXPECT_DOUBLE_EQ(c.Registro().Leer(cfg::FechaUltBackup), 43000.5);
    EXPECT_EQ(c.Leer_Clave_Acceso(), guardada);
    EXPECT_EQ(c.Registro().Leer(cfg::DiasBackup), 10);
    EXPECT_EQ(c.Registro().Leer(cfg::Version), "6.70");
    // The reset reached the file at once.
    EXPECT_EQ(Del_Fichero().Leer(cfg::DiasBackup), 10);
  }
}

TEST_F(ConfigTest, MigrationsFollowTheVersionsTheyCross) {
  // The file is written as version 5.60 each time, with window 4 and the notes off; lector is the
  // program version that reads it. Going to 5.80 turns the notes on, and going on to 6.10 also
  // moves window 4 to 5. Reading with 5.60 crosses no step and changes nothing.
  struct Caso {
    const char* lector;
    bool notas;
    int ventana;
  };
  for (const Caso& caso : {Caso{"6.10", true, 5}, Caso{"5.80", true, 4}, Caso{"5.60", false, 4}}) {
    SCOPED_TRACE(caso.lector);
    tConfiguracion escritor(Fichero(), Entorno());
    escritor.Registro().Fijar(cfg::Version, "5.60");
    escritor.Registro().Fijar(cfg::NumEjecuciones, 2);
    escritor.Registro().Fijar(cfg::VentanaIni, 4);
    escritor.Registro().Fijar(cfg::InfTareasNotasDetallado, false);
    Escribir_Registro(escritor.Registro());
    bool cambiada = false;
    tConfiguracion c = Leer(cambiada, 1280, caso.lector);
    EXPECT_EQ(cambiada, std::string(caso.lector) != "5.60");
    EXPECT_EQ(c.Registro().Leer(cfg::InfTareasNotasDetallado), caso.notas);
    EXPECT_EQ(c.Registro().Leer(cfg::VentanaIni), caso.ventana);
  }
  // Versions compare as texts: "10.0" comes before "9.00".
  tConfiguracion c(Fichero(), Entorno());
  // The character '1' sorts before '9', so a program at "10.0" takes this file for a newer one: no
  // migration runs and the stored version stays.
  c.Registro().Fijar(cfg::Version, "9.00");
  c.Registro().Fijar(cfg::NumEjecuciones, 1);
  Escribir_Registro(c.Registro());
  // Starts as true so that the false expected below can only come from the read.
  bool cambiada = true;
  tConfiguracion leida = Leer(cambiada, 1280, "10.0");
  EXPECT_FALSE(cambiada);
  EXPECT_EQ(leida.Registro().Leer(cfg::Version), "9.00");
}

// A configuration that has not been loaded holds mere defaults, and saving them could replace the
// user's file. The early call is therefore ignored without an exception, and no bytes reach the
// disk.
TEST_F(ConfigTest, NothingIsWrittenBeforeTheFirstRead) {
  tConfiguracion c(Fichero(), Entorno());
  c.Grabar_Config();
  EXPECT_FALSE(prueba::Leer(Fichero()).size());
  EXPECT_FALSE(c.Modificada());
}

TEST_F(ConfigTest, TheAccessPasswordIsStoredAsASaltedHash) {
  tConfiguracion c(Fichero(), Entorno());
  bool cambiada;
  c.Leer_Config(cambiada);
  std::vector<std::string> zonas;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(c.Grabar_Clave_Acceso("Clave\xC3\xB1"));  // "Claveñ", 6 bytes in Windows-1252
    c.Grabar_Config();
    const trConfig r = Del_Fichero();
    EXPECT_TRUE(r.Leer(cfg::HayClaveAcceso));
    // Takes the whole password area, bytes 35 to 85, 51 in all, so traces left outside the
    // verifier would be found too.
    const std::string zona(r.Bytes().begin() + 35, r.Bytes().begin() + 86);
    // Neither the password nor its old reversible form is in the file.
    EXPECT_EQ(zona.find("Clave"), std::string::npos);
    // The old form enciphered the Windows-1252 text, where the last letter is the single byte F1,
    // so the search has to start from that spelling and not from the UTF-8 one.
    EXPECT_EQ(zona.find(Encripta("Clave\xF1", Clave_Acceso_Programa())), std::string::npos);
    EXPECT_TRUE(Es_Verificador_Clave(zona.substr(0, kTamanioVerificadorClave)));
    EXPECT_EQ(c.Leer_Clave_Acceso(), zona.substr(0, kTamanioVerificadorClave));
    zonas.push_back(zona);
  }
  // A fresh salt each time: the same password gives other bytes.
  EXPECT_NE(zonas[0], zonas[1]);
  const std::string guardada = c.Leer_Clave_Acceso();
  EXPECT_TRUE(Palabra_Acceso_Correcta("Clave\xC3\xB1", guardada, Clave_Acceso_Programa()));
  // Differs from the stored password only in the case of its first letter, and must be refused.
  EXPECT_FALSE(Palabra_Acceso_Correcta("clave\xC3\xB1", guardada, Clave_Acceso_Programa()));
  // Read back from the file, the verifier is kept as it is.
  tConfiguracion leida = Leer(cambiada);
  EXPECT_EQ(leida.Leer_Clave_Acceso(), guardada);
  // A verifier cannot be turned back into the password, so an object that has just loaded the file
  // has no session password until one is typed or set.
  EXPECT_FALSE(leida.Palabra_Acceso_Sesion());
  // Refused passwords change nothing.
  EXPECT_FALSE(c.Grabar_Clave_Acceso(""));
  EXPECT_FALSE(c.Grabar_Clave_Acceso(std::string(16, 'x')));
  EXPECT_EQ(c.Leer_Clave_Acceso(), guardada);
  // The run's password: what the prompt accepted, for work keyed with it.
  EXPECT_EQ(c.Clave_Acceso_Actual(), guardada);
  EXPECT_EQ(c.Palabra_Acceso_Sesion(), std::optional<std::string>("Clave\xF1"));
  // Stands in for the prompt. A returned text is an accepted password and becomes the session's;
  // an empty optional means that the user gave none.
  c.Entorno().Pedir_Palabra_Acceso = [](const std::string&, const std::string&, const std::string&) {
    return std::optional<std::string>("otra");
  };
  EXPECT_TRUE(c.Pedir_Clave_Acceso_Inicio("T", guardada, true));
  EXPECT_EQ(c.Palabra_Acceso_Sesion(), std::optional<std::string>("otra"));
  c.Entorno().Pedir_Palabra_Acceso = [](const std::string&, const std::string&, const std::string&) {
    return std::optional<std::string>();
  };
  // With true as the last argument, a prompt without an answer refuses the start. With false the
  // same prompt lets it go on, but the session password is gone, so work keyed with it has none to
  // use.
  EXPECT_FALSE(c.Pedir_Clave_Acceso_Inicio("T", guardada, true));
  EXPECT_TRUE(c.Pedir_Clave_Acceso_Inicio("T", guardada, false));
  EXPECT_FALSE(c.Palabra_Acceso_Sesion());
  ASSERT_TRUE(c.Grabar_Clave_Acceso("nueva"));
  EXPECT_EQ(c.Palabra_Acceso_Sesion(), std::optional<std::string>("nueva"));
  // Clearing the flag is enough: the current password then reads as empty and the session one
  // disappears, even though "nueva" was set just before.
  c.Registro().Fijar(cfg::HayClaveAcceso, false);
  c.Grabar_Config();
  EXPECT_EQ(c.Clave_Acceso_Actual(), "");
  EXPECT_FALSE(c.Palabra_Acceso_Sesion());
}

TEST_F(ConfigTest, AnOldScrambledPasswordIsAcceptedOnceAndReplaced) {
  // The form older versions stored: the password enciphered with the
  // access-password key at 42 + PosClaveAcceso, under a scrambled cover.
  tConfiguracion vieja(Fichero(), Entorno());
  trConfig& r = vieja.Registro();
  r.Fijar(cfg::Version, "6.70");
  r.Fijar(cfg::NumEjecuciones, 3);
  const std::string antigua = Encripta("Vieja1", Clave_Acceso_Programa());
  const std::string cubierta = Encripta(std::string(50, '*'), Clave_Acceso_Programa());
  // The order of these writes matters. The cover fills bytes 36 to 85, which include
  // PosClaveAcceso at 42 and LonClaveAcceso at 43, so it must go in first or it would wipe both.
  // With a position of 7 the password starts at 42 + 7 = 49, where the last copy puts it.
  r.Bytes()[35] = 50;
  std::copy(cubierta.begin(), cubierta.end(), r.Bytes().begin() + 36);
  r.Fijar(cfg::PosClaveAcceso, 7);
  r.Fijar(cfg::LonClaveAcceso, static_cast<uint8_t>(antigua.size()));
  std::copy(antigua.begin(), antigua.end(), r.Bytes().begin() + 49);
  r.Fijar(cfg::HayClaveAcceso, true);
  Escribir_Registro(r);

  bool cambiada;
  tConfiguracion c = Leer(cambiada);
  const std::string guardada = c.Leer_Clave_Acceso();
  ASSERT_TRUE(Es_Verificador_Clave(guardada));
  // The read has deciphered the old password and hashed it in memory, so the user's password goes
  // on working while the stored form changes.
  EXPECT_TRUE(Palabra_Acceso_Correcta("Vieja1", guardada, Clave_Acceso_Programa()));
  EXPECT_FALSE(Palabra_Acceso_Correcta("vieja1", guardada, Clave_Acceso_Programa()));
  // Until the next write the file still holds the old form; then the hash.
  EXPECT_NE(prueba::Leer(Fichero()).find(antigua), std::string::npos);
  c.Grabar_Config();
  const std::string fichero = prueba::Leer(Fichero());
  EXPECT_EQ(fichero.find(antigua), std::string::npos);
  EXPECT_EQ(fichero.substr(35, kTamanioVerificadorClave), guardada);
  // Loads the converted file once more. A second conversion would use a new salt and change the
  // bytes, so equality proves that the verifier was recognised and left alone.
  tConfiguracion otra = Leer(cambiada);
  EXPECT_EQ(otra.Leer_Clave_Acceso(), guardada);
}

TEST_F(ConfigTest, ResetsKeepWhatTheyPromise) {
  tConfiguracion c(Fichero(), Entorno());
  // A reference into the configuration, so the checks through r see what each reset did to the
  // live record. No file is read or written in this test.
  trConfig& r = c.Registro();
  ASSERT_TRUE(c.Grabar_Clave_Acceso("abc"));
  r.Fijar(cfg::NumEjecuciones, 9);
  r.Fijar(cfg::ClaveOpciones, true);
  r.Fijar(cfg::FechaUltBackup, 45000.0);
  r.Fijar(cfg::DiasBackup, 50);
  const std::string clave = c.Leer_Clave_Acceso();
  // Everything goes back to defaults except the password, the run count, the password switches and
  // the last backup date; DiasBackup is the witness that the reset really happened.
  c.Config_Por_Defecto_Conservando();
  EXPECT_EQ(c.Leer_Clave_Acceso(), clave);
  EXPECT_EQ(r.Leer(cfg::NumEjecuciones), 9);
  EXPECT_TRUE(r.Leer(cfg::ClaveOpciones));
  EXPECT_DOUBLE_EQ(r.Leer(cfg::FechaUltBackup), 45000.0);
  EXPECT_EQ(r.Leer(cfg::DiasBackup), 10);

  const trFuente rara{"Courier", 20, kCursiva, 0x123456, 1};
  r.Fijar(cfg::FuenteGrids, rara);
  r.Fijar(cfg::ColorGrids, 0x010203);
  // The argument picks what is reset: 2 restores the colours and leaves the fonts, 1 does the
  // opposite. The colour is changed again before the second call, since the first one has already
  // restored it.
  c.Fuentes_Colores_Por_Defecto(2);
  EXPECT_EQ(r.Leer(cfg::FuenteGrids), rara);
  EXPECT_EQ(r.Leer(cfg::ColorGrids), 0xFFFFFFu);
  r.Fijar(cfg::ColorGrids, 0x010203);
  c.Fuentes_Colores_Por_Defecto(1);
  EXPECT_EQ(r.Leer(cfg::FuenteGrids).Nombre, "Arial");
  EXPECT_EQ(r.Leer(cfg::ColorGrids), 0x010203u);
}

TEST_F(ConfigTest, DamagedFieldsOfAFileTakeTheirDefaults) {
  tConfiguracion escritor(Fichero(), Entorno());
  // A copy this time, so the damage below stays out of the writer's own record.
  trConfig r = escritor.Registro();
  r.Fijar(cfg::Version, "6.70");
  // Valid texts go in first; afterwards only the length byte of this one is spoiled. DirPdf stays
  // intact to show that the repair works field by field and does not reset the whole record.
  r.Fijar(cfg::PoblacionDef, "Lugo");
  r.Fijar(cfg::DirPdf, "/tmp/pdf");
  r.Bytes()[cfg::PoblacionDef.offset] = 200;   // beyond its 40 characters
  r.Bytes()[cfg::ServidorIP.offset] = 16;      // beyond its 15
  r.Bytes()[cfg::FuenteGrids.offset] = 51;     // a name beyond 50
  // The column count sits one byte into the column list. A count of 41 is already refused, and so
  // is 300 in the list nested inside a window's record; both lists come back empty.
  Poner_U16(r.Bytes().data() + cfg::EventosImgColumnas.offset + 1, 41);
  Poner_U16(r.Bytes().data() + Columnas_Historial_Lista(cfg::VentanaClientes).offset + 1, 300);
  r.Fijar(cfg::HayClaveAcceso, true);
  // A position of 30 with a length of 4 is not accepted as a stored password: the read clears
  // HayClaveAcceso, and the password then reads as empty.
  r.Fijar(cfg::PosClaveAcceso, 30);
  r.Fijar(cfg::LonClaveAcceso, 4);
  Escribir_Registro(r);

  bool cambiada;
  tConfiguracion c = Leer(cambiada);
  const trConfig& leido = c.Registro();
  EXPECT_EQ(leido.Leer(cfg::PoblacionDef), "");
  EXPECT_EQ(leido.Leer(cfg::ServidorIP), "");
  EXPECT_EQ(leido.Leer(cfg::DirPdf), "/tmp/pdf");
  EXPECT_EQ(leido.Leer(cfg::FuenteGrids), (trFuente{"Arial", 9, 0, kColorNegro, 1}));
  EXPECT_EQ(leido.Leer(cfg::EventosImgColumnas), trColumnasGrid{});
  EXPECT_EQ(leido.Leer(Columnas_Historial_Lista(cfg::VentanaClientes)), trColumnasGrid{});
  EXPECT_FALSE(leido.Leer(cfg::HayClaveAcceso));
  EXPECT_EQ(c.Leer_Clave_Acceso(), "");
  // Texts never read past their field even when asked in memory.
  trConfig suelto;
  // No file is read here, so no repair has run and the reader itself must limit the length: the
  // field is 31 bytes, one for the length and 30 for text, and 255 is cut to 30.
  suelto.Bytes()[cfg::ProvinciaDef.offset] = 255;
  EXPECT_EQ(suelto.Leer(cfg::ProvinciaDef).size(), 30u);
}

TEST_F(ConfigTest, WindowPositionsCountAsStoredWithFlagAndSize) {
  trConfig r;
  EXPECT_FALSE(Posicion_Guardada(r.Leer(cfg::PosEditarTarea)));
  // The flag is passed as false on purpose: storing a position sets it, so it reads back as true.
  // It lies at byte 17, after the one-byte first value and four 4-byte numbers.
  r.Fijar(cfg::PosEditarTarea, trPosVentana{2, 10, 20, 300, 200, false});
  const trPosVentana p = r.Leer(cfg::PosEditarTarea);
  EXPECT_EQ(p, (trPosVentana{2, 10, 20, 300, 200, true}));
  EXPECT_EQ(r.Bytes()[cfg::PosEditarTarea.offset + 17], 1);
  EXPECT_TRUE(Posicion_Guardada(p));
  // The flag alone is not enough: with a width of 0 the position does not count as stored.
  r.Fijar(cfg::PosEditarTarea, trPosVentana{0, 10, 20, 0, 200, false});
  EXPECT_FALSE(Posicion_Guardada(r.Leer(cfg::PosEditarTarea)));
  // A list window's parts lie where the list record puts them.
  r.Fijar(Pos_Lista(cfg::VentanaEquipos), trPosVentana{0, 1, 2, 3, 4, true});
  // The position starts 5 bytes into the list record at 24061. Skipping its first byte and two
  // 4-byte numbers, 1 + 4 + 4 = 9, reaches the third number, which is 3.
  EXPECT_EQ(Leer_I32(r.Bytes().data() + 24061 + 5 + 9), 3);
}

}  // namespace
}  // namespace nrv
