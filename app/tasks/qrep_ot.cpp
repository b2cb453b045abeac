/*
 * Lays out and fills the printed work order, taking its rows from an in-memory copy of the task
 * query. The constructor builds the bands once. The Fijar_ methods and Cargar_Datos then set
 * texts, labels and rows, which the band hooks read during a run. The hooks also pass positions
 * and page numbers to one another through the run-state members, so the order in which bands are
 * added and printed matters. A printer run leaves its list of started sheets in comienzos_;
 * Tareas_Impresas filters it by page, and Marcar_Impresas writes the flag for the keys it is
 * given.
 */
#include "app/tasks/qrep_ot.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>

#include "app/tasks/qrep_tareas.h"
#include "engine/components/korvex_table.h"
#include "platform/dataset/dataset.h"

namespace nrv {

namespace report = platform::ui::report;
using report::TBand;
using report::TBandElement;
using report::TBandKind;
using report::TReportContext;

namespace {

constexpr double kAncho = 190.0;  // A4 less 10 mm each side
// Designed place of the company details and the logo box.
constexpr double kInfoX = 23.1, kInfoAncho = 61.0, kLogoX = 1.1, kLogoLado = 21.2;
// Serves both as the client band's height and as the page footer's test for a block that began on
// the page, so the two uses must keep the same number.
constexpr double kAltoCliente = 28.3;
// These x positions fall in the gaps between columns. In the title block, 84.7 lies between the
// company details, ending at 23.1 + 61.0 = 84.1, and the labels at 85.2. In the client block,
// 112.2 lies between the contact values, ending at 77.0 + 34.4 = 111.4, and the remarks at 113.0.
constexpr double kSeparadorTitulo1 = 84.7, kSeparadorTitulo2 = 135.2, kSeparadorCliente = 112.2;

// Drives both the field list and the row values in Cargar_Datos, which keeps the columns aligned.
// The hooks look the values up by these same names.
const char* const kCamposTarea[] = {"Descripcion", "Notas",          "mNotasOT",       "sNumOT",
                                    "sEquipo",     "FechaIniActual", "FechaFinActual"};

TBand Banda(const char* nombre, TBandKind tipo, double alto) {
  TBand banda;
  banda.Name = nombre;
  banda.Kind = tipo;
  banda.HeightMm = alto;
  return banda;
}

// Sets the name and leaves Text for a hook to fill. Vertical centring is added to the given
// alignment, so elements that must hang from the top replace Align afterwards.
TBandElement Texto(const QString& nombre, double x, double y, double ancho, double alto,
                   Qt::Alignment alineacion = Qt::AlignLeft, bool negrita = false, double puntos = 8) {
  TBandElement e;
  e.Name = nombre;
  e.RectMm = QRectF(x, y, ancho, alto);
  e.Align = alineacion | Qt::AlignVCenter;
  e.Font.Points = puntos;
  e.Font.Bold = negrita;
  return e;
}

// The caption doubles as the element's name, so names looked up through Element must differ from
// the captions in the same band, as "ValorFecha" does from "Fecha".
TBandElement Etiqueta(const QString& texto, double x, double y, double ancho, double alto,
                      Qt::Alignment alineacion = Qt::AlignLeft, bool negrita = false) {
  TBandElement e = Texto(texto, x, y, ancho, alto, alineacion, negrita);
  e.Text = texto;
  return e;
}

TBandElement Caja(double x, double y, double ancho, double alto) {
  TBandElement e;
  e.Kind = TBandElement::TKind::Box;
  e.RectMm = QRectF(x, y, ancho, alto);
  return e;
}

// The two end points become opposite corners of the rectangle, so a horizontal line has a
// rectangle of height 0.
TBandElement Linea(double x1, double y1, double x2, double y2) {
  TBandElement e;
  e.Kind = TBandElement::TKind::Line;
  e.RectMm = QRectF(QPointF(x1, y1), QPointF(x2, y2));
  return e;
}

QString Valor(const TReportContext& c, const char* campo) { return c.Value(campo).toString(); }
// Tells a null from an empty text, which Valor cannot do because both read as "". It relies on
// Cargar_Datos storing nulls as invalid variants.
bool Nulo(const TReportContext& c, const char* campo) { return !c.Value(campo).isValid(); }

report::TBandFrame Marco() {
  report::TBandFrame marco;
  marco.Top = marco.Bottom = marco.Left = marco.Right = true;
  return marco;
}
const report::TBandFrame kMarco = Marco();

}  // namespace

// Gives a null image for a blank path, a file that fails the checks or content that does not
// decode, so callers need only isNull(). A file of exactly kMaxBytesLogo bytes still passes.
QImage Cargar_Logo(const QString& fichero) {
  if (fichero.trimmed().isEmpty()) return {};
  const QFileInfo info(fichero);
  // Only a regular file of a picture's size: never a device, a pipe or a folder.
  if (!info.isFile() || info.size() > kMaxBytesLogo) return {};
  QImageReader lector(info.absoluteFilePath());
  // Picks the decoder from the file's bytes and not from its extension, so a PNG named .jpg still
  // loads.
  lector.setDecideFormatFromContent(true);
  QImage imagen;
  if (!lector.read(&imagen)) return {};
  return imagen;
}

// With Direccion "Calle 1\r\n\r\nPiso 2", CodPoblacion "A", a blank CodProvincia and Pais "B", the
// result is four lines: "Calle 1", "Piso 2", "A", "B".
QStringList Lineas_Direccion(const tClienteOT& cliente) {
  QStringList lineas;
  QString direccion = cliente.Direccion;
  // Brings the three kinds of line break down to '\n' so that one split is enough; blank pieces
  // are dropped in the loop.
  direccion.replace("\r\n", "\n").replace('\r', '\n');
  for (const QString& linea : direccion.split('\n')) {
    if (!linea.trimmed().isEmpty()) lineas << linea;
  }
  for (const QString* parte : {&cliente.CodPoblacion, &cliente.CodProvincia, &cliente.Pais}) {
    if (!parte->trimmed().isEmpty()) lineas << *parte;
  }
  return lineas;
}

TFormQRepOT::TFormQRepOT() { Construir(); }

void TFormQRepOT::Fijar_Textos(const tTextosOT& textos) {
  textos_ = textos;
  logo_ = Cargar_Logo(textos.Logo);
  // A path that is given but cannot be read still reserves the logo box, which prints empty. With
  // an empty path the company details spread over the box.
  logoVisible_ = !logo_.isNull() || !textos.Logo.isEmpty();
}

// Position i here must describe position i of the ClienteDatos list built in Cargar_Datos. Labels
// past the fifth are ignored, and with fewer than five the rest keep their earlier text.
void TFormQRepOT::Fijar_Etiquetas_Cliente(const QStringList& etiquetas) {
  TBand* cliente = QReport.Band("ChildBand1");
  for (int i = 0; i < 5 && i < etiquetas.size(); ++i) cliente->Element(QString("Etiqueta%1").arg(i))->Text = etiquetas[i] + ":";
}

// Replaces the earlier rows and walks the data set to its end, so the caller's cursor is moved.
// The values are appended in the same order as the field names, since a row carries no names of
// its own.
void TFormQRepOT::Cargar_Datos(platform::dataset::TDataSet& tareas,
                               const std::function<std::optional<tClienteOT>(int32_t clave)>& buscarCliente) {
  datos_.Fields.clear();
  datos_.Rows.clear();
  datos_.Fields << "IdRegistro";
  for (const char* campo : kCamposTarea) datos_.Fields << campo;
  datos_.Fields << "ClienteNombre" << "ClienteDireccion" << "ClienteNotasOT" << "ClienteDatos";
  for (tareas.First(); !tareas.Eof(); tareas.Next()) {
    QVariantList fila;
    fila << QVariant(static_cast<int>(tareas.FieldByName("IdRegistro").AsInteger()));
    for (const char* campo : kCamposTarea) {
      // A field that FindField does not find becomes a null cell, while IdRegistro above is asked
      // for by FieldByName because the key is needed to mark the task later.
      fila << Valor_Campo_Informe(tareas.FindField(campo));
    }
    std::optional<tClienteOT> cliente;
    const platform::dataset::TField* clave = tareas.FindField("pCliente");
    // Without a key, or without a lookup function, the task is treated as having no client.
    if (clave && !clave->IsNull() && buscarCliente) cliente = buscarCliente(static_cast<int32_t>(clave->AsInteger()));
    if (cliente) {
      // Nombre is stored as a valid variant even when it is empty, so a null ClienteNombre means
      // exactly that no client was found. The hooks rely on this test.
      fila << cliente->Nombre << Lineas_Direccion(*cliente).join('\n') << cliente->NotasOT
           << QStringList{cliente->Telefono, cliente->Movil, cliente->Fax, cliente->Id, cliente->Contacto};
    } else {
      // Four nulls keep the row as long as the field list.
      fila << QVariant() << QVariant() << QVariant() << QVariant();
    }
    datos_.Rows.push_back(std::move(fila));
  }
  QReport.Data = &datos_;
}

// The recorded pages count from 1 and the range from 0. A sheet begun on page 3 is compared as 2,
// so it is in the range 1..2 but not in 0..1. A negative `ultima` means no upper limit. A task
// that began before `primera` is left out even if its later pages fall in the range.
std::vector<int32_t> TFormQRepOT::Tareas_Impresas(int primera, int ultima) const {
  std::vector<int32_t> tareas;
  for (const tComienzo& c : comienzos_) {
    const int pagina = c.Pagina - 1;
    if (pagina >= primera && (ultima < 0 || pagina <= ultima)) tareas.push_back(c.Tarea);
  }
  return tareas;
}

// Moves the cursor of bdTareas to the tasks it finds. Each task is posted on its own, so an
// exception in a later one leaves the earlier ones already posted and the count is not returned.
int TFormQRepOT::Marcar_Impresas(korvex::components::TKORVEXTable& bdTareas, const std::vector<int32_t>& tareas) {
  int marcadas = 0;
  for (int32_t tarea : tareas) {
    if (!bdTareas.Locate("IdRegistro", {platform::dataset::TFieldValue(static_cast<int64_t>(tarea))})) continue;
    platform::dataset::TField& impresa = bdTareas.FieldByName("fOTImprimida");
    // A null flag counts as not marked. Skipping marked rows avoids a needless write and keeps
    // them out of the count.
    if (!impresa.IsNull() && impresa.AsBoolean()) continue;
    bdTareas.Edit();
    try {
      bdTareas.FieldByName("fOTImprimida").SetAsBoolean(true);
      bdTareas.Post();
    } catch (...) {
      // Cancels the edit when the failure left the table in it; otherwise the next use of the
      // table would find a pending change.
      if (bdTareas.State() == platform::dataset::dsEdit) bdTareas.Cancel();
      throw;
    }
    ++marcadas;
  }
  return marcadas;
}

// The hooks capture `this`, which holds because the class cannot be copied. Bands are moved into
// their parent or the report, so a band must be complete before its push_back or AddBand.
void TFormQRepOT::Construir() {
  QReport.Title = "Orden de Trabajo";
  QReport.Page = {QPageSize::A4, QPageLayout::Portrait, {10, 10, 10, 10}};
  QReport.PrintIfEmpty = true;
  QReport.FirstPageHeader = true;
  QReport.LastPageFooter = true;
  QReport.Data = &datos_;
  // Clears what the last run left. This includes comienzos_, whatever the destination, so a
  // preview after a print run empties the list: Tareas_Impresas must be read before the next run.
  QReport.BeforePrint = [this](report::TBandReport&, TReportContext&) {
    topeTitulo_.reset();
    topeCliente_.reset();
    continuacionCliente_.reset();
    clienteCortado_ = false;
    paginaFin_.reset();
    comienzos_.clear();
  };

  // Page header: the header text, then the title and the title block on
  // every page.
  TBand cabecera = Banda("QRBand1", TBandKind::PageHeader, 4.2);
  TBandElement textoCabecera = Texto("Cabecera", 0, 0, kAncho, 4.2, Qt::AlignHCenter);
  textoCabecera.Grows = true;
  cabecera.Add(textoCabecera);
  cabecera.BeforePrint = [this](TBand& b, TReportContext&) {
    if (!textos_.Cabecera) return false;
    b.Element("Cabecera")->Text = *textos_.Cabecera;
    return true;
  };

  TBand titulo = Banda("QRTitulo", TBandKind::Child, 7.1);
  titulo.Frame = kMarco;
  titulo.Add(Etiqueta("Orden de Trabajo", 0, 0.5, kAncho, 6.1, Qt::AlignHCenter, true)).Font.Points = 14;
  cabecera.Children.push_back(std::move(titulo));

  // Has no top edge of its own, as the title band above draws a full frame.
  TBand bloque = Banda("ChildBand3", TBandKind::Child, 22.5);
  bloque.Frame.Bottom = true;
  bloque.Frame.Left = true;
  bloque.Frame.Right = true;
  TBandElement logo;
  logo.Name = "Logo";
  logo.Kind = TBandElement::TKind::Picture;
  logo.RectMm = QRectF(kLogoX, 0.6, kLogoLado, kLogoLado);
  bloque.Add(logo);
  TBandElement info = Texto("InfoEmpresa", kInfoX, 0.6, kInfoAncho, 4.2);
  info.Grows = true;
  info.Align = Qt::AlignLeft | Qt::AlignTop;
  bloque.Add(info);
  const double filas[] = {1.6, 8.0, 14.4};
  const char* const etiquetas[] = {"Número", "Fecha", "Equipo"};
  const char* const valores[] = {"ValorNumero", "ValorFecha", "ValorEquipo"};
  for (int i = 0; i < 3; ++i) {
    bloque.Add(Etiqueta(QString::fromUtf8(etiquetas[i]), 85.2, filas[i], 13.8, 4.9, Qt::AlignRight));
    bloque.Add(Caja(99.7, filas[i], 34.5, 4.9));
    bloque.Add(Texto(valores[i], 100.5, filas[i], 33.0, 4.9, Qt::AlignLeft, true));
  }
  bloque.Add(Etiqueta("Fechas previstas para el trabajo", 136.0, filas[0], 52.7, 4.9, Qt::AlignHCenter));
  const char* const previstas[] = {"Inicio", "Terminación"};
  const char* const fechas[] = {"FechaIniActual", "FechaFinActual"};
  for (int i = 0; i < 2; ++i) {
    // The planned dates use the second and third rows, 8.0 and 14.4, because their common caption
    // takes the first at 1.6.
    bloque.Add(Etiqueta(QString::fromUtf8(previstas[i]), 135.7, filas[i + 1], 17.7, 4.9, Qt::AlignRight));
    bloque.Add(Caja(154.1, filas[i + 1], 34.5, 4.9));
    bloque.Add(Texto(QString("Valor") + fechas[i], 154.9, filas[i + 1], 33.0, 4.9, Qt::AlignLeft, true));
  }
  bloque.BeforePrint = [this](TBand& b, TReportContext& c) {
    TBandElement* info = b.Element("InfoEmpresa");
    info->Text = textos_.InfoEmpresa;
    TBandElement* logo = b.Element("Logo");
    logo->Picture = logo_;
    // Read at print time because the texts are set after the bands are built. In both layouts the
    // details end at 84.1, short of the separator: 23.1 + 61.0 with the logo box, 1.1 + 83.0
    // without it.
    logo->Visible = logoVisible_;
    // Without a logo the company details take its place too.
    info->RectMm = logoVisible_ ? QRectF(kInfoX, 0.6, kInfoAncho, 4.2)
                                : QRectF(kLogoX, 0.6, kInfoAncho + kInfoX - kLogoX, 4.2);
    b.Element("ValorNumero")->Text = Valor(c, "sNumOT");
    b.Element("ValorFecha")->Text = c.Now.date().toString("dd/MM/yyyy");
    b.Element("ValorEquipo")->Text = Valor(c, "sEquipo");
    b.Element("ValorFechaIniActual")->Text = Valor(c, "FechaIniActual");
    b.Element("ValorFechaFinActual")->Text = Valor(c, "FechaFinActual");
    // The separators cannot be drawn yet, because the company details may grow the block. The next
    // band draws them from this height down to its own start.
    topeTitulo_ = c.YMm;
    return true;
  };
  // Runs on every page that carries the block, so a task going over several pages is met again;
  // the search keeps its first page. Previews record nothing, and a row below 0 has no key to
  // record.
  bloque.AfterPrint = [this](TBand&, TReportContext& c) {
    if (c.Destination != report::TDestination::Printer || c.Row < 0) return;
    const int32_t tarea = c.Value("IdRegistro").toInt();
    const bool anotada = std::any_of(comienzos_.begin(), comienzos_.end(),
                                     [tarea](const tComienzo& x) { return x.Tarea == tarea; });
    if (!anotada) comienzos_.push_back({c.Page, tarea});
  };
  cabecera.Children.push_back(std::move(bloque));

  TBand finBloque = Banda("ChildBand4", TBandKind::Child, 2.1);
  finBloque.BeforePrint = [this](TBand&, TReportContext& c) {
    // Draws only downwards from a top noted on this page, then forgets it.
    if (topeTitulo_ && c.YMm >= *topeTitulo_) {
      for (double x : {kSeparadorTitulo1, kSeparadorTitulo2}) c.DrawLine({x, *topeTitulo_}, {x, c.YMm});
    }
    topeTitulo_.reset();
    return true;
  };
  finBloque.AfterPrint = [this](TBand&, TReportContext& c) {
    // When the previous page's footer found the client block open, the rest of it goes on below
    // this band, so its separator restarts here.
    if (clienteCortado_) continuacionCliente_ = c.YMm;
  };
  cabecera.Children.push_back(std::move(finBloque));
  QReport.AddBand(std::move(cabecera));

  // The job: every task starts a sheet.
  TBand trabajo = Banda("DetailBand1", TBandKind::Detail, 21.2);
  trabajo.Frame = kMarco;
  trabajo.ForceNewPage = true;
  trabajo.Add(Texto("Trabajo", 1.1, 0.5, kAncho - 2.2, 4.5, Qt::AlignLeft, true));
  trabajo.Add(Linea(0, 5.3, kAncho, 5.3));
  TBandElement notas = Texto("Notas", 1.1, 5.8, kAncho - 2.2, 4.2);
  notas.Grows = true;
  trabajo.Add(notas);
  trabajo.BeforePrint = [](TBand& b, TReportContext& c) {
    b.Element("Trabajo")->Text = "Trabajo: " + Valor(c, "Descripcion");
    b.Element("Notas")->Text = Valor(c, "Notas");
    return true;
  };
  // Forgets the previous task's end page and the restart point of its client separator, as both
  // belong to one sheet.
  trabajo.AfterPrint = [this](TBand&, TReportContext&) {
    paginaFin_.reset();
    continuacionCliente_.reset();
  };

  // The work-order remarks.
  TBand hueco1 = Banda("QRChildBand2", TBandKind::Child, 2.1);
  // Tests the same field as the box that follows, so gap and box appear or vanish together.
  hueco1.BeforePrint = [](TBand&, TReportContext& c) { return !Nulo(c, "mNotasOT"); };
  trabajo.Children.push_back(std::move(hueco1));
  TBand observaciones = Banda("QRChildBand1", TBandKind::Child, 21.2);
  observaciones.Frame = kMarco;
  observaciones.Add(Etiqueta("Observaciones sobre el trabajo", 1.1, 0.5, kAncho - 2.2, 4.5, Qt::AlignLeft, true));
  observaciones.Add(Linea(0, 5.3, kAncho, 5.3));
  TBandElement notasOT = Texto("mNotasOT", 1.1, 5.8, kAncho - 2.2, 4.2);
  notasOT.Grows = true;
  observaciones.Add(notasOT);
  observaciones.BeforePrint = [](TBand& b, TReportContext& c) {
    if (Nulo(c, "mNotasOT")) return false;
    b.Element("mNotasOT")->Text = Valor(c, "mNotasOT");
    return true;
  };
  trabajo.Children.push_back(std::move(observaciones));

  // The client.
  TBand hueco2 = Banda("QRChildBand3", TBandKind::Child, 2.1);
  hueco2.BeforePrint = [](TBand&, TReportContext& c) { return !Nulo(c, "ClienteNombre"); };
  // Notes the top before the client band is placed, so a page break at that moment already finds
  // it set. The client band's own hook sets it again.
  hueco2.AfterPrint = [this](TBand&, TReportContext& c) { topeCliente_ = c.YMm; };
  trabajo.Children.push_back(std::move(hueco2));
  TBand cliente = Banda("ChildBand1", TBandKind::Child, kAltoCliente);
  cliente.Frame = kMarco;
  cliente.Add(Texto("Cliente", 1.1, 0.5, 110.3, 4.5, Qt::AlignLeft, true));
  cliente.Add(Etiqueta("Observaciones sobre el cliente", 113.0, 0.5, 75.8, 4.5, Qt::AlignLeft, true));
  cliente.Add(Linea(0, 5.1, kAncho, 5.1));
  TBandElement direccion = Texto("Direccion", 1.1, 5.6, 59.3, 4.2);
  direccion.Grows = true;
  direccion.Align = Qt::AlignLeft | Qt::AlignTop;
  cliente.Add(direccion);
  const double lineasCliente[] = {5.3, 10.1, 14.6, 19.3, 23.8};
  for (int i = 0; i < 5; ++i) {
    // Created without text and renamed Etiqueta0 to Etiqueta4, the names Fijar_Etiquetas_Cliente
    // looks up.
    cliente.Add(Etiqueta(QString(), 60.9, lineasCliente[i], 15.6, 4.2, Qt::AlignRight)).Name = QString("Etiqueta%1").arg(i);
    cliente.Add(Texto(QString("Dato%1").arg(i), 77.0, lineasCliente[i], 34.4, 4.2, Qt::AlignLeft, true));
  }
  TBandElement notasCliente = Texto("NotasCliente", 113.0, 5.6, 75.8, 4.2);
  notasCliente.Grows = true;
  notasCliente.Align = Qt::AlignLeft | Qt::AlignTop;
  cliente.Add(notasCliente);
  cliente.BeforePrint = [this](TBand& b, TReportContext& c) {
    // Starts as not cut; the page footer sets the mark if the page ends while the block is open.
    clienteCortado_ = false;
    if (Nulo(c, "ClienteNombre")) {
      // With no client there is no separator, so neither the footer nor the closing band may find
      // a starting point.
      topeCliente_.reset();
      continuacionCliente_.reset();
      return false;
    }
    b.Element("Cliente")->Text = "Cliente: " + Valor(c, "ClienteNombre");
    b.Element("Direccion")->Text = Valor(c, "ClienteDireccion");
    b.Element("NotasCliente")->Text = Valor(c, "ClienteNotasOT");
    const QStringList datos = c.Value("ClienteDatos").toStringList();
    // QStringList::value gives an empty string past the end, so a short list clears the remaining
    // values instead of leaving the previous client's.
    for (int i = 0; i < 5; ++i) b.Element(QString("Dato%1").arg(i))->Text = datos.value(i);
    topeCliente_ = c.YMm;
    return true;
  };
  trabajo.Children.push_back(std::move(cliente));
  // Closes the sheet and prints with or without a client, because its AfterPrint tells the footer
  // on which page the task ends.
  TBand finCliente = Banda("ChildBand2", TBandKind::Child, 1.0 / 3.0);
  finCliente.BeforePrint = [this](TBand&, TReportContext& c) {
    if (!Nulo(c, "ClienteNombre")) {
      // A block that went on from the page before is drawn from where it restarted on this page, a
      // whole one from its own top.
      const std::optional<double> desde = clienteCortado_ ? continuacionCliente_ : topeCliente_;
      if (desde && c.YMm >= *desde) c.DrawLine({kSeparadorCliente, *desde}, {kSeparadorCliente, c.YMm});
    }
    // Marks the block as closed, so that the footer does not take it for one that goes on.
    topeCliente_.reset();
    return true;
  };
  // Taken after printing, when the band has its final page.
  finCliente.AfterPrint = [this](TBand&, TReportContext& c) { paginaFin_ = c.Page; };
  trabajo.Children.push_back(std::move(finCliente));
  QReport.AddBand(std::move(trabajo));

  // The boxes of the start, the end and the signatures, where the sheet ends.
  constexpr double kAltoPie = 20.1, kAltoTextoPie = 4.2;
  TBand pie = Banda("PageFooterBand1", TBandKind::PageFooter, kAltoPie + kAltoTextoPie);
  pie.Add(Caja(0, 0, kAncho, kAltoPie));
  pie.Add(Etiqueta("Fecha", 31.2, 0.4, 36.0, 4.2, Qt::AlignHCenter));
  pie.Add(Etiqueta("Hora", 68.3, 0.4, 24.3, 4.2, Qt::AlignHCenter));
  pie.Add(Etiqueta("El trabajador", 94.5, 0.4, 45.7, 4.2, Qt::AlignHCenter));
  pie.Add(Etiqueta("El cliente", 142.1, 0.4, 45.8, 4.2, Qt::AlignHCenter));
  // The second row ends at 12.4 + 6.1 = 18.5, inside the outer box of 20.1; the footer text starts
  // below that box.
  for (const auto& [texto, y] : {std::pair{"Trabajo iniciado", 5.0}, std::pair{"Trabajo terminado", 12.4}}) {
    pie.Add(Etiqueta(texto, 1.1, y, 29.6, 6.1, Qt::AlignRight));
    pie.Add(Caja(31.3, y, 36.0, 6.1));
    pie.Add(Caja(68.4, y, 24.3, 6.1));
  }
  pie.Add(Caja(94.4, 5.0, 45.7, 13.1));
  pie.Add(Caja(142.0, 5.0, 45.7, 13.1));
  pie.Add(Texto("Pie", 0, kAltoPie, kAncho, kAltoTextoPie, Qt::AlignHCenter));
  pie.BeforePrint = [this](TBand& b, TReportContext& c) {
    // An empty paginaFin_ equals no page, so the boxes stay off until the task's closing band has
    // printed on this page.
    if (paginaFin_ == c.Page) {
      TBandElement* texto = b.Element("Pie");
      texto->Visible = textos_.Pie.has_value();
      texto->Text = textos_.Pie.value_or(QString());
      return true;
    }
    // The client block goes on in the next page: its separator ends here.
    // A block that did not fit at all moved whole (nothing of it is here).
    if (topeCliente_) {
      clienteCortado_ = true;
      // With a top at 200.0 and the page ending at 250.0, the 50.0 mm exceed the block's height
      // and the line is drawn. With a top at 230.0 only 20.0 mm remain, so the block moved on and
      // nothing is drawn. The 0.01 absorbs rounding.
      if (c.YMm - *topeCliente_ >= kAltoCliente - 0.01)
        c.DrawLine({kSeparadorCliente, *topeCliente_}, {kSeparadorCliente, c.YMm});
      topeCliente_.reset();
    }
    return false;
  };
  QReport.AddBand(std::move(pie));
}

}  // namespace nrv
