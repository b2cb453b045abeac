// Small models for the grid tests: a task list in a QStandardItemModel, and
// a large generated model that counts the rows it is asked for.
#pragma once

#include <QAbstractTableModel>
#include <QApplication>
#include <QWidget>
#include <QDate>
#include <QStandardItemModel>
#include <set>

#include "platform/ui/grid/grid_types.h"
#include "tests/support/qt_app.h"

namespace platform::ui::grid {

// Saves a picture of the widget when KORVEX_GRID_CAPTURAS names a folder.
inline void Captura(QWidget& widget, const char* nombre) {
  QByteArray carpeta = qgetenv("KORVEX_GRID_CAPTURAS");
  // An unset variable and an empty one both read as an empty array, so a normal run leaves here
  // before any event is processed or picture taken.
  if (carpeta.isEmpty()) return;
  // Pending layout and paint events run first, or the picture could show the widget as it was
  // before its last change.
  QApplication::processEvents();
  widget.grab().save(QString("%1/%2.png").arg(QString(carpeta), nombre));
}

// Made before a fixture's widgets.
struct ConAplicacion {
  // Meant as a base class: bases are constructed before data members, and Qt aborts when a QWidget
  // is made without a QApplication.
  ConAplicacion() { testing_support::AplicacionQt(); }
};

// Columns: Descripcion, Estado, Equipo, Importe, Fecha.
inline void LlenarTareas(QStandardItemModel& modelo) {
  struct Fila {
    const char* descripcion;
    const char* estado;
    const char* equipo;
    double importe;
    QDate fecha;
  };
  // Row order and amounts are part of what the tests expect: the amounts add up to 555.75, the
  // Norte ones to 215.75. The empty last date gives one blank value to sort and filter.
  const Fila filas[] = {
      {"Revisar caldera", "Pendiente", "Norte", 120.5, {2026, 3, 2}},
      {"Álbum de fotos", "Iniciada", "Sur", 40, {2026, 1, 15}},
      {"Nómina marzo", "Pendiente", "Sur", 300, {2026, 3, 31}},
      {"archivar facturas", "Terminada", "Norte", 0, {2025, 12, 20}},
      {"Llamar cliente", "Pendiente", "Norte", 15.25, {2026, 2, 1}},
      {"Ñandú", "Iniciada", "Norte", 80, {2026, 2, 14}},
      {"Oferta nueva", "Pendiente", "Sur", 0, {}},
  };
  modelo.clear();
  modelo.setColumnCount(5);
  const char* campos[] = {"Descripcion", "Estado", "sEquipo", "Importe", "Fecha"};
  for (int c = 0; c < 5; ++c) {
    auto* cabecera = new QStandardItem(campos[c]);
    cabecera->setData(campos[c], FieldNameRole);
    modelo.setHorizontalHeaderItem(c, cabecera);
  }
  for (const auto& f : filas) {
    QList<QStandardItem*> items;
    items << new QStandardItem(QString::fromUtf8(f.descripcion)) << new QStandardItem(f.estado)
          << new QStandardItem(f.equipo);
    auto* importe = new QStandardItem;
    // Stored as a double rather than as text, so that amounts can be compared as numbers, with 80
    // before 120.5.
    importe->setData(f.importe, Qt::EditRole);
    auto* fecha = new QStandardItem;
    if (f.fecha.isValid()) fecha->setData(f.fecha, Qt::EditRole);
    items << importe << fecha;
    modelo.appendRow(items);
  }
}

// N generated records; remembers which rows were read.
class ModeloGrande : public QAbstractTableModel {
 public:
  explicit ModeloGrande(int filas) : filas_(filas) {}
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : filas_; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    // Comes after the role check, so reads for fonts, colours and the like do not count. Being a
    // set, it counts a row read twice once.
    leidas.insert(index.row());
    int r = index.row();
    switch (index.column()) {
      // 7919 is prime, so the numbers are a shuffle without repeats unless filas_ is a multiple of
      // it: with 10 rows, rows 1 and 2 give 9 and 8. The product fits an int up to row 271181.
      case 0: return QString("Tarea %1").arg((r * 7919) % filas_, 6, 10, QChar('0'));
      case 1: return QString("Equipo %1").arg(r % 10);
      case 2: return QString("Estado %1").arg(r % 5);
      default: return double((r * 31) % 1000) / 4;
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != FieldNameRole)) return {};
    const char* nombres[] = {"Descripcion", "sEquipo", "Estado", "Importe"};
    return QString(nombres[section]);
  }
  mutable std::set<int> leidas;

 private:
  int filas_;
};

}  // namespace platform::ui::grid
