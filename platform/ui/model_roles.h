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
};

}  // namespace platform::ui
