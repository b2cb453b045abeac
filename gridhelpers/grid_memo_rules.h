// The rules of the memo grid editor, without widgets: how a memo's lines
// become rows of N columns and back, how the columns share the grid's
// width, and which actions the pop-up menu offers.
//
// Rows to memo and back keep the rows: each stored row gives exactly N
// lines, each ended by CR, and loading those lines gives the same rows;
// rows whose columns are all blank are never written.
#pragma once

#include <string>
#include <vector>

namespace nrv {

// At most this many data columns.
inline constexpr int kMaxColumnasGridMemo = 10;

using tFilaMemo = std::vector<std::string>;

// The memo's lines (split at CR, LF or CR LF; a final line break ends the
// last line and starts none) in rows of `columnas`: line k goes to row
// k div N, column k mod N; the last row's missing columns stay empty.
std::vector<tFilaMemo> Filas_Memo(const std::string& memo, int columnas);
// The rows back as memo text: every row not blank in all its columns
// gives its N columns, each followed by a CR.
std::string Texto_Memo(const std::vector<tFilaMemo>& filas, int columnas);
// Whether a row's columns, joined, are blank after trimming.
bool Fila_En_Blanco(const tFilaMemo& fila);

// The width the data columns share: the grid's client width less the
// number column and 16, and 18 less again with fewer than 2 rows.
int Anchura_Disponible(int anchoCliente, int anchoNumero, int filas);
// Each column's width from its share in percent: w = share x D div 100,
// unless the columns before it and w reach D - 1, when the column takes
// the rest (D - 2 - the widths before it).
std::vector<int> Anchuras_Columnas(const std::vector<int>& porcentajes, int disponible);
// The shares of the widths the user left, in percent of their sum, rounded
// to the nearest integer (halves to even).
std::vector<int> Calcular_Porcentajes(const std::vector<int>& anchuras);

// The text that "Ver campo" shows: the title of column 1, ":", two CRs,
// the first column of the row (padded to 30 when shorter than 25), three
// CRs, the title of the selected column, ":", two CRs and the cell.
std::string Texto_Ver_Campo(const std::string& tituloPrimera, const std::string& primera,
                            const std::string& tituloColumna, const std::string& celda);

// What the pop-up menu offers, from the facts it depends on.
struct tEstadoMenuMemo {
  bool Editando = false;        // the data set is in edit or insert state
  bool Celda_Seleccionada = false;
  bool Celda_Con_Texto = false;
  bool Portapapeles_Con_Texto = false;
  int Filas = 0;
};
struct tAccionesMemo {
  bool Borrar = false, Subir = false, Bajar = false, Crear = false, Pegar = false, Copiar = false, Ver = false;
  bool Restaurar = true;
  // Entries not marked to be shown always are visible only while editing.
  bool Visibles_Edicion = false;
};
tAccionesMemo Acciones_Menu_Memo(const tEstadoMenuMemo& estado);

// The positions after deleting the row at `posicion` of rows 1..n: the
// others renumbered 1, 2, 3...; answers the new number of each old one
// (0 for the deleted row).
std::vector<int> Renumerar_Tras_Borrar(int filas, int posicion);

}  // namespace nrv
