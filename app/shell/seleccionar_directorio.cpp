/*
 * Lets the user pick a folder and puts it into an edit. Seleccionar_Directorio gets the folder
 * from the replaceable Dialogo_Seleccionar_Directorio or, when that is empty, from
 * Elegir_Directorio, which builds and runs a modal dialog. The result goes to the database field
 * behind the edit if there is one, else to the edit's text.
 */
#include "app/shell/seleccionar_directorio.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>

#include "platform/ui/db_edit.h"
#include "platform/dataset/dataset.h"

namespace nrv {

std::function<std::optional<std::string>(const std::string&, const std::string&)> Dialogo_Seleccionar_Directorio;

// The dialog lives on the stack and owns every widget and the model as children, so all of them go
// when the function returns.
std::optional<std::string> Elegir_Directorio(const std::string& titulo, const std::string& inicio, QWidget* padre) {
  QDialog dialogo(padre ? padre : QApplication::activeWindow());
  dialogo.setObjectName("DlgSelDir");
  dialogo.setWindowTitle(QString::fromUtf8("Selección de directorio"));
  auto* etiqueta = new QLabel(QString::fromStdString(titulo), &dialogo);
  etiqueta->setWordWrap(true);
  auto* modelo = new QFileSystemModel(&dialogo);
  modelo->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
  modelo->setRootPath("/");
  auto* arbol = new QTreeView(&dialogo);
  arbol->setObjectName("ArbolDirectorios");
  arbol->setModel(modelo);
  // Leaves only the name column, column 0, of the file system model.
  for (int c = 1; c < modelo->columnCount(); ++c) arbol->hideColumn(c);
  arbol->header()->hide();
  auto* elegida = new QLineEdit(&dialogo);
  elegida->setObjectName("EdDirectorio");
  auto* botones = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialogo);
  botones->button(QDialogButtonBox::Ok)->setText("&Aceptar");
  botones->button(QDialogButtonBox::Cancel)->setText("&Cancelar");
  auto* capa = new QVBoxLayout(&dialogo);
  capa->addWidget(etiqueta);
  capa->addWidget(arbol, 1);
  capa->addWidget(elegida);
  capa->addWidget(botones);
  dialogo.resize(420, 460);
  // Must follow setModel, which gives the tree a new selection model. The edit follows the tree
  // from here on, but typing in the edit does not move the tree.
  QObject::connect(arbol->selectionModel(), &QItemSelectionModel::currentChanged, &dialogo,
                   [modelo, elegida](const QModelIndex& actual) { elegida->setText(modelo->filePath(actual)); });
  QObject::connect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
  QObject::connect(botones, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
  std::error_code error;
  std::string carpeta = inicio;
  // Climbs to the nearest existing folder: with only "/datos" present, "/datos/a/b" becomes
  // "/datos/a" and then "/datos". The error_code overload keeps an unreadable path from throwing.
  while (!carpeta.empty() && !std::filesystem::is_directory(carpeta, error)) {
    const std::string padreCarpeta = std::filesystem::path(carpeta).parent_path().string();
    // The root is its own parent, so without this test the loop would never end there.
    if (padreCarpeta == carpeta) break;
    carpeta = padreCarpeta;
  }
  if (!carpeta.empty()) {
    const QModelIndex indice = modelo->index(QString::fromStdString(carpeta));
    arbol->setCurrentIndex(indice);
    arbol->scrollTo(indice);
    elegida->setText(QString::fromStdString(carpeta));
  }
  // The edit decides, not the tree, so a typed path counts too. A blank text is treated like a
  // cancel.
  if (dialogo.exec() != QDialog::Accepted || elegida->text().trimmed().isEmpty()) return std::nullopt;
  return elegida->text().trimmed().toStdString();
}

void Seleccionar_Directorio(const std::string& titulo, const std::string& inicio, QLineEdit* edit) {
  const std::optional<std::string> carpeta =
      Dialogo_Seleccionar_Directorio ? Dialogo_Seleccionar_Directorio(titulo, inicio)
                                     : Elegir_Directorio(titulo, inicio, edit ? edit->window() : nullptr);
  try {
    if (carpeta && edit) {
      auto* enlazado = dynamic_cast<platform::ui::TDBEdit*>(edit);
      platform::dataset::TField* campo = enlazado ? enlazado->Field() : nullptr;
      // A bound edit shows its field's value, so the folder is written to the field; an edit
      // without a field takes the text directly.
      if (campo) {
        campo->SetAsString(*carpeta);
      } else {
        edit->setText(QString::fromStdString(*carpeta));
      }
    }
    // Outside the test above, so the edit gets the focus after a cancel too.
    if (edit) edit->setFocus();
  } catch (const std::exception&) {
  }
}

}  // namespace nrv
