/*
 * Reads and writes typed fields inside one fixed byte record and repairs a record with damaged
 * contents. A field handle carries an offset, and its type selects the Leer or Fijar overload that
 * converts between the bytes and a value. A table describes the fields by name, offset, width and
 * kind, so that code can walk the record without naming each one. Reparar_Config does this and
 * copies damaged parts from a record of defaults.
 */
#include "data/registro_config.h"

#include <algorithm>

#include "foundation/core/bytes_le.h"
#include "foundation/core/verificador_clave.h"
#include "platform/os/codepage.h"

namespace nrv {

namespace {

// The handle's type selects the overload, so a table entry takes its kind and width from the same
// handle that Leer and Fijar use, and nobody has to keep them in step by hand.
constexpr tDescripcionCampo Describir(const char* n, cBool c) { return {n, c.offset, 1, tTipoCampo::Bool}; }
constexpr tDescripcionCampo Describir(const char* n, cU8 c) { return {n, c.offset, 1, tTipoCampo::U8}; }
constexpr tDescripcionCampo Describir(const char* n, cU16 c) { return {n, c.offset, 2, tTipoCampo::U16}; }
constexpr tDescripcionCampo Describir(const char* n, cI32 c) { return {n, c.offset, 4, tTipoCampo::I32}; }
constexpr tDescripcionCampo Describir(const char* n, cF64 c) { return {n, c.offset, 8, tTipoCampo::F64}; }
constexpr tDescripcionCampo Describir(const char* n, cColor c) { return {n, c.offset, 4, tTipoCampo::Color}; }
// A text is stored as a length byte followed by capacidad bytes, so a capacity of 40 takes 41.
// Reparar_Config relies on this when it takes ancho - 1 as the longest valid length.
constexpr tDescripcionCampo Describir(const char* n, cTexto c) {
  return {n, c.offset, c.capacidad + 1u, tTipoCampo::Texto};
}
// A block is described by its width alone, so the loop in Reparar_Config has nothing to test in
// it.
constexpr tDescripcionCampo Describir(const char* n, cBloque c) { return {n, c.offset, c.ancho, tTipoCampo::Bloque}; }
constexpr tDescripcionCampo Describir(const char* n, cFuente c) {
  return {n, c.offset, kTamanioRegistroFuente, tTipoCampo::Fuente};
}
constexpr tDescripcionCampo Describir(const char* n, cPosVentana c) {
  return {n, c.offset, kTamanioPosVentana, tTipoCampo::PosVentana};
}
constexpr tDescripcionCampo Describir(const char* n, cColumnas c) {
  return {n, c.offset, kTamanioColumnasGrid, tTipoCampo::Columnas};
}
// A list window is a single entry although it contains a column set, which
// Columnas_Historial_Lista has to locate inside it.
constexpr tDescripcionCampo Describir(const char* n, cVentanaLista c) {
  return {n, c.offset, kTamanioVentanaLista, tTipoCampo::VentanaLista};
}

// One name yields both the text in the table and the handle in cfg, so the two cannot differ; a
// name that cfg lacks does not compile.
#define CAMPO(nombre) Describir(#nombre, cfg::nombre)

// The fields of the record, without the blocks that group some of them
// (Conexion, ParamPlannerDiario, ParamPlannerMensual, RegistroOpcionesHojaCalc).
constexpr tDescripcionCampo kCampos[] = {
    CAMPO(Version), CAMPO(DatosEncriptados), CAMPO(ClaveAlArrancar), CAMPO(ClaveAlRestaurar), CAMPO(ClaveOpciones),
    CAMPO(ClaveSeguridad), CAMPO(NumEjecuciones), CAMPO(HayClaveAcceso), CAMPO(ZonaClaveAcceso), CAMPO(PosClaveAcceso),
    CAMPO(LonClaveAcceso),
    CAMPO(FechaUltBackup), CAMPO(FechaUltConexion), CAMPO(InicioProg), CAMPO(PosicionVentanas), CAMPO(ParamVentanas),
    CAMPO(Botonera), CAMPO(NombresBotones), CAMPO(BarraEstado), CAMPO(GridsBold), CAMPO(MaximizarMemos),
    CAMPO(NombreFichBackup), CAMPO(VerRegBorrar), CAMPO(AvisarDatosInseguros), CAMPO(ShowHint), CAMPO(AvisarBackup),
    CAMPO(BarraTareas), CAMPO(IconizarInicio), CAMPO(SemanasEnFechas), CAMPO(VerTabsInfo), CAMPO(DiasBackup),
    CAMPO(PosBotonera), CAMPO(TareasGuardado), CAMPO(TareasPaginaInfo), CAMPO(TareasAltoInfo),
    CAMPO(TareasColumnasHistorial), CAMPO(InfTareasTipo), CAMPO(InfTareasAnchuraPag), CAMPO(InfTareasPeriodo),
    CAMPO(InfTareasOrden), CAMPO(InfTareasPagina), CAMPO(InfTareasPeriodoOT), CAMPO(InfTareasNotasDetallado),
    CAMPO(WrapToolBars), CAMPO(DirDatos), CAMPO(ConfirmarBorrar), CAMPO(PosVerTablaHtml), CAMPO(ExportarHtml),
    CAMPO(FuenteImp), CAMPO(HistorialGuardado), CAMPO(HistorialPaginaInfo), CAMPO(HistorialAltoInfo),
    CAMPO(PosHistorial), CAMPO(DirExportacion), CAMPO(ServidorHost), CAMPO(ServidorIP), CAMPO(ServidorPuerto),
    CAMPO(ServidorUsuario), CAMPO(ServidorClave), CAMPO(ServidorCompresion), CAMPO(PosCalculadora), CAMPO(DirIconos),
    CAMPO(EventosImgGuardado), CAMPO(EventosImgColumnas), CAMPO(PosEventosImg), CAMPO(PosEditorRtf),
    CAMPO(DirImagenes), CAMPO(PosEditarTarea), CAMPO(PosEditarHistorial), CAMPO(TextoCabInformes),
    CAMPO(TextoUsrCabInformes), CAMPO(TextoPieInformes), CAMPO(TextoUsrPieInformes), CAMPO(DirFicherosHistorial),
    CAMPO(PosVerMemo), CAMPO(ColorTextoResaltado), CAMPO(ColorGrids), CAMPO(ColorEspecialGrids),
    CAMPO(ColorControlesInfo), CAMPO(ColorCamposConFoco), CAMPO(PosIconoOle), CAMPO(FuenteForms), CAMPO(FuenteGrids),
    CAMPO(FuenteEdicion), CAMPO(FuenteInfo), CAMPO(FuenteMemoImp), CAMPO(DirBackup), CAMPO(PosBdAux),
    CAMPO(BdAuxColumnas), CAMPO(PoblacionDef), CAMPO(ProvinciaDef), CAMPO(PaisDef), CAMPO(PosCodPostal),
    CAMPO(FuenteEdicionMemo), CAMPO(PosPrincipal), CAMPO(VentanaProyectos), CAMPO(VentanaClientes),
    CAMPO(VentanaEquipos), CAMPO(VentanaTrabajos), CAMPO(PosEditarProyecto), CAMPO(PosEditarCliente),
    CAMPO(PosEditarEquipo), CAMPO(PosEditarTrabajo), CAMPO(VentanaIni), CAMPO(PaginaActiva), CAMPO(VerBarraFiltros),
    CAMPO(NumOrdenEquipos), CAMPO(HoraIniTrabajo), CAMPO(HoraFinTrabajo), CAMPO(MinutosTareaDef),
    CAMPO(OpcionesDocRtf), CAMPO(OpcionesVerImagenes), CAMPO(OpcionesImprimirImagen), CAMPO(OpcionesBotoneraDia),
    CAMPO(HoraIniAplicada), CAMPO(HoraFinAplicada), CAMPO(PlannerDiarioPrimeraHora), CAMPO(PlannerDiarioFilaSuperior),
    CAMPO(PlannerDiarioAjustarAncho), CAMPO(PlannerDiarioAjustarAlto), CAMPO(PlannerDiarioAnchoPosicion),
    CAMPO(PlannerDiarioVerOcupacion), CAMPO(OcupacionAplicada), CAMPO(OpcionesBotoneraMes),
    CAMPO(CambiarVentanaInfo), CAMPO(DisplayUnitPlannerDiario), CAMPO(RefrescarTareasRed),
    CAMPO(NumSegRefrescoTareas), CAMPO(OcupacionPlanner), CAMPO(ColorPrioridadPlannerItem), CAMPO(EquiposMiembros),
    CAMPO(EditarEquipoMiembros), CAMPO(TabsMultiLinea), CAMPO(EstiloListaLookup), CAMPO(FiltradoIncremental),
    CAMPO(DibujarGradiente), CAMPO(DirPdf), CAMPO(EstadisticasGuardado), CAMPO(EstadisticasPaginaInfo),
    CAMPO(EstadisticasAltoInfo), CAMPO(EstadisticasRegistros), CAMPO(FiltrosGuardados), CAMPO(FiltroProyecto),
    CAMPO(FiltroCliente), CAMPO(FiltroGrupo), CAMPO(FiltroEquipo), CAMPO(FiltroTipoTarea), CAMPO(FiltroEvento),
    CAMPO(FiltroPrioridad), CAMPO(FiltroOTImprimida), CAMPO(FiltroFechaIni), CAMPO(FiltroFechaFin), CAMPO(PosHojaCalc),
    CAMPO(OpcionesHojaCalc), CAMPO(DirHojaCalc), CAMPO(FacturacionGuardado), CAMPO(FacturacionPaginaInfo),
    CAMPO(FacturacionAltoInfo), CAMPO(FacturacionRegistros), CAMPO(ImporteHoraFacturada),
};

#undef CAMPO

// Placement of the access password inside its area: the stored form starts
// PosClaveAcceso bytes after offset 42 and ends before offset 86.
constexpr uint32_t kBaseClaveAcceso = 42;
// The end is exclusive: the last byte the stored form may use is 85.
constexpr uint32_t kFinZonaClave = 86;

// Both records have the same layout, so one offset serves source and target. The range is not
// checked here and has to come from the table or a handle.
void Copiar_Campo(trConfig& a, const trConfig& de, uint32_t offset, uint32_t ancho) {
  std::copy_n(de.Bytes().begin() + offset, ancho, a.Bytes().begin() + offset);
}

// The column count is a 16-bit number after the set's first byte, hence offset + 1. A count equal
// to kMaxColumnasGrid is still valid.
bool Columnas_Danadas(const trConfig& r, uint32_t offset) {
  return Leer_U16(r.Bytes().data() + offset + 1) > kMaxColumnasGrid;
}

}  // namespace

// The flag alone is not enough: a record may carry it with a zero or negative size, which gives no
// window that could be shown.
bool Posicion_Guardada(const trPosVentana& p) { return p.Guardado && p.Width > 0 && p.Height > 0; }

// The accessors do not compare the handle's offset with the size of the record, so a new handle
// must describe a field that lies wholly inside it.
uint16_t trConfig::Leer(cU16 c) const { return Leer_U16(bytes_.data() + c.offset); }
void trConfig::Fijar(cU16 c, uint16_t v) { Poner_U16(bytes_.data() + c.offset, v); }
int32_t trConfig::Leer(cI32 c) const { return Leer_I32(bytes_.data() + c.offset); }
void trConfig::Fijar(cI32 c, int32_t v) { Poner_I32(bytes_.data() + c.offset, v); }
double trConfig::Leer(cF64 c) const { return Leer_F64(bytes_.data() + c.offset); }
void trConfig::Fijar(cF64 c, double v) { Poner_F64(bytes_.data() + c.offset, v); }
tColor trConfig::Leer(cColor c) const { return Leer_U32(bytes_.data() + c.offset); }
void trConfig::Fijar(cColor c, tColor v) { Poner_U32(bytes_.data() + c.offset, v); }

std::string trConfig::Leer(cTexto c) const {
  // The length byte is capped at the capacity. In a damaged field of 40 that claims 200, this
  // yields 40 characters instead of running on into the next field.
  const size_t largo = std::min<size_t>(bytes_[c.offset], c.capacidad);
  return platform::os::Cp1252ToUtf8(
      std::string_view(reinterpret_cast<const char*>(bytes_.data() + c.offset + 1), largo));
}

// Text beyond the capacity is cut. The cut comes after the conversion, when each character takes
// one byte; cutting the UTF-8 text could split a character in two.
void trConfig::Fijar(cTexto c, const std::string& texto) {
  std::string ansi = platform::os::Utf8ToCp1252(texto);
  if (ansi.size() > c.capacidad) ansi.resize(c.capacidad);
  uint8_t* p = bytes_.data() + c.offset;
  // The whole field is zeroed first so that no tail of an older text remains: "AB" written over
  // "ABCD" leaves the length 2, the two letters and zeros.
  std::fill(p, p + c.capacidad + 1, uint8_t{0});
  p[0] = static_cast<uint8_t>(ansi.size());
  std::copy(ansi.begin(), ansi.end(), p + 1);
}

trFuente trConfig::Leer(cFuente c) const {
  return Leer_Bytes_Fuente(
      std::span<const uint8_t, kTamanioRegistroFuente>(bytes_.data() + c.offset, kTamanioRegistroFuente));
}

void trConfig::Fijar(cFuente c, const trFuente& fuente) {
  Escribir_Registro_Fuente(fuente,
                           std::span<uint8_t, kTamanioRegistroFuente>(bytes_.data() + c.offset, kTamanioRegistroFuente));
}

// The 18 bytes are packed without padding: the state at 0, four 32-bit values at 1, 5, 9 and 13,
// and the flag at 17. Fijar uses the same offsets, and the two have to change together.
trPosVentana trConfig::Leer(cPosVentana c) const {
  const uint8_t* p = bytes_.data() + c.offset;
  trPosVentana r;
  r.Estado = p[0];
  r.Left = Leer_I32(p + 1);
  r.Top = Leer_I32(p + 5);
  r.Width = Leer_I32(p + 9);
  r.Height = Leer_I32(p + 13);
  // Only 1 counts as saved, so a stray value in this byte reads as not saved.
  r.Guardado = p[17] == 1;
  return r;
}

void trConfig::Fijar(cPosVentana c, const trPosVentana& v) {
  uint8_t* p = bytes_.data() + c.offset;
  p[0] = v.Estado;
  Poner_I32(p + 1, v.Left);
  Poner_I32(p + 5, v.Top);
  Poner_I32(p + 9, v.Width);
  Poner_I32(p + 13, v.Height);
  // Writing a position is what marks it as saved. v.Guardado is not consulted, so a value written
  // with false reads back with true.
  p[17] = 1;
}

trColumnasGrid trConfig::Leer(cColumnas c) const {
  return Leer_Columnas_Grid(
      std::span<const uint8_t, kTamanioColumnasGrid>(bytes_.data() + c.offset, kTamanioColumnasGrid));
}

void trConfig::Fijar(cColumnas c, const trColumnasGrid& columnas) { Escribir_Columnas_Grid(columnas, Bytes_Columnas(c)); }

std::span<const tDescripcionCampo> Campos_Config() { return kCampos; }

// Tests the lengths and counts that tell how much of a field is in use, then the placement of the
// access password. Plain numbers, flags and colours stay as they are, whatever their value. The
// result is the number of repairs, 0 for an intact record. defectos is copied without being
// tested, so it has to be intact itself.
int Reparar_Config(trConfig& r, const trConfig& defectos) {
  int reparados = 0;
  const auto reparar = [&](uint32_t offset, uint32_t ancho) {
    Copiar_Campo(r, defectos, offset, ancho);
    ++reparados;
  };
  for (const tDescripcionCampo& c : kCampos) {
    switch (c.tipo) {
      case tTipoCampo::Texto:
        // The whole field is replaced, not just its length byte, because without a valid length
        // nothing tells where the text ends.
        if (r.Bytes()[c.offset] > c.ancho - 1) reparar(c.offset, c.ancho);
        break;
      case tTipoCampo::Fuente:
        if (r.Bytes()[c.offset] > kMaxNombreFuente) reparar(c.offset, c.ancho);
        break;
      case tTipoCampo::Columnas:
        if (Columnas_Danadas(r, c.offset)) reparar(c.offset, c.ancho);
        break;
      case tTipoCampo::VentanaLista: {
        // Only the column set inside the list window is replaced, so the rest of that window's
        // settings survive a damaged count.
        const cColumnas historial = Columnas_Historial_Lista(cVentanaLista{c.offset});
        if (Columnas_Danadas(r, historial.offset)) reparar(historial.offset, kTamanioColumnasGrid);
        break;
      }
      default:
        break;
    }
  }
  const std::string_view zona(reinterpret_cast<const char*>(r.Bytes().data() + cfg::ZonaClaveAcceso.offset),
                              kTamanioVerificadorClave);
  // Position and length matter only for a form that is not a verifier, so they are left untested
  // when the area holds one. Without the flag there is no password to place.
  if (r.Leer(cfg::HayClaveAcceso) && !Es_Verificador_Clave(zona)) {
    const uint32_t posicion = r.Leer(cfg::PosClaveAcceso);
    const uint32_t largo = r.Leer(cfg::LonClaveAcceso);
    // The values are widened to 32 bits, so the sum cannot wrap. Position 18 with length 26 gives
    // 42 + 18 + 26 = 86 and passes; length 27 gives 87 and is refused.
    if (posicion < 2 || posicion > 18 || largo == 0 || kBaseClaveAcceso + posicion + largo > kFinZonaClave) {
      // Flag and area are copied in one run, which relies on the area following the one-byte flag
      // directly. Taking both from the defaults keeps the flag in agreement with the area's
      // contents. The run counts as one repair.
      Copiar_Campo(r, defectos, cfg::HayClaveAcceso.offset, 1 + cfg::ZonaClaveAcceso.ancho);
      ++reparados;
    }
  }
  return reparados;
}

// b must hold at least 306 bytes, since the last write covers 302 to 305, and the size is not
// checked. Whatever is not set below stays 0 from the initial fill.
void Opciones_DocRtf_Por_Defecto(std::span<uint8_t> b) {
  std::fill(b.begin(), b.end(), uint8_t{0});
  // Ten bars of nine bytes each take up bytes 0 to 89; the first byte of each is set, at 0, 9, 18
  // and so on up to 81.
  for (int barra = 0; barra < 10; ++barra) b[barra * 9] = 1;  // visible, designed docking
  b[280] = 1;                                                  // table grid lines
  b[286] = 1;                                                  // rulers
  Poner_I32(&b[292], 3);                                       // full page layout
  Poner_I32(&b[296], 0);                                       // zoom 100 %
  b[300] = 1;                                                  // centimetres
  // The interval is in milliseconds: 5 x 60 x 1000 = 300000.
  Poner_I32(&b[302], 300000);                                  // auto-save every 5 minutes
}

}  // namespace nrv
