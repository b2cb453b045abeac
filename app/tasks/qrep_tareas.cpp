/*
 * Prints the task list as a band report: a line per task with optional detail lines, optionally
 * grouped by team with counts. Construir builds the bands and their hooks once; Cargar_Datos
 * copies the query into datos_ and refreshes some captions. The options are read inside the hooks,
 * so they can change between runs without rebuilding. During a run the detail hook adds to the
 * counters, the group footer prints and clears those of the team, and the summary prints the
 * totals. Valor_Campo_Informe and Icono_Prioridad are kept outside the class; the work orders use
 * the former too.
 */
#include "app/tasks/qrep_tareas.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "data/campos_calculados.h"
#include "data/modulo_datos.h"
#include "foundation/ui/appearance.h"
#include "platform/dataset/dataset.h"

namespace nrv {

namespace report = platform::ui::report;
using report::TBand;
using report::TBandElement;
using report::TBandKind;
using report::TReportContext;

namespace {

constexpr double kAnchoInforme = 194.0;  // A4 less 8 mm each side

// The fields copied from the query: display texts, then numbers.
const char* const kTextos[] = {"sFechaEspIni", "sEstado",  "sNumOT",          "Descripcion",      "sEquipo",
                               "sTipo",        "sPeriodo", "FechaEspIni",     "FechaEspFin",      "sDuracionPrevista",
                               "sSituacion",   "FechaIni", "FechaFin",        "sDuracionReal",    "sRitmoIniciada",
                               "sProyecto",    "sCreadaPor", "sCliente",      "HorasFacturadas",  "ImporteFacturado",
                               "FechaFacturacion", "Notas"};
// Kept as integers beside the display texts because the hooks compare them, as with Estado for
// colours, or test them for null, as with pProyecto and pCliente.
const char* const kNumeros[] = {"Estado", "Dias", "Prioridad", "pEvento", "pProyecto", "pCliente", "pEquipo"};

TBand Banda(const char* nombre, TBandKind tipo, double alto) {
  TBand banda;
  banda.Name = nombre;
  banda.Kind = tipo;
  banda.HeightMm = alto;
  return banda;
}

// Places the element at the top of its band; those that sit lower are shifted afterwards with
// moveTop.
TBandElement Texto(const QString& nombre, double x, double ancho, double alto, Qt::Alignment alineacion = Qt::AlignLeft,
                   bool negrita = false, double puntos = 8) {
  TBandElement e;
  e.Name = nombre;
  e.RectMm = QRectF(x, 0, ancho, alto);
  e.Align = alineacion | Qt::AlignVCenter;
  e.Font.Points = puntos;
  e.Font.Bold = negrita;
  return e;
}


// The text cut to its element's width, with an ellipsis when it was longer.
void Poner(TBand& banda, const QString& nombre, const QString& texto, QColor color = Qt::black) {
  TBandElement* e = banda.Element(nombre);
  // An unknown element name is ignored.
  if (!e) return;
  report::TFontSpec fuente = e->Font;
  // The width goes from millimetres to tenths to match the font's units: an element of 85.8 mm
  // gives the text 858 units before it is cut.
  e->Text = QFontMetricsF(report::FontInTenths(fuente)).elidedText(texto, Qt::ElideRight, e->RectMm.width() * 10);
  // The colour is set on each call, so a row that passes none returns to black instead of keeping
  // the previous row's colour.
  e->Color = color;
}

QString Valor(const TReportContext& c, const char* campo) { return c.Value(campo).toString(); }
// Separates a null from an empty text, which both read as "" through Valor.
bool Nulo(const TReportContext& c, const char* campo) { return !c.Value(campo).isValid(); }

// Works on the remainder by 128, so 129 gets the same green as 1. A null state reaches here as 0
// through toInt and takes the first colour; negative remainders fall to black.
QColor Color_Estado(int estado) {
  switch (estado % 128) {
    case 0: return QColor(0x80, 0x00, 0x80);
    case 1: return QColor(0x00, 0x80, 0x00);
    case 2: return QColor(0x00, 0x00, 0xFF);
    case 3: return QColor(0x80, 0x00, 0x00);
    default: return Qt::black;
  }
}

// Falls back to the given caption when there is no data set, the field is not found or its label
// is empty.
QString Etiqueta(const platform::dataset::TDataSet* tareas, const char* campo, const char* defecto) {
  if (tareas) {
    if (const platform::dataset::TField* f = tareas->FindField(campo); f && !f->DisplayLabel().empty())
      return QString::fromStdString(f->DisplayLabel());
  }
  return QString::fromUtf8(defecto);
}

}  // namespace

// Accepts a null pointer, so the result of FindField can be passed straight in. Memos are read
// through AsString, and an empty one turns into a null so that the bands testing for null drop it.
// Other fields keep their formatted text, even when it is empty.
QVariant Valor_Campo_Informe(const platform::dataset::TField* campo) {
  if (!campo || campo->IsNull()) return {};
  if (campo->DataType() != platform::dataset::ftMemo) return QString::fromStdString(campo->DisplayText());
  const std::string texto = campo->AsString();
  return texto.empty() ? QVariant() : QVariant(QString::fromStdString(texto));
}

// 0 gives the down arrow, 1 a green dot and 2 the up arrow; any other number gives a null image,
// which prints nothing.
QImage Icono_Prioridad(int prioridad) {
  if (prioridad < 0 || prioridad > 2) return {};
  QImage icono(32, 32, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so it must be cleared before painting.
  icono.fill(Qt::transparent);
  QPainter p(&icono);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (prioridad == 1) {
    p.setBrush(QColor(0x00, 0x80, 0x00));
    p.drawEllipse(QRectF(9, 9, 14, 14));
  } else {
    // An arrow: down and blue for low, up and red for high.
    const bool alta = prioridad == 2;
    p.setBrush(alta ? QColor(0xFF, 0x00, 0x00) : QColor(0x00, 0x00, 0xFF));
    QPainterPath flecha;
    if (alta) {
      flecha.addPolygon(QPolygonF({{16, 2}, {30, 18}, {21, 18}, {21, 30}, {11, 30}, {11, 18}, {2, 18}, {16, 2}}));
    } else {
      // The up arrow mirrored top to bottom: each y becomes 32 - y, so the tip goes from 2 to 30.
      // Both outlines repeat their first point to close the shape.
      flecha.addPolygon(QPolygonF({{16, 30}, {30, 14}, {21, 14}, {21, 2}, {11, 2}, {11, 14}, {2, 14}, {16, 30}}));
    }
    p.drawPath(flecha);
  }
  return icono;
}

TFormQRepTareas::TFormQRepTareas() { Construir(); }

void TFormQRepTareas::Fijar_Cabecera(const QString& cabecera) { cabecera_ = cabecera; }

// Replaces the earlier rows and leaves the data set at its end. Each row is built in the order of
// the field list: the texts, the numbers, then the colour and the icon. Changing one order without
// the other shifts the columns.
void TFormQRepTareas::Cargar_Datos(platform::dataset::TDataSet& tareas,
                                   const std::function<QImage(int evento)>& iconoEvento) {
  datos_.Fields.clear();
  datos_.Rows.clear();
  for (const char* campo : kTextos) datos_.Fields << campo;
  for (const char* campo : kNumeros) datos_.Fields << campo;
  datos_.Fields << "Color" << "IconoEvento";
  // Captions taken from the data module's fields.
  struct tEtiqueta {
    const char* Elemento;
    const char* Campo;
    const char* Defecto;
  };
  for (const tEtiqueta& e : {tEtiqueta{"LblCreadaPor", "sCreadaPor", "Creada por equipo"},
                             tEtiqueta{"LblHoras", "HorasFacturadas", "Horas facturadas"},
                             tEtiqueta{"LblImporte", "ImporteFacturado", "Importe facturado"},
                             tEtiqueta{"LblFechaFacturacion", "FechaFacturacion", "Fecha facturación"}}) {
    // The captions live in two different bands. Both are tried for each caption, and the one that
    // lacks the element is passed over.
    for (TBand* banda : {QReport.Band("QRChildBand4"), QReport.Band("QRChildBand5")}) {
      if (TBandElement* el = banda ? banda->Element(e.Elemento) : nullptr)
        el->Text = Etiqueta(&tareas, e.Campo, e.Defecto);
    }
  }
  for (tareas.First(); !tareas.Eof(); tareas.Next()) {
    QVariantList fila;
    for (const char* campo : kTextos) {
      fila << Valor_Campo_Informe(tareas.FindField(campo));
    }
    for (const char* campo : kNumeros) {
      const platform::dataset::TField* f = tareas.FindField(campo);
      // A null stays a null and does not become 0, which would be a real state or priority.
      fila << (f && !f->IsNull() ? QVariant(static_cast<int>(f->AsInteger())) : QVariant());
    }
    // Worked out from the data set's current record, so it has to be done inside the loop. The
    // number is turned back into a tColor when the line is printed.
    fila << QVariant(static_cast<uint>(TFormModuloDatos::Color_Tarea(tareas)));
    const platform::dataset::TField* evento = tareas.FindField("pEvento");
    QImage icono;
    // Asks for an icon when the task has an event and the caller gave a function; a null image is
    // stored as a null cell.
    if (evento && !evento->IsNull() && iconoEvento) icono = iconoEvento(static_cast<int>(evento->AsInteger()));
    fila << (icono.isNull() ? QVariant() : QVariant(icono));
    datos_.Rows.push_back(std::move(fila));
  }
  QReport.Data = &datos_;
}

// Builds the layout a single time from the constructor. What depends on options, texts or rows is
// left to the hooks, which capture `this`.
void TFormQRepTareas::Construir() {
  QReport.Title = "Listado de Tareas";
  QReport.Page = {QPageSize::A4, QPageLayout::Portrait, {8, 10, 8, 10}};
  QReport.PrintIfEmpty = false;
  QReport.FirstPageHeader = true;
  QReport.LastPageFooter = true;
  QReport.Data = &datos_;

  QReport.BeforePrint = [this](report::TBandReport& informe, TReportContext&) {
    cabeceraGuardada_.clear();
    // Without this a second run of the same report, such as printing after a preview, would add to
    // the first run's counts.
    total_ = totalOT_ = equipo_ = equipoOT_ = 0;
    if (TBand* cabecera = informe.Band("PageHeaderBand1")) {
      // Copied at the start of each run, so a title changed after construction still reaches the
      // page.
      cabecera->Element("Titulo")->Text = informe.Title;
      cabecera->Element("Programa")->Text = Titulo_Programa;
    }
    // In grouped form the heading is fixed for the whole run, and the column header adds the team
    // to it. Ungrouped, the column header reads cabecera_ directly.
    if (AgrupadoEquipo) cabeceraGuardada_ = cabecera_;
    if (TBand* notas = informe.Band("ChildBand1")) {
      TBandElement* e = notas->Element("Notas");
      // Both layouts end at the right edge: 0 + 194.0 across the page, or 81.1 + 112.9 under the
      // description. It is set per run because the two options may have changed.
      e->RectMm = NotasDetallado && NotasAnchuraPagina ? QRectF(0, 0.3, 81.1 + 113.9 - 1.0, 4.2)
                                                       : QRectF(81.1, 0.3, 113.9 - 1.0, 4.2);
    }
  };

  // Page header: the report's title and the program's.
  TBand cabecera = Banda("PageHeaderBand1", TBandKind::PageHeader, 4.8);
  cabecera.Add(Texto("Titulo", 0, 100, 4.2));
  cabecera.Add(Texto("Programa", 94, 100, 4.2, Qt::AlignRight));
  cabecera.Frame.Bottom = true;
  QReport.AddBand(std::move(cabecera));

  // Column header: the heading, then the captions.
  TBand columnas = Banda("ColumnHeaderBand1", TBandKind::ColumnHeader, 7.4);
  TBandElement titulo = Texto("LblTitulo", 0, kAnchoInforme, 6.6, Qt::AlignHCenter, true, 13);
  titulo.RectMm.moveTop(0.3);
  // The grouped heading has a second line with the team, so the element must be able to grow.
  titulo.Grows = true;
  columnas.Add(titulo);
  columnas.Frame.Bottom = true;
  columnas.BeforePrint = [this](TBand& banda, TReportContext& c) {
    // The team comes from the current row. As each team starts a page in grouped form, the heading
    // names the team of the lines below it.
    banda.Element("LblTitulo")->Text =
        AgrupadoEquipo ? cabeceraGuardada_ + "\nEquipo: " + Valor(c, "sEquipo") : cabecera_;
    return true;
  };
  TBand titulos = Banda("QRBand1", TBandKind::Child, 5.3);
  struct tTitulo {
    const char* Texto;
    double X, Ancho;
    Qt::Alignment Alineacion;
  };
  for (const tTitulo& t : {tTitulo{"Fecha de la tarea", 9.3, 30.8, Qt::AlignHCenter},
                           tTitulo{"Estado", 40.4, 16.9, Qt::AlignHCenter}, tTitulo{"Días", 57.8, 8.9, Qt::AlignHCenter},
                           tTitulo{"O. T.", 67.1, 13.6, Qt::AlignHCenter},
                           tTitulo{"Descripción de la tarea", 81.1, 80, Qt::AlignLeft},
                           tTitulo{"Equipo", 167.4, 26.6, Qt::AlignLeft}}) {
    TBandElement e = Texto(QString::fromUtf8(t.Texto), t.X, t.Ancho, 4.8, t.Alineacion);
    // The caption was passed as the element's name, so it is copied to the text that prints.
    e.Text = e.Name;
    e.Font.Underline = true;
    titulos.Add(e);
  }
  // The two icon columns are narrow: their captions share the row.
  TBandElement prioridad = Texto("Prioridad", 0, 9.0, 2.6, Qt::AlignLeft, false, 5);
  prioridad.Text = "Prioridad";
  prioridad.Font.Underline = true;
  titulos.Add(prioridad);
  TBandElement ev = Texto("Ev", 4.7, 4.2, 2.6, Qt::AlignLeft, false, 5);
  // Prioridad covers 0 to 9.0 mm and this caption starts at 4.7, so it is dropped 2.4 mm to keep
  // the two from overprinting.
  ev.RectMm.moveTop(2.4);
  ev.Text = "Ev";
  ev.Font.Underline = true;
  titulos.Add(ev);
  columnas.Children.push_back(std::move(titulos));
  QReport.AddBand(std::move(columnas));

  // Group header on the team: every team starts a page in grouped form.
  TBand grupo = Banda("QRGroup1", TBandKind::GroupHeader, 0.5);
  grupo.ForceNewPage = true;
  // Groups by the team's key and not its name, so two teams with the same name stay apart.
  grupo.GroupExpression = "[pEquipo]";
  // Leaves the header out of the ungrouped list; the group footer makes the same test.
  grupo.BeforePrint = [this](TBand&, TReportContext&) { return AgrupadoEquipo; };
  QReport.AddBand(std::move(grupo));

  // The task's line.
  TBand detalle = Banda("DetailBand1", TBandKind::Detail, 4.5);
  for (const char* nombre : {"ImgPrioridad", "ImgEvento"}) {
    TBandElement imagen;
    imagen.Name = nombre;
    imagen.Kind = TBandElement::TKind::Picture;
    // The comparison goes through string_view because comparing two const char* would compare
    // addresses, not letters.
    imagen.RectMm = QRectF(std::string_view(nombre) == "ImgPrioridad" ? 0 : 4.7, 0.15, 4.2, 4.2);
    detalle.Add(imagen);
  }
  detalle.Add(Texto("sFechaEspIni", 9.3, 30.8, 4.5, Qt::AlignLeft, true));
  detalle.Add(Texto("sEstado", 40.4, 16.9, 4.5, Qt::AlignHCenter));
  detalle.Add(Texto("Dias", 57.8, 8.9, 4.5, Qt::AlignHCenter));
  detalle.Add(Texto("sNumOT", 66.7, 14.4, 4.5, Qt::AlignHCenter));
  detalle.Add(Texto("Descripcion", 81.1, 85.8, 4.5, Qt::AlignLeft, true));
  detalle.Add(Texto("sEquipo", 167.4, 26.6, 4.5));
  // The elements are reused from row to row, so each one is set again here, including the icons,
  // which become null images when the row has none.
  detalle.BeforePrint = [this](TBand& b, TReportContext& c) {
    Poner(b, "Descripcion", Valor(c, "Descripcion"), Color_Qt(static_cast<tColor>(c.Value("Color").toUInt())));
    const int dias = c.Value("Dias").toInt();
    // Zero or fewer days print in navy and more than zero in red. A null counts as 0 for the
    // colour, but its text is empty.
    Poner(b, "Dias", Valor(c, "Dias"), dias <= 0 ? QColor(0x00, 0x00, 0x80) : QColor(0xFF, 0x00, 0x00));
    Poner(b, "sEstado", Valor(c, "sEstado"), Color_Estado(c.Value("Estado").toInt()));
    Poner(b, "sFechaEspIni", Valor(c, "sFechaEspIni"));
    Poner(b, "sNumOT", Valor(c, "sNumOT"));
    Poner(b, "sEquipo", Valor(c, "sEquipo"));
    // The null test is needed because toInt would turn a null into 0 and draw the low-priority
    // arrow.
    b.Element("ImgPrioridad")->Picture = Nulo(c, "Prioridad") ? QImage() : Icono_Prioridad(c.Value("Prioridad").toInt());
    b.Element("ImgEvento")->Picture = c.Value("IconoEvento").value<QImage>();
    // Counted as the line is prepared, so the hook must run once per task. The team's pair is
    // cleared by the group footer, the total pair at the start of a run.
    ++total_;
    ++equipo_;
    if (!Nulo(c, "sNumOT")) {
      ++totalOT_;
      ++equipoOT_;
    }
    return true;
  };

  // The detail lines share two columns. The left one is 81.1 - 10.3 = 70.8 wide from 9.3, so it
  // ends at 80.1, 1 mm before the right one, which lines up with the description.
  const double derecha = 81.1, anchoDerecha = kAnchoInforme - derecha;
  auto linea = [&](const char* nombre) { return Banda(nombre, TBandKind::Child, 4.8); };
  // Task type and planned dates.
  TBand d1 = linea("QRChildBand1");
  d1.Add(Texto("Izquierda", 9.3, derecha - 10.3, 4.8));
  d1.Add(Texto("Derecha", derecha, anchoDerecha, 4.8));
  d1.BeforePrint = [this](TBand& b, TReportContext& c) {
    if (!Detallado) return false;
    Poner(b, "Izquierda", "Tipo de tarea: " + Valor(c, "sTipo") + " " + Valor(c, "sPeriodo"));
    Poner(b, "Derecha", "Fechas previstas: " + Valor(c, "FechaEspIni") + " - " + Valor(c, "FechaEspFin") + " (" +
                            Valor(c, "sDuracionPrevista") + ")");
    return true;
  };
  // Situation and real dates (started or finished tasks).
  TBand d2 = linea("QRChildBand2");
  d2.Add(Texto("Izquierda", 9.3, derecha - 10.3, 4.8));
  d2.Add(Texto("Derecha", derecha, anchoDerecha, 4.8));
  d2.BeforePrint = [this](TBand& b, TReportContext& c) {
    if (!Detallado) return false;
    const int estado = c.Value("Estado").toInt() % 128;
    Poner(b, "Izquierda", Valor(c, "sSituacion"));
    // Real dates are shown for remainders 1 and 2. In the other states an empty text overwrites
    // what the previous task left in the element.
    Poner(b, "Derecha", estado == 1 || estado == 2
                            ? "Fechas reales: " + Valor(c, "FechaIni") + " - " + Valor(c, "FechaFin") + " (" +
                                  Valor(c, "sDuracionReal") + ")"
                            : QString());
    return true;
  };
  // State and pace of a started task; project.
  TBand d3 = linea("QRChildBand3");
  d3.Add(Texto("Izquierda", 9.3, derecha - 10.3, 4.8));
  d3.Add(Texto("Derecha", derecha, anchoDerecha, 4.8));
  d3.BeforePrint = [this](TBand& b, TReportContext& c) {
    if (!Detallado) return false;
    const bool iniciada = c.Value("Estado").toInt() % 128 == 1;
    const bool proyecto = !Nulo(c, "pProyecto");
    Poner(b, "Izquierda", iniciada ? Valor(c, "sEstado") + " - " + Valor(c, "sRitmoIniciada") : QString());
    Poner(b, "Derecha", proyecto ? "Proyecto: " + Valor(c, "sProyecto") : QString());
    // With neither part to show, the line is dropped instead of leaving a blank strip.
    return iniciada || proyecto;
  };
  // Creating team; client.
  TBand d4 = linea("QRChildBand4");
  // Never printed: it is hidden and has no width. It holds the caption, which Cargar_Datos may
  // replace with the field's label and the hook below puts before the value.
  TBandElement creada = Texto("LblCreadaPor", 9.3, 0, 4.8);
  creada.Visible = false;
  creada.Text = "Creada por equipo";
  d4.Add(creada);
  d4.Add(Texto("Izquierda", 9.3, derecha - 10.3, 4.8));
  d4.Add(Texto("Derecha", derecha, anchoDerecha, 4.8));
  d4.BeforePrint = [this](TBand& b, TReportContext& c) {
    if (!Detallado) return false;
    // Tests for empty text and not for null, because a field that is not a memo can be non-null
    // and still display nothing.
    const bool creador = !Valor(c, "sCreadaPor").isEmpty();
    const bool cliente = !Nulo(c, "pCliente");
    Poner(b, "Izquierda", creador ? b.Element("LblCreadaPor")->Text + ": " + Valor(c, "sCreadaPor") : QString());
    Poner(b, "Derecha", cliente ? "Cliente: " + Valor(c, "sCliente") : QString());
    return creador || cliente;
  };
  // Billing.
  TBand d5 = linea("QRChildBand5");
  for (const auto& [nombre, texto] : {std::pair{"LblHoras", "Horas facturadas"}, std::pair{"LblImporte", "Importe facturado"},
                                      std::pair{"LblFechaFacturacion", "Fecha facturación"}}) {
    TBandElement etiqueta = Texto(nombre, 0, 0, 4.8);
    // Hidden holders of the captions, as in the band above; the visible elements join caption and
    // value.
    etiqueta.Visible = false;
    etiqueta.Text = QString::fromUtf8(texto);
    d5.Add(etiqueta);
  }
  d5.Add(Texto("Horas", 9.3, 71.0, 4.8));
  d5.Add(Texto("Importe", 81.0, 57.0, 4.8));
  d5.Add(Texto("FechaFacturacion", 138.9, kAnchoInforme - 138.9, 4.8));
  d5.BeforePrint = [this](TBand& b, TReportContext& c) {
    if (!Detallado) return false;
    // Fills one element, or blanks it when the field is null, and reports whether there was
    // something to show.
    auto parte = [&](const char* elemento, const char* etiqueta, const char* campo) {
      const bool hay = !Nulo(c, campo);
      Poner(b, elemento, hay ? b.Element(etiqueta)->Text + ": " + Valor(c, campo) : QString());
      return hay;
    };
    const bool horas = parte("Horas", "LblHoras", "HorasFacturadas");
    const bool importe = parte("Importe", "LblImporte", "ImporteFacturado");
    const bool fecha = parte("FechaFacturacion", "LblFechaFacturacion", "FechaFacturacion");
    // The three calls are made before this test on purpose: chained directly with ||, the first
    // hit would skip the others and leave the previous task's text in them.
    return horas || importe || fecha;
  };
  // Notes, growing.
  TBand notas = linea("ChildBand1");
  TBandElement texto = Texto("Notas", derecha, 112.9, 4.2);
  texto.RectMm.moveTop(0.3);
  texto.Grows = true;
  notas.Add(texto);
  notas.BeforePrint = [this](TBand& b, TReportContext& c) {
    if (!Detallado || !NotasDetallado || Nulo(c, "Notas")) return false;
    // Assigned without Poner, since that would cut the notes to a single line's width while this
    // element grows to hold them whole.
    b.Element("Notas")->Text = Valor(c, "Notas");
    return true;
  };
  // Separator.
  TBand separador = Banda("ChildBand2", TBandKind::Child, 1.1);
  separador.Frame.Bottom = true;
  separador.BeforePrint = [this](TBand&, TReportContext&) { return Detallado; };
  // The order of this list is the order in which the lines print below the task. The bands are
  // moved from, so the local variables must not be used afterwards.
  for (TBand* hija : {&d1, &d2, &d3, &d4, &d5, &notas, &separador}) detalle.Children.push_back(std::move(*hija));
  QReport.AddBand(std::move(detalle));

  // Counts of a team and of the whole report.
  auto cuentas = [](TBand& b, int tareas, int conOT) {
    b.Element("Tareas")->Text = QString("%1: %2").arg(QString::fromUtf8(kTareasImpresas)).arg(tareas);
    b.Element("TareasOT")->Text = QString("%1: %2").arg(QString::fromUtf8(kTareasImpresasOT)).arg(conOT);
  };
  // Gives the group footer and the summary the same element names, which lets the one `cuentas`
  // helper fill both.
  auto banda_cuentas = [](const char* nombre, TBandKind tipo) {
    TBand b = Banda(nombre, tipo, 5.3);
    b.Add(Texto("Tareas", 0, 90, 4.8, Qt::AlignLeft, true));
    b.Add(Texto("TareasOT", 90, kAnchoInforme - 90, 4.8, Qt::AlignRight, true));
    b.Frame.Bottom = true;
    return b;
  };
  TBand pie = banda_cuentas("QRBand2", TBandKind::GroupFooter);
  // Ties the footer to the group header by name; renaming the header band means changing it here
  // too.
  pie.Group = "QRGroup1";
  pie.BeforePrint = [this, cuentas](TBand& b, TReportContext&) {
    if (!AgrupadoEquipo) return false;
    cuentas(b, equipo_, equipoOT_);
    // Cleared after the counts have been copied into the texts, so the next team starts from 0.
    equipo_ = equipoOT_ = 0;
    return true;
  };
  QReport.AddBand(std::move(pie));
  TBand resumen = banda_cuentas("QRBand3", TBandKind::Summary);
  resumen.Background = QColor(0xF2, 0xF2, 0xF2);
  // Prints the totals in both forms; in grouped form they are the sum of the team counts.
  resumen.BeforePrint = [this, cuentas](TBand& b, TReportContext&) {
    cuentas(b, total_, totalOT_);
    return true;
  };
  QReport.AddBand(std::move(resumen));

  // Page footer: the page number and the print date and time.
  TBand piePagina = Banda("PageFooterBand1", TBandKind::PageFooter, 4.8);
  piePagina.Frame.Top = true;
  TBandElement pagina = Texto("Pagina", 60, 74, 4.4, Qt::AlignHCenter);
  pagina.Expression = "'Página ' + [Página #]";
  piePagina.Add(pagina);
  TBandElement fecha = Texto("Fecha", 134, 60, 4.4, Qt::AlignRight);
  fecha.Expression = "[Fecha] + ' ' + [Hora]";
  piePagina.Add(fecha);
  QReport.AddBand(std::move(piePagina));
}

}  // namespace nrv
