/*
 * Checks four small controls: the arrows that step through a combo, the combo with images, the
 * label that enables its buddy, and the tray icon. The stepping rules and entry positions are
 * tested first as plain functions, by value, and then through real widgets. Where a control talks
 * to something outside itself, a small subclass takes that side and keeps what it was told, so a
 * test compares a key or a list of calls. Each widget test obtains the Qt application first,
 * because no widget may be built before it.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

#include "gridhelpers/combo_updn.h"
#include "gridhelpers/img_combo_box.h"
#include "gridhelpers/label_nrv.h"
#include "gridhelpers/notify_icon.h"
#include "gridhelpers/small_controls_rules.h"
#include "platform/dataset/memory_dataset.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;

TEST(ComboUpDn, PasosDeLasFlechas) {
  struct tCaso {
    int entradas, actual;
    bool abajo;
    std::optional<int> destino;
  };
  // An index of -1 means no selection. From there down leads to entry 0 and up leads nowhere. With
  // 3 entries, down from 2 and up from 0 also give nullopt, so the steps do not wrap round. An
  // empty list gives nullopt too.
  const tCaso casos[] = {
      {3, -1, true, 0}, {3, -1, false, std::nullopt}, {3, 0, true, 1}, {3, 2, true, std::nullopt},
      {3, 2, false, 1}, {3, 0, false, std::nullopt},  {0, -1, true, std::nullopt},
  };
  for (const tCaso& c : casos) {
    EXPECT_EQ(Paso_Combo(c.entradas, c.actual, c.abajo), c.destino) << c.entradas << " " << c.actual << " " << c.abajo;
  }
  // For the plain Combo kind one false flag is enough to stop the arrows, whereas ComboEx and
  // Consulta act even with both flags false.
  EXPECT_FALSE(Combo_UpDn_Actua(tTipoComboUpDn::Combo, false, true));
  EXPECT_FALSE(Combo_UpDn_Actua(tTipoComboUpDn::Combo, true, false));
  EXPECT_TRUE(Combo_UpDn_Actua(tTipoComboUpDn::ComboEx, false, false));
  EXPECT_TRUE(Combo_UpDn_Actua(tTipoComboUpDn::Consulta, false, false));
}

TEST(ComboUpDn, SobreUnComboSinSeleccion) {
  testing_support::AplicacionQt();
  QWidget ventana;
  auto* combo = new QComboBox(&ventana);
  combo->addItems({"Baja", "Normal", "Alta"});
  // Qt selects the first entry when items are added to an empty combo, so the selection has to be
  // cleared by hand.
  combo->setCurrentIndex(-1);
  combo->setGeometry(10, 10, 100, 22);
  auto* updn = new tComboUpDn(&ventana);
  EXPECT_FALSE(updn->isEnabled());
  updn->SetAssociate(combo);
  ventana.show();
  EXPECT_TRUE(updn->isEnabled());
  // The arrows attach themselves to the right of the combo: 10 + 100 is its right edge, 2 more is
  // the gap, giving x = 112. They take over its top and its height of 22.
  EXPECT_EQ(updn->geometry(), QRect(112, 10, 16, 22));
  std::vector<int> clicks;
  // Qt emits activated for a choice of the user and not for setCurrentIndex, so the indexes
  // collected here show that a step is announced like a user's choice.
  QObject::connect(combo, &QComboBox::activated, [&](int i) { clicks.push_back(i); });
  updn->Click(false);
  EXPECT_EQ(combo->currentIndex(), -1);
  // The button takes the same path as Click(true): from -1 to 0.
  updn->Abajo->click();
  EXPECT_EQ(combo->currentIndex(), 0);
  updn->Click(true);
  updn->Click(true);
  updn->Click(true);  // at the last entry: nothing, and no click event
  EXPECT_EQ(combo->currentIndex(), 2);
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 2}));
  // A disabled combo refuses the step: index 2 would otherwise become 1.
  combo->setEnabled(false);
  updn->Arriba->click();
  EXPECT_EQ(combo->currentIndex(), 2);
}

// A lookup combo whose answers are set by the test. Paso_Consulta reads the list, the field names
// and the text from it and hands the chosen record back through Fijar_Valor_Clave, so clave shows
// where the step ended. The list is only pointed to and must outlive its use here.
class tConsultaPrueba : public tComboConsulta {
 public:
  TDataSet* Lista_Datos() const override { return lista; }
  std::string Campo_Lista() const override { return "sNombre"; }
  std::string Campo_Clave() const override { return "IdRegistro"; }
  QString Texto() const override { return texto; }
  void Fijar_Valor_Clave(const std::string& clave) override { this->clave = clave; }
  void Click() override { ++clicks; }
  TDataSet* lista = nullptr;
  QString texto;
  std::string clave;
  int clicks = 0;
};

TEST(ComboUpDn, ComboDeConsultaRecorreSuLista) {
  TMemoryDataSet clientes;
  clientes.FieldDefs() = {{"IdRegistro", ftInteger}, {"sNombre", ftString, 20}};
  clientes.Open();
  clientes.AppendRecord({1, std::string("Ana")});
  clientes.AppendRecord({2, std::string("Luis")});
  clientes.AppendRecord({3, std::string("Marta")});
  tConsultaPrueba consulta;
  consulta.lista = &clientes;
  consulta.texto = "";
  EXPECT_FALSE(Paso_Consulta(consulta, false));  // up on an empty box
  EXPECT_TRUE(Paso_Consulta(consulta, true));
  EXPECT_EQ(consulta.clave, "1");
  consulta.texto = "luis";  // the list stands elsewhere: aligned first, ignoring case
  clientes.Last();
  EXPECT_TRUE(Paso_Consulta(consulta, true));
  EXPECT_EQ(consulta.clave, "3");
  consulta.texto = "Marta";
  EXPECT_TRUE(Paso_Consulta(consulta, true));  // at the last record it stays
  EXPECT_EQ(consulta.clave, "3");
  // The key changes from 3 to 1 although there is no record above Ana, so a step at the end of the
  // list still hands over the key of the record it stays on.
  consulta.texto = "Ana";
  EXPECT_TRUE(Paso_Consulta(consulta, false));  // at the first record it stays
  EXPECT_EQ(consulta.clave, "1");
  clientes.Close();
  // Emptied first, so that an empty key afterwards proves nothing was written.
  consulta.clave.clear();
  EXPECT_FALSE(Paso_Consulta(consulta, true));  // a closed list ignores the arrows
  EXPECT_EQ(consulta.clave, "");
}

TEST(ImgComboBox, AlturaYPosicionesDeLaEntrada) {
  EXPECT_EQ(Alto_Entrada_Imagen(16), 19);
  // The row starts at y = 20, so the image lies 1 below its top and the text 2 below. The image
  // covers x from 2 to 18, and the text begins 3 further on, at 21.
  const tDibujoEntrada d = Dibujo_Entrada({0, 20, 120, 19}, 16, 13);
  EXPECT_EQ(d.Imagen_X, 2);
  EXPECT_EQ(d.Imagen_Y, 21);
  EXPECT_EQ(d.Texto_X, 21);
  EXPECT_EQ(d.Texto_Y, 22);
  testing_support::AplicacionQt();
  platform::ui::TImageList imagenes(16, 16);
  QPixmap rojo(16, 16);
  rojo.fill(Qt::red);
  imagenes.Add(rojo);
  TImgComboBox combo;
  combo.addItems({"Baja", "Normal"});
  // The combo is given the address of the list; declaring the list first makes it outlive the
  // combo.
  combo.SetImageList(&imagenes);
  EXPECT_EQ(combo.Alto_Entrada(), 19);
  QImage imagen(120, 19, QImage::Format_ARGB32);
  QPainter pintor(&imagen);
  combo.Dibujar_Entrada(pintor, 0, QRect(0, 0, 120, 19), false);
  combo.Dibujar_Entrada(pintor, 1, QRect(0, 0, 120, 19), false);  // no image 1: the text alone
  pintor.end();
  // Asking a list of one image for index 1 throws, so the second entry above could be drawn only
  // because Dibujar_Entrada copes with a missing image itself.
  EXPECT_THROW(imagenes.Image(1), platform::Exception);
}

TEST(LabelNrv, HabilitaSuControl) {
  testing_support::AplicacionQt();
  QWidget ventana;
  auto* etiqueta = new tLabelNrv(QString::fromUtf8("P&osición"), &ventana);
  auto* combo = new QComboBox(&ventana);
  // Setting a buddy in Qt links only the shortcut and the focus; enabling a label does not touch
  // the buddy, so Habilitar has to pass the state on.
  etiqueta->setBuddy(combo);
  etiqueta->Habilitar(false);
  EXPECT_FALSE(etiqueta->isEnabled());
  EXPECT_FALSE(combo->isEnabled());
  etiqueta->Habilitar(true);
  EXPECT_TRUE(combo->isEnabled());
}

// Takes the place of the notification area and writes each call down as text with its hint, in
// order. Tests play the mouse by calling the inherited OnEvento directly.
class tAreaGrabada : public tAreaNotificacion {
 public:
  void Anadir(const QIcon&, const QString& hint) override { llamadas.push_back("Anadir " + hint); }
  void Modificar(const QIcon&, const QString& hint) override { llamadas.push_back("Modificar " + hint); }
  void Eliminar() override { llamadas.push_back("Eliminar"); }
  std::vector<QString> llamadas;
};

class Bandeja : public ::testing::Test {
 protected:
  QApplication& aplicacion = testing_support::AplicacionQt();
  // The icon owns this object through the unique_ptr; the raw pointer is kept just to read the
  // calls. It must be declared before icono, whose initialiser uses it, and the application must
  // come before both.
  tAreaGrabada* area = new tAreaGrabada;
  tNotifyIcon icono{nullptr, std::unique_ptr<tAreaNotificacion>(area)};
  QIcon Imagen() {
    QPixmap p(16, 16);
    p.fill(Qt::blue);
    return QIcon(p);
  }
};

TEST_F(Bandeja, SinIconoNoSeMuestra) {
  // Without an icon the request is refused outright: Visible stays false and the area hears
  // nothing.
  icono.SetVisible(true);
  EXPECT_FALSE(icono.Visible());
  EXPECT_TRUE(area->llamadas.empty());
}

TEST_F(Bandeja, AnadirCambiarHintYQuitar) {
  // The hint is cut to 63 characters. Set while the icon is hidden, it causes no call and arrives
  // later with Anadir.
  const QString largo = QString(70, 'x');
  icono.SetHintText(largo);
  EXPECT_EQ(icono.HintText().size(), 63);
  icono.SetIcon(Imagen());
  icono.SetVisible(true);
  icono.SetHintText("TareasNRV");
  icono.SetVisible(false);
  // Hiding twice sends a single Eliminar, as the expected list shows.
  icono.SetVisible(false);
  const std::vector<QString> esperadas = {"Anadir " + QString(63, 'x'), "Modificar TareasNRV", "Eliminar"};
  EXPECT_EQ(area->llamadas, esperadas);
}

TEST_F(Bandeja, IconoDeLaListaDeImagenes) {
  platform::ui::TImageList imagenes;
  QPixmap p(16, 16);
  p.fill(Qt::green);
  imagenes.Add(p);
  icono.SetImages(&imagenes);
  // The icon index counts from 1 while the image list counts from 0, so with one image 1 is valid
  // and 2 throws.
  icono.SetIconIndex(1);
  EXPECT_FALSE(icono.Icon().isNull());
  icono.SetVisible(true);
  EXPECT_EQ(area->llamadas.size(), 1u);
  EXPECT_THROW(icono.SetIconIndex(2), platform::Exception);
}

TEST_F(Bandeja, EventosDelRaton) {
  std::vector<std::string> eventos;
  icono.OnLMouseDown = [&](tNotifyIcon&) { eventos.push_back("abajo"); };
  icono.OnLMouseUp = [&](tNotifyIcon&) { eventos.push_back("arriba"); };
  icono.OnDblClick = [&](tNotifyIcon&) { eventos.push_back("doble"); };
  icono.OnRMouseDown = [&](tNotifyIcon&) { eventos.push_back("derecho"); };
  icono.OnMouseMove = [&](tNotifyIcon&) { eventos.push_back("mover"); };
  for (tEventoBandeja e : {tEventoBandeja::Mover, tEventoBandeja::IzquierdoAbajo, tEventoBandeja::IzquierdoArriba,
                           tEventoBandeja::DobleClick, tEventoBandeja::DerechoAbajo, tEventoBandeja::Otro}) {
    // Six events go in and five names come out, because Otro has no handler.
    area->OnEvento(e);
  }
  EXPECT_EQ(eventos, (std::vector<std::string>{"mover", "abajo", "arriba", "doble", "derecho"}));
  QMenu menu;
  menu.addAction("Restaurar");
  icono.SetPopupMenu(&menu);
  area->OnEvento(tEventoBandeja::DerechoAbajo);  // the menu, never OnRMouseDown
  EXPECT_EQ(eventos.size(), 5u);
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
}

}  // namespace
}  // namespace nrv
