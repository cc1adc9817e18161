#pragma once
// What each list of the window shows (columns, rows, status line, title),
// taken from the models of its area: the window hands each session list its
// source when it makes the view.

#include "console/client/view_sink.h"
#include "console/widgets/common/session_list_view.h"

namespace cv {

// The source of the list of a kind: users, databases, alerts or
// permissions; for any other kind, one that shows nothing.
const ListSource& ListSourceOf(ConsoleView kind);

}  // namespace cv
