// TFormQRepOT: the work orders ("Orden de Trabajo"), a band report
// (platform/ui/report) with one sheet per task of the filtered task browse
// query: the company's header, logo and details, the order's number, date,
// team and planned dates, the job with its notes, the order's remarks, the
// client's address and contact data with the client's remarks, and the
// boxes for the start, the end and the signatures on the page where the
// task's sheet ends.
//
// Marking as printed: a run laid out for the printer only records which
// task begins on which page (Tareas_Impresas). The dialog marks them
// (Marcar_Impresas) once the printer finished the job and the user
// confirmed the sheets came out; the preview, a failed or a cancelled job
// mark nothing.
//
// The logo is read only from the picture file the options name (mLogoOT):
// a regular file of at most kMaxBytesLogo bytes that reads as a picture;
// anything else leaves the logo box empty and the report goes on.
// Main thread only.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/report/band_report.h"

namespace platform::dataset {
class TDataSet;
}
namespace korvex::components {
class TKORVEXTable;
}

namespace nrv {

// The client of a work order, as the client list shows it.
struct tClienteOT {
  QString Nombre, Direccion, CodPoblacion, CodProvincia, Pais, Telefono, Movil, Fax, Id, Contacto, NotasOT;
};

// The work-order settings of the parameters table (BdParam).
struct tTextosOT {
  std::optional<QString> Cabecera;  // mCabeceraOT; none when null
  QString InfoEmpresa;              // mInfoEmpresaOT
  std::optional<QString> Pie;       // mPieOT; none when null
  QString Logo;                     // mLogoOT: the picture file's path
};

inline constexpr qint64 kMaxBytesLogo = 20 * 1024 * 1024;

// The picture of the logo file, or a null picture.
QImage Cargar_Logo(const QString& fichero);
// The client's address lines: each line of `direccion`, then town, province
// and country, each only when not blank (kept untrimmed).
QStringList Lineas_Direccion(const tClienteOT& cliente);

class TFormQRepOT {
 public:
  TFormQRepOT();
  TFormQRepOT(const TFormQRepOT&) = delete;
  TFormQRepOT& operator=(const TFormQRepOT&) = delete;

  platform::ui::report::TBandReport QReport;

  // The texts and logo of the parameters table.
  void Fijar_Textos(const tTextosOT& textos);
  // The display labels of the client's telephone, mobile, fax, identifier
  // and contact fields.
  void Fijar_Etiquetas_Cliente(const QStringList& etiquetas);
  // Copies every row of the data set from the first; `cliente` finds a
  // task's client by key (none: the client no longer exists).
  void Cargar_Datos(platform::dataset::TDataSet& tareas,
                    const std::function<std::optional<tClienteOT>(int32_t clave)>& cliente);
  platform::ui::report::TReportTable& Datos() { return datos_; }
  bool Logo_Visible() const { return logoVisible_; }

  // The keys of the tasks whose sheet begins on pages first..last (0-based,
  // as a printer's range) of the last run laid out for the printer.
  std::vector<int32_t> Tareas_Impresas(int primera = 0, int ultima = -1) const;
  // Marks the tasks printed (fOTImprimida) in `bdTareas`, an open table of
  // the tasks, through its normal editing; a task already marked or gone
  // is left alone. Returns how many were marked; errors propagate.
  static int Marcar_Impresas(korvex::components::TKORVEXTable& bdTareas, const std::vector<int32_t>& tareas);

 private:
  void Construir();

  platform::ui::report::TReportTable datos_;
  tTextosOT textos_;
  QImage logo_;
  bool logoVisible_ = false;
  struct tComienzo {
    int Pagina;
    int32_t Tarea;
  };
  std::vector<tComienzo> comienzos_;
  // Run state.
  std::optional<double> topeTitulo_, topeCliente_, continuacionCliente_;
  bool clienteCortado_ = false;
  std::optional<int> paginaFin_;
};

}  // namespace nrv
