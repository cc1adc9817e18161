#pragma once
// The imports' actions: accounts from the directory, from Entra ID and from
// an OpenID Connect provider, and the user file's import and export.

namespace cv {

class ActionHost;
enum class MainAction : int;

void RunImportAction(ActionHost& host, MainAction action);

}  // namespace cv
