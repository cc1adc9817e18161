#pragma once
// The shell's actions: signing in and out, the list shown read again, the
// search box, the program's options, the server's pause, continue,
// refresh, restart and shutdown, the help and the maker's pages, the about
// box and the end of the program.

namespace cv {

class ActionHost;
enum class MainAction : int;

void RunShellAction(ActionHost& host, MainAction action);

}  // namespace cv
