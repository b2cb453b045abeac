// Roles that the data-set model answers and the grid reads, beside Qt's own.
#pragma once

#include <Qt>

namespace platform::ui {

enum TModelRole {
  // Header role: a column's field name (the display role gives its caption).
  kFieldNameRole = Qt::UserRole + 1,
  // A cell's value typed for sorting, filtering and summing: numbers as
  // numbers, booleans as bool, dates and times as QDate, QTime or
  // QDateTime, texts as QString; invalid for null. Models that do not
  // answer it are read through Qt::EditRole.
  kValueRole = Qt::UserRole + 2,
  // Header role: how the column's cells are aligned (a Qt::Alignment as
  // int), for views that lay out a whole column the same way (print,
  // export, footers). Models that do not answer it are read through the
  // first row's Qt::TextAlignmentRole.
  kColumnAlignmentRole = Qt::UserRole + 3,
  // Header role: how many characters wide the column wants to be; the view
  // chooses when the model does not answer.
  kDisplayWidthRole = Qt::UserRole + 4,
};

// The texts of a yes/no value a field leaves at the framework's English
// default ("True;False").
inline constexpr const char* kTextoSi = "Sí";
inline constexpr const char* kTextoNo = "No";

}  // namespace platform::ui
