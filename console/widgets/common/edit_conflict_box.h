#pragma once
// The question when another administrator changed an object while this one
// edited it: what changed, then Reload (the default) or Overwrite.

#include "console/models/common/edit_conflict.h"

class QWidget;

namespace cv {

ConflictAnswer AskEditConflict(QWidget* parent, const EditConflict& conflict);

}  // namespace cv
