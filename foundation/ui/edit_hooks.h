// The shared edit handlers hooked onto live controls: number, date and time
// edits, the focus colour (with the spell checker attached while an edit has
// the focus), edit states and their colours, and small behaviours of check
// lists, combo boxes and list boxes.
//
// One handler object (tClaseAux) filters the events of every hooked control;
// a control already hooked for a behaviour is left as it is. The decisions
// are those of edit_rules.h.
#pragma once

class QComboBox;
class QLineEdit;
class QListWidget;
class QWidget;

namespace nrv {

// Number edits (QLineEdit, or an editable QComboBox): only the keys a number
// of that kind can take.
void Preparar_Edicion_Numero(QWidget* edit, bool real, bool conSigno);
// Date edits: "99/99/9999" mask and the date check when the edit is left.
void Preparar_Edicion_Fecha(QLineEdit* edit, bool blancoPermitido);
// Time edits: "hh:mm" mask, the time check when the edit is left, Up and
// Down step the hour or the minute under the caret.
void Preparar_Edicion_Hora(QLineEdit* edit);

// Focus colour for every edit, combo, list and date control inside a
// container.
void Enganchar_Eventos_Foco(QWidget* contenedor);
void Entrar_Control(QWidget* control);
void Salir_Control(QWidget* control);
// Whether the last check succeeded; reading it sets it back to true.
bool Validacion_Correcta();

// State 0 read-only, 1 editable; flat drops the frame of a read-only edit.
void Estado_Edicion_Control(QWidget* control, int estado, bool plano);
void Estado_Edicion_Controles(QWidget* contenedor, int estado, bool plano);
void Colorear_Controles(QWidget* contenedor, int estado);
void Habilitar_Panel(QWidget* panel, bool habilitado);
void Habilitar_Controles_Pagina(QWidget* contenedor, bool habilitado);

// A click on an item's text toggles its check, as one on its box does.
void Enganchar_CheckListBox(QListWidget* lista);
// Enter closes the list and runs the combo box's choice.
void Enganchar_Intro_Combo(QComboBox* combo);
// The selected item of an unfocused list is drawn in the inactive colour.
void Enganchar_Dibujo_Lista(QListWidget* lista);

}  // namespace nrv
