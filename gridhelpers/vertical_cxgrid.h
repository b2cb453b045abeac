// The vertical grid of a list window (the current record's details, one row
// per field): its read-only set-up, the rows that have something to show
// for the current record, and its small pop-up menu: a report of the
// current record, expand and collapse of the category rows, and copying the
// value under the mouse (a protected field only after the window's check).
//
// Preparar_cxVerticalGrid gives the grid a settings holder named
// "InfoVerticalGrid" and its name, and a tMenucxVerticalGrid owned by the
// window. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace platform::ui::grid {
class TVerticalGrid;
}

namespace nrv {

class tImpresoraComponentes;
class tInfocxGrid;
class tRepositorioEstilos;

struct tParametrosVertical {
  int Usuario = 0;
  bool Solo_Lectura = true;
  // Asked before a protected field is copied (none: no check).
  std::function<bool()> Comprobar_Copia;
  QString Campos_Protegidos;  // ";"-separated
  QString Campos_Busqueda;    // ";"-separated: rows marked important (Tag 1)
  std::function<QString()> Titulo_Informe;
  std::function<QString()> Texto_Cabecera, Texto_Pie;
  tImpresoraComponentes* Impresora = nullptr;
  const tRepositorioEstilos* Estilos = nullptr;
  QString Titulo;
  QMenu* Menu_Propio = nullptr;  // the window's own menu, when it has one
};

class tMenucxVerticalGrid : public QObject {
  Q_OBJECT

 public:
  tMenucxVerticalGrid(QWidget* form, platform::ui::grid::TVerticalGrid* rejilla);

  QMenu* MenucxVerticalGrid() const { return menu_; }
  QAction* OpcInforme = nullptr;
  QAction* OpcExpandir = nullptr;
  QAction* OpcContraer = nullptr;
  QAction* OpcCopiar = nullptr;

  int Usuario = 0;
  tImpresoraComponentes* Impresora = nullptr;
  std::function<QString()> Titulo_Informe;
  std::function<bool()> Comprobar_Copia;
  QString Campos_Protegidos;
  QPointer<QMenu> Menu_Propio;

  // The menu as it opens over a point of the grid's viewport: the value
  // under it, the items' state. Returns the menu that opens.
  QMenu* Abrir(const QPoint& puntoVisor, bool mostrar = true);
  const QString& Texto() const { return texto_; }
  const std::string& Campo() const { return campo_; }

  void Informe();
  void Copiar();

 private:
  platform::ui::grid::TVerticalGrid* rejilla_ = nullptr;
  QMenu* menu_ = nullptr;
  QString texto_;
  std::string campo_;
};

tInfocxGrid* Preparar_cxVerticalGrid(platform::ui::grid::TVerticalGrid& rejilla, QWidget& form,
                                     const tParametrosVertical& parametros);
tMenucxVerticalGrid* Crear_Menu_cxVerticalGrid(QWidget& form, platform::ui::grid::TVerticalGrid& rejilla,
                                               const tParametrosVertical& parametros);
tMenucxVerticalGrid* Menu_cxVerticalGrid(const platform::ui::grid::TVerticalGrid* rejilla);

// Only the rows with data for the current record (vertical grids bound to a
// data set; anything else is left alone; errors ignored).
void Mostrar_Filas_Con_Datos(QWidget* control);

// The copy of a field is checked when the field, followed by ";", occurs in
// the protected list framed by ";" (both in capitals, accents included).
bool Campo_Protegido(const QString& campo, const QString& protegidos);

}  // namespace nrv
