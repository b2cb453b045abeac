/*
 * Carries out the export wizard: it keeps the current page, the user's choices and the place in
 * the data set, and ends by writing either a text file or an archive in the program's own format.
 * Mostrar comes first, since it opens the data set, counts its rows and fills in the defaults the
 * pages then edit; Cerrar undoes its effect on the data set. Exportar settles folder, extension
 * and overwriting with the user before any work starts. While it works, ocupado_ turns off the
 * page commands and a second export.
 */
#include "data/exportar_asistente.h"

#include <filesystem>

#include "data/config.h"
#include "data/exportar.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/core/titulo_version.h"

namespace fs = std::filesystem;

namespace nrv {

tAsistenteExportar::tAsistenteExportar(int formato, int funcion, std::string etiqueta, std::string campo,
                                       TFormModuloDatos& modulo, tConfiguracion& configuracion,
                                       tServiciosAsistente servicios)
    : tAsistenteDatos(formato, funcion, std::move(etiqueta), std::move(campo), modulo, configuracion,
                      std::move(servicios)) {}

std::string tAsistenteExportar::Titulo() const { return "Exportar datos de \"" + nombreFuncion_ + "\""; }

int tAsistenteExportar::Contexto_Ayuda() const { return formato_ == kFormatoPropio ? 24922 : 24924; }

std::string tAsistenteExportar::Texto_Info() const {
  return "Se van a exportar los " + std::to_string(registros_) +
         " registros actualmente presentes en la base de datos de \"" + nombreFuncion_ +
         "\" a un fichero en formato " + (formato_ == kFormatoPropio ? "propio del programa" : "de texto") + ".";
}

void tAsistenteExportar::Mostrar() {
  pagina_ = tPaginaExportar::Datos;
  if (dataSet_) {
    tCursorEspera espera;
    // Remembered for Cerrar, which closes a data set that was opened here but only repositions one
    // that was already open.
    estabaAbierto_ = dataSet_->Active();
    if (!estabaAbierto_) dataSet_->Open();
    // A negative count is taken as 0, because the number appears in the information text and in
    // the proposed file name.
    registros_ = std::max(0, dataSet_->RecordCount());
    marca_ = dataSet_->GetBookmark();
    modulo_.Llenar_Lista_Campos_Marcados(*dataSet_, Campos);
  }
  const trConfig& cfg = configuracion_.Registro();
  // A remembered folder that no longer exists gives way to the program's own folder.
  Carpeta = Directorio_De_Fichero(cfg.Leer(cfg::DirExportacion));
  // Must follow the counting above, since the name includes the number of records.
  Fichero = Nombre_Propuesto();
  Proteger = Proteger_Habilitado();
  Historial = Historial_Habilitado();
}

// For 12 records of "Tareas" on a computer called OFICINA, the name is the program title followed
// by "Tareas (12) PC-OFICINA", the date and the extension. The PC part is dropped when the
// computer name is empty. The services, when given, replace the real computer name and date.
std::string tAsistenteExportar::Nombre_Propuesto() const {
  const std::string ordenador = servicios_.Nombre_Ordenador ? servicios_.Nombre_Ordenador() : Nombre_Ordenador();
  const std::string fecha = Fecha_Corta_Mes(servicios_.Hoy ? servicios_.Hoy() : Date());
  std::string nombre = Titulo_Base() + " " + nombreFuncion_ + " (" + std::to_string(registros_) + ")";
  if (!ordenador.empty()) nombre += " PC-" + ordenador;
  nombre += " " + fecha;
  return nombre + (formato_ == kFormatoPropio ? kExtensionExportacion : ".txt");
}

std::vector<std::string> tAsistenteExportar::Registros() const {
  std::vector<std::string> valores;
  if (!dataSet_ || !dataSet_->Active()) return valores;
  const platform::dataset::TField* campo = dataSet_->FindField(campo_);
  const platform::dataset::TBookmark marca = dataSet_->GetBookmark();
  dataSet_->DisableControls();
  try {
    // Without the describing field each record still yields an empty string, so positions in the
    // list keep matching the rows.
    for (dataSet_->First(); !dataSet_->Eof(); dataSet_->Next()) valores.push_back(campo ? campo->AsString() : "");
    if (dataSet_->BookmarkValid(marca)) dataSet_->GotoBookmark(marca);
  } catch (...) {
    dataSet_->EnableControls();
    throw;
  }
  dataSet_->EnableControls();
  return valores;
}

// Protection needs an access password to derive the key from, and only the program's own format
// can be enciphered.
bool tAsistenteExportar::Proteger_Habilitado() const {
  return formato_ == kFormatoPropio && configuracion_.Registro().Leer(cfg::HayClaveAcceso);
}

bool tAsistenteExportar::Anterior_Habilitado() const { return !ocupado_ && pagina_ != tPaginaExportar::Datos; }

bool tAsistenteExportar::Siguiente_Habilitado() const {
  return !ocupado_ && pagina_ != tPaginaExportar::Directorio;
}

bool tAsistenteExportar::Exportar_Habilitado() const {
  return !ocupado_ && pagina_ == tPaginaExportar::Directorio && !Recortar(Carpeta).empty() && !Recortar(Fichero).empty();
}

int tAsistenteExportar::Marcados() const {
  int n = 0;
  for (const tCampoLista& c : Campos) n += c.Marcado ? 1 : 0;
  return n;
}

void tAsistenteExportar::Marcar_Todos(bool marcado) {
  for (tCampoLista& c : Campos) c.Marcado = marcado;
}

bool tAsistenteExportar::Siguiente() {
  if (!Siguiente_Habilitado()) return false;
  if (pagina_ == tPaginaExportar::Datos) {
    pagina_ = formato_ == kFormatoTexto ? tPaginaExportar::FormatoTexto : tPaginaExportar::Directorio;
    return true;
  }
  // Only the text page gets this far: the first page has returned above, and Siguiente_Habilitado
  // refuses the folder page.
  if (Marcados() == 0) {
    Servicio_Avisos().Mostrar("", "Hay que seleccionar algún campo de la base de datos", taError);
    return false;
  }
  pagina_ = tPaginaExportar::Directorio;
  return true;
}

void tAsistenteExportar::Anterior() {
  if (!Anterior_Habilitado()) return;
  // Mirrors Siguiente: the own format has no text page, so it goes from the folder straight back
  // to the records.
  if (pagina_ == tPaginaExportar::Directorio && formato_ == kFormatoTexto) {
    pagina_ = tPaginaExportar::FormatoTexto;
  } else {
    pagina_ = tPaginaExportar::Datos;
  }
}

bool tAsistenteExportar::Exportar() {
  if (!Exportar_Habilitado() || !dataSet_) return false;
  tServicioAvisos& avisos = Servicio_Avisos();
  const std::string carpeta = Recortar(Carpeta);
  const std::string fichero = Recortar(Fichero);
  std::error_code error;
  if (!fs::is_directory(carpeta, error)) {
    if (!avisos.Preguntar("", "No existe el siguiente directorio:\r" + carpeta + "\r\r¿Desea crearlo?", false,
                          taConfirmacion, baSiNo))
      return false;
    // Only the last folder of the path is created; if its parent is missing too, this fails and
    // the user is told.
    if (!fs::create_directory(carpeta, error) || error) {
      avisos.Mostrar("", "No se puede crear el siguiente directorio:\r\r" + carpeta, taError);
      return false;
    }
  }
  // The extension is compared in lower case, so "DATOS.EXP" is accepted. Text exports may use any
  // extension.
  if (formato_ == kFormatoPropio && Minusculas(fs::path(fichero).extension().string()) != kExtensionExportacion) {
    avisos.Mostrar("", std::string("La extensión de un fichero exportado en formato propio debe ser \"") +
                           kExtensionExportacion + "\"",
                   taError);
    return false;
  }
  const std::string destino = Ruta_Fichero(carpeta, fichero);
  if (fs::exists(destino, error) &&
      !avisos.Preguntar("", "El fichero siguiente ya existe:\r" + destino + "\r\r¿Desea sobreescribirlo?", false,
                        taConfirmacion, baSiNo))
    return false;
  trConfig& cfg = configuracion_.Registro();
  // Stored before the work begins, so the folder is proposed again even if this export fails.
  cfg.Fijar(cfg::DirExportacion, carpeta);
  // Procesar_Mensajes can let clicks through while the archive is being written. With this flag
  // up, a second click on export or a page change is refused until the work ends.
  ocupado_ = true;
  if (servicios_.Porcentaje) servicios_.Porcentaje(0);
  dataSet_->DisableControls();
  bool hecho = false;
  try {
    if (formato_ == kFormatoTexto) {
      hecho = Exportar_Bd_Texto(*dataSet_, destino, Separador_Elegido(OpcionSeparador, OtroSeparador),
                                Delimitador_Elegido(ConDelimitador, Delimitador), Cabecera, servicios_.Barra,
                                &Campos);
    } else {
      tExportar exportar(
          destino,
          [this](TBackupFile&, const std::string&, TPercentage p, bool&) {
            if (servicios_.Porcentaje) servicios_.Porcentaje(p);
          },
          *dataSet_, modulo_, configuracion_);
      exportar.Procesar_Mensajes = servicios_.Procesar_Mensajes;
      // Proteger and Historial are public and may be true where they do not apply, so each is
      // combined with its own rule here.
      hecho = exportar.Exportar(Proteger && Proteger_Habilitado(), Historial && Historial_Habilitado());
    }
  } catch (...) {
    // Controls and flag are restored before the error goes on, which leaves the wizard usable for
    // another try.
    dataSet_->EnableControls();
    ocupado_ = false;
    throw;
  }
  dataSet_->EnableControls();
  ocupado_ = false;
  if (hecho) {
    avisos.Mostrar("", "La base de datos de \"" + nombreFuncion_ +
                           "\" ha sido exportada satisfactoriamente al fichero siguiente:\r\r" + destino,
                   taInformacion);
  }
  return hecho;
}

void tAsistenteExportar::Cerrar() {
  if (!dataSet_) return;
  if (!estabaAbierto_) {
    dataSet_->Close();
  } else if (dataSet_->Active() && dataSet_->BookmarkValid(marca_)) {
    dataSet_->GotoBookmark(marca_);
  }
}

}  // namespace nrv
