/*
 * Fills the empty slots of the main window's service record with lambdas that open dialogs and
 * tools. The lambdas keep references to the data module and the configuration and a pointer to the
 * main window, so those must live as long as the record is used. The options dialog and the change
 * of data folder get service records of their own, built on each call, through which they reach
 * the tables. The helpers at the top read and write the parameter record and list the countries
 * for the options dialog.
 */
#include "app/shell/ventanas_comandos.h"

#include "app/shell/ventana_bd_aux.h"
#include "app/shell/ventanas_copia.h"
#include "data/datos_empaquetados.h"

#include <QCoreApplication>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrinter>
#include <memory>

#include "app/shell/acerca_de.h"
#include "app/shell/form_opciones.h"
#include "app/shell/herramientas_escritorio.h"
#include "data/cambio_carpeta.h"
#include "data/derechos_usuario.h"
#include "data/estructura_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/palabra_acceso.h"
#include "data/textos_logicos.h"
#include "foundation/core/claves.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/spell_review.h"
#include "gridhelpers/calculadora.h"

namespace nrv {

namespace {

// A closed parameter table gives the default values of tParametrosOT. Refresh comes before the
// reads so that they see what the table holds now and not an older copy of the record.
tParametrosOT Leer_Parametros_OT(TFormModuloDatos& datos) {
  tParametrosOT ot;
  korvex::components::TKORVEXTable& param = *datos.TblParam;
  if (!param.Active()) return ot;
  param.Refresh();
  ot.InfoEmpresa = param.FieldByName("mInfoEmpresaOT").AsString();
  ot.Logo = param.FieldByName("mLogoOT").AsString();
  ot.Cabecera = param.FieldByName("mCabeceraOT").AsString();
  ot.Pie = param.FieldByName("mPieOT").AsString();
  ot.UltNumOT = param.FieldByName("sUltNumOT").AsString();
  ot.NumOTAuto = param.FieldByName("fNumOTAuto").AsBoolean();
  ot.NumOTAutoPropio = param.FieldByName("fNumOTAutoPropio").AsBoolean();
  return ot;
}

// Returns true only when Grabar_Param reports success; a closed table or an exception on the way
// gives false, and no exception from the writing reaches the dialog.
bool Grabar_Parametros_OT(TFormModuloDatos& datos, const tParametrosOT& ot, bool numeroCambiado) {
  korvex::components::TKORVEXTable& param = *datos.TblParam;
  if (!param.Active()) return false;
  bool grabado = false;
  try {
    param.Edit();
    param.FieldByName("fNumOTAuto").SetAsBoolean(ot.NumOTAuto);
    param.FieldByName("fNumOTAutoPropio").SetAsBoolean(ot.NumOTAutoPropio);
    // Written only when the user changed it, so that otherwise the number in the table stands,
    // even if it has moved on since the dialog read it.
    if (numeroCambiado) param.FieldByName("sUltNumOT").SetAsString(ot.UltNumOT);
    param.FieldByName("mInfoEmpresaOT").SetAsString(ot.InfoEmpresa);
    param.FieldByName("mLogoOT").SetAsString(ot.Logo);
    param.FieldByName("mCabeceraOT").SetAsString(ot.Cabecera);
    param.FieldByName("mPieOT").SetAsString(ot.Pie);
    grabado = datos.Grabar_Param();
  } catch (const std::exception&) {
    grabado = false;
  }
  // An edit still pending (every attempt refused) is cancelled.
  try {
    // Tested by state because a record already written has no edit to cancel. An error here is
    // swallowed and the result decided above stands.
    if (param.State() == platform::dataset::dsEdit) param.Cancel();
  } catch (const std::exception&) {
  }
  return grabado;
}

// Returns pairs of record id and name in table order. A closed table is opened for the walk and
// closed after it; one already open stays open with its cursor moved to the end. An exception ends
// the walk, and the pairs read up to then are returned.
std::vector<std::pair<int, std::string>> Paises(TFormModuloDatos& datos) {
  std::vector<std::pair<int, std::string>> paises;
  korvex::components::TKORVEXTable& tabla = *datos.TblPaises;
  const bool abierta = tabla.Active();
  try {
    if (!abierta) tabla.Open();
    for (tabla.First(); !tabla.Eof(); tabla.Next())
      paises.emplace_back(static_cast<int>(tabla.FieldByName("IdRegistro").AsInteger()), tabla.FieldByName("Pais").AsString());
    if (!abierta) tabla.Close();
  } catch (const std::exception&) {
    // Without the countries the list stays empty.
  }
  return paises;
}

}  // namespace

void Completar_Servicios_Comandos(tServiciosPrincipal& s, TFormModuloDatos& datos, tConfiguracion& configuracion,
                                  QWidget* principal) {
  // Copied to a local so that the lambdas hold the value and not a reference to `s`.
  const bool multiusuario = s.Multiusuario;
  if (!s.Acerca_De) {
    s.Acerca_De = [principal, multiusuario] { Mostrar_Acerca_De(Nombre_Programa_Edicion(multiusuario), principal); };
  }
  if (!s.Aviso_Datos_Inseguros) {
    s.Aviso_Datos_Inseguros = [principal, &configuracion] {
      return Mostrar_Aviso_Datos_Inseguros(configuracion, Titulo_Base(), principal);
    };
  }
  if (!s.Editor_Textos) s.Editor_Textos = [] { return Iniciar_Editor_Textos(); };
  if (!s.Cerrar_Editores_Textos) s.Cerrar_Editores_Textos = [] { Cerrar_Editores_Textos(); };
  if (!s.Opciones_Ortografia) s.Opciones_Ortografia = [principal] { Opciones_Ortografia(principal); };
  if (!s.Configurar_Impresora) {
    s.Configurar_Impresora = [principal] {
      QPrinter impresora;
      QPageSetupDialog dialogo(&impresora, principal);
      dialogo.exec();
    };
  }
  if (!s.Calculadora) {
    // State kept between calls of the calculator. It sits behind a shared pointer because the
    // button is given the addresses of Posicion and Recordar, which must not move. Boton turns
    // null by itself if the main window deletes the button, and the next call then makes another.
    struct tCalculadoraPrincipal {
      QPointer<tBotonCalculadora> Boton;
      tRect Posicion{};
      bool Recordar = true;
    };
    auto estado = std::make_shared<tCalculadoraPrincipal>();
    s.Calculadora = [estado, principal, &configuracion] {
      // The saved position and the remember setting are read only when the button is made; later
      // calls go on with the values in memory.
      if (!estado->Boton) {
        const trPosVentana guardada = configuracion.Registro().Leer(cfg::PosCalculadora);
        estado->Posicion = {guardada.Left, guardada.Top, guardada.Width, guardada.Height};
        estado->Recordar = configuracion.Registro().Leer(cfg::PosicionVentanas);
        estado->Boton = new tBotonCalculadora(principal);
        estado->Boton->hide();
        estado->Boton->Posicion = &estado->Posicion;
        estado->Boton->Recordar_Posicion = &estado->Recordar;
      }
      // Noted before the click, which may create the window. It makes the finished handler be
      // connected once per window; without it each further call would add another handler.
      const bool nueva = !estado->Boton->Ventana();
      // The button stays hidden and serves only to open the window: click() works on a hidden
      // button as long as it is enabled.
      estado->Boton->click();
      if (TFmCalculadora* ventana = estado->Boton->Ventana()) {
        if (nueva) {
          // Where the user leaves it goes back into the configuration's record.
          QObject::connect(ventana, &QDialog::finished, ventana, [estado, &configuracion] {
            // The stored record is read first and then changed, so that fields not set here keep
            // their values.
            trPosVentana p = configuracion.Registro().Leer(cfg::PosCalculadora);
            p.Left = estado->Posicion.Left;
            p.Top = estado->Posicion.Top;
            p.Width = estado->Posicion.Width;
            p.Height = estado->Posicion.Height;
            p.Estado = 0;
            p.Guardado = true;
            configuracion.Registro().Fijar(cfg::PosCalculadora, p);
          });
        }
        ventana->setWindowTitle(QString("Calculadora de %1").arg(QString::fromStdString(Titulo_Base())));
        ventana->show();
        ventana->raise();
      }
    };
  }
  if (!s.Hacer_Copia_Seguridad) {
    s.Hacer_Copia_Seguridad = [&configuracion, &datos, principal] {
      Hacer_Copia_Seguridad(configuracion, datos, principal);
    };
  }
  if (!s.Restaurar_Copia_Seguridad) {
    s.Restaurar_Copia_Seguridad = [&configuracion, &datos, principal] {
      return Restaurar_Copia_Seguridad(configuracion, datos, principal);
    };
  }
  if (!s.Compactar_Datos) {
    s.Compactar_Datos = [&datos, principal] { Reindexar_Datos(tModoReindexar::Compactar, datos, principal, true); };
  }
  if (!s.Reparar_Datos) {
    s.Reparar_Datos = [&datos, principal] { Reindexar_Datos(tModoReindexar::Reparar, datos, principal, true); };
  }
  // The multi-user edition leaves this slot empty, so whoever calls it must test it first.
  if (!s.Empaqueta_Datos && !s.Multiusuario) {
    s.Empaqueta_Datos = [&configuracion, &datos](const std::string& carpeta) {
      tServiciosPak pak = Servicios_Pak();
      // Servicios_Pak leaves this slot unset because it does not know the data module; closing the
      // session is added here.
      pak.Cerrar_Sesion = [&datos] { datos.SesionBds->Close(); };
      return Empaqueta_Datos(configuracion, carpeta, pak);
    };
  }
  if (!s.Mostrar_Bd_Aux) {
    s.Mostrar_Bd_Aux = [&datos, principal](const std::string& tabla) {
      // A name other than the first two ends at the user groups table, so a further table needs
      // its own branch here.
      korvex::components::TKORVEXTable* t = tabla == "BdPaises"           ? datos.TblPaises
                                            : tabla == "BdHistorialGrupos" ? datos.TblHistorialGrupos
                                                                           : datos.TblGruposUsuarios;
      Mostrar_Bd_Aux(*t, datos, principal);
    };
  }
  if (!s.Refrescar_Usuarios_Red) s.Refrescar_Usuarios_Red = [&datos] { datos.Refrescar_Usuarios_Red(); };
  if (!s.Cambiar_Directorio_Datos) {
    s.Cambiar_Directorio_Datos = [&datos, &configuracion, principal](const std::string& carpeta) {
      tServiciosPak pak = Servicios_Pak();
      pak.Cerrar_Sesion = [&datos] { datos.SesionBds->Close(); };
      // These are only the steps; Cambiar_Carpeta_Datos decides which run and in what order. The
      // copies of `pak` held by two of them share one progress window, because its pointer is
      // shared inside Servicios_Pak.
      tServiciosCambioCarpeta c;
      c.Cerrar_Tablas = [&datos] { datos.Cerrar_Bases_Datos_Permanentes(); };
      c.Procesar_Mensajes = [] { QCoreApplication::processEvents(); };
      c.Empaquetar = [&configuracion, pak](const std::string& f) { return Empaqueta_Datos(configuracion, f, pak); };
      c.Desempaquetar = [&configuracion, pak](const std::string& f) {
        return Comprobar_Datos_Encriptados(configuracion, f, false, pak);
      };
      c.Actualizar_Estructura = [&datos, &configuracion, principal](const std::string& f) {
        // The backup dialog is passed in as a step for the structure change to call.
        Cambiar_Estructura_Bds(f, true, true, [&] { Hacer_Copia_Seguridad(configuracion, datos, principal); });
      };
      c.Conectar = [&datos] { datos.Conectar_Base_Datos(); };
      c.Abrir_Tablas = [&datos] { return datos.Abrir_Bases_Datos_Permanentes(); };
      return Cambiar_Carpeta_Datos(configuracion, carpeta, c);
    };
  }
  if (!s.Mostrar_Opciones) {
    s.Mostrar_Opciones = [principal, multiusuario, &datos, &configuracion] {
      tServiciosOpciones o;
      o.Multiusuario = multiusuario;
      // Multi-user edition: only an administrator (right 0) edits the work orders.
      o.GrupoOT = !multiusuario || datos.Usuario_Tiene_Derecho(UsuarioRed, drAdmin);
      o.Leer_Parametros_OT = [&datos] { return Leer_Parametros_OT(datos); };
      o.Grabar_Parametros_OT = [&datos](const tParametrosOT& ot, bool cambiado) {
        return Grabar_Parametros_OT(datos, ot, cambiado);
      };
      o.Paises = [&datos] { return Paises(datos); };
      o.Textos_Campos_Logicos = [&datos] { Fijar_Textos_Logicos(datos); };
      o.Comprobar_Clave = [&configuracion](const std::string& titulo) {
        // The current password is read when the check runs, not when the dialog is built, so one
        // changed in between counts.
        return Comprobar_Palabra_Acceso(titulo, configuracion.Clave_Acceso_Actual(), Clave_Acceso_Programa(),
                                        kIntentosPalabraAcceso, 0);
      };
      // A cancelled dialog gives nullopt, which keeps it apart from an accepted empty password.
      o.Nueva_Clave = [principal]() -> std::optional<std::string> {
        TFormPalabraAcceso dialogo(principal);
        if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
        return dialogo.Presentador().Password().toStdString();
      };
      TFormOpciones dialogo(configuracion, o, Titulo_Base(), principal);
      return dialogo.exec() == QDialog::Accepted;
    };
  }
}

}  // namespace nrv
